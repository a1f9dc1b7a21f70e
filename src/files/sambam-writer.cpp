/*
 * Encodes alignments given as SAM-style text fields into BAM records and writes them as BGZF
 * blocks. Records gather in a shared buffer or in one buffer per thread, and the keep_in_memory
 * flag picks what happens to a full one: it is compressed and appended to the BAM, or handed to
 * the sort code as a bin that is merged at close. Header lines and chromosomes are collected first
 * and go out once, ahead of the first blocks. The file, the write position and the header are
 * guarded by thread_bam_lock, while the record buffers have no lock. Errors from workers meet in
 * one atomic flag, which decides what close returns.
 */
#include "files/sambam-writer.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/sambam-sort.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

static_assert(std::endian::native == std::endian::little, "BAM fields are copied as little-endian words");

namespace {

// Spare bytes kept free behind the new record in sort mode; add_read enlarges the buffer when less
// would remain.
constexpr long long SORT_BUFFER_MARGIN = 12000;
constexpr size_t BAM_OUT_STREAM_BUFFER = 1 << 20;

// On failure the old block stays allocated, which is why ensure_capacity replaces its pointer only
// after it has checked the result.
void* checked_realloc(void* old, size_t size) {
  void* grown = realloc(old, size);
  if (!grown) zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
  return grown;
}

// With fewer than two threads the per-thread arrays are not allocated, so every thread number has
// to lead to the shared buffer.
bool uses_shared_buffer(const SamBam_Writer* writer, int thread_no) { return thread_no < 0 || writer->threads < 2; }

// The buffer, fill and capacity of one thread (or the shared one).
struct buffer_view {
  // These point at the writer's own fields, so a reset, a new fill or a moved buffer is seen by
  // the writer and by other views of the same buffer at once.
  char** data;
  long long* used;
  long long* capacity;
  bgzf_compressor* compressor;
  unsigned char** compressed;
  long long* compressed_capacity;
};

// Does no range check of its own. add_read and finalise_thread turn away a thread_no at or above
// writer->threads before they index the arrays through here.
buffer_view buffer_of(SamBam_Writer* writer, int thread_no) {
  if (uses_shared_buffer(writer, thread_no))
    return {&writer->chunk_buffer,          &writer->chunk_buffer_used,       &writer->chunk_buffer_max_size,
            writer->output_stream,          &writer->compressed_chunk_buffer, &writer->compressed_chunk_buffer_size};
  return {&writer->threads_chunk_buffer[thread_no],
          &writer->threads_chunk_buffer_used[thread_no],
          &writer->threads_chunk_buffer_max_size[thread_no],
          writer->threads_output_stream[thread_no],
          &writer->threads_chunk_buffer_compressed[thread_no],
          &writer->threads_chunk_buffer_compressed_size[thread_no]};
}

// Grows the block by a factor of 1.75 until needed fits and keeps its contents. From 1000 bytes
// with 2000 needed it goes 1000, 1750, 3059. The data may move, so pointers into it must be taken
// again afterwards.
bool ensure_capacity(char** data, long long* capacity, long long needed) {
  if (needed <= *capacity) return true;
  // A capacity of zero would stay zero under multiplication, so growth then starts from the
  // default size.
  long long grown = *capacity > 0 ? *capacity : SAMBAM_CHUNK_BUFFER_SIZE;
  while (grown < needed) grown = grown / 4 * 7;
  char* bigger = static_cast<char*>(checked_realloc(*data, static_cast<size_t>(grown)));
  if (!bigger) return false;
  *data = bigger;
  *capacity = grown;
  return true;
}

void report_no_space(SamBam_Writer* writer) {
  // Several workers may fail together; one message is enough.
  if (std::atomic_ref<int>(writer->is_no_space_reported).exchange(1) == 0)
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: no space left in the output directory.");
  // Raised by every caller, also by those whose message was suppressed.
  SamBam_writer_set_failed(writer);
}

// Appends bytes to the BAM file; the caller holds the lock (or is alone).
void write_locked(SamBam_Writer* writer, const void* data, size_t length) {
  // A writer created without a file name has no bam_fp; its bytes are dropped and the position
  // does not move.
  if (!writer->bam_fp || length == 0) return;
  size_t written = fwrite(data, 1, length, writer->bam_fp);
  // Counts what the stream accepted, even after a short write.
  writer->current_BAM_pos += static_cast<long long>(written);
  if (written < length) report_no_space(writer);
}

// memcpy is used because record fields follow names of arbitrary length and so may lie at
// unaligned addresses.
void put_i32(char* out, int32_t value) { memcpy(out, &value, 4); }
void put_u32(char* out, uint32_t value) { memcpy(out, &value, 4); }

// Cut points of the header payload: blocks end only at line ends (or the
// end of the text), once they pass the flush size or before they would
// pass the block size.
struct header_payload {
  // The cuts are ascending end offsets into bytes: block range c runs from cuts[c - 1], or 0 for
  // the first, up to cuts[c]. The last cut must equal length, which write_header_locked checks by
  // comparing where it stopped.
  char* bytes = nullptr;
  long long length = 0;
  long long* cuts = nullptr;
  int n_cuts = 0;
  ~header_payload() {
    free(bytes);
    free(cuts);
  }
};

bool add_cut(header_payload& payload, int& cut_capacity, long long at) {
  // A repeated cut would describe an empty range, so it is ignored.
  if (payload.n_cuts > 0 && payload.cuts[payload.n_cuts - 1] == at) return true;
  if (payload.n_cuts == cut_capacity) {
    cut_capacity = cut_capacity * 2 + 16;
    auto* grown = static_cast<long long*>(checked_realloc(payload.cuts, sizeof(long long) * cut_capacity));
    if (!grown) return false;
    payload.cuts = grown;
  }
  payload.cuts[payload.n_cuts++] = at;
  return true;
}

// Adds units [unit_start, unit_end) to the block that began at block_start.
bool place_unit(header_payload& payload, int& cut_capacity, long long& block_start, long long unit_start,
                long long unit_end, bool last) {
  // The unit would overflow the block, so the block is closed in front of it. The second condition
  // keeps a unit that is too long by itself from causing an empty range; such a unit stays one
  // range, and compress_blocks makes several blocks of it.
  if (unit_end - block_start > SAMBAM_BLOCK_MAX_INPUT && unit_start > block_start) {
    if (!add_cut(payload, cut_capacity, unit_start)) return false;
    block_start = unit_start;
  }
  // Measured against the block_start that may just have moved. The last unit always closes its
  // range, so no bytes are left without a cut.
  if (unit_end - block_start > SAMBAM_BLOCK_FLUSH_SIZE || last) {
    if (!add_cut(payload, cut_capacity, unit_end)) return false;
    block_start = unit_end;
  }
  return true;
}

// Lays out the uncompressed header in one piece: magic, text length, text, reference count, then
// one entry per reference. The cuts are made along the way. On false the payload may be half
// filled, and its destructor frees it.
bool build_header_payload(SamBam_Writer* writer, header_payload& payload) {
  const long long text_length = writer->header_plain_text_buffer_used;
  const int n_ref = SamBam_writer_chromosome_count(writer);
  long long ref_bytes = 4;
  for (int id = 1; id <= n_ref; id++) {
    auto* name = static_cast<const char*>(HashTableGet(writer->chromosome_id_table, reinterpret_cast<void*>(id)));
    // An entry takes 4 bytes for the name length, the name with its terminator and 4 bytes for the
    // sequence length: "chr1" needs 9 + 4 = 13.
    ref_bytes += 9 + static_cast<long long>(strlen(name));
  }
  payload.bytes = static_cast<char*>(checked_realloc(nullptr, static_cast<size_t>(8 + text_length + ref_bytes)));
  if (!payload.bytes) return false;
  // The format holds the text length as a signed 32-bit number, so a longer text cannot be
  // described.
  if (text_length > INT32_MAX) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: the BAM header text is too long.");
    return false;
  }
  char* out = payload.bytes;
  memcpy(out, "BAM\1", 4);
  put_i32(out + 4, static_cast<int32_t>(text_length));
  if (text_length > 0) memcpy(out + 8, writer->header_plain_text_buffer, static_cast<size_t>(text_length));
  int cut_capacity = 0;
  // Starts at 0 although the first line starts at 8, so the magic and the length field share a
  // block with the first text lines.
  long long block_start = 0;
  long long line_start = 8;
  const long long text_end = 8 + text_length;
  // Without text the loop below does not run, and the 8 fixed bytes still need a cut.
  if (text_length == 0 && !add_cut(payload, cut_capacity, 8)) return false;
  for (long long i = 8; i < text_end; i++) {
    // A unit ends at a newline or at the last byte of the text. For "ab\ncd" the units are [8, 11)
    // and [11, 13), so an unterminated last line is covered too.
    if (out[i] != '\n' && i + 1 < text_end) continue;
    if (!place_unit(payload, cut_capacity, block_start, line_start, i + 1, i + 1 == text_end)) return false;
    line_start = i + 1;
  }
  // The reference table begins a new block; the text's last unit has already closed the one
  // before.
  block_start = text_end;
  char* refs = out + text_end;
  put_i32(refs, n_ref);
  long long at = text_end + 4;
  // With no references the count field is all there is, and it needs its own cut.
  if (n_ref == 0 && !add_cut(payload, cut_capacity, at)) return false;
  for (int id = 1; id <= n_ref; id++) {
    auto* name = static_cast<const char*>(HashTableGet(writer->chromosome_id_table, reinterpret_cast<void*>(id)));
    auto length = reinterpret_cast<uintptr_t>(HashTableGet(writer->chromosome_len_table, reinterpret_cast<void*>(id)));
    // The first entry's unit also takes in the 4-byte reference count in front of it.
    const long long entry_start = id == 1 ? text_end : at;
    const int name_length = static_cast<int>(strlen(name)) + 1;
    put_i32(out + at, name_length);
    memcpy(out + at + 4, name, static_cast<size_t>(name_length));
    // The table holds the length plus one, as stored by SamBam_writer_add_chromosome; this takes
    // the one off again.
    put_u32(out + at + 4 + name_length, static_cast<uint32_t>(length - 1));
    at += 8 + name_length;
    if (!place_unit(payload, cut_capacity, block_start, entry_start, at, id == n_ref)) return false;
  }
  payload.length = at;
  return true;
}

// Header blocks; the caller holds the lock.
void write_header_locked(SamBam_Writer* writer) {
  if (writer->is_header_sent) return;
  // Set before the work is done, so a failed attempt is not repeated by the next chunk; the
  // failure is kept in the error flag instead.
  writer->is_header_sent = 1;
  writer->writer_state = 10;
  header_payload payload;
  if (!build_header_payload(writer, payload)) {
    SamBam_writer_set_failed(writer);
  } else {
    // A local compressor and output block are used because add_chunk calls this while its own
    // compressed records still wait in the thread's buffer.
    bgzf_compressor compressor(1);
    long long start = 0;
    unsigned char* blocks = nullptr;
    for (int c = 0; c < payload.n_cuts && compressor.ok(); c++) {
      const long long length = payload.cuts[c] - start;
      const size_t bound = bgzf_blocks_bound(static_cast<size_t>(length));
      blocks = static_cast<unsigned char*>(checked_realloc(blocks, bound));
      if (!blocks) break;
      long long produced = compressor.compress_blocks(payload.bytes + start, static_cast<size_t>(length), blocks, bound);
      if (produced < 0) break;
      write_locked(writer, blocks, static_cast<size_t>(produced));
      start = payload.cuts[c];
    }
    // start moves only after a range was compressed and passed on, so an early exit from the loop,
    // for lack of memory or a compressor error, leaves it short of the payload's end.
    if (start != payload.length) SamBam_writer_set_failed(writer);
    free(blocks);
  }
  // The text is no longer needed: once is_header_sent is set, add_header returns without touching
  // this buffer.
  free(writer->header_plain_text_buffer);
  writer->header_plain_text_buffer = nullptr;
  writer->header_plain_text_buffer_used = 0;
  writer->header_plain_text_buffer_max = 0;
}

// Numbers start at 1. A null lookup result gives 0, which callers turn into -1, the BAM value for
// no reference, by subtracting 1.
int chromosome_number(SamBam_Writer* writer, const char* name) {
  return static_cast<int>(reinterpret_cast<uintptr_t>(HashTableGet(writer->chromosome_name_table, name)));
}

const int* base_codes() {
  // Built on the first call; C++ initialises a local static once even when several threads arrive
  // together.
  static const auto table = [] {
    struct codes {
      int code[256];
    } result;
    // 15 is the code of N, which is why N is missing from the order string; any character not
    // listed there is also stored as N.
    for (int& value : result.code) value = 15;
    const char* order = "=ACMGRSVTWYHKDB";
    // The position in the string is the 4-bit code, for example A = 1, C = 2, G = 4 and T = 8.
    for (int i = 0; order[i]; i++) {
      result.code[static_cast<unsigned char>(order[i])] = i;
      result.code[static_cast<unsigned char>(tolower(order[i]))] = i;
    }
    return result;
  }();
  return table.code;
}

}  // namespace

// The field is a plain int that several threads may touch, so reads and writes both go through
// atomic_ref.
int SamBam_writer_is_failed(SamBam_Writer* writer) { return std::atomic_ref<int>(writer->is_internal_error).load(); }

void SamBam_writer_set_failed(SamBam_Writer* writer) { std::atomic_ref<int>(writer->is_internal_error).store(1); }

int SamBam_writer_chromosome_count(SamBam_Writer* writer) {
  return static_cast<int>(writer->chromosome_id_table ? writer->chromosome_id_table->numOfElements : 0);
}

// Also serves a half-built writer in SamBam_writer_create, so null members are allowed. It does
// not close bam_fp or BAI_fp, which the caller does first, and it destroys the lock, so no worker
// may still be using the writer.
static void release_writer(SamBam_Writer* writer) {
  free(writer->chunk_buffer);
  free(writer->compressed_chunk_buffer);
  free(writer->header_plain_text_buffer);
  delete writer->output_stream;
  // The loop tests only threads_chunk_buffer, so that array may be non-null only when the
  // compressed and compressor arrays exist as well.
  for (int t = 0; writer->threads_chunk_buffer && t < writer->threads; t++) {
    free(writer->threads_chunk_buffer[t]);
    free(writer->threads_chunk_buffer_compressed[t]);
    delete writer->threads_output_stream[t];
  }
  free(writer->threads_chunk_buffer);
  free(writer->threads_chunk_buffer_compressed);
  free(writer->threads_output_stream);
  free(writer->threads_chunk_buffer_used);
  free(writer->threads_chunk_buffer_max_size);
  free(writer->threads_chunk_buffer_compressed_size);
  free(writer->sorted_bin_alive);
  if (writer->chromosome_name_table) HashTableDestroy(writer->chromosome_name_table);
  if (writer->chromosome_id_table) HashTableDestroy(writer->chromosome_id_table);
  if (writer->chromosome_len_table) HashTableDestroy(writer->chromosome_len_table);
  zandrel_destroy_lock(&writer->thread_bam_lock);
  // A null chunk_buffer is how SamBam_writer_close recognises a writer that is already closed.
  writer->chunk_buffer = nullptr;
  writer->compressed_chunk_buffer = nullptr;
  writer->header_plain_text_buffer = nullptr;
  writer->output_stream = nullptr;
  writer->threads_chunk_buffer = nullptr;
  writer->threads_chunk_buffer_compressed = nullptr;
  writer->threads_output_stream = nullptr;
  writer->threads_chunk_buffer_used = nullptr;
  writer->threads_chunk_buffer_max_size = nullptr;
  writer->threads_chunk_buffer_compressed_size = nullptr;
  writer->sorted_bin_alive = nullptr;
  writer->chromosome_name_table = nullptr;
  writer->chromosome_id_table = nullptr;
  writer->chromosome_len_table = nullptr;
}

static bool allocate_buffer(char** data, long long* capacity, bgzf_compressor** compressor,
                            unsigned char** compressed, long long* compressed_capacity) {
  *data = static_cast<char*>(malloc(SAMBAM_CHUNK_BUFFER_SIZE));
  *capacity = SAMBAM_CHUNK_BUFFER_SIZE;
  *compressed_capacity = static_cast<long long>(bgzf_blocks_bound(SAMBAM_CHUNK_BUFFER_SIZE));
  *compressed = static_cast<unsigned char*>(malloc(static_cast<size_t>(*compressed_capacity)));
  *compressor = new (std::nothrow) bgzf_compressor(1);
  // Nothing is freed on failure: whatever was obtained is already stored in the writer, and
  // release_writer cleans it up.
  return *data && *compressed && *compressor && (*compressor)->ok();
}

// Returns 0, or -1 with everything released again. Memory comes first and the files last, so a
// failed allocation leaves no output file behind.
int SamBam_writer_create(SamBam_Writer* writer, const char* BAM_fname, int threads, int sort_flag,
                         const char* tmpfile_prefix) {
  // Wipes every field without freeing anything, so a writer that is still open must be closed
  // before it is created again.
  memset(writer, 0, sizeof(SamBam_Writer));
  zandrel_init_lock(&writer->thread_bam_lock);
  writer->threads = threads;
  writer->keep_in_memory = sort_flag ? 1 : 0;
  if (tmpfile_prefix) term_strncpy(writer->tmpf_prefix, tmpfile_prefix, sizeof(writer->tmpf_prefix));
  if (BAM_fname) term_strncpy(writer->BAM_file_name, BAM_fname, sizeof(writer->BAM_file_name));

  // Allocated for any thread count, since a negative thread_no refers to the shared buffer even
  // when workers have their own.
  bool ok = allocate_buffer(&writer->chunk_buffer, &writer->chunk_buffer_max_size, &writer->output_stream,
                            &writer->compressed_chunk_buffer, &writer->compressed_chunk_buffer_size);
  writer->header_plain_text_buffer = static_cast<char*>(malloc(SAMBAM_HEADER_BUFFER_SIZE));
  writer->header_plain_text_buffer_max = SAMBAM_HEADER_BUFFER_SIZE;
  writer->chromosome_name_table = HashTableCreate(SAMBAM_CHROMOSOME_BUCKETS);
  writer->chromosome_id_table = HashTableCreate(SAMBAM_CHROMOSOME_BUCKETS);
  writer->chromosome_len_table = HashTableCreate(SAMBAM_CHROMOSOME_BUCKETS);
  ok = ok && writer->header_plain_text_buffer && writer->chromosome_name_table && writer->chromosome_id_table &&
       writer->chromosome_len_table;
  if (ok) {
    HashTableSetKeyComparisonFunction(writer->chromosome_name_table, cv_strcmp_chro);
    HashTableSetHashFunction(writer->chromosome_name_table, cv_chro_hash);
    // The name table owns its keys and the id table owns its values. The numbers used as ids are
    // integers cast to pointers and must not be freed.
    HashTableSetDeallocationFunctions(writer->chromosome_name_table, free, nullptr);
    HashTableSetDeallocationFunctions(writer->chromosome_id_table, nullptr, free);
  }
  if (ok && threads > 1) {
    const size_t n = static_cast<size_t>(threads);
    writer->threads_output_stream = static_cast<bgzf_compressor**>(calloc(n, sizeof(bgzf_compressor*)));
    writer->threads_chunk_buffer = static_cast<char**>(calloc(n, sizeof(char*)));
    writer->threads_chunk_buffer_compressed = static_cast<unsigned char**>(calloc(n, sizeof(unsigned char*)));
    writer->threads_chunk_buffer_used = static_cast<long long*>(calloc(n, sizeof(long long)));
    writer->threads_chunk_buffer_max_size = static_cast<long long*>(calloc(n, sizeof(long long)));
    writer->threads_chunk_buffer_compressed_size = static_cast<long long*>(calloc(n, sizeof(long long)));
    ok = writer->threads_output_stream && writer->threads_chunk_buffer && writer->threads_chunk_buffer_compressed &&
         writer->threads_chunk_buffer_used && writer->threads_chunk_buffer_max_size &&
         writer->threads_chunk_buffer_compressed_size;
    if (!ok) {
      // release_writer walks the per-thread arrays only when all exist.
      free(writer->threads_output_stream);
      free(writer->threads_chunk_buffer_compressed);
      writer->threads_output_stream = nullptr;
      writer->threads_chunk_buffer_compressed = nullptr;
      free(writer->threads_chunk_buffer);
      writer->threads_chunk_buffer = nullptr;
    }
    // The arrays come zeroed from calloc, so if this stops part way the remaining entries are null
    // and can be released like the rest.
    for (int t = 0; ok && t < threads; t++)
      ok = allocate_buffer(&writer->threads_chunk_buffer[t], &writer->threads_chunk_buffer_max_size[t],
                           &writer->threads_output_stream[t], &writer->threads_chunk_buffer_compressed[t],
                           &writer->threads_chunk_buffer_compressed_size[t]);
    if (!ok) zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "Cannot allocate memory for threads. Please try to reduce the thread number.");
  } else if (!ok) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
  }
  if (!ok) {
    release_writer(writer);
    return -1;
  }

  if (BAM_fname) {
    writer->bam_fp = f_zanr_open(BAM_fname, "wb");
    if (!writer->bam_fp) {
      release_writer(writer);
      return -1;
    }
    setvbuf(writer->bam_fp, nullptr, _IOFBF, BAM_OUT_STREAM_BUFFER);
    // Only sorted output gets an index. Opening it now makes an unwritable path fail before any
    // read has been taken.
    if (writer->keep_in_memory) {
      char BAI_fname[1030];
      snprintf(BAI_fname, sizeof(BAI_fname), "%s.bai", BAM_fname);
      writer->BAI_fp = f_zanr_open(BAI_fname, "wb");
      if (!writer->BAI_fp) {
        zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: cannot create the BAM index file '%s'.", BAI_fname);
        fclose(writer->bam_fp);
        writer->bam_fp = nullptr;
        // Removes the BAM that was just created and is still empty.
        unlink_output_file(BAM_fname);
        release_writer(writer);
        return -1;
      }
    }
  }
  return 0;
}

// Applies to sort mode only. With zero or less no bin is written while reads are added, and the
// buffer grows until the thread is finalised.
void SamBam_writer_set_sort_chunk_size(SamBam_Writer* writer, long long bytes) { writer->sort_chunk_size = bytes; }

// Takes one line without its newline and adds it to the text. It always returns 0: running out of
// memory shows only in the failed flag, and lines that come after the header was sent are ignored.
// No lock is taken, so header lines must be added by one thread before records flow.
int SamBam_writer_add_header(SamBam_Writer* writer, const char* header_text, int add_chro) {
  if (writer->is_header_sent) return 0;
  const long long length = static_cast<long long>(strlen(header_text));
  if (writer->header_plain_text_buffer_used + length + 1 > writer->header_plain_text_buffer_max) {
    long long grown = writer->header_plain_text_buffer_max > 0 ? writer->header_plain_text_buffer_max : 1 << 20;
    while (grown < writer->header_plain_text_buffer_used + length + 1) grown *= 2;
    char* bigger = static_cast<char*>(checked_realloc(writer->header_plain_text_buffer, static_cast<size_t>(grown)));
    if (!bigger) {
      SamBam_writer_set_failed(writer);
      return 0;
    }
    writer->header_plain_text_buffer = bigger;
    writer->header_plain_text_buffer_max = grown;
  }
  memcpy(writer->header_plain_text_buffer + writer->header_plain_text_buffer_used, header_text,
         static_cast<size_t>(length));
  writer->header_plain_text_buffer_used += length;
  // The newline took part in the size check above. No terminator is stored, because the text is
  // always handled with its length.
  writer->header_plain_text_buffer[writer->header_plain_text_buffer_used++] = '\n';

  // Takes the name and length from the tab-separated fields, in whatever order they stand:
  // "@SQ\tSN:chr1\tLN:1000" registers chr1 with 1000 bases.
  if (add_chro && strncmp(header_text, "@SQ\t", 4) == 0) {
    char name[1000] = "";
    long long chro_length = 0;
    for (const char* field = header_text + 4; *field;) {
      const char* end = strchr(field, '\t');
      const size_t field_length = end ? static_cast<size_t>(end - field) : strlen(field);
      if (field_length > 3 && strncmp(field, "SN:", 3) == 0) {
        const size_t copy = field_length - 3 < sizeof(name) - 1 ? field_length - 3 : sizeof(name) - 1;
        memcpy(name, field + 3, copy);
        name[copy] = 0;
      } else if (field_length > 3 && strncmp(field, "LN:", 3) == 0) {
        chro_length = strtoll(field + 3, nullptr, 10);
      }
      if (!end) break;
      field = end + 1;
    }
    // Registers the sequence only if both values are usable; otherwise the line stays in the text
    // alone. The last argument is 0 because the line is already there and would else be added
    // twice.
    if (name[0] && chro_length > 0 && chro_length <= UINT32_MAX)
      SamBam_writer_add_chromosome(writer, name, static_cast<unsigned int>(chro_length), 0);
  }
  return 0;
}

// Gives the chromosome the next number, so the order of calls fixes the reference order in the
// BAM: the first gets number 1 and is refID 0 in records. The loops in build_header_payload rely
// on the numbers having no gaps.
int SamBam_writer_add_chromosome(SamBam_Writer* writer, const char* chro_name, unsigned int chro_length,
                                 int add_header) {
  const long long number = writer->chromosome_id_table->numOfElements + 1;
  // Two copies are needed, as each of the two tables frees its own.
  char* name_key = memstrcpy(chro_name);
  char* name_value = memstrcpy(chro_name);
  // A non-zero result from HashTablePut counts as failure. The length is stored plus one, so even
  // a length of 0 gives a non-null value.
  if (!name_key || !name_value || HashTablePut(writer->chromosome_name_table, name_key, reinterpret_cast<void*>(number)) ||
      HashTablePut(writer->chromosome_id_table, reinterpret_cast<void*>(number), name_value) ||
      HashTablePut(writer->chromosome_len_table, reinterpret_cast<void*>(number),
                   reinterpret_cast<void*>(static_cast<uintptr_t>(chro_length) + 1))) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    SamBam_writer_set_failed(writer);
    return 0;
  }
  if (add_header) {
    // The fixed text takes 11 characters, the number at most 10 and the terminator 1, so 40 extra
    // bytes are enough.
    const size_t line_size = strlen(chro_name) + 40;
    char* line = static_cast<char*>(malloc(line_size));
    if (!line) {
      SamBam_writer_set_failed(writer);
      return 0;
    }
    snprintf(line, line_size, "@SQ\tSN:%s\tLN:%u", chro_name, chro_length);
    // Passing 0 for add_chro stops the two functions from calling each other without end.
    SamBam_writer_add_header(writer, line, 0);
    free(line);
  }
  return 0;
}

// Sends the header even if no record ever comes. Repeated calls do nothing, and header lines added
// later are ignored.
void SamBam_writer_finish_header(SamBam_Writer* writer) {
  zandrel_lock_guard guard(&writer->thread_bam_lock);
  write_header_locked(writer);
}

// Compresses one buffer and appends it to the BAM. The fill is reset before anything can fail, so
// after an error the records are dropped, the buffer can be reused and the flag tells of the loss.
void SamBam_writer_add_chunk(SamBam_Writer* writer, int thread_no) {
  buffer_view buffer = buffer_of(writer, thread_no);
  const long long used = *buffer.used;
  *buffer.used = 0;
  if (used <= 0) return;
  const size_t bound = bgzf_blocks_bound(static_cast<size_t>(used));
  if (static_cast<long long>(bound) > *buffer.compressed_capacity) {
    auto* bigger = static_cast<unsigned char*>(checked_realloc(*buffer.compressed, bound));
    if (!bigger) {
      SamBam_writer_set_failed(writer);
      return;
    }
    *buffer.compressed = bigger;
    *buffer.compressed_capacity = static_cast<long long>(bound);
  }
  // Compression runs outside the lock so that workers can do it in parallel; only the file write
  // is serialised. Chunks of different threads therefore land in the order in which they get the
  // lock.
  long long produced = buffer.compressor->compress_blocks(*buffer.data, static_cast<size_t>(used), *buffer.compressed, bound);
  if (produced < 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "ERROR: cannot compress a BAM block.");
    SamBam_writer_set_failed(writer);
    return;
  }
  // Several blocks (one record longer than a block) go out under one lock.
  zandrel_lock_guard guard(&writer->thread_bam_lock);
  // Whichever thread comes first sends the header, so it must be complete before any chunk is
  // flushed.
  write_header_locked(writer);
  write_locked(writer, *buffer.compressed, static_cast<size_t>(produced));
}

// The bytes go to the file as they are, so they must already be finished BGZF blocks.
void SamBam_writer_write_blocks(SamBam_Writer* writer, const unsigned char* blocks, size_t length) {
  zandrel_lock_guard guard(&writer->thread_bam_lock);
  write_header_locked(writer);
  write_locked(writer, blocks, length);
}

// Packs each operation as length << 4 | code and adds up the reference bases covered. "10M2I5M"
// gives 160, 33 and 80, returns 3 and sets the coverage to 15. A null or "*" CIGAR returns 0, and
// more than max_cigars operations return -1 with the coverage left at 0.
int SamBam_compress_cigar(const char* cigar, int* cigar_int, int* ret_coverage, int max_cigars) {
  int ops = 0;
  // Lengths are capped at 28 bits but many of them can still pass INT_MAX.
  long long coverage = 0;
  unsigned long long number = 0;
  *ret_coverage = 0;
  if (!cigar || cigar[0] == '*') return 0;
  for (const char* p = cigar; *p; p++) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<unsigned>(c - '0');
      // The low 4 bits of the word belong to the code, which leaves 28 for the length. Capping
      // after each digit also keeps the multiplication from overflowing on long digit runs.
      if (number > 0x0fffffff) number = 0x0fffffff;
      continue;
    }
    int code;
    switch (c) {
      case 'M': code = 0; break;
      case 'I': code = 1; break;
      case 'D': code = 2; break;
      case 'N': code = 3; break;
      case 'S': code = 4; break;
      case 'H': code = 5; break;
      case 'P': code = 6; break;
      case '=': code = 7; break;
      default: code = 8; break;
    }
    if (ops >= max_cigars) return -1;
    // Only operations that consume reference bases count. Code 8 is also given to letters not
    // listed above, so X is tested by its character.
    if (code == 0 || code == 2 || code == 3 || code == 7 || c == 'X')
      coverage = std::min<long long>(coverage + static_cast<long long>(number), INT_MAX);
    cigar_int[ops++] = static_cast<int>(number << 4 | static_cast<unsigned>(code));
    number = 0;
  }
  *ret_coverage = static_cast<int>(coverage);
  return ops;
}

// Packs two bases into a byte, the first in the high half, and fills (read_len + 1) / 2 bytes.
// "ACG" becomes 0x12 0x40, with the unused low half zero.
void SamBam_read2bin_len(const char* read_txt, int read_len, char* read_bin) {
  const int* codes = base_codes();
  int i = 0;
  for (; i + 1 < read_len; i += 2)
    read_bin[i / 2] = static_cast<char>(codes[static_cast<unsigned char>(read_txt[i])] << 4 |
                                        codes[static_cast<unsigned char>(read_txt[i + 1])]);
  if (i < read_len) read_bin[i / 2] = static_cast<char>(codes[static_cast<unsigned char>(read_txt[i])] << 4);
}

void SamBam_read2bin(const char* read_txt, char* read_bin) {
  SamBam_read2bin_len(read_txt, static_cast<int>(strlen(read_txt)), read_bin);
}

// Returns the smallest BAI bin that holds the whole zero-based, half-open range. The fractions are
// the first bin numbers of the levels: 4681, 585, 73, 9 and 1. Bases 16000 to 16100 fit one 16 kb
// window and give 4681, while 16380 to 16390 cross a window edge and give 585.
int SamBam_reg2bin(int beg, int end) {
  // Makes the end inclusive, so a range that stops exactly at a window edge does not count as
  // crossing it.
  --end;
  if (beg >> 14 == end >> 14) return ((1 << 15) - 1) / 7 + (beg >> 14);
  if (beg >> 17 == end >> 17) return ((1 << 12) - 1) / 7 + (beg >> 17);
  if (beg >> 20 == end >> 20) return ((1 << 9) - 1) / 7 + (beg >> 20);
  if (beg >> 23 == end >> 23) return ((1 << 6) - 1) / 7 + (beg >> 23);
  if (beg >> 26 == end >> 26) return ((1 << 3) - 1) / 7 + (beg >> 26);
  return 0;
}

namespace {

// No new field is begun once more than this many bytes are out. The fixed fields take at most 7
// bytes, so they end by 757; text and arrays check ADDITIONAL_LIMIT themselves.
constexpr int ADDITIONAL_STOP = 750;
constexpr int ADDITIONAL_LIMIT = 780;
constexpr int ARRAY_ELEMENT_TEXT_LIMIT = 29;

// Copies a number's text (up to a tab, comma or end) into a small buffer;
// false when it is too long to be one.
bool number_text(const char* text, const char* end, char* out, int out_size) {
  const long long length = end - text;
  if (length >= out_size) return false;
  // The copy gives strtoll and strtof a terminated string, so they cannot read on into the next
  // element or column.
  memcpy(out, text, static_cast<size_t>(length));
  out[length] = 0;
  return true;
}

// Bytes per element of a B array; 0 marks an unknown subtype, and the whole field is then skipped.
int array_width(char subtype) {
  switch (subtype) {
    case 'c':
    case 'C': return 1;
    case 's':
    case 'S': return 2;
    case 'i':
    case 'I':
    case 'f': return 4;
    default: return 0;
  }
}

}  // namespace

// Converts tab-separated optional SAM columns to BAM tags and returns the bytes written. "NM:i:3"
// becomes N, M, i and a 4-byte 3, 7 bytes in all. Malformed or unknown fields are skipped and the
// next one is tried. bin must have room for ADDITIONAL_LIMIT bytes.
int SamBam_compress_additional(const char* additional_columns, char* bin) {
  int out = 0;
  const char* field = additional_columns;
  while (field && *field && out <= ADDITIONAL_STOP) {
    const char* end = strchr(field, '\t');
    if (!end) end = field + strlen(field);
    const long long field_length = end - field;
    // The shape is two tag characters, a colon, the type and another colon. The value may be empty
    // at this point, which is valid for Z and H.
    if (field_length >= 5 && field[2] == ':' && field[4] == ':') {
      const char type = field[3];
      const char* value = field + 5;
      const long long value_length = end - value;
      char number[40];
      switch (type) {
        case 'A':
          if (value_length >= 1) {
            bin[out] = field[0];
            bin[out + 1] = field[1];
            bin[out + 2] = 'A';
            bin[out + 3] = value[0];
            out += 4;
          }
          break;
        case 'i': {
          // The break leaves only the switch, so this field is dropped and the loop goes on with
          // the next.
          if (!number_text(value, end, number, sizeof(number))) break;
          long long parsed = strtoll(number, nullptr, 10);
          char bam_type = 'i';
          // SAM integers reach 2^32 - 1; beyond INT32_MAX only 'I' holds them.
          if (parsed > INT32_MAX && parsed <= static_cast<long long>(UINT32_MAX))
            bam_type = 'I';
          else if (parsed > INT32_MAX || parsed < INT32_MIN)
            break;
          bin[out] = field[0];
          bin[out + 1] = field[1];
          bin[out + 2] = bam_type;
          if (bam_type == 'I')
            put_u32(bin + out + 3, static_cast<uint32_t>(parsed));
          else
            put_i32(bin + out + 3, static_cast<int32_t>(parsed));
          out += 7;
          break;
        }
        case 'f': {
          if (!number_text(value, end, number, sizeof(number))) break;
          float parsed = strtof(number, nullptr);
          bin[out] = field[0];
          bin[out + 1] = field[1];
          bin[out + 2] = 'f';
          memcpy(bin + out + 3, &parsed, 4);
          out += 7;
          break;
        }
        case 'Z':
        case 'H': {
          long long copy = value_length;
          // Cuts the text so that the 3 head bytes, the text and its terminator end at the limit.
          // With 750 bytes out and 40 characters of text, 26 are kept and the output ends at 780.
          if (out + 4 + copy > ADDITIONAL_LIMIT) copy = ADDITIONAL_LIMIT - out - 4;
          if (copy < 0) break;
          bin[out] = field[0];
          bin[out + 1] = field[1];
          bin[out + 2] = type;
          memcpy(bin + out + 3, value, static_cast<size_t>(copy));
          bin[out + 3 + copy] = 0;
          out += static_cast<int>(4 + copy);
          break;
        }
        case 'B': {
          if (value_length < 1) break;
          const char subtype = value[0];
          const int width = array_width(subtype);
          if (width == 0 || out + 8 > ADDITIONAL_LIMIT) break;
          const int head = out;
          bin[out] = field[0];
          bin[out + 1] = field[1];
          bin[out + 2] = 'B';
          bin[out + 3] = subtype;
          // The head is the tag, the type, the subtype and a 4-byte count. The count is written
          // after the loop because elements may be left out.
          out += 8;
          int32_t stored = 0;
          const char* element = value + 1;
          while (element < end && *element == ',') {
            element++;
            const char* element_end = element;
            while (element_end < end && *element_end != ',') element_end++;
            // An element that is too long or does not fit is left out and not counted, so the
            // stored count matches the bytes that follow.
            if (element_end - element < ARRAY_ELEMENT_TEXT_LIMIT && out + width <= ADDITIONAL_LIMIT &&
                number_text(element, element_end, number, sizeof(number))) {
              if (subtype == 'f') {
                float parsed = strtof(number, nullptr);
                memcpy(bin + out, &parsed, 4);
              } else {
                long long parsed = strtoll(number, nullptr, 10);
                if (width == 1) {
                  // Signed and unsigned subtypes share this path, as the cast keeps the low bits:
                  // 200 as C and -56 as c give the same byte.
                  bin[out] = static_cast<char>(parsed);
                } else if (width == 2) {
                  uint16_t narrow = static_cast<uint16_t>(parsed);
                  memcpy(bin + out, &narrow, 2);
                } else {
                  put_u32(bin + out, static_cast<uint32_t>(parsed));
                }
              }
              out += width;
              stored++;
            }
            element = element_end;
          }
          put_i32(bin + head + 4, stored);
          break;
        }
        default:
          break;
      }
    }
    // Steps over the tab, or stays on the terminator, which ends the loop.
    field = *end ? end + 1 : end;
  }
  return out;
}

// Checks and measures the whole read first, then makes room, writes the record and flushes if the
// buffer is full enough. Returns 1 when the read was not stored. Errors while flushing show only
// in the failed flag. The position is 1-based with 0 for none. Buffers are not locked, so one
// thread_no must not be used by two threads at a time.
int SamBam_writer_add_read(SamBam_Writer* writer, int thread_no, const char* read_name, unsigned int flags,
                           const char* chro_name, unsigned int chro_position, int mapping_quality,
                           const char* cigar, const char* next_chro_name, unsigned int next_chro_pos, int temp_len,
                           int read_len, const char* read_text, const char* qual_text,
                           const char* additional_columns, int committable) {
  if (!uses_shared_buffer(writer, thread_no) && thread_no >= writer->threads) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "ERROR: BAM writer thread %d of %d.", thread_no, writer->threads);
    SamBam_writer_set_failed(writer);
    return 1;
  }
  if (!read_text || !qual_text || !read_name || read_len < 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: sam file is incomplete.");
    return 1;
  }
  const bool no_sequence = read_text[0] == '*' && read_text[1] == 0;
  const int l_seq = no_sequence ? 0 : read_len;
  const bool no_quality = qual_text[0] == '*' && qual_text[1] == 0;
  // A zero byte inside the first l_seq characters means the text is shorter than read_len claims,
  // and the copying below would run past its end.
  if (memchr(read_text, 0, static_cast<size_t>(l_seq)) || (!no_quality && memchr(qual_text, 0, static_cast<size_t>(l_seq)))) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: sam file is incomplete.");
    return 1;
  }
  const size_t name_length = strlen(read_name);
  // The record keeps the name length in one byte with the terminator included, so 254 + 1 = 255 is
  // the most it can express.
  if (name_length > 254) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: the read name '%.40s...' is longer than 254 characters.", read_name);
    return 1;
  }
  int cigar_ops[SAMBAM_MAX_CIGAR_OPS];
  int span = 0;
  const int n_cigar = SamBam_compress_cigar(cigar, cigar_ops, &span, SAMBAM_MAX_CIGAR_OPS);
  if (n_cigar < 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: the CIGAR of read '%s' has more than %d operations.", read_name,
                  SAMBAM_MAX_CIGAR_OPS);
    return 1;
  }
  char additional[ADDITIONAL_LIMIT + 20];
  const int additional_length = additional_columns ? SamBam_compress_additional(additional_columns, additional) : 0;

  // Fixed fields, name with terminator, CIGAR, packed bases, qualities and tags. Name "r1", CIGAR
  // "5M", 5 bases and no tags give 32 + 3 + 4 + 3 + 5 = 47. The size field does not count its own
  // 4 bytes, hence the 4 added for record_length.
  const long long block_size = 32 + static_cast<long long>(name_length) + 1 + 4LL * n_cigar + (l_seq + 1LL) / 2 +
                               l_seq + additional_length;
  const long long record_length = block_size + 4;

  buffer_view buffer = buffer_of(writer, thread_no);
  if (writer->keep_in_memory) {
    if (*buffer.capacity - *buffer.used < SORT_BUFFER_MARGIN + record_length) {
      long long wanted = *buffer.capacity / 4 * 7;
      if (wanted < *buffer.used + SORT_BUFFER_MARGIN + record_length) wanted = *buffer.used + SORT_BUFFER_MARGIN + record_length;
      if (!ensure_capacity(buffer.data, buffer.capacity, wanted)) {
        SamBam_writer_set_failed(writer);
        return 1;
      }
    }
  } else {
    // Flushes first if the record would not fit the current block, so records are not split across
    // blocks without need. The view sees the fill drop to 0. A record larger than a block gets a
    // bigger buffer and is flushed right after it is written.
    if (*buffer.used > 0 && *buffer.used + record_length > SAMBAM_BLOCK_MAX_INPUT) SamBam_writer_add_chunk(writer, thread_no);
    if (!ensure_capacity(buffer.data, buffer.capacity, *buffer.used + record_length)) {
      SamBam_writer_set_failed(writer);
      return 1;
    }
  }

  if (!chro_name) chro_name = "*";
  if (!next_chro_name) next_chro_name = "*";
  int ref_id = -1;
  // A read without a position is unplaced whatever its reference: readers
  // take it so, and the index accepts unplaced reads only at the end.
  if (!(chro_name[0] == '*' && chro_name[1] == 0) && chro_position > 0)
    ref_id = chromosome_number(writer, chro_name) - 1;
  int next_ref_id = -1;
  // "=" repeats the read's own reference, including -1 when the read is unplaced.
  if (next_chro_name[0] == '=' && next_chro_name[1] == 0)
    next_ref_id = ref_id;
  else if (!(next_chro_name[0] == '*' && next_chro_name[1] == 0))
    next_ref_id = chromosome_number(writer, next_chro_name) - 1;
  // BAM positions are zero-based, so a missing position of 0 becomes -1.
  const int pos = static_cast<int>(chro_position) - 1;
  const int next_pos = static_cast<int>(next_chro_pos) - 1;
  // Unmapped reads and reads without a CIGAR cover one base.
  const int covered = (flags & 4) || span <= 0 ? 1 : span;
  // An unmapped read at position -1 covers [-1, 0) and gets bin 4681 - 1 = 4680, the usual value
  // for unplaced reads.
  const int bin = SamBam_reg2bin(pos, pos + covered);

  // Taken only now, because the flush and the growth above can change both the fill and the
  // address of the buffer.
  char* out = *buffer.data + *buffer.used;
  put_i32(out, static_cast<int32_t>(block_size));
  put_i32(out + 4, ref_id);
  put_i32(out + 8, pos);
  // One word holds the bin in the upper 16 bits, the mapping quality in the next 8 and the name
  // length in the lowest 8.
  put_u32(out + 12, static_cast<uint32_t>(bin) << 16 | static_cast<uint32_t>(mapping_quality & 0xff) << 8 |
                        static_cast<uint32_t>(name_length + 1));
  // The flags take the upper half and the operation count the lower, so n_cigar has to stay below
  // 65536.
  put_u32(out + 16, (flags & 0xffff) << 16 | static_cast<uint32_t>(n_cigar));
  put_i32(out + 20, l_seq);
  put_i32(out + 24, next_ref_id);
  put_i32(out + 28, next_pos);
  put_i32(out + 32, temp_len);
  out += 36;
  memcpy(out, read_name, name_length + 1);
  out += name_length + 1;
  if (n_cigar > 0) memcpy(out, cigar_ops, 4 * static_cast<size_t>(n_cigar));
  out += 4 * n_cigar;
  SamBam_read2bin_len(read_text, l_seq, out);
  out += (l_seq + 1) / 2;
  if (no_quality) {
    // In BAM, missing qualities are stored as 0xff for each base.
    memset(out, 0xff, static_cast<size_t>(l_seq));
  } else {
    // SAM writes qualities as characters offset by 33 and BAM stores the plain value: 'I' is 73
    // and becomes 40.
    for (int i = 0; i < l_seq; i++) out[i] = static_cast<char>(qual_text[i] - 33);
  }
  out += l_seq;
  if (additional_length > 0) memcpy(out, additional, static_cast<size_t>(additional_length));
  *buffer.used += record_length;

  if (writer->keep_in_memory) {
    if (writer->sort_chunk_size > 0 && *buffer.used > writer->sort_chunk_size) {
      // The buffer is emptied whether or not the bin was written.
      SamBam_writer_sort_buff_one_write(writer, *buffer.data, *buffer.used, thread_no);
      *buffer.used = 0;
    }
  } else if ((committable && *buffer.used > SAMBAM_BLOCK_FLUSH_SIZE) || *buffer.used > SAMBAM_BLOCK_MAX_INPUT) {
    // Without committable the chunk is held past the flush size, so this record can share it with
    // the following ones, until the block limit forces it out.
    SamBam_writer_add_chunk(writer, thread_no);
  }
  return 0;
}

// Empties one buffer as a sort bin or a last chunk. As buffers are not locked, it must not run
// while the same thread_no is still adding reads.
void SamBam_writer_finalise_thread(SamBam_Writer* writer, int thread_no) {
  if (!uses_shared_buffer(writer, thread_no) && thread_no >= writer->threads) return;
  buffer_view buffer = buffer_of(writer, thread_no);
  if (writer->keep_in_memory) {
    SamBam_writer_sort_buff_one_write(writer, *buffer.data, *buffer.used, thread_no);
    *buffer.used = 0;
  } else if (*buffer.used > 0) {
    SamBam_writer_add_chunk(writer, thread_no);
  }
}

void SamBam_writer_finalise_one_thread(SamBam_Writer* writer) { SamBam_writer_finalise_thread(writer, -1); }

// Finishes the file in a fixed order: header, leftover buffers, merge of the sort bins,
// end-of-file block, then closing both files. Workers must have stopped. Returns 0, or -1 after
// any error, and the writer's memory is released either way.
int SamBam_writer_close(SamBam_Writer* writer) {
  if (!writer->chunk_buffer) return -1;  // never created, or already closed
  // Whatever the workers left in their buffers still belongs to the file.
  SamBam_writer_finish_header(writer);
  // -1 stands for the shared buffer; the per-thread buffers follow only when they exist.
  for (int t = -1; t < (writer->threads > 1 ? writer->threads : 0); t++) {
    buffer_view buffer = buffer_of(writer, t);
    if (*buffer.used > 0) SamBam_writer_finalise_thread(writer, t);
  }
  if (writer->keep_in_memory) {
    // After an error the merge is skipped, but the temporary bins are still deleted.
    if (!SamBam_writer_is_failed(writer)) SamBam_writer_sort_bins_to_BAM(writer);
    SamBam_writer_remove_sort_bins(writer);
  }
  const bool failed_before_close = SamBam_writer_is_failed(writer);
  if (writer->bam_fp) {
    // A failed file keeps no end-of-file block, so no reader takes it as whole.
    if (!failed_before_close && bgzf_write_eof(writer->bam_fp) != 0) report_no_space(writer);
    // The stream has a large buffer, so the last bytes may reach the disk only here and a full
    // disk may show up only now.
    if (fclose(writer->bam_fp) != 0) report_no_space(writer);
    writer->bam_fp = nullptr;
  }
  if (writer->BAI_fp) {
    if (fclose(writer->BAI_fp) != 0) report_no_space(writer);
    writer->BAI_fp = nullptr;
  }
  // Read again because closing the files may have raised the flag.
  const bool failed = SamBam_writer_is_failed(writer);
  if (failed && writer->keep_in_memory && writer->BAM_file_name[0]) {
    char BAI_fname[1030];
    snprintf(BAI_fname, sizeof(BAI_fname), "%s.bai", writer->BAM_file_name);
    // After a failure the index is deleted, while the incomplete BAM stays in place.
    unlink_output_file(BAI_fname);
  }
  release_writer(writer);
  return failed ? -1 : 0;
}
