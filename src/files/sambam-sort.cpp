/*
 * Sorts BAM records by reference and position through temporary bin files, then merges them into
 * the final BAM and builds its BAI index on the way. SamBam_writer_sort_buff_one_write turns each
 * filled buffer into one sorted bin. Afterwards SamBam_writer_sort_bins_to_BAM reduces the number
 * of bins by group merges and runs a last k-way merge, whose records pass through merge_output for
 * compression and then, with their virtual offsets, into reference_index. The bins are tracked in
 * the writer by a running number and an alive table, and failures are recorded in the writer's
 * failed state. The final merge reads the bin table without a lock, so it must start only after
 * all bins have been written.
 */
#include "files/sambam-sort.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <queue>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

constexpr size_t BIN_READ_BUFFER = 1 << 16;
constexpr size_t BIN_WRITE_BUFFER = 1 << 20;
// Far above any record the writer packs; a larger block_size means a damaged bin.
constexpr uint32_t MAX_SORTED_RECORD = 1u << 28;
// First bin number of each of the six BAI levels; a level has eight times the bins of the one
// above, so level 2 starts at 1 + 8 = 9 and level 3 at 9 + 64 = 73.
constexpr int LEVEL_FIRST_BIN[6] = {0, 1, 9, 73, 585, 4681};
constexpr unsigned BIN_COUNT = 37450;

// The copy allows unaligned addresses, as records are packed back to back. Bytes are taken in host
// order, which must be little-endian to match BAM.
uint32_t get_u32(const char* in) {
  uint32_t value;
  memcpy(&value, in, 4);
  return value;
}

// refID goes in the high half and pos in the low half: refID 1, pos 5 gives 4294967301. Both are
// taken as unsigned, so refID -1 becomes the largest value and reads without a reference sort
// after all others.
unsigned long long record_key(const char* record) {
  return static_cast<unsigned long long>(get_u32(record + 4)) << 32 | get_u32(record + 8);
}

// Records of equal keys are ordered by their bytes, so the sorted file does
// not depend on which worker packed which record.
int compare_records(const char* record1, const char* record2) {
  const int key_order = SamBam_writer_sort_buff_one_compare(record_key(record1), record_key(record2));
  if (key_order) return key_order;
  const uint32_t length1 = get_u32(record1) + 4;
  const uint32_t length2 = get_u32(record2) + 4;
  // The bytes start with block_size, so the order among equal keys has no biological meaning; it
  // only has to be the same in every run.
  const int bytes = memcmp(record1, record2, std::min(length1, length2));
  if (bytes) return bytes < 0 ? -1 : 1;
  return length1 < length2 ? -1 : length1 > length2 ? 1 : 0;
}

void report_failure(SamBam_Writer* writer, const char* what, const char* file_name) {
  zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: %s '%s'.", what, file_name);
  SamBam_writer_set_failed(writer);
}

// Sets the alive flag of a bin, growing the table first when needed. A table of 64 grows to 64 * 2
// + 64 = 192 when bin 64 arrives.
void mark_bin(SamBam_Writer* writer, int bin_no, unsigned char alive) {
  if (bin_no >= writer->sorted_bin_alive_size) {
    int grown = writer->sorted_bin_alive_size * 2 + 64;
    while (grown <= bin_no) grown *= 2;
    auto* bigger = static_cast<unsigned char*>(realloc(writer->sorted_bin_alive, static_cast<size_t>(grown)));
    if (!bigger) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      SamBam_writer_set_failed(writer);
      return;
    }
    // realloc leaves the added bytes undefined; they must read as not alive, since a number whose
    // file was never created gets no flag of its own.
    memset(bigger + writer->sorted_bin_alive_size, 0, static_cast<size_t>(grown - writer->sorted_bin_alive_size));
    writer->sorted_bin_alive = bigger;
    writer->sorted_bin_alive_size = grown;
  }
  writer->sorted_bin_alive[bin_no] = alive;
}

bool bin_is_alive(const SamBam_Writer* writer, int bin_no) {
  return bin_no < writer->sorted_bin_alive_size && writer->sorted_bin_alive[bin_no];
}

// A new bin file, created exclusively; its number or -1.
FILE* create_bin(SamBam_Writer* writer, int* bin_no) {
  // Workers create bins concurrently, so taking the number and growing the alive table happen
  // under one lock. A number whose file cannot be created stays used up and is not marked alive.
  zandrel_lock_guard guard(&writer->thread_bam_lock);
  *bin_no = writer->sorted_batch_id++;
  char name[400];
  SamBam_writer_sort_bin_name(writer, *bin_no, name, sizeof(name));
  // Exclusive creation keeps an existing file of the same name from being overwritten.
  FILE* fp = f_zanr_open_new(name, "wb");
  if (!fp) {
    report_failure(writer, "cannot create the temporary file", name);
    return nullptr;
  }
  mark_bin(writer, *bin_no, 1);
  return fp;
}

// Closes the file even when a write has already failed. The result of fclose counts too, because
// buffered bytes may reach the disk only then.
bool close_bin(SamBam_Writer* writer, FILE* fp, int bin_no, bool write_ok) {
  const bool closed = fclose(fp) == 0;
  if (write_ok && closed) return true;
  char name[400];
  SamBam_writer_sort_bin_name(writer, bin_no, name, sizeof(name));
  report_failure(writer, "cannot write the temporary file", name);
  return false;
}

void remove_bin(SamBam_Writer* writer, int bin_no) {
  // Makes a second removal harmless, so the final cleanup can run over every number, including
  // bins already merged away.
  if (!bin_is_alive(writer, bin_no)) return;
  char name[400];
  SamBam_writer_sort_bin_name(writer, bin_no, name, sizeof(name));
  unlink(name);
  writer->sorted_bin_alive[bin_no] = 0;
}

// One input of the merge, holding its current record with the block_size prefix. It owns the file
// and the record buffer; done is true whenever record holds nothing to merge.
struct bin_reader {
  FILE* fp = nullptr;
  int bin_no = 0;
  char* record = nullptr;
  uint32_t capacity = 0;
  bool done = true;
  std::unique_ptr<char[]> io_buffer;
  ~bin_reader() {
    // The stream must be closed here, in the destructor body, because io_buffer is released after
    // it and the stream uses that memory.
    if (fp) fclose(fp);
    free(record);
  }
  uint32_t length() const { return get_u32(record) + 4; }
};

// Loads the reader's next record; false at the end or on damage (reported).
bool read_next(SamBam_Writer* writer, bin_reader& reader) {
  reader.done = true;
  char size_bytes[4];
  const size_t got = fread(size_bytes, 1, 4, reader.fp);
  // Only an end of file exactly between two records is a normal end. One to three bytes, or a read
  // error, fall through to the damage branch.
  if (got == 0 && feof(reader.fp)) return false;
  if (got != 4) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: sorted bin files are brolen.");
    SamBam_writer_set_failed(writer);
    return false;
  }
  const uint32_t block_size = get_u32(size_bytes);
  // 32 bytes is the fixed part of a BAM record, which holds the refID and pos that the comparison
  // reads.
  if (block_size < 32 || block_size > MAX_SORTED_RECORD) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: sorted bin files are brolen. RLEN=%d , BLKLEN=%d", 0,
                  static_cast<int>(block_size));
    SamBam_writer_set_failed(writer);
    return false;
  }
  if (block_size + 4 > reader.capacity) {
    // Doubling keeps reallocations rare. Capacity is at most MAX_SORTED_RECORD + 4 when it is
    // doubled here, so the result fits 32 bits.
    uint32_t grown = std::max<uint32_t>(block_size + 4, reader.capacity * 2);
    char* bigger = static_cast<char*>(realloc(reader.record, grown));
    if (!bigger) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      SamBam_writer_set_failed(writer);
      return false;
    }
    reader.record = bigger;
    reader.capacity = grown;
  }
  memcpy(reader.record, size_bytes, 4);
  const size_t body = fread(reader.record + 4, 1, block_size, reader.fp);
  if (body != block_size) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: sorted bin files are brolen. RLEN=%d , BLKLEN=%d",
                  static_cast<int>(body), static_cast<int>(block_size));
    SamBam_writer_set_failed(writer);
    return false;
  }
  reader.done = false;
  return true;
}

bool open_reader(SamBam_Writer* writer, bin_reader& reader, int bin_no) {
  char name[400];
  SamBam_writer_sort_bin_name(writer, bin_no, name, sizeof(name));
  reader.bin_no = bin_no;
  reader.fp = fopen(name, "rb");
  if (!reader.fp) {
    report_failure(writer, "the sorted bin file is missing", name);
    return false;
  }
  reader.io_buffer.reset(new (std::nothrow) char[BIN_READ_BUFFER]);
  // Must come before the first read of the stream. Without the buffer the stream keeps its default
  // one, which is slower but gives the same data.
  if (reader.io_buffer) setvbuf(reader.fp, reader.io_buffer.get(), _IOFBF, BIN_READ_BUFFER);
  // Loads the first record so the reader can enter the heap. An empty bin is no failure: the
  // function returns true and done stays true.
  read_next(writer, reader);
  return !SamBam_writer_is_failed(writer);
}

// The k-way merge: smallest record first, the lowest bin number among equals.
struct reader_after {
  // priority_queue keeps the largest element on top, so this answers "does left come later than
  // right" to bring the smallest record there.
  bool operator()(const bin_reader* left, const bin_reader* right) const {
    const int order = compare_records(left->record, right->record);
    if (order) return order > 0;
    return left->bin_no > right->bin_no;
  }
};
using merge_heap = std::priority_queue<bin_reader*, std::vector<bin_reader*>, reader_after>;

// Hands each record in merged order to emit; false on failure.
template <typename Emit>
bool merge_bins(SamBam_Writer* writer, const std::vector<int>& bins, Emit&& emit) {
  // Sized once and not resized afterwards, because the heap holds pointers to its elements.
  std::vector<bin_reader> readers(bins.size());
  merge_heap heap;
  for (size_t i = 0; i < bins.size(); i++) {
    if (!open_reader(writer, readers[i], bins[i])) return false;
    if (!readers[i].done) heap.push(&readers[i]);
  }
  while (!heap.empty()) {
    bin_reader* next = heap.top();
    heap.pop();
    // The record lives in the reader's buffer, which read_next overwrites, so emit must copy or
    // write it before returning.
    if (!emit(next->record, next->length())) return false;
    if (read_next(writer, *next)) heap.push(next);
    // read_next returns false both at the end of a bin and on damage; the failed state tells them
    // apart and stops a damaged bin from passing as a short one.
    if (SamBam_writer_is_failed(writer)) return false;
  }
  return !SamBam_writer_is_failed(writer);
}

// Numbers come out in ascending order. Bins created by a group merge have higher numbers than
// their inputs and so appear at the end.
std::vector<int> alive_bins(const SamBam_Writer* writer) {
  std::vector<int> bins;
  for (int bin_no = 0; bin_no < writer->sorted_batch_id; bin_no++)
    if (bin_is_alive(writer, bin_no)) bins.push_back(bin_no);
  return bins;
}

// A range of virtual offsets: the compressed block's file position in the upper 48 bits, the
// offset within the inflated block in the lower 16.
struct bai_chunk {
  unsigned long long beg;
  unsigned long long end;
};

// The index of one reference while its records are written.
class reference_index {
 public:
  reference_index() : slot_of_bin_(BIN_COUNT, -1) {}

  void reset() {
    // Only the slots in use are cleared, which avoids refilling the whole table for every
    // reference.
    for (unsigned bin : bins_) slot_of_bin_[bin] = -1;
    bins_.clear();
    chunks_.clear();
    linear_.clear();
    mapped_ = unmapped_ = 0;
    has_records_ = false;
  }

  // Declared only, since merge_event is defined further down.
  void add(const struct merge_event& record, unsigned long long v_start, unsigned long long v_end);

  // Records must arrive in file order, as the linear index and the chunk joining rely on v_start
  // not going backwards.
  void add_described(long long end, unsigned bin, bool unmapped, unsigned long long v_start,
                     unsigned long long v_end) {
    // Each 16 KiB window up to the record's end that has no entry yet gets this record's start.
    // With an empty index and end 20000, 20000 >> 14 = 1, so windows 0 and 1 are filled.
    for (long long window = static_cast<long long>(linear_.size()); window <= (end >> 14); window++)
      linear_.push_back(v_start);
    std::vector<bai_chunk>& list = chunks_for(bin);
    // Extends the bin's last chunk when the new record starts less than 65536 compressed bytes
    // after its end, which keeps the chunk list short at the cost of reading some records of other
    // bins.
    if (!list.empty() && (v_start >> 16) - (list.back().end >> 16) < 65536ULL)
      list.back().end = v_end;
    else
      list.push_back({v_start, v_end});

    if (!has_records_) ref_beg_ = v_start;
    has_records_ = true;
    ref_end_ = v_end;
    if (unmapped)
      unmapped_++;
    else
      mapped_++;
  }

  // The reference's BAI entry: bins, the pseudo-bin, the linear index.
  void serialise(std::vector<char>& out) {
    optimise();
    // Bins emptied by optimise stay in bins_ and must be left out of both the count and the
    // output.
    int live = 0;
    for (size_t i = 0; i < bins_.size(); i++)
      if (!chunks_[i].empty()) live++;
    // One more than the live bins, for the pseudo-bin written after them.
    put(out, static_cast<uint32_t>(live + 1));
    for (size_t i = 0; i < bins_.size(); i++) {
      if (chunks_[i].empty()) continue;
      put(out, bins_[i]);
      put(out, static_cast<uint32_t>(chunks_[i].size()));
      for (const bai_chunk& chunk : chunks_[i]) {
        put64(out, chunk.beg);
        put64(out, chunk.end);
      }
    }
    put(out, SAMBAM_BAI_PSEUDO_BIN);
    // The pseudo-bin has the form of a bin with two chunks: the offset range of the reference,
    // then its mapped and unmapped record counts.
    put(out, 2u);
    put64(out, ref_beg_);
    put64(out, ref_end_);
    put64(out, mapped_);
    put64(out, unmapped_);
    put(out, static_cast<uint32_t>(linear_.size()));
    for (unsigned long long offset : linear_) put64(out, offset);
  }

  static void put(std::vector<char>& out, uint32_t value) { append_bytes(out, &value, sizeof value); }
  static void put64(std::vector<char>& out, unsigned long long value) { append_bytes(out, &value, sizeof value); }

 private:
  static void append_bytes(std::vector<char>& out, const void* bytes, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    memcpy(out.data() + at, bytes, n);
  }

  // Adds an empty chunk list on the first use of a bin. The returned reference is valid only until
  // the next call, as adding a bin can move chunks_.
  std::vector<bai_chunk>& chunks_for(unsigned bin) {
    if (slot_of_bin_[bin] < 0) {
      slot_of_bin_[bin] = static_cast<int>(bins_.size());
      bins_.push_back(bin);
      chunks_.emplace_back();
    }
    return chunks_[static_cast<size_t>(slot_of_bin_[bin])];
  }

  // Bins whose records lie within 64 KiB of compressed data hand their
  // chunks to the parent bin, level by level from the smallest bins up.
  void optimise() {
    for (int level = 5; level >= 3; level--) {
      const unsigned first = static_cast<unsigned>(LEVEL_FIRST_BIN[level]);
      const unsigned last = level == 5 ? BIN_COUNT - 1 : static_cast<unsigned>(LEVEL_FIRST_BIN[level + 1]);
      const unsigned parent_first = static_cast<unsigned>(LEVEL_FIRST_BIN[level - 1]);
      // Taken before the loop because chunks_for may append parent bins while it runs.
      const size_t count = bins_.size();
      for (size_t i = 0; i < count; i++) {
        const unsigned bin = bins_[i];
        if (bin < first || bin >= last || chunks_[i].empty()) continue;
        unsigned long long low = chunks_[i].front().beg, high = chunks_[i].front().end;
        for (const bai_chunk& chunk : chunks_[i]) {
          low = std::min(low, chunk.beg);
          high = std::max(high, chunk.end);
        }
        if ((high >> 16) - (low >> 16) >= 65536ULL) continue;
        // The chunks are swapped out before chunks_for is called, since that call can reallocate
        // chunks_ and invalidate references into it.
        std::vector<bai_chunk> moving;
        moving.swap(chunks_[i]);
        // Eight neighbouring bins share a parent: bin 4691 of level 5 goes to 585 + (4691 - 4681)
        // / 8 = 586.
        std::vector<bai_chunk>& parent = chunks_for(parent_first + (bin - first) / 8);
        parent.insert(parent.end(), moving.begin(), moving.end());
      }
      // Runs after all children of the level have been handed up, so each parent is sorted and
      // joined before it is considered for moving itself.
      for (size_t i = 0; i < bins_.size(); i++)
        if (bins_[i] >= parent_first && bins_[i] < first && chunks_[i].size() > 1) merge_chunks(chunks_[i]);
    }
  }

  // Needs at least one chunk, because the resize at the end keeps kept + 1 elements.
  static void merge_chunks(std::vector<bai_chunk>& chunks) {
    std::sort(chunks.begin(), chunks.end(), [](const bai_chunk& a, const bai_chunk& b) {
      return SamBam_writer_merge_chunks_compare(static_cast<long long>(a.beg), static_cast<long long>(b.beg)) < 0;
    });
    size_t kept = 0;
    for (size_t i = 1; i < chunks.size(); i++) {
      // The first test catches overlaps, where the unsigned subtraction in the second would wrap
      // round. Blocks at 50000 and 100000 are 50000 apart, so their chunks are joined.
      if ((chunks[i].beg >> 16) < (chunks[kept].end >> 16) ||
          (chunks[i].beg >> 16) - (chunks[kept].end >> 16) < 65536ULL) {
        // The maximum matters when the later chunk lies wholly inside the kept one.
        chunks[kept].end = std::max(chunks[kept].end, chunks[i].end);
      } else {
        chunks[++kept] = chunks[i];
      }
    }
    chunks.resize(kept + 1);
  }

  std::vector<int> slot_of_bin_;
  std::vector<unsigned> bins_;
  std::vector<std::vector<bai_chunk>> chunks_;
  std::vector<unsigned long long> linear_;
  unsigned long long ref_beg_ = 0, ref_end_ = 0, mapped_ = 0, unmapped_ = 0;
  bool has_records_ = false;
};

// Empties the buffer in every case, so the caller can go on filling it. Without an open BAI file
// the bytes are simply dropped.
void write_index_bytes(SamBam_Writer* writer, std::vector<char>& bytes) {
  if (writer->BAI_fp && !bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), writer->BAI_fp) != bytes.size()) {
    if (!SamBam_writer_is_failed(writer))
      zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: no space left in the output directory.");
    SamBam_writer_set_failed(writer);
  }
  bytes.clear();
}

// What the index needs of one merged record, and where it went.
struct merge_event {
  long long start_block;
  long long end_block;
  unsigned start_offset;
  unsigned end_offset;
  int ref;
  bool indexed;
  bool unmapped;
  unsigned bin;
  long long end;  // pos + the bases covered
};

void reference_index::add(const merge_event& record, unsigned long long v_start, unsigned long long v_end) {
  add_described(record.end, record.bin, record.unmapped, v_start, v_end);
}

// Reads the fields at their offsets from block_size: refID at 4, pos at 8, name length, mapping
// quality and bin at 12, CIGAR count and FLAG at 16, the read name at 36.
merge_event describe(const char* record, int n_ref) {
  merge_event event{};
  event.ref = static_cast<int>(get_u32(record + 4));
  const int pos = static_cast<int>(get_u32(record + 8));
  event.indexed = event.ref >= 0 && event.ref < n_ref;
  const uint32_t bin_mq_nl = get_u32(record + 12);
  const uint32_t flag_nc = get_u32(record + 16);
  const int n_cigar = static_cast<int>(flag_nc & 0xffff);
  event.unmapped = (flag_nc >> 16) & 4;
  const char* cigar = record + 36 + (bin_mq_nl & 0xff);
  long long span = 0;
  for (int i = 0; i < n_cigar; i++) {
    const uint32_t op = get_u32(cigar + 4 * i);
    const uint32_t code = op & 15;
    // Operations M, D, N, = and X advance on the reference. 50M2I10D40M gives 50 + 10 + 40 = 100,
    // so a read at pos 1000 ends at 1100.
    if (code == 0 || code == 2 || code == 3 || code == 7 || code == 8) span += op >> 4;
  }
  // An unmapped read, or one without reference bases, counts as one base long so that it still
  // falls in a bin and a window.
  const long long covered = event.unmapped || span <= 0 ? 1 : span;
  event.end = static_cast<long long>(pos) + covered;
  event.bin = bin_mq_nl >> 16;
  // Keeps the bin within the slots of reference_index, which uses it as an array index without a
  // check.
  if (event.bin >= BIN_COUNT - 1) event.bin = static_cast<unsigned>(SamBam_reg2bin(pos, static_cast<int>(event.end)));
  return event;
}

constexpr int MERGE_BATCH_BLOCKS = 64;

// Inflated and compressed bytes of one block. Both buffers come from realloc, are kept for the
// following batches and are freed here.
struct pending_block {
  char* data = nullptr;
  long long used = 0;
  long long capacity = 0;
  unsigned char* out = nullptr;
  long long out_capacity = 0;
  long long out_length = 0;
  ~pending_block() {
    free(data);
    free(out);
  }
};

// The merged BAM data: blocks are collected in batches, compressed by the
// writer's threads and written in order; then the block addresses are known
// and the records' virtual offsets go to the index in record order.
template <typename Index>
class merge_output {
 public:
  merge_output(SamBam_Writer* writer, Index&& index)
      : writer_(writer), index_(index), blocks_(MERGE_BATCH_BLOCKS), addresses_(MERGE_BATCH_BLOCKS + 1) {
    const int threads = writer->threads > 1 ? writer->threads : 1;
    for (int t = 0; t < threads; t++) {
      compressors_.emplace_back(new bgzf_compressor(1));
      // A constructor cannot return the failure, so it is kept until the first flush_batch reports
      // it.
      if (!compressors_.back()->ok()) failed_ = true;
    }
  }

  // Copies the record into the open block and notes where it starts and ends. The index is not
  // told yet, as the block's file position is unknown until the batch is written.
  bool append(const char* record, uint32_t length, merge_event event) {
    // Closes the block first when the record would overfill it, so a record larger than the limit
    // starts a block of its own. The block reference is taken afterwards because open_ may have
    // changed.
    if (blocks_[open_].used > 0 && blocks_[open_].used + length > SAMBAM_BLOCK_MAX_INPUT && !close_block()) return false;
    pending_block& block = blocks_[static_cast<size_t>(open_)];
    if (block.used + length > block.capacity) {
      const long long wanted = std::max<long long>(block.used + length, SAMBAM_CHUNK_BUFFER_SIZE);
      char* bigger = static_cast<char*>(realloc(block.data, static_cast<size_t>(wanted)));
      if (!bigger) return out_of_memory();
      block.data = bigger;
      block.capacity = wanted;
    }
    event.start_block = first_block_ + open_;
    event.start_offset = static_cast<unsigned>(block.used);
    memcpy(block.data + block.used, record, length);
    block.used += length;
    const bool full = block.used > SAMBAM_BLOCK_FLUSH_SIZE;
    // A record that fills its block ends at offset 0 of the next one, the position where reading
    // would go on.
    event.end_block = first_block_ + open_ + (full ? 1 : 0);
    event.end_offset = full ? 0 : static_cast<unsigned>(block.used);
    events_.push_back(event);
    return !full || close_block();
  }

  // An open block without data is not counted. The call is still needed, since the records of the
  // last batch reach the index only through it.
  bool finish() { return flush_batch(blocks_[static_cast<size_t>(open_)].used > 0 ? open_ + 1 : open_); }

 private:
  bool out_of_memory() {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    SamBam_writer_set_failed(writer_);
    return false;
  }

  bool close_block() {
    open_++;
    return open_ < MERGE_BATCH_BLOCKS || flush_batch(open_);
  }

  // Thread number first takes every step-th block: with 4 threads and 10 blocks, thread 1 does 1,
  // 5 and 9. No block or compressor is shared between threads.
  void compress(int first, int step, int count) {
    bgzf_compressor& compressor = *compressors_[static_cast<size_t>(first)];
    for (int i = first; i < count; i += step) {
      pending_block& block = blocks_[static_cast<size_t>(i)];
      block.out_length = compressor.compress_blocks(block.data, static_cast<size_t>(block.used), block.out,
                                                    static_cast<size_t>(block.out_capacity));
    }
  }

  bool flush_batch(int count) {
    if (failed_) return out_of_memory();
    // Output buffers are grown before the threads start, so an allocation failure can be handled
    // in one place.
    for (int i = 0; i < count; i++) {
      pending_block& block = blocks_[static_cast<size_t>(i)];
      const long long bound = static_cast<long long>(bgzf_blocks_bound(static_cast<size_t>(block.used)));
      if (bound > block.out_capacity) {
        auto* bigger = static_cast<unsigned char*>(realloc(block.out, static_cast<size_t>(bound)));
        if (!bigger) return out_of_memory();
        block.out = bigger;
        block.out_capacity = bound;
      }
    }
    const int threads = std::min(static_cast<int>(compressors_.size()), std::max(count, 1));
    zandrel_parallel_for(threads, [&](int t) { compress(t, threads, count); });

    // Blocks are written one after another in record order, whichever thread finished first, and
    // current_BAM_pos gives each its address.
    for (int i = 0; i < count; i++) {
      pending_block& block = blocks_[static_cast<size_t>(i)];
      addresses_[static_cast<size_t>(i)] = static_cast<unsigned long long>(writer_->current_BAM_pos);
      if (block.out_length < 0) {
        zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "ERROR: cannot compress a BAM block.");
        SamBam_writer_set_failed(writer_);
        return false;
      }
      SamBam_writer_write_blocks(writer_, block.out, static_cast<size_t>(block.out_length));
      block.used = 0;
    }
    // The extra address is where the next batch will begin; records that filled the last block end
    // there.
    addresses_[static_cast<size_t>(count)] = static_cast<unsigned long long>(writer_->current_BAM_pos);
    for (const merge_event& event : events_) {
      // The address is shifted up by 16 bits to make room for the offset: address 100000 and
      // offset 300 give 6553600300.
      const unsigned long long v_start =
          addresses_[static_cast<size_t>(event.start_block - first_block_)] << 16 | event.start_offset;
      const unsigned long long v_end = addresses_[static_cast<size_t>(event.end_block - first_block_)] << 16 | event.end_offset;
      index_(event, v_start, v_end);
    }
    events_.clear();
    first_block_ += count;
    open_ = 0;
    return !SamBam_writer_is_failed(writer_);
  }

  SamBam_Writer* writer_;
  Index index_;
  std::vector<pending_block> blocks_;
  std::vector<unsigned long long> addresses_;
  std::vector<std::unique_ptr<bgzf_compressor>> compressors_;
  std::vector<merge_event> events_;
  long long first_block_ = 0;
  int open_ = 0;
  bool failed_ = false;
};

bool merge_into_BAM(SamBam_Writer* writer, const std::vector<int>& bins) {
  const int n_ref = SamBam_writer_chromosome_count(writer);
  std::vector<char> index_bytes{'B', 'A', 'I', '\1'};
  reference_index::put(index_bytes, static_cast<uint32_t>(n_ref));
  reference_index index;
  int current_ref = -1;      // reference whose entry is being built
  int next_entry = 0;        // references before this one have their entries
  unsigned long long no_coordinate = 0;

  // Must run before current_ref changes, because the entry in index belongs to the old reference.
  // It does nothing when no entry is open.
  auto finish_reference = [&]() {
    if (current_ref >= 0) {
      index.serialise(index_bytes);
      next_entry = current_ref + 1;
      index.reset();
      current_ref = -1;
    }
  };
  // BAI needs an entry for every reference in header order, so those without records get two
  // zeros: no bins and no linear windows.
  auto empty_entries_until = [&](int ref) {
    for (; next_entry < ref; next_entry++) {
      reference_index::put(index_bytes, 0u);
      reference_index::put(index_bytes, 0u);
    }
    if (index_bytes.size() > (1u << 20)) write_index_bytes(writer, index_bytes);
  };

  // Called in merged order, so a change of refID means the previous reference is complete. The
  // captures are references, so the object moved into output works on the same locals as the code
  // after the merge.
  auto index_record = [&](const merge_event& record, unsigned long long v_start, unsigned long long v_end) {
    if (!record.indexed || record.ref != current_ref) {
      finish_reference();
      if (record.indexed) {
        empty_entries_until(record.ref);
        current_ref = record.ref;
      }
    }
    if (record.indexed)
      index.add(record, v_start, v_end);
    else
      no_coordinate++;
  };
  merge_output<decltype(index_record)> output(writer, std::move(index_record));
  bool ok = merge_bins(writer, bins, [&](const char* record, uint32_t length) {
    return output.append(record, length, describe(record, n_ref));
  });
  // finish must come before the last finish_reference, as it delivers the remaining records to the
  // index.
  if (!ok || !output.finish()) return false;
  finish_reference();
  empty_entries_until(n_ref);
  // The trailing count covers records with a refID of -1 or outside the header.
  reference_index::put64(index_bytes, no_coordinate);
  write_index_bytes(writer, index_bytes);
  return !SamBam_writer_is_failed(writer);
}

}  // namespace

// Number 12 gives the prefix followed by "-000012.sortedbin". Creating, reading and removing a bin
// all build the name here, so they must agree on it.
void SamBam_writer_sort_bin_name(const SamBam_Writer* writer, int bin_no, char* name, int name_size) {
  snprintf(name, static_cast<size_t>(name_size), "%s-%06d.sortedbin", writer->tmpf_prefix, bin_no);
}

// Compares instead of subtracting, since the difference of two 64-bit keys does not fit the int
// result.
int SamBam_writer_sort_buff_one_compare(unsigned long long key1, unsigned long long key2) {
  if (key1 > key2) return 1;
  if (key1 < key2) return -1;
  return 0;
}

int SamBam_writer_merge_chunks_compare(long long start1, long long start2) {
  if (start1 > start2) return 1;
  if (start1 < start2) return -1;
  return 0;
}

// Sorts the records packed in buff and writes them as one new bin. Returns the number of records,
// or -1 with the writer marked failed.
long long SamBam_writer_sort_buff_one_write(SamBam_Writer* writer, char* buff, long long buff_len, int thread_no) {
  try {
    std::vector<long long> offsets;
    for (long long at = 0; at < buff_len;) {
      const long long length = static_cast<long long>(get_u32(buff + at)) + 4;
      // 36 is the 4 bytes of block_size plus the fixed 32. The check also ensures that each step
      // moves forward and that the copying below stays inside buff.
      if (length < 36 || at + length > buff_len) {
        zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "ERROR: a BAM record in the sort buffer is damaged.");
        SamBam_writer_set_failed(writer);
        return -1;
      }
      offsets.push_back(at);
      at += length;
    }
    // Sorts offsets instead of the records, which differ in length and could not be swapped in
    // place.
    std::stable_sort(offsets.begin(), offsets.end(),
                     [buff](long long a, long long b) { return compare_records(buff + a, buff + b) < 0; });
    std::unique_ptr<char[]> sorted(new char[static_cast<size_t>(buff_len > 0 ? buff_len : 1)]);
    long long filled = 0;
    for (long long at : offsets) {
      const long long length = static_cast<long long>(get_u32(buff + at)) + 4;
      memcpy(sorted.get() + filled, buff + at, static_cast<size_t>(length));
      filled += length;
    }
    int bin_no = 0;
    FILE* fp = create_bin(writer, &bin_no);
    if (!fp) return -1;
    const bool written = filled == 0 || fwrite(sorted.get(), 1, static_cast<size_t>(filled), fp) == static_cast<size_t>(filled);
    if (!close_bin(writer, fp, bin_no, written)) return -1;
    return static_cast<long long>(offsets.size());
  } catch (const std::bad_alloc&) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    SamBam_writer_set_failed(writer);
    return -1;
  }
}

// Merges groups of bins until at most SAMBAM_SORT_MERGE_GROUP remain, which limits how many files
// the final merge holds open.
int SamBam_writer_one_thread_merge_sortedbins(SamBam_Writer* writer) {
  try {
    for (std::vector<int> bins = alive_bins(writer); bins.size() > static_cast<size_t>(SAMBAM_SORT_MERGE_GROUP);
         bins = alive_bins(writer)) {
      for (size_t first = 0; first < bins.size(); first += SAMBAM_SORT_MERGE_GROUP) {
        const size_t last = std::min(bins.size(), first + SAMBAM_SORT_MERGE_GROUP);
        // A single bin left over at the end of a round is already sorted; it waits for the next
        // round instead of being copied.
        if (last - first < 2) continue;
        std::vector<int> group(bins.begin() + static_cast<long>(first), bins.begin() + static_cast<long>(last));
        int bin_no = 0;
        FILE* out = create_bin(writer, &bin_no);
        if (!out) return -1;
        std::unique_ptr<char[]> out_buffer(new (std::nothrow) char[BIN_WRITE_BUFFER]);
        if (out_buffer) setvbuf(out, out_buffer.get(), _IOFBF, BIN_WRITE_BUFFER);
        bool written = true;
        const bool merged = merge_bins(writer, group, [&](const char* record, uint32_t length) {
          written = fwrite(record, 1, length, out) == length;
          return written;
        });
        // close_bin stands first so that the file is closed even when the merge failed.
        if (!close_bin(writer, out, bin_no, written) || !merged) return -1;
        // Inputs go only after the merged bin is closed without error, so until then their records
        // still exist on disk.
        for (int done : group) remove_bin(writer, done);
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    SamBam_writer_set_failed(writer);
    return -1;
  }
}

int SamBam_writer_sort_bins_to_BAM(SamBam_Writer* writer) {
  print_in_box(80, 0, 0, "Sort the reads...");
  // The header has to be complete before the merge, because the records' block addresses count on
  // from current_BAM_pos.
  SamBam_writer_finish_header(writer);
  int result = -1;
  if (SamBam_writer_one_thread_merge_sortedbins(writer) == 0) {
    try {
      result = merge_into_BAM(writer, alive_bins(writer)) ? 0 : -1;
    } catch (const std::bad_alloc&) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      SamBam_writer_set_failed(writer);
    }
  }
  // Runs after success and failure alike, so no bin marked alive is left behind.
  SamBam_writer_remove_sort_bins(writer);
  if (result != 0) SamBam_writer_set_failed(writer);
  return result;
}

void SamBam_writer_remove_sort_bins(SamBam_Writer* writer) {
  for (int bin_no = 0; bin_no < writer->sorted_batch_id; bin_no++) remove_bin(writer, bin_no);
}
