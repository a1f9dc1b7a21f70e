// The engine's own BAM writer: per-thread 64,000-byte block buffers that
// keep both records of a pair in one block, compressed by the calling
// worker and appended under output_fp_lock; optional dummy mates.
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "files/bgzf.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "pairer/pairer-bgzf.h"
#include "pairer/pairer-internal.h"
#include "pairer/pairer-record.h"
#include "pairer/pairer-writer.h"

namespace {

// Callbacks that receive only a void pointer reach the writer through the pairer's appendix1, so
// that field must be set before the first of them runs.
SAM_pairer_writer_main_t* writer_of(void* pairer) {
  return static_cast<SAM_pairer_writer_main_t*>(static_cast<SAM_pairer_context_t*>(pairer)->appendix1);
}

// Writes one BAM integer tag and returns the bytes used: 100 becomes 'C' in 4 bytes, 200 becomes
// 'S' in 5, 40000 becomes 'I' in 7. These types are unsigned, so the value must not be negative;
// the calls here pass it only when above zero.
int put_int_tag(unsigned char* out, const char* tag, int value) {
  out[0] = tag[0];
  out[1] = tag[1];
  if (value <= 127) {
    out[2] = 'C';
    out[3] = static_cast<unsigned char>(value);
    return 4;
  }
  if (value <= 32766) {
    out[2] = 'S';
    pairer_put_u16(out + 3, static_cast<uint16_t>(value));
    return 5;
  }
  out[2] = 'I';
  pairer_put_u32(out + 3, static_cast<uint32_t>(value));
  return 7;
}

// Flushes first when the piece would not fit. A flush empties the buffer but does not enlarge it,
// so len must not exceed SAM_PAIRER_WRITER_BUFFER. False means the flush failed and nothing was
// copied.
bool append_piece(SAM_pairer_writer_main_t* w, SAM_pairer_writer_thread_t* t, const void* data, int len) {
  if (t->BIN_buffer_ptr + len > SAM_PAIRER_WRITER_BUFFER && SAM_pairer_multi_thread_compress(w, t)) return false;
  memcpy(t->BIN_buffer + t->BIN_buffer_ptr, data, len);
  t->BIN_buffer_ptr += len;
  return true;
}

}  // namespace

// Constructs the writer in storage the caller supplies and returns 0, or 1 on failure. After a
// failure the stream and thread pointers are either usable or null, which is what
// SAM_pairer_writer_destroy tests.
int SAM_pairer_writer_create(SAM_pairer_writer_main_t* bam_main, int all_threads, int has_dummy, int BAM_input,
                             int c_level, const char* out_file) {
  new (bam_main) SAM_pairer_writer_main_t();
  bam_main->bam_fp = fopen(out_file, "wb");
  if (!bam_main->bam_fp) return 1;
  snprintf(bam_main->bam_name, sizeof(bam_main->bam_name), "%s", out_file);
  bam_main->all_threads = all_threads < 1 ? 1 : all_threads;
  bam_main->compression_level = c_level;
  bam_main->has_dummy = has_dummy;
  // calloc leaves each BIN_buffer_ptr at 0 and each compressor null, so a destroy after a
  // half-finished loop below has nothing to flush for the slots not yet filled.
  bam_main->threads =
      static_cast<SAM_pairer_writer_thread_t*>(calloc(bam_main->all_threads, sizeof(SAM_pairer_writer_thread_t)));
  if (!bam_main->threads) {
    pairer_out_of_memory();
    fclose(bam_main->bam_fp);
    bam_main->bam_fp = nullptr;
    return 1;
  }
  // Made before anything below can fail: the destroy after a failure ends it.
  pthread_mutex_init(&bam_main->output_fp_lock, nullptr);
  for (int i = 0; i < bam_main->all_threads; i++) {
    bam_main->threads[i].compressor = new (std::nothrow) bgzf_compressor(c_level);
    if (!bam_main->threads[i].compressor || !bam_main->threads[i].compressor->ok()) {
      pairer_out_of_memory();
      return 1;
    }
  }
  return 0;
}

// Turns the thread's buffered bytes into one BGZF block and appends it; an empty buffer writes
// nothing and counts as success. The buffer and compressor are used without a lock, so two workers
// must not share a thread slot.
int SAM_pairer_multi_thread_compress(SAM_pairer_writer_main_t* bam_main, SAM_pairer_writer_thread_t* bam_thread) {
  if (bam_thread->BIN_buffer_ptr == 0) return 0;
  // Compress outside the lock; only the append is serialised.
  unsigned char block[BGZF_MAX_BLOCK_SIZE];
  const int block_length = bam_thread->compressor->compress_block(bam_thread->BIN_buffer, bam_thread->BIN_buffer_ptr, block);
  // Emptied before the result is checked, so a failed block is dropped and not tried again by a
  // later flush.
  bam_thread->BIN_buffer_ptr = 0;
  if (block_length < 0) {
    console_printf("ERROR: cannot compress a BAM block.\n");
    bam_main->write_failed = 1;
    return 1;
  }
  bool ok;
  {
    pairer_lock_guard guard(&bam_main->output_fp_lock);
    // A reset that could not reopen the output leaves no stream to write to.
    ok = bam_main->bam_fp && pairer_write_all(bam_main->bam_fp, block, static_cast<size_t>(block_length));
  }
  if (!ok) {
    // exchange returns the old value, so when several workers fail together just one prints the
    // message.
    if (!bam_main->write_failed.exchange(1))
      console_printf("ERROR: cannot write into the output file %s.\n", bam_main->bam_name);
    return 1;
  }
  return 0;
}

// Writes one part of the BAM header: the magic, text length and text, or the reference count and
// entries. Blocks land in the order they are appended, so the text call comes first and both must
// finish before any thread flushes records.
int SAM_pairer_multi_thread_header(void* pairer, int thread_no, int is_text, unsigned int items, char* bin,
                                   unsigned int bin_len) {
  SAM_pairer_writer_main_t* w = writer_of(pairer);
  if (thread_no < 0 || thread_no >= w->all_threads) return 1;
  SAM_pairer_writer_thread_t* t = w->threads + thread_no;
  if (!is_text && w->header_refs_written) {
    // BAM has no place for a reference after the records have begun.
    const char* name = bin_len > 4 ? bin + 4 : "";
    console_printf("ERROR: the output BAM file cannot take the reference '%s', which the input header does not list.\n",
                   name);
    return 1;
  }
  if (SAM_pairer_multi_thread_compress(w, t)) return 1;
  unsigned char lead[8];
  int lead_len = 0;
  if (is_text) {
    memcpy(lead, "BAM\1", 4);
    pairer_put_u32(lead + 4, items);
    lead_len = 8;
  } else {
    pairer_put_u32(lead, items);
    lead_len = 4;
    w->header_refs_written = 1;
  }
  memcpy(t->BIN_buffer, lead, lead_len);
  t->BIN_buffer_ptr = lead_len;
  unsigned int done = 0;
  // Cuts long data into one block per pass. With 100,000 bytes of text, the first pass takes
  // 63,992 after the 8 lead bytes and the second 36,008.
  while (done < bin_len) {
    unsigned int room = SAM_PAIRER_WRITER_BUFFER - t->BIN_buffer_ptr;
    unsigned int take = bin_len - done < room ? bin_len - done : room;
    memcpy(t->BIN_buffer + t->BIN_buffer_ptr, bin + done, take);
    t->BIN_buffer_ptr += take;
    done += take;
    if (SAM_pairer_multi_thread_compress(w, t)) return 1;
  }
  // Needed when bin_len is 0: the loop has not run and the lead bytes are still waiting.
  if (SAM_pairer_multi_thread_compress(w, t)) return 1;
  return 0;
}

// Builds the absent mate from what the present record says about it and returns the length with
// the size field. The result can reach 561 bytes: 36 fixed, 255 of name, 2 of base and quality, 14
// of HI and NH, 254 of RG.
int SAM_pairer_make_dummy(const char* rname, const char* bin, char* out_bin, int need_RG_tag) {
  const unsigned char* r = reinterpret_cast<const unsigned char*>(bin);
  unsigned char* o = reinterpret_cast<unsigned char*>(out_bin);
  int r_len = pairer_get_i32(r) + 4;
  int l_read_name = r[12];
  int flag = pairer_get_u16(r + 18);
  int ref = pairer_get_i32(r + 4), pos = pairer_get_i32(r + 8);
  int mref = pairer_get_i32(r + 24), mpos = pairer_get_i32(r + 28);
  int tlen = pairer_get_i32(r + 32);
  // First and second in pair swap, and the unmapped and reverse bits trade places with their mate
  // bits: flag 73 (1+8+64) gives 133 (1+4+128).
  int dflag = 1 | ((flag & 0x40) ? 0x80 : 0x40);
  if (flag & 4) dflag |= 8;
  if (flag & 8) dflag |= 4;
  if (flag & 0x10) dflag |= 0x20;
  if (flag & 0x20) dflag |= 0x10;
  pairer_put_i32(o + 4, mref);
  pairer_put_i32(o + 8, mref < 0 ? -1 : mpos);
  o[12] = static_cast<unsigned char>(l_read_name);
  o[13] = 0;
  pairer_put_u16(o + 14, 0);
  pairer_put_u16(o + 16, 0);
  pairer_put_u16(o + 18, static_cast<uint16_t>(dflag));
  pairer_put_i32(o + 20, 1);
  pairer_put_i32(o + 24, ref);
  pairer_put_i32(o + 28, ref < 0 ? -1 : pos);
  pairer_put_i32(o + 32, -tlen);
  memcpy(o + 36, r + 36, l_read_name);
  int w = 36 + l_read_name;
  // The single base: 0xFF packs an N (code 15) plus the unused half byte, and 0x20 is its quality,
  // 32.
  o[w++] = 0xFF;
  o[w++] = 0x20;
  long long tag_off = SAM_pairer_tag_area_offset(bin);
  int tag_len = r_len - static_cast<int>(tag_off);
  if (tag_len > 0) {
    const unsigned char* tags = r + tag_off;
    int v = 0;
    if (SAM_pairer_iterate_int_tags(tags, tag_len, "HI", &v) && v > 0) w += put_int_tag(o + w, "HI", v);
    if (SAM_pairer_iterate_int_tags(tags, tag_len, "NH", &v) && v > 0) w += put_int_tag(o + w, "NH", v);
    char type = 0;
    const char* value = nullptr;
    if (need_RG_tag && SAM_pairer_iterate_tags(tags, tag_len, "RG", &type, &value) && type == 'Z') {
      const char* end = reinterpret_cast<const char*>(tags) + tag_len;
      int n = 0;
      while (value + n < end && value[n]) n++;
      if (n > 250) n = 250;
      o[w++] = 'R', o[w++] = 'G', o[w++] = 'Z';
      memcpy(o + w, value, n);
      w += n;
      o[w++] = 0;
    }
  }
  // Filled in last, once the length is known; BAM's size field leaves out its own 4 bytes.
  pairer_put_i32(o, w - 4);
  (void)rname;
  return w;
}

// Queues a record with its mate. When bin2 is null, a dummy takes its place if has_dummy is set;
// otherwise bin1 goes in alone.
int SAM_pairer_multi_thread_output(void* pairer, int thread_no, char* bin1, char* bin2) {
  SAM_pairer_writer_main_t* w = writer_of(pairer);
  if (thread_no < 0 || thread_no >= w->all_threads) return 1;
  SAM_pairer_writer_thread_t* t = w->threads + thread_no;
  char dummy[700];
  int len1 = pairer_get_i32(bin1) + 4;
  int len2 = 0;
  if (bin2) {
    len2 = pairer_get_i32(bin2) + 4;
  } else if (w->has_dummy) {
    len2 = SAM_pairer_make_dummy(bin1 + 36, bin1, dummy, static_cast<SAM_pairer_context_t*>(pairer)->need_read_group_tag);
    bin2 = dummy;
  }
  if (len1 + len2 > 63999) {
    console_printf("ERROR: BAM Record larger than a BAM block!\n");
    return 1;
  }
  // Making room for both lengths at once keeps append_piece from flushing between them. With
  // 60,000 bytes waiting, two records of 2,500 would pass 63,999, so they start a new block.
  if (t->BIN_buffer_ptr + len1 + len2 > 63999 && SAM_pairer_multi_thread_compress(w, t)) return 1;
  if (!append_piece(w, t, bin1, len1)) return 1;
  if (len2 && !append_piece(w, t, bin2, len2)) return 1;
  // Reports another thread's failure too, so that this worker can also stop.
  return w->write_failed ? 1 : 0;
}

// Discards all output so that writing can start again from the header. It takes no lock, so no
// worker may be writing meanwhile.
void SAM_pairer_writer_reset(void* pairer) {
  SAM_pairer_writer_main_t* w = writer_of(pairer);
  if (ftruncate(fileno(w->bam_fp), 0) != 0) console_printf("ERROR: Cannot reset the output file.");
  // Closing can still push out bytes that stdio had buffered; the "wb" reopening empties the file
  // again.
  fclose(w->bam_fp);
  w->bam_fp = fopen(w->bam_name, "wb");
  if (!w->bam_fp) {
    console_printf("ERROR: cannot write into the output file %s.\n", w->bam_name);
    w->write_failed = 1;
  }
  w->header_refs_written = 0;
  for (int i = 0; i < w->all_threads; i++) w->threads[i].BIN_buffer_ptr = 0;
}

// Call once the workers have finished: it flushes their leftovers, adds the BGZF end block and
// closes the file. The result also covers failures from earlier calls, through write_failed.
int SAM_pairer_writer_destroy(SAM_pairer_writer_main_t* bam_main) {
  bool ok = !bam_main->write_failed;
  if (bam_main->bam_fp) {
    for (int i = 0; i < bam_main->all_threads; i++)
      if (SAM_pairer_multi_thread_compress(bam_main, bam_main->threads + i)) ok = false;
    if (bgzf_write_eof(bam_main->bam_fp) != 0) ok = false;
    if (!pairer_close_checked(bam_main->bam_fp)) ok = false;
    bam_main->bam_fp = nullptr;
  } else {
    ok = false;
  }
  // Failed flushes have already printed and set write_failed; this speaks for the end block, the
  // close and a missing stream.
  if (!ok && !bam_main->write_failed)
    console_printf("ERROR: cannot write into the output file %s.\n", bam_main->bam_name);
  // A non-null threads also shows that the mutex exists, since create makes it right after this
  // allocation succeeds.
  if (bam_main->threads) {
    for (int i = 0; i < bam_main->all_threads; i++) delete bam_main->threads[i].compressor;
    free(bam_main->threads);
    bam_main->threads = nullptr;
    pthread_mutex_destroy(&bam_main->output_fp_lock);
  }
  return ok ? 0 : 1;
}
