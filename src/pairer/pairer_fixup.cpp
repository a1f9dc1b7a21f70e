// The alternatives to the sorted pass: the BAM fix-up that rewrites the
// input so every block starts at a record, the long-read pass that delivers
// every record alone, and the no-sort mode that deals adjacent mates to
// per-worker queues.
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "files/bgzf.h"
#include "files/sambam-file.h"
#include "pairer/pairer-bgzf.h"
#include "pairer/pairer-internal.h"

namespace {

// Holds the passes that do not match mates through the orphan tables. The fix-up copies a BAM file
// record by record into a temporary file, cuts blocks only between records and puts the copy in
// place of input_fp. If it meets a long read it drops the copy and sets long_cigar_mode, and the
// long-read pass then delivers the original's records one by one. In no-sort mode the calling
// thread deals records to per-worker buffers, guarded by each worker's SBAM_lock, and the workers
// take them out in twos, convert SAM lines and deliver them. Errors travel through flags in the
// shared record.
constexpr int FIX_BLOCK_TARGET = 60000;
// Largest block_size the fix-up and long-read passes accept, 1 GiB. A bigger claim counts as a
// broken file, so a damaged length does not lead to a huge allocation.
constexpr long long LONG_READ_MAX_RECORD = 1LL << 30;

// Pending bytes of the fix-up file, written as BGZF blocks at level 0.
struct fix_writer_t {
  FILE* fp = nullptr;
  bgzf_compressor compressor{0};
  bool failed = false;
  std::vector<char> pending;
  // Writes nothing when nothing is pending, so no empty block, which marks the end of a BAM file,
  // lands in the middle. A failure is remembered in failed and the bytes are dropped; the user of
  // the writer checks the flag once at the end.
  void flush() {
    if (pending.empty()) return;
    unsigned char block[BGZF_MAX_BLOCK_SIZE];
    const int length = compressor.compress_block(pending.data(), static_cast<int>(pending.size()), block);
    if (length < 0 || !pairer_write_all(fp, block, static_cast<size_t>(length))) failed = true;
    pending.clear();
  }
  // Header bytes form a plain byte stream; blocks are cut every 60,000 bytes.
  void add_stream(const char* p, size_t n) {
    while (n > 0) {
      // On entry pending is below the target, because reaching it causes a flush, so room is at
      // least 1. A header of 130,000 bytes gives two blocks of 60,000 and leaves 10,000 pending
      // for the caller's flush.
      size_t room = FIX_BLOCK_TARGET - pending.size();
      size_t take = n < room ? n : room;
      pending.insert(pending.end(), p, p + take);
      p += take;
      n -= take;
      if (pending.size() >= static_cast<size_t>(FIX_BLOCK_TARGET)) flush();
    }
  }
};

// Tiny-mode copy of a whole BAM record: no sequence and only NH, HI, NM and RG.
// False, leaving out alone, when the name, CIGAR and sequence claim more
// bytes than the record holds (records are checked before they get here).
bool reduce_bam_record(const char* rec, long long len, std::vector<char>* out) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(rec);
  long long l_read_name = b[12];
  long long n_cigar = pairer_get_u16(b + 16);
  long long l_seq = pairer_get_i32(b + 20);
  // The 4 bytes of block_size, 32 bytes of fixed fields, the name and 4 bytes per CIGAR operation:
  // a name length of 10 with 2 operations gives 54.
  long long head = 36 + l_read_name + 4 * n_cigar;
  // One quality byte per base, and two bases packed into a byte: 101 bases take 101 + 51 = 152
  // bytes.
  long long seq_bytes = l_seq + (l_seq + 1) / 2;
  if (l_seq < 0 || head + seq_bytes > len) return false;
  out->assign(rec, rec + head);
  // Longer sequences shrink to one placeholder base with a missing quality, and the length field
  // is set to 1 to match. A length of 0 or 1 is copied unchanged.
  if (l_seq > 1) {
    out->push_back(static_cast<char>(0xFF));
    out->push_back(static_cast<char>(0xFF));
    pairer_put_i32(out->data() + 20, 1);
  } else {
    out->insert(out->end(), rec + head, rec + head + seq_bytes);
  }
  long long p = head + seq_bytes;
  // A tag is two name letters, a type letter and its value. The sizes below include those three
  // leading bytes, so p moves from tag to tag.
  while (p + 3 <= len) {
    const char* t = rec + p;
    char type = t[2];
    long long size;
    switch (type) {
      case 'c': case 'C': case 'A': size = 4; break;
      case 's': case 'S': size = 5; break;
      case 'i': case 'I': case 'f': size = 7; break;
      case 'Z': case 'H': {
        // Without a closing zero byte, e stops at len and size comes out one byte too long, so the
        // bounds check below ends the walk.
        long long e = p + 3;
        while (e < len && rec[e]) e++;
        size = e + 1 - p;
        break;
      }
      case 'B': {
        if (p + 8 > len) {
          size = len - p + 1;  // cut short: ends the tags
          break;
        }
        char sub = t[3];
        long long count = pairer_get_u32(t + 4);
        int width = (sub == 'i' || sub == 'I' || sub == 'f') ? 4 : (sub == 's' || sub == 'S') ? 2 : 1;
        // The 8 bytes are name, type, element type and count. Five elements of type s give 8 + 5 *
        // 2 = 18.
        size = 8 + count * width;
        break;
      }
      default:
        size = len - p;  // an unknown type ends the tags
    }
    // A tag that runs past the record ends the copy; tags already taken over stay.
    if (p + size > len) break;
    bool kept_tag = (t[0] == 'N' && t[1] == 'H') || (t[0] == 'H' && t[1] == 'I') || (t[0] == 'N' && t[1] == 'M') ||
                    (t[0] == 'R' && t[1] == 'G');
    bool kept_type = type == 'Z' || type == 'c' || type == 'C' || type == 's' || type == 'S' || type == 'i' ||
                     type == 'I';
    // Both name and type must fit: an NM tag stored as f is left out.
    if (kept_tag && kept_type) out->insert(out->end(), t, t + size);
    p += size;
  }
  // block_size does not count its own 4 bytes, and it has to follow the changes made above.
  pairer_put_i32(out->data(), static_cast<int32_t>(out->size() - 4));
  return true;
}

// A record whose sizes do not add up ends the pass (records numbered from 1).
void report_broken_record(SAM_pairer_context_t* pairer, unsigned long long record_no) {
  console_printf("ERROR: the BAM file %s holds a broken alignment record (record %llu).\n", pairer->in_file_name,
                 record_no);
  pairer->is_bad_format = 1;
}

void report_broken(SAM_pairer_context_t* pairer, int r) {
  if (r == -2)
    console_printf("ERROR: failed to decompress the BAM file %s\n", pairer->in_file_name);
  else
    console_printf("ERROR: the BAM file %s is truncated.\n", pairer->in_file_name);
}

// Reads magic, header text and reference list; false (with the reader's code) on a broken input.
bool read_bam_header(pairer_bgzf_reader& in, std::string* magic_ltext, std::string* text, std::string* refs,
                     uint32_t* n_ref_out, int* code) {
  char head[8];
  // A file that ends anywhere in the header is cut short, even at a block border, so the reader's
  // clean-end answer 0 is turned into -1 here and in the reads below.
  int r = in.read(head, 8);
  if (r != 1) {
    *code = r == -2 ? -2 : -1;
    return false;
  }
  if (memcmp(head, "BAM\1", 4) != 0) {
    *code = -2;
    return false;
  }
  // Magic and text length stay together as raw bytes, so the fix-up can copy them unchanged.
  magic_ltext->assign(head, 8);
  uint32_t l_text = pairer_get_u32(head + 4);
  text->clear();
  char piece[65536];
  // The text is read in pieces of at most 64 KiB, so memory grows with bytes that are really in
  // the file and not with what l_text claims.
  while (text->size() < l_text) {
    size_t take = l_text - text->size();
    if (take > sizeof(piece)) take = sizeof(piece);
    r = in.read(piece, take);
    if (r != 1) {
      *code = r == -2 ? -2 : -1;
      return false;
    }
    text->append(piece, take);
  }
  uint32_t n_ref = 0;
  r = in.read(&n_ref, 4);
  if (r != 1) {
    *code = r == -2 ? -2 : -1;
    return false;
  }
  refs->clear();
  for (uint32_t i = 0; i < n_ref; i++) {
    uint32_t l_name = 0;
    r = in.read(&l_name, 4);
    if (r != 1 || l_name < 1 || l_name > 65536) {
      *code = r == -2 ? -2 : -1;
      return false;
    }
    // The entry is the name with its closing zero, then the 4-byte reference length: l_name 5
    // means 9 bytes. refs keeps the file's own layout, ready to be written out or passed to
    // output_header.
    std::string entry(l_name + 4, 0);
    r = in.read(entry.data(), entry.size());
    if (r != 1) {
      *code = r == -2 ? -2 : -1;
      return false;
    }
    refs->append(reinterpret_cast<const char*>(&l_name), 4);
    refs->append(entry);
  }
  *n_ref_out = n_ref;
  return true;
}

// One record (block_size and its bytes) into rec; 1, 0 at the clean end, -1 cut short, -2 broken.
// -3 when block_size is outside 32 to max_len (stored in bad_len).
int read_bam_record(pairer_bgzf_reader& in, std::vector<char>* rec, long long max_len, int* bad_len = nullptr) {
  char bs_bytes[4];
  int r = in.read(bs_bytes, 4);
  if (r != 1) return r;
  long long bs = pairer_get_i32(bs_bytes);
  // The fixed fields alone take 32 bytes, so a smaller length cannot belong to a record. Callers
  // that pass bad_len get -3 and the value; for the others it is plain breakage, -2.
  if (bs < 32 || bs > max_len) {
    if (bad_len) *bad_len = static_cast<int>(bs);
    return bad_len ? -3 : -2;
  }
  try {
    rec->resize(bs + 4);
  } catch (const std::bad_alloc&) {
    pairer_out_of_memory();
    return -2;
  }
  memcpy(rec->data(), bs_bytes, 4);
  r = in.read(rec->data() + 4, bs);
  // The body must follow its length, so a clean end at this point also means a record cut short.
  return r == 1 ? 1 : (r == -2 ? -2 : -1);
}

}  // namespace

// Returns 0 in two cases: input_fp now reads the rewritten file, or long_cigar_mode is set and
// input_fp is still the original. The caller tells them apart by that flag. Other values mean
// failure, with the original input still open.
int SAM_pairer_fix_format(SAM_pairer_context_t* pairer) {
  std::string fix_name = std::string(pairer->tmp_file_prefix) + ".fixbam";
  if (fseeko(pairer->input_fp, 0, SEEK_SET) != 0) return -1;
  pairer_bgzf_reader in(pairer->input_fp);
  fix_writer_t out;
  out.fp = f_zanr_open_new(fix_name.c_str(), "wb");
  if (!out.fp || !out.compressor.ok() || !in.ok()) {
    if (out.fp) fclose(out.fp);
    console_printf(
        "ERROR: cannot write into the temporary file. Please check the empty space in the output directory.\n");
    return 1;
  }
  // Gives up on the copy: closes and removes it, then passes the code through. It needs out.fp to
  // be open, so it cannot be used after the closes further down.
  auto fail = [&](int code) {
    fclose(out.fp);
    out.fp = nullptr;
    unlink(fix_name.c_str());
    return code;
  };
  std::string magic_ltext, text, refs;
  uint32_t n_ref = 0;
  int code = 0;
  if (!read_bam_header(in, &magic_ltext, &text, &refs, &n_ref, &code)) {
    report_broken(pairer, code);
    return fail(-1);
  }
  out.add_stream(magic_ltext.data(), magic_ltext.size());
  out.add_stream(text.data(), text.size());
  // This flush and the one after the reference list end the current block, so that the first
  // record begins a new one.
  out.flush();
  out.add_stream(reinterpret_cast<const char*>(&n_ref), 4);
  out.add_stream(refs.data(), refs.size());
  out.flush();
  // Clears the flag from the failed pass. If it is set again after this, the rewrite itself found
  // a broken record, and the caller stops.
  pairer->is_bad_format = 0;
  std::vector<char> rec, reduced;
  for (unsigned long long record_no = 1;; record_no++) {
    int r = read_bam_record(in, &rec, LONG_READ_MAX_RECORD);
    if (r == 0) break;
    if (r < 0) {
      report_broken(pairer, r);
      return fail(-1);
    }
    if (!SamBam_record_is_sound(rec.data(), static_cast<int>(n_ref))) {
      report_broken_record(pairer, record_no);
      return fail(-1);
    }
    int l_seq = pairer_get_i32(rec.data() + 20);
    // One read of this length is enough to change the mode for the entire file. The copy is
    // removed, and the later pass starts again from the original.
    if (l_seq >= pairer->long_read_minimum_length) {
      out.flush();
      if (bgzf_write_eof(out.fp) != 0) out.failed = true;
      bool closed = pairer_close_checked(out.fp);
      out.fp = nullptr;
      unlink(fix_name.c_str());
      pairer->long_cigar_mode = 1;
      pairer->tiny_mode = 1;
      return (out.failed || !closed) ? 1 : 0;
    }
    // A record has to fit into one block here, so anything longer than 60,000 bytes after its
    // block_size ends the fix-up.
    if (rec.size() - 4 > static_cast<size_t>(FIX_BLOCK_TARGET)) {
      print_in_box(80, 0, 0, "%s", "");
      print_in_box(80, 0, 0, "%s", "   ERROR: Alignment record is too long.");
      print_in_box(80, 0, 0, "%s", "          Please use the long read mode.");
      return fail(-1);
    }
    const std::vector<char>* put = &rec;
    // If the reduction is refused, the record is copied in full.
    if (pairer->tiny_mode && reduce_bam_record(rec.data(), static_cast<long long>(rec.size()), &reduced))
      put = &reduced;
    // Records are not split between blocks: with 50,000 bytes pending, a record of 12,000 would
    // pass the limit, so the pending bytes go out first and the record opens the next block.
    if (out.pending.size() + put->size() > static_cast<size_t>(FIX_BLOCK_TARGET)) out.flush();
    out.pending.insert(out.pending.end(), put->begin(), put->end());
    // A record can measure up to 60,004 bytes with its block_size. Such a record is written at
    // once as a block of its own.
    if (out.pending.size() > static_cast<size_t>(FIX_BLOCK_TARGET)) out.flush();
  }
  // Reading up to the clean end loads the final block as well. A complete BAM file closes with an
  // empty one, so any other size means that the end is missing.
  if (in.last_isize() != 0) {
    console_printf("%s", BGZF_NO_EOF_BLOCK_TEXT);
    pairer->is_incomplete_BAM = 1;
    return fail(-1);
  }
  out.flush();
  if (bgzf_write_eof(out.fp) != 0) out.failed = true;
  bool closed = pairer_close_checked(out.fp);
  out.fp = nullptr;
  if (out.failed || !closed) {
    console_printf(
        "ERROR: cannot write into the temporary file. Please check the empty space in the output directory.\n");
    unlink(fix_name.c_str());
    return 1;
  }
  // The new file is opened before the old one is closed, so a failure here leaves input_fp usable.
  FILE* fixed = fopen(fix_name.c_str(), "rb");
  if (!fixed) return 1;
  fclose(pairer->input_fp);
  pairer->input_fp = fixed;
  return 0;
}

// Works in the calling thread alone and delivers as thread 0, with no mate. Its 0 means that the
// input was read to the end; the caller still has to look at the error flags, which deliveries and
// the end-of-file check may have set.
int SAM_pairer_long_cigar_run(SAM_pairer_context_t* pairer) {
  if (fseeko(pairer->input_fp, 0, SEEK_SET) != 0) return -1;
  pairer_bgzf_reader in(pairer->input_fp);
  std::string magic_ltext, text, refs;
  uint32_t n_ref = 0;
  int code = 0;
  if (!in.ok() || !read_bam_header(in, &magic_ltext, &text, &refs, &n_ref, &code)) {
    report_broken(pairer, code);
    return -1;
  }
  uint32_t l_text = static_cast<uint32_t>(text.size());
  // The client gets the text first and the reference list second, both before any record. Empty
  // parts are passed as null with length 0.
  if (pairer->output_header(pairer, 0, 1, l_text, l_text ? text.data() : nullptr, l_text) ||
      pairer->output_header(pairer, 0, 0, n_ref, refs.empty() ? nullptr : refs.data(),
                            static_cast<unsigned int>(refs.size()))) {
    pairer->is_incomplete_BAM = 1;
    return 1;
  }
  // Must be set before the first delivery, because SAM_pairer_deliver() checks records against
  // this count.
  pairer->BAM_n_ref = n_ref;
  pairer->BAM_header_parsed = 1;
  std::vector<char> rec;
  for (unsigned long long record_no = 1;; record_no++) {
    int r = read_bam_record(in, &rec, LONG_READ_MAX_RECORD);
    if (r == 0) break;
    if (r < 0) {
      report_broken(pairer, r);
      return -1;
    }
    if (!SamBam_record_is_sound(rec.data(), static_cast<int>(n_ref))) {
      report_broken_record(pairer, record_no);
      return -1;
    }
    SAM_pairer_deliver(pairer, 0, rec.data(), nullptr);
  }
  if (in.last_isize() != 0) {
    console_printf("%s", BGZF_NO_EOF_BLOCK_TEXT);
    pairer->is_incomplete_BAM = 1;
  }
  return 0;
}

// ---------------------------------------------------------------- no-sort mode

namespace {

// A worker's buffer is topped up once its unread bytes are at or below this mark.
constexpr long long NOSORT_REFILL_BELOW = 3145727;
// Fill level aimed at for one buffer, with the unread bytes counted in.
constexpr long long NOSORT_BUDGET = 6291456;
// Filling stops this many bytes short of the budget, as the next pair might not fit.
constexpr long long NOSORT_MARGIN = 20000;
constexpr long long NOSORT_MAX_RECORD = 500000;
// Microseconds that an idle worker or the dealer sleeps before looking again.
constexpr int nosort_tick_time = 100;

// Where the dealer takes records from.
struct nosort_source_t {
  SAM_pairer_context_t* pairer = nullptr;
  pairer_bgzf_reader* bam = nullptr;
  std::vector<char> item;
  long long line_no = 0;    // SAM: lines read so far, header and blank lines too
  long long item_line = 0;  // SAM: the item's line number
  // 1 with an item (a whole record, or a SAM line with its line feed), 0 at the end.
  int next() {
    if (bam) {
      int bad_len = 0;
      int r = read_bam_record(*bam, &item, NOSORT_MAX_RECORD, &bad_len);
      if (r == 1) return 1;
      if (r == 0) return 0;
      // An impossible length is reported with its value and counts as bad input; the other reader
      // errors end the run as internal errors.
      if (r == -3) {
        console_printf("Unexpected record length: %d, program will terminate now.\n", bad_len);
        pairer->is_bad_format = 1;
        return 0;
      }
      console_printf("%s\n", "ERROR: the BAM format is broken.");
      pairer->is_internal_error = 1;
      return 0;
    }
    for (;;) {
      item.clear();
      int c;
      while ((c = getc(pairer->input_fp)) != EOF) {
        item.push_back(static_cast<char>(c));
        if (c == '\n') break;
      }
      if (item.empty()) return 0;
      line_no++;
      // The worker looks for the line feed without a length limit, so a last line that lacks one
      // must get it here.
      if (item.back() != '\n') item.push_back('\n');
      if (item.size() == 1 || (item.size() == 2 && item[0] == '\r')) continue;  // blank line
      item_line = line_no;
      return 1;
    }
  }
};

void* SAM_nosort_thread_run_body(void* arg) {
  auto* s = static_cast<SAM_pairer_worker_start_t*>(arg);
  SAM_pairer_context_t* pairer = s->pairer;
  SAM_pairer_thread_t* t = pairer->threads + s->thread_no;
  delete s;
  for (;;) {
    pthread_mutex_lock(&t->SBAM_lock);
    // Workers take records in twos. The dealer appends under this lock and sets is_finished after
    // its last append, so a worker that holds the lock and sees the flag knows that nothing more
    // will come.
    if (t->reads_in_SBAM <= 1) {
      bool finished = pairer->is_finished;
      pthread_mutex_unlock(&t->SBAM_lock);
      if (finished) break;
      usleep(nosort_tick_time);
      continue;
    }
    char* recs[2];
    long long lens[2];
    bool ok = true;
    long long at = 0;
    for (int k = 0; k < 2; k++) {
      // The lock stays held while both records are copied or converted, because the dealer may
      // shift or reallocate this buffer and leave q dangling.
      const char* q = t->input_buff_SBAM + t->input_buff_SBAM_ptr;
      long long qlen;
      if (pairer->input_is_BAM) {
        qlen = pairer_get_i32(q) + 4LL;
        if (!pairer_grow_buffer(&t->input_buff_BIN, &t->input_buff_BIN_capacity, at + qlen)) {
          ok = false;
          pairer->is_internal_error = 1;
          break;
        }
        memcpy(t->input_buff_BIN + at, q, qlen);
        if (pairer_get_i32(q + 20) >= pairer->long_read_minimum_length) pairer->long_cigar_mode = 1;
        lens[k] = qlen;
        t->input_buff_SBAM_ptr += qlen;
      } else {
        // A SAM item is its line number, then the line.
        long long line_no;
        // Items lie back to back at any alignment, so the number is copied out and not read
        // through a pointer.
        memcpy(&line_no, q, sizeof line_no);
        q += sizeof line_no;
        long long e = 0;
        while (q[e] != '\n') e++;
        // A carriage return is kept from the converter but still skipped: for "ab\r\n" e is 3 and
        // text_len 2, and the read position moves 8 + 3 + 1 = 12 bytes.
        long long text_len = e > 0 && q[e - 1] == '\r' ? e - 1 : e;
        // This is the output room that SAM_pairer_convert_line() demands, counted from where the
        // second record starts.
        if (!pairer_grow_buffer(&t->input_buff_BIN, &t->input_buff_BIN_capacity, at + 2 * text_len + 300)) {
          ok = false;
          pairer->is_internal_error = 1;
          break;
        }
        int r = SAM_pairer_convert_line(pairer, t, q, text_len, t->input_buff_BIN + at, 0, pairer->tiny_mode);
        if (r < 0) {
          SAM_pairer_report_bad_line(line_no, q, text_len);
          pairer->is_bad_format = 1;
          ok = false;
          break;
        }
        lens[k] = r;
        t->input_buff_SBAM_ptr += static_cast<long long>(sizeof line_no) + e + 1;
      }
      at += lens[k];
    }
    t->reads_in_SBAM -= 2;
    pthread_mutex_unlock(&t->SBAM_lock);
    if (!ok) break;
    // The pointers are taken only now, since growing the buffer for the second record may have
    // moved the first.
    recs[0] = t->input_buff_BIN;
    recs[1] = t->input_buff_BIN + lens[0];
    // Delivery happens outside the lock, so the dealer can refill while the client works. The
    // records are in input_buff_BIN, which the dealer does not touch.
    SAM_pairer_deliver(pairer, t->thread_id, recs[0], recs[1]);
  }
  return nullptr;
}

void* SAM_nosort_thread_run(void* arg) {
  // Fetched before the body runs, because the body deletes arg and the handler below still needs
  // the engine record.
  SAM_pairer_context_t* pairer = static_cast<SAM_pairer_worker_start_t*>(arg)->pairer;
  try {
    return SAM_nosort_thread_run_body(arg);
  } catch (...) {  // nothing may escape a thread
    pairer_out_of_memory();
    pairer->is_internal_error = 1;
  }
  return nullptr;
}

}  // namespace

// Starts the workers first, then reads the header and deals records from the calling thread.
// Workers find their buffers empty until then and just wait.
void SAM_nosort_run_once(SAM_pairer_context_t* pairer) {
  int T = pairer->total_threads;
  std::vector<pthread_t> handles(T);
  int started = 0;
  for (int i = 0; i < T; i++) {
    auto* start = new (std::nothrow) SAM_pairer_worker_start_t{pairer, i};
    if (!start || pthread_create(&handles[i], nullptr, SAM_nosort_thread_run, start) != 0) {
      delete start;
      pairer->is_internal_error = 1;
      break;
    }
    started++;
  }
  // Every return after the threads have started must go through here: it tells the workers that no
  // more input comes and waits for them. Without the join they would go on using the record after
  // the caller moved on.
  auto finish = [&]() {
    pairer->is_finished = 1;
    for (int i = 0; i < started; i++) pthread_join(handles[i], nullptr);
  };
  if (started < T) return finish();

  std::unique_ptr<pairer_bgzf_reader> bam;
  nosort_source_t source;
  source.pairer = pairer;
  if (pairer->input_is_BAM) {
    bam = std::make_unique<pairer_bgzf_reader>(pairer->input_fp);
    std::string magic_ltext, text, refs;
    uint32_t n_ref = 0;
    int code = 0;
    if (!bam->ok() || !read_bam_header(*bam, &magic_ltext, &text, &refs, &n_ref, &code)) {
      console_printf("%s\n", "ERROR: the BAM format is broken.");
      pairer->is_bad_format = 1;
      return finish();
    }
    pairer->BAM_l_text = static_cast<uint32_t>(text.size());
    pairer->BAM_n_ref = n_ref;
    pairer->BAM_header_parsed = 1;
    if (pairer->output_header(pairer, 0, 1, pairer->BAM_l_text, text.empty() ? nullptr : text.data(),
                              pairer->BAM_l_text) ||
        pairer->output_header(pairer, 0, 0, n_ref, refs.empty() ? nullptr : refs.data(),
                              static_cast<unsigned int>(refs.size()))) {
      pairer->is_incomplete_BAM = 1;
      return finish();
    }
    source.bam = bam.get();
  } else {
    std::string header;
    for (;;) {
      int c = getc(pairer->input_fp);
      if (c == EOF) break;
      // The first character of a record line is put back, so that the source reads that line
      // whole.
      if (c != '@') {
        ungetc(c, pairer->input_fp);
        break;
      }
      header.push_back('@');
      while ((c = getc(pairer->input_fp)) != EOF) {
        header.push_back(static_cast<char>(c));
        if (c == '\n') break;
      }
      if (c == EOF && header.back() != '\n') header.push_back('\n');
      // Header lines count too, so that a bad record line is later reported with its line number
      // in the file.
      source.line_no++;
    }
    unsigned int items = 0;
    // Has to come before dealing starts, since it fills the contig table used for the lines'
    // reference names.
    std::string refs = SAM_pairer_sam_header_reflist(pairer, header.data(), static_cast<long long>(header.size()), &items);
    pairer->BAM_header_parsed = 1;
    if (pairer->is_bad_format) return finish();
    if (pairer->output_header(pairer, 0, 1, static_cast<unsigned int>(header.size()),
                              header.empty() ? nullptr : header.data(), static_cast<unsigned int>(header.size())) ||
        pairer->output_header(pairer, 0, 0, items, refs.empty() ? nullptr : refs.data(),
                              static_cast<unsigned int>(refs.size()))) {
      pairer->is_incomplete_BAM = 1;
      return finish();
    }
  }

  bool input_end = false;
  // The flags are tested on every round because workers set them too; a bad line found by one
  // worker stops the dealing.
  while (!input_end && !pairer->is_bad_format && !pairer->is_incomplete_BAM && !pairer->is_internal_error) {
    bool any = false;
    for (int i = 0; i < T && !input_end; i++) {
      SAM_pairer_thread_t* t = pairer->threads + i;
      pthread_mutex_lock(&t->SBAM_lock);
      long long unconsumed = t->input_buff_SBAM_used - t->input_buff_SBAM_ptr;
      // A buffer is refilled when it is low and either partly read or empty. One that was filled
      // but not yet touched is left alone.
      if (unconsumed <= NOSORT_REFILL_BELOW && (t->input_buff_SBAM_ptr > 0 || t->input_buff_SBAM_used == 0)) {
        // Unread bytes move to the front to make room behind them; the two ranges may overlap,
        // hence memmove.
        memmove(t->input_buff_SBAM, t->input_buff_SBAM + t->input_buff_SBAM_ptr, unconsumed);
        t->input_buff_SBAM_used = unconsumed;
        t->input_buff_SBAM_ptr = 0;
        // With 1,000,000 bytes unread the budget is 5,291,456, and filling stops at the first even
        // count that has added 5,271,456 bytes or more.
        long long budget = NOSORT_BUDGET - unconsumed;
        long long appended_bytes = 0;
        int appended = 0;
        for (;;) {
          if (!source.next()) {
            input_end = true;
            break;
          }
          long long n = static_cast<long long>(source.item.size());
          const long long tag = bam ? 0 : static_cast<long long>(sizeof source.item_line);
          // May move the buffer, which is allowed because the worker keeps no pointer into it once
          // it has released the lock.
          if (!pairer_grow_buffer(&t->input_buff_SBAM, &t->input_buff_SBAM_capacity,
                                  t->input_buff_SBAM_used + tag + n + 1)) {
            pairer->is_internal_error = 1;
            input_end = true;
            break;
          }
          if (tag) {
            memcpy(t->input_buff_SBAM + t->input_buff_SBAM_used, &source.item_line, tag);
            t->input_buff_SBAM_used += tag;
            appended_bytes += tag;
          }
          memcpy(t->input_buff_SBAM + t->input_buff_SBAM_used, source.item.data(), n);
          t->input_buff_SBAM_used += n;
          appended_bytes += n;
          t->reads_in_SBAM++;
          appended++;
          // Stopping at even counts keeps two neighbouring records in the same worker's buffer; a
          // stop at an odd count would send mates to different workers.
          if (appended % 2 == 0 && appended_bytes + NOSORT_MARGIN >= budget) break;
        }
        any = true;
      }
      pthread_mutex_unlock(&t->SBAM_lock);
    }
    // No buffer needed filling in this round, so the dealer pauses instead of spinning on the
    // locks.
    if (!any) usleep(nosort_tick_time);
  }
  if (bam && !pairer->is_bad_format && !pairer->is_internal_error && input_end && bam->last_isize() != 0) {
    console_printf("%s", BGZF_NO_EOF_BLOCK_TEXT);
    pairer->is_incomplete_BAM = 1;
  }
  // Workers empty their buffers before they end, so the caller sees the final error flags after
  // this.
  finish();
}
