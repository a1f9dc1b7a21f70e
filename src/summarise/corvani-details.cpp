// Assignment details: every decision of the counting core written per
// input as CORE text, or as the input's own records tagged with the status,
// in SAM or BGZF BAM form.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "summarise/corvani-core.h"

namespace {

// Turns the verdict on each read into output on one stream shared by the worker threads. Mode 10
// prints a text line at once; modes 50 (SAM) and 500 (BAM) copy the record, add tags and gather it
// in the calling thread's own buffer. A flush converts or compresses that buffer without a lock
// and takes the lock just for the write. The calls must come in order: open, header text,
// reference list, records, then close once the workers are done. Failed writes set
// details_write_failed, which the close reports.
constexpr int DETAILS_FLUSH_AT = 54999;
constexpr int DETAILS_PIECE = 64000;
constexpr int HEADER_PIECE = 55000;

// Goes through memcpy because a number inside a BAM record can lie at an odd address.
template <typename T>
T load_le(const char* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

// One BGZF block of the data appended to out.
bool compress_block(bgzf_compressor* compressor, const char* data, int length, std::vector<unsigned char>& out) {
  if (!compressor) return false;
  const size_t at = out.size();
  out.resize(at + BGZF_MAX_BLOCK_SIZE);
  const int produced = compressor->compress_block(data, length, out.data() + at);
  if (produced < 0) return false;
  out.resize(at + static_cast<size_t>(produced));
  return true;
}

// Having no file or no bytes counts as success, so callers need not test for either.
bool write_all(cv_thread_global_context_t* gc, const void* data, size_t length) {
  if (!gc->read_details_out_FP || length == 0) return true;
  return fwrite(data, 1, length, gc->read_details_out_FP) == length;
}

// A record with the status tags appended (XS always, XN and XT with targets).
std::vector<char> add_bin_new_tags(const char* bin, const char* status, int targets, const char* target_text) {
  const int block_size = load_le<int>(bin);
  // The stored size leaves out its own 4 bytes, hence the + 4 here and the - 4 when it is
  // rewritten below.
  std::vector<char> out(bin, bin + block_size + 4);
  auto add_z = [&](const char* tag, const char* text) {
    out.push_back(tag[0]);
    out.push_back(tag[1]);
    out.push_back('Z');
    out.insert(out.end(), text, text + strlen(text) + 1);
  };
  add_z("XS", status);
  if (targets > 0) {
    out.push_back('X');
    out.push_back('N');
    out.push_back('i');
    const int v = targets;
    const char* p = reinterpret_cast<const char*>(&v);
    out.insert(out.end(), p, p + 4);
    add_z("XT", target_text ? target_text : "");
  }
  // Readers step by this size, so it must take in the tags. Status "Assigned" alone adds 2 + 1 + 9
  // = 12 bytes; a target named "G1" adds 7 more for XN and 6 for XT.
  const int new_size = static_cast<int>(out.size()) - 4;
  memcpy(out.data(), &new_size, 4);
  return out;
}

// A BAM header text as SAM text: up to its first zero byte (BAM texts may
// be padded with them), and ending in a line feed so lines can follow.
std::string sam_header_text(const char* bin, unsigned int bin_len) {
  std::string text(bin ? bin : "", bin ? strnlen(bin, bin_len) : 0);
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// Looks at line starts only, so an @SQ inside a comment line does not count.
bool text_has_sq_line(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 4, "@SQ\t") == 0) return true;
    const size_t lf = text.find('\n', at);
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return false;
}

// @SQ lines of a binary reference list (l_name, name with its zero, l_ref
// per entry), for texts that list no reference themselves.
std::string sq_lines_of(unsigned int items, const char* bin, unsigned int bin_len) {
  std::string lines;
  unsigned int at = 0;
  for (unsigned int i = 0; i < items && bin && at + 4 <= bin_len; i++) {
    const unsigned int l_name = load_le<unsigned int>(bin + at);
    // The tests run in this order so that the unsigned subtractions cannot wrap: the loop
    // condition gives at + 4 <= bin_len, and the second test leaves l_name within the rest. A
    // damaged entry ends the list and keeps the lines made so far.
    if (l_name < 1 || l_name > bin_len - at - 4 || bin_len - at - 4 - l_name < 4) break;
    const char* name = bin + at + 4;
    const unsigned int length = load_le<unsigned int>(bin + at + 4 + l_name);
    lines += "@SQ\tSN:";
    lines.append(name, strnlen(name, l_name));
    lines += "\tLN:" + std::to_string(length) + "\n";
    at += 8 + l_name;
  }
  return lines;
}

}  // namespace

// Inputs in different folders may share a file name, so unless input_file_unique is set the whole
// path goes into the name. "../run 1/a.bam" loses its leading "../" and becomes "run.1.a.bam",
// then ".corvani" and the suffix follow.
void cv_details_file_name(cv_thread_global_context_t* gc, char* name, size_t size) {
  const char* dir = gc->read_details_path[0] ? gc->read_details_path : gc->output_file_path;
  const int mode = gc->is_read_details_out;
  const char* suffix = mode == 50 ? ".sam" : mode == 500 ? ".bam" : "";
  if (gc->input_file_unique) {
    snprintf(name, size, "%s/%s.corvani%s", dir, get_short_fname(gc->raw_input_file_name), suffix);
    return;
  }
  std::string plain;
  const char* p = gc->raw_input_file_name;
  while (*p == '.' || *p == '/' || *p == '\\') p++;
  for (; *p; p++) plain += (*p == ' ' || *p == '/' || *p == '\\') ? '.' : *p;
  snprintf(name, size, "%s/%s.corvani%s", dir, plain.c_str(), suffix);
}

int cv_open_details_file(cv_thread_global_context_t* gc) {
  char name[350];
  cv_details_file_name(gc, name, sizeof(name));
  gc->read_details_out_FP = f_zanr_open(name, "w");
  if (!gc->read_details_out_FP) {
    Rprintf("Unable to create file '%s'; the read assignment details are not written.\n", name);
    return 1;
  }
  return 0;
}

// Header parts reach the details file once: a late contig of a SAM input
// must not put a second reference block among the records.
void cv_details_write_header(cv_thread_global_context_t* gc, int is_text, unsigned int items, const char* bin,
                             unsigned int bin_len) {
  if (!gc->read_details_out_FP) return;
  const int mode = gc->is_read_details_out;
  if (mode != 50 && mode != 500) return;
  zandrel_lock_guard hold(&gc->read_details_out_lock);
  int& written = is_text ? gc->details_text_written : gc->details_refs_written;
  if (written) return;
  written = 1;
  if (mode == 50) {
    const std::string text = is_text ? sam_header_text(bin, bin_len) : sq_lines_of(items, bin, bin_len);
    // The text has to arrive before the reference list: this flag decides whether the list is
    // still needed as @SQ lines.
    if (is_text) gc->details_text_has_SQ = text_has_sq_line(text);
    if ((is_text || !gc->details_text_has_SQ) && !write_all(gc, text.data(), text.size()))
      gc->details_write_failed = 1;
    return;
  }
  std::vector<char> payload;
  if (is_text) {
    payload.insert(payload.end(), {'B', 'A', 'M', 1});
  }
  const unsigned int count = is_text ? bin_len : items;
  const char* p = reinterpret_cast<const char*>(&count);
  payload.insert(payload.end(), p, p + 4);
  payload.insert(payload.end(), bin, bin + bin_len);
  bgzf_compressor compressor(1);
  std::vector<unsigned char> out;
  // A BGZF block takes limited input, and BAM readers join the blocks, so a cut may fall anywhere.
  // A payload of 120000 bytes goes out as 55000, 55000 and 10000.
  for (size_t at = 0; at < payload.size(); at += HEADER_PIECE) {
    const int piece = static_cast<int>(std::min<size_t>(HEADER_PIECE, payload.size() - at));
    if (!compress_block(&compressor, payload.data() + at, piece, out)) gc->details_write_failed = 1;
  }
  if (!write_all(gc, out.data(), out.size())) gc->details_write_failed = 1;
}

void write_read_detailed_remainder(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc) {
  if (tc->read_details_buff_used <= 0) return;
  const int mode = gc->is_read_details_out;
  std::vector<unsigned char> out;
  const char* buffer = tc->read_details_buff;
  const int used = tc->read_details_buff_used;
  bool ok = true;
  if (mode == 500) {
    int piece_start = 0, at = 0;
    while (at < used) {
      const int record = load_le<int>(buffer + at) + 4;
      // The size drives the walk: a zero or negative one would stop it moving on, and a huge one
      // would run past the buffer.
      if (record < 9 + 4 || record > CV_DETAILS_MAX_RECORD + 4) {
        Rprintf("ERROR: Format error : len = %d\n", record - 4);
        tc->read_details_buff_used = 0;
        return;
      }
      // A block holds no more input than always fits one block.
      if (at + record - piece_start > BGZF_SAFE_BLOCK_INPUT) {
        // Cuts before the current record, so a block begins at a record start.
        ok = ok && compress_block(tc->bam_file_output_stream, buffer + piece_start, at - piece_start, out);
        piece_start = at;
      }
      at += record;
      if (at - piece_start > DETAILS_PIECE || at >= used) {
        ok = ok && compress_block(tc->bam_file_output_stream, buffer + piece_start, at - piece_start, out);
        piece_start = at;
      }
    }
  } else {
    // The count is loaded before the table. If a longer table is put in place in between, the
    // older count still fits it; the other order could pair a new count with a shorter table.
    const int items = gc->sambam_chro_table_items.load(std::memory_order_acquire);
    SamBam_Reference_Info* table = gc->sambam_chro_table.load(std::memory_order_acquire);
    // A SAM line is at most about four times its record.
    std::vector<char> line(static_cast<size_t>(CV_DETAILS_MAX_RECORD) * 8 + 4096);
    for (int at = 0; at < used;) {
      const int record = load_le<int>(buffer + at) + 4;
      const int length = convert_BAM_binary_to_SAM(table, items, buffer + at, line.data(), static_cast<int>(line.size()));
      if (length > 0) {
        out.insert(out.end(), line.begin(), line.begin() + length);
        out.push_back('\n');
      }
      at += record;
    }
  }
  // Emptied before the error test, so the thread can go on using the buffer after a failure.
  tc->read_details_buff_used = 0;
  if (!ok) {
    gc->details_write_failed = 1;
    return;
  }
  // One write under the lock keeps the lines or BGZF blocks of different threads from mixing.
  zandrel_lock_guard hold(&gc->read_details_out_lock);
  if (!write_all(gc, out.data(), out.size())) gc->details_write_failed = 1;
}

namespace {

int add_read_detail_bin_buff(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc,
                             const std::vector<char>& record, bool write_now) {
  if (static_cast<int>(record.size()) > CV_DETAILS_MAX_RECORD) {
    // exchange returns the old value, so just the first thread to get here prints the message.
    if (!gc->is_read_too_long_to_SAM_BAM_shown.exchange(1))
      Rprintf("ERROR: The read is too long to the SAM or BAM output.\nPlease use the 'CORE' mode for the assignment "
              "detail output.\n");
    return -1;
  }
  // A flush sets the used count to 0, so the copy below fits as long as CV_DETAILS_BUFFER is at
  // least CV_DETAILS_MAX_RECORD.
  if (tc->read_details_buff_used + static_cast<int>(record.size()) > CV_DETAILS_BUFFER)
    write_read_detailed_remainder(gc, tc);
  memcpy(tc->read_details_buff + tc->read_details_buff_used, record.data(), record.size());
  tc->read_details_buff_used += static_cast<int>(record.size());
  // write_now is false for the first mate of a pair, which waits for the second so that both
  // normally go out in one write. SAM flushes after each pair or single read, BAM once the buffer
  // passes DETAILS_FLUSH_AT, which gives fuller blocks.
  if (write_now && (gc->is_read_details_out == 50 || tc->read_details_buff_used > DETAILS_FLUSH_AT))
    write_read_detailed_remainder(gc, tc);
  return 0;
}

}  // namespace

int write_read_details_FP(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, const char* status,
                          int targets, const char* target_text, char* bin1, char* bin2) {
  if (!gc->read_details_out_FP) return 1;
  const int mode = gc->is_read_details_out;
  if (mode == 10) {
    // The read name follows the 4-byte size and 32 bytes of fixed fields. One of bin1 and bin2
    // must be given.
    const char* name = bin1 ? bin1 + 36 : bin2 + 36;
    if (fprintf(gc->read_details_out_FP, "%s\t%s\t%d\t%s\n", name, status, targets,
                target_text && targets > 0 ? target_text : "NA") < 0)
      gc->details_write_failed = 1;
    return 1;
  }
  if ((mode != 50 && mode != 500) || !tc->read_details_buff) return 1;
  if (bin1) add_read_detail_bin_buff(gc, tc, add_bin_new_tags(bin1, status, targets, target_text), bin2 == nullptr);
  if (bin2) add_read_detail_bin_buff(gc, tc, add_bin_new_tags(bin2, status, targets, target_text), true);
  return 1;
}

void cv_close_details_file(cv_thread_global_context_t* gc) {
  if (!gc->read_details_out_FP) return;
  for (int i = 0; i < gc->thread_number; i++) write_read_detailed_remainder(gc, &gc->thread_contexts[i]);
  bool ok = !gc->details_write_failed;
  // write_all and fclose stand left of && so that they run even after an earlier failure. fclose
  // can be the first to report an error, as stdio may still hold bytes.
  if (gc->is_read_details_out == 500) ok = write_all(gc, BGZF_EOF_BLOCK, BGZF_EOF_BLOCK_SIZE) && ok;
  ok = fclose(gc->read_details_out_FP) == 0 && ok;
  gc->read_details_out_FP = nullptr;
  if (!ok) Rprintf("ERROR: Unable to write the read assignment details; the details file is incomplete.\n");
}
