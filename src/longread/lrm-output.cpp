// The long-read aligner's own SAM/BAM writer: every worker formats rows
// into its own buffer and writes it, as BGZF blocks for BAM, under the file
// lock once it holds more than 53,000 bytes.  Any failed write fails the run.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "longread/lrm-config.h"

namespace {

// Stores v least significant byte first, the byte order BAM uses, and moves at on by four. Nothing
// is resized here, so b must already reach past at + 3.
void put32(std::vector<char>& b, size_t& at, unsigned int v) {
  b[at++] = static_cast<char>(v & 0xff);
  b[at++] = static_cast<char>((v >> 8) & 0xff);
  b[at++] = static_cast<char>((v >> 16) & 0xff);
  b[at++] = static_cast<char>((v >> 24) & 0xff);
}

// Finds the smallest BAM index bin that holds the whole half-open range, trying 16 kb bins first
// and then wider ones. For 16000 to 17000 the 14-bit shifts give 0 and 1, so they differ; the
// 17-bit shifts are both 0, and the result is 585 + 0 = 585.
int reg2bin(long long beg, long long end) {
  --end;
  if (beg >> 14 == end >> 14) return static_cast<int>(((1 << 15) - 1) / 7 + (beg >> 14));
  if (beg >> 17 == end >> 17) return static_cast<int>(((1 << 12) - 1) / 7 + (beg >> 17));
  if (beg >> 20 == end >> 20) return static_cast<int>(((1 << 9) - 1) / 7 + (beg >> 20));
  if (beg >> 23 == end >> 23) return static_cast<int>(((1 << 6) - 1) / 7 + (beg >> 23));
  if (beg >> 26 == end >> 26) return static_cast<int>(((1 << 3) - 1) / 7 + (beg >> 26));
  return 0;
}

int base_code(char c) {
  static const char* codes = "=ACMGRSVTWYHKDBN";
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const char* at = strchr(codes, c);
  // strchr also matches the terminating zero, so without the test of c a zero byte would give 16,
  // which does not fit in four bits. Letters outside the table, such as U, become 15, the code for
  // N.
  return (at && c) ? static_cast<int>(at - codes) : 15;
}

// Writes bytes to the output under the file lock; a short write fails the run.
int write_locked(LRMcontext_t* context, const void* data, size_t length) {
  if (length == 0) return 0;
  pthread_mutex_lock(&context->sam_bam_file_lock);
  int ret = 0;
  // The flag is tested under the lock, so once one worker's write has failed, no later call adds
  // bytes after the gap.
  if (context->output_failed.load()) {
    ret = 1;
  } else if (fwrite(data, 1, length, context->sam_bam_file) != length) {
    // The exchange lets only the first failure print the message, however many workers run into
    // it.
    if (!context->output_failed.exchange(1))
      console_printf("ERROR: cannot write the output file. Please check the disk space in the output directory.\n");
    ret = 1;
  }
  pthread_mutex_unlock(&context->sam_bam_file_lock);
  return ret;
}

// Makes room for extra more bytes, growing by at least 30 percent so that repeated appends rarely
// reallocate. With size 1000, 900 used and 200 wanted, the new size is max(1101, 1300) = 1300.
// Growth can move the storage, so pointers into the buffer must be taken afterwards.
bool ensure_room(LRMthread_context_t* thread, size_t extra) {
  std::vector<char>& b = thread->out_SAMBAM_buffer;
  if (thread->out_buff_used + extra < b.size()) return true;
  try {
    b.resize(std::max(thread->out_buff_used + extra + 1, b.size() + b.size() * 3 / 10));
  } catch (const std::bad_alloc&) {
    thread->out_of_memory = true;
    return false;
  }
  return true;
}

// Copies without a bounds check; the caller must have reserved the bytes through ensure_room.
void append_text(LRMthread_context_t* thread, const char* text, size_t length) {
  memcpy(thread->out_SAMBAM_buffer.data() + thread->out_buff_used, text, length);
  thread->out_buff_used += length;
}

// The row's SEQ and QUAL as given in the input, reverse-complemented for a
// reverse-strand row (case and IUPAC codes kept).
void oriented_read(const LRMread_iteration_context_t* it, bool reversed, std::string& seq, std::string& qual) {
  seq = it->input_text;
  // Qualities whose length differs from the read's are dropped as a whole, and both output formats
  // then write them as missing.
  qual = it->input_qual.size() == it->input_text.size() ? it->input_qual : std::string();
  if (!reversed) return;
  // Built once, on the first reverse-strand row. It starts as the identity, so characters without
  // a complement pass through unchanged.
  static const struct table_t {
    char t[256];
    table_t() {
      for (int i = 0; i < 256; i++) t[i] = static_cast<char>(i);
      const char* from = "ACGTUMRWSYKVHDBNacgtumrwsykvhdbn";
      const char* to = "TGCAAKYWSRMBDHVNtgcaakywsrmbdhvn";
      for (int i = 0; from[i]; i++) t[static_cast<unsigned char>(from[i])] = to[i];
    }
  } COMPLEMENT;
  // Reads from input_text rather than seq, because seq is being overwritten from the front. AACG
  // becomes CGTT.
  for (size_t i = 0, j = seq.size(); i < seq.size(); i++) seq[i] = COMPLEMENT.t[static_cast<unsigned char>(it->input_text[--j])];
  std::reverse(qual.begin(), qual.end());
}

}  // namespace

// Must finish before any worker writes rows, since the header has to come first in the file. The
// written flag is read and set without a lock, so calls must not overlap.
int LRMsambam_write_header(LRMcontext_t* context, LRMthread_context_t* thread) {
  if (context->sam_bam_file_header_written) return 0;
  std::string text = "@HD\tVN:1.0\tSO:unsorted\n";
  char line[600];
  for (const std::string& name : context->sam_bam_chromosome_list) {
    snprintf(line, sizeof line, "@SQ\tSN:%s\tLN:%lld\n", name.c_str(), context->chromosome_size_table[name]);
    text += line;
  }
  text += "@PG\tID:zandrel-long-read-mapping\tPN:zandrel-long-read-mapping\tCL:";
  text += context->user_command_line;
  text += "\n";
  // Set before the write, so a failed header is not attempted again by a later call.
  context->sam_bam_file_header_written = true;
  if (context->is_SAM_output) return write_locked(context, text.data(), text.size());
  std::vector<char> bin;
  try {
    // Each reference takes two 4-byte integers plus its name and a zero, so 270 bytes cover a name
    // of up to 261 characters. The 16 covers the magic and the two counts, 12 bytes together.
    bin.resize(16 + text.size() + context->sam_bam_chromosome_list.size() * 270);
  } catch (const std::bad_alloc&) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  size_t at = 0;
  memcpy(bin.data(), "BAM\1", 4);
  at = 4;
  put32(bin, at, static_cast<unsigned>(text.size()));
  memcpy(bin.data() + at, text.data(), text.size());
  at += text.size();
  put32(bin, at, static_cast<unsigned>(context->sam_bam_chromosome_list.size()));
  for (const std::string& name : context->sam_bam_chromosome_list) {
    // The stored name length counts the terminating zero, unlike the header text length above.
    put32(bin, at, static_cast<unsigned>(name.size() + 1));
    memcpy(bin.data() + at, name.c_str(), name.size() + 1);
    at += name.size() + 1;
    put32(bin, at, static_cast<unsigned>(context->chromosome_size_table[name]));
  }
  if (!ensure_room(thread, at)) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  append_text(thread, bin.data(), at);
  // The BAM header goes through the worker's buffer so that it gets compressed like the rows; the
  // forced flush puts it in the file now instead of leaving it until the buffer fills.
  return LRMwrite_chunk_check_buffer_write(context, thread, 1);
}

// Formats one row into the worker's buffer, then flushes if it has grown enough. chro_pos is
// zero-based, with -1 for no position, and a cigar of "*" means no alignment. Returns 0, or 1 when
// memory or the write fails.
int LRMwrite_chunk_add_buffered_output(LRMcontext_t* context, LRMthread_context_t* thread,
                                       LRMread_iteration_context_t* iteration, int flag, const char* chro_name,
                                       int chro_pos, int mapq, const char* cigar, int nm, bool reversed_row) {
  std::string seq, qual;
  oriented_read(iteration, reversed_row, seq, qual);
  // BAM keeps names of at most 254 characters; SAM rows follow the same cut.
  std::string name = iteration->read_name[0] ? iteration->read_name : "*";
  if (name.size() > 254) name.resize(254);
  const size_t cigar_len = strlen(cigar);
  // A SAM row holds the bases and the qualities, twice the read length, so 5/2 leaves a margin;
  // the 500 is for the remaining fields.
  const size_t estimate = seq.size() * 5 / 2 + cigar_len + name.size() + 500;
  if (!ensure_room(thread, estimate)) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  if (context->is_SAM_output) {
    char head[700];
    // SAM positions are one-based, so a chro_pos of -1 prints as 0, the SAM value for no position.
    int n = snprintf(head, sizeof head, "%s\t%d\t%s\t%u\t%d\t", name.c_str(), flag, chro_name,
                     static_cast<unsigned>(chro_pos + 1), mapq);
    append_text(thread, head, n);
    append_text(thread, cigar, cigar_len);
    append_text(thread, "\t*\t0\t0\t", 7);
    if (seq.empty())
      append_text(thread, "*", 1);
    else
      append_text(thread, seq.data(), seq.size());
    append_text(thread, "\t", 1);
    if (qual.empty())
      append_text(thread, "*", 1);
    else
      append_text(thread, qual.data(), qual.size());
    n = snprintf(head, sizeof head, "\tNM:i:%d\n", nm);
    append_text(thread, head, n);
  } else {
    // CIGAR operations, cut after max_cigars_in_read with a closing soft clip.
    std::vector<unsigned int> ops;
    // ref_len sets the index bin, and read_covered tells how many bases a closing clip must still
    // account for.
    long long ref_len = 0, read_covered = 0;
    if (strcmp(cigar, "*") != 0) {
      long long count = 0;
      for (const char* p = cigar; *p; p++) {
        if (*p >= '0' && *p <= '9') {
          count = count * 10 + (*p - '0');
          continue;
        }
        // Tested at an operation's letter, so a CIGAR of exactly the maximum length stays whole,
        // while a trimmed one ends with one entry more than the maximum. If the kept operations
        // cover 70 of 100 bases, the clip is 30S, stored as 30 << 4 | 4 = 484.
        if (static_cast<int>(ops.size()) >= context->max_cigars_in_read) {
          const long long rest = static_cast<long long>(seq.size()) - read_covered;
          ops.push_back(static_cast<unsigned>((rest > 0 ? rest : 0) << 4) | 4);
          console_printf("CIGAR_TRIMMED : %lld bases\n", rest > 0 ? rest : 0);
          break;
        }
        // A letter's place in this string is its BAM operation number, so 12M is stored as 192 and
        // 3I as 49. An unlisted letter counts as M.
        const char* codes = "MIDNSHP=X";
        const char* at = strchr(codes, *p);
        const int op = at ? static_cast<int>(at - codes) : 0;
        ops.push_back(static_cast<unsigned>(count << 4) | op);
        // M, D, N, = and X advance along the reference; M, I, S, = and X use up read bases. H and
        // P do neither.
        if (op == 0 || op == 2 || op == 3 || op == 7 || op == 8) ref_len += count;
        if (op == 0 || op == 1 || op == 4 || op == 7 || op == 8) read_covered += count;
        count = 0;
      }
    }
    // 4680 is what the bin formula yields for position -1: 4681 - 1. A row that covers no
    // reference counts as one base long, so the range is never empty.
    const int bin = chro_pos < 0 ? 4680 : reg2bin(chro_pos, chro_pos + (ref_len > 0 ? ref_len : 1));
    int ref_no = -1;
    auto found = context->sam_bam_chromosome_table.find(chro_name);
    // The table numbers chromosomes from 1 and BAM from 0. A name not found, such as "*", keeps
    // -1, meaning no reference.
    if (found != context->sam_bam_chromosome_table.end()) ref_no = found->second - 1;
    const size_t l_seq = seq.size();
    // The size leaves out its own 4-byte field, which is why 4 is added when reserving. The 32 are
    // the eight fixed integers and the 7 the NM tag. Five bases, name r1 and one operation give 32
    // + 3 + 4 + 3 + 5 + 7 = 54.
    const size_t record = 32 + name.size() + 1 + 4 * ops.size() + (l_seq + 1) / 2 + l_seq + 7;
    // Needed in addition to the earlier estimate, because a two-character operation such as 1M
    // takes four bytes in binary.
    if (!ensure_room(thread, record + 4)) {
      console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
      return 1;
    }
    std::vector<char>& b = thread->out_SAMBAM_buffer;
    size_t at = thread->out_buff_used;
    put32(b, at, static_cast<unsigned>(record));
    put32(b, at, static_cast<unsigned>(ref_no));
    put32(b, at, static_cast<unsigned>(chro_pos));
    // The name length shares this word and has only eight bits, which the cut to 254 characters
    // plus the zero just fills.
    put32(b, at, (static_cast<unsigned>(bin) << 16) | (static_cast<unsigned>(mapq) << 8) |
                     static_cast<unsigned>(name.size() + 1));
    // The operation count has the low 16 bits, so max_cigars_in_read plus the closing clip must
    // not exceed 65535.
    put32(b, at, (static_cast<unsigned>(flag) << 16) | static_cast<unsigned>(ops.size()));
    put32(b, at, static_cast<unsigned>(l_seq));
    // Mate reference and mate position are both -1 and the template length is 0, since rows carry
    // no mate.
    put32(b, at, 0xFFFFFFFFu);
    put32(b, at, 0xFFFFFFFFu);
    put32(b, at, 0);
    memcpy(b.data() + at, name.c_str(), name.size() + 1);
    at += name.size() + 1;
    for (unsigned int op : ops) put32(b, at, op);
    // Two bases share a byte, the first in the high half; an odd last base leaves the low half
    // zero. ACG becomes 0x12 0x40.
    for (size_t i = 0; i < l_seq; i += 2) {
      const int hi = base_code(seq[i]);
      const int lo = i + 1 < l_seq ? base_code(seq[i + 1]) : 0;
      b[at++] = static_cast<char>((hi << 4) | lo);
    }
    for (size_t i = 0; i < l_seq; i++) b[at++] = qual.empty() ? static_cast<char>(0xFF) : static_cast<char>(qual[i] - 33);
    b[at++] = 'N';
    b[at++] = 'M';
    b[at++] = 'i';
    put32(b, at, static_cast<unsigned>(nm));
    // The row counts as buffered only from here, after its last byte is in place.
    thread->out_buff_used = at;
  }
  return LRMwrite_chunk_check_buffer_write(context, thread, 0);
}

// Empties the worker's buffer into the file when it is over the threshold or force is set. Each
// worker needs a forced call at the end, or its last rows stay in memory.
int LRMwrite_chunk_check_buffer_write(LRMcontext_t* context, LRMthread_context_t* thread, int force) {
  if (!force && thread->out_buff_used <= static_cast<size_t>(LRM_OUTPUT_FLUSH_BYTES)) return 0;
  int ret = 0;
  if (context->is_SAM_output) {
    ret = write_locked(context, thread->out_SAMBAM_buffer.data(), thread->out_buff_used);
  } else if (thread->out_buff_used > 0) {
    // Rounds up, so one byte beyond a full piece makes two pieces, and reserves a maximum-size
    // block for each.
    const size_t pieces = (thread->out_buff_used + LRM_BAM_PIECE_BYTES - 1) / LRM_BAM_PIECE_BYTES;
    try {
      if (thread->bam_block_buffer.size() < pieces * BGZF_MAX_BLOCK_SIZE)
        thread->bam_block_buffer.resize(pieces * BGZF_MAX_BLOCK_SIZE);
    } catch (const std::bad_alloc&) {
      console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
      return 1;
    }
    size_t out = 0;
    // A record may span two blocks. That is valid because the blocks are packed one after another
    // and written in a single locked call, so no other worker's blocks can fall between them.
    for (size_t at = 0; at < thread->out_buff_used; at += LRM_BAM_PIECE_BYTES) {
      const int piece = static_cast<int>(std::min<size_t>(LRM_BAM_PIECE_BYTES, thread->out_buff_used - at));
      const int block = thread->bam_file_output_stream->compress_block(thread->out_SAMBAM_buffer.data() + at, piece,
                                                                       thread->bam_block_buffer.data() + out);
      if (block < 0) {
        console_printf("ERROR: cannot compress a BAM block.\n");
        // Makes the other workers' later writes fail too, so the run does not continue with rows
        // missing.
        context->output_failed.store(1);
        return 1;
      }
      out += block;
    }
    ret = write_locked(context, thread->bam_block_buffer.data(), out);
  }
  thread->out_buff_used = 0;
  return ret;
}

// Appends the empty block that marks a complete BAM file. Call it for BAM output only, after the
// last forced flush of all workers.
int LRMwrite_bam_tail(LRMcontext_t* context) {
  return write_locked(context, BGZF_EOF_BLOCK, BGZF_EOF_BLOCK_SIZE);
}

void LRMprintf(LRMcontext_t* context, const char* format, ...) {
  char text[1200];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1199 characters. Formatting takes place before the lock, which then
  // covers just the printing.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  pthread_mutex_lock(&context->console_lock);
  console_printf("%s", text);
  pthread_mutex_unlock(&context->console_lock);
}
