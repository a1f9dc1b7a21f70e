// Input side of the engine: chunks of SAM text or of BGZF payloads read
// under input_fp_lock, inflation in the worker, the search for the first
// record start of a chunk, margins of records that straddle chunks, and
// the header.
#include <cstdint>
#include <cstdlib>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "pairer/pairer-internal.h"

namespace {

// Appends one BGZF block to a chunk as [payload length][payload][CRC-32][ISIZE].
// The stored length, -1 at the clean end of the file, -2 when the block is broken.
long long SAM_pairer_read_BAM_block(FILE* fp, long long space, char* dest, long long* isize) {
  // Twelve bytes take in the ten fixed gzip header bytes and the two-byte XLEN at offset 10.
  // Reading none of them is a clean end; reading 1 to 11 means the file was cut.
  unsigned char h[12];
  size_t n = fread(h, 1, 12, fp);
  if (n == 0) return -1;
  if (n < 12) {
    console_printf("ERROR: the BAM file ends inside a BGZF block header.\n");
    return -2;
  }
  if (h[0] != 31 || h[1] != 139) {
    console_printf("Unrecognized Gzip headers: %u, %u\nPlease make sure if the input file is in the BAM format.\n",
                   h[0], h[1]);
    return -2;
  }
  // Compression method 8 is deflate, and flag bit 4 says that an extra field follows. BGZF keeps
  // its block size in that field, so a plain gzip file without it is refused here.
  if (h[2] != 8 || !(h[3] & 4)) {
    console_printf("Unrecognized Gzip headers: %u, %u\nPlease make sure if the input file is in the BAM format.\n",
                   h[2], h[3]);
    return -2;
  }
  int xlen = pairer_get_u16(h + 10);
  if (xlen == 0) {
    console_printf("BAD GZ BAM BSIZE\n");
    return -2;
  }
  // XLEN is a 16-bit value, at most 65535, so the extra field fits.
  unsigned char extra[65536];
  if (fread(extra, 1, xlen, fp) != static_cast<size_t>(xlen)) {
    console_printf("BAD GZ BAM 6LEN\n");
    return -2;
  }
  int bsize = 0;
  // Walks the subfields, each two id bytes, a two-byte length and the data. Both bounds are
  // checked before the bytes are used, and subfields other than BC are stepped over.
  for (int p = 0; p < xlen;) {
    if (p + 4 > xlen) {
      console_printf("BAD GZ BAM 6LEN\n");
      return -2;
    }
    int slen = pairer_get_u16(extra + p + 2);
    if (p + 4 + slen > xlen) {
      console_printf("BAD GZ BAM XLEN\n");
      return -2;
    }
    if (extra[p] == 'B' && extra[p + 1] == 'C' && slen == 2) bsize = pairer_get_u16(extra + p + 4);
    p += 4 + slen;
  }
  // BSIZE is the whole block's size minus one: 12 header bytes, the extra field, the payload and 8
  // trailer bytes. With BSIZE 27 and XLEN 6 the payload is 27 - 6 - 19 = 2 bytes. The test keeps
  // the payload from going negative.
  if (bsize == 0 || bsize <= xlen + 18) {
    console_printf("BAD GZ BAM BSIZE\n");
    return -2;
  }
  long long payload = bsize - xlen - 19;
  // The 12 bytes beyond the payload are the length prefix written here plus the CRC-32 and ISIZE,
  // which the read below places right behind the payload.
  if (payload + 12 > space) return -2;
  pairer_put_u32(dest, static_cast<uint32_t>(payload));
  if (fread(dest + 4, 1, payload + 8, fp) != static_cast<size_t>(payload + 8)) {
    console_printf("ERROR: the BAM file ends inside a BGZF block.\n");
    return -2;
  }
  *isize = pairer_get_u32(dest + 4 + payload + 4);
  return payload + 12;
}

// Reads one SAM chunk: whole lines, at least target bytes unless the input ends.
// Appends to the worker's chunk buffer; -1 when the text is not SAM, -2 when out of memory.
int SAM_pairer_read_SAM_MB(FILE* fp, long long target, SAM_pairer_thread_t* t, bool* at_end) {
  *at_end = false;
  // Header lines read beforehand count towards the target. If they already reach it, this bulk
  // read is skipped and one more line is taken below.
  if (t->input_buff_SBAM_used < target) {
    long long want = target - t->input_buff_SBAM_used;
    if (!pairer_grow_buffer(&t->input_buff_SBAM, &t->input_buff_SBAM_capacity, t->input_buff_SBAM_used + want + 2))
      return -2;
    size_t got = fread(t->input_buff_SBAM + t->input_buff_SBAM_used, 1, want, fp);
    const char* seen = t->input_buff_SBAM + t->input_buff_SBAM_used;
    // As signed values, bytes of 128 and above are negative, so they are refused together with the
    // control codes 0 to 7. At most the first 200 bytes of each bulk read are looked at.
    for (size_t i = 0; i < got && i < 200; i++)
      if (static_cast<signed char>(seen[i]) < 8) {
        console_printf("NOT_SAM_ACTUALLY\n");
        return -1;
      }
    t->input_buff_SBAM_used += got;
  }
  int c = 0;
  // Completes the line the bulk read stopped in, so that no record is split between chunks. When
  // the bulk read happened to end on a newline, this adds one further whole line.
  while ((c = getc(fp)) != EOF) {
    if (t->input_buff_SBAM_used + 2 > t->input_buff_SBAM_capacity &&
        !pairer_grow_buffer(&t->input_buff_SBAM, &t->input_buff_SBAM_capacity, t->input_buff_SBAM_used + 4096))
      return -2;
    t->input_buff_SBAM[t->input_buff_SBAM_used++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // Looks one byte ahead, so the chunk that takes the last line is already known to be the last.
  c = getc(fp);
  if (c == EOF)
    *at_end = true;
  else
    ungetc(c, fp);
  // Room for two bytes: the newline a final line may lack, and the terminating zero that the
  // record loop and the error report stop at.
  if (!pairer_grow_buffer(&t->input_buff_SBAM, &t->input_buff_SBAM_capacity, t->input_buff_SBAM_used + 2)) return -2;
  if (t->input_buff_SBAM_used > 0 && t->input_buff_SBAM[t->input_buff_SBAM_used - 1] != '\n')
    t->input_buff_SBAM[t->input_buff_SBAM_used++] = '\n';
  t->input_buff_SBAM[t->input_buff_SBAM_used] = 0;
  return 0;
}

// Reads the leading "@" lines whole, so the SAM header never straddles chunks.
int SAM_pairer_read_SAM_header_lines(FILE* fp, SAM_pairer_thread_t* t) {
  for (;;) {
    // Peeks at the first byte of a line and puts it back, so the first line that is not a header
    // line stays in the stream for SAM_pairer_read_SAM_MB.
    int c = getc(fp);
    if (c == EOF) return 0;
    ungetc(c, fp);
    if (c != '@') return 0;
    while ((c = getc(fp)) != EOF) {
      if (t->input_buff_SBAM_used + 2 > t->input_buff_SBAM_capacity &&
          !pairer_grow_buffer(&t->input_buff_SBAM, &t->input_buff_SBAM_capacity, t->input_buff_SBAM_used + 65536))
        return -2;
      t->input_buff_SBAM[t->input_buff_SBAM_used++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (c == EOF) {
      if (!pairer_grow_buffer(&t->input_buff_SBAM, &t->input_buff_SBAM_capacity, t->input_buff_SBAM_used + 2))
        return -2;
      t->input_buff_SBAM[t->input_buff_SBAM_used++] = '\n';
      return 0;
    }
  }
}

// Reads BGZF blocks into the worker's chunk buffer (from its start).
void read_BAM_chunk(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, int* is_finished) {
  FILE* fp = pairer->input_fp;
  // The offset names the chunk: SAM_pairer_find_start stores the bytes ahead of the first record
  // under it.
  t->input_buff_SBAM_file_start = ftello(fp);
  t->input_buff_SBAM_used = 0;
  t->input_buff_SBAM_ptr = 0;
  // Stopping while a set amount of room is still free makes the chunk end on a block edge;
  // compressed blocks are never split between chunks, though records may be.
  while (t->input_buff_SBAM_capacity - t->input_buff_SBAM_used >= SAM_PAIRER_BGZF_ROOM) {
    long long isize = 0;
    long long r = SAM_pairer_read_BAM_block(fp, t->input_buff_SBAM_capacity - t->input_buff_SBAM_used,
                                            t->input_buff_SBAM + t->input_buff_SBAM_used, &isize);
    if (r == -2) {
      pairer->is_bad_format = 1;
      *is_finished = 1;
      break;
    }
    if (r == -1) {
      *is_finished = 1;
      break;
    }
    t->input_buff_SBAM_used += r;
    // Kept in the shared context because the end of the file may be met in a later call that reads
    // no block itself.
    pairer->last_block_isize = isize;
    int c = getc(fp);
    if (c == EOF) {
      *is_finished = 1;
      break;
    }
    ungetc(c, fp);
  }
  // A complete BGZF file closes with an empty block, whose ISIZE is 0. If the last block held
  // data, the tail of the file is taken to be missing.
  if (*is_finished && !pairer->is_bad_format && pairer->last_block_isize != 0) {
    console_printf("%s", BGZF_NO_EOF_BLOCK_TEXT);
    pairer->is_bad_format = 1;
    pairer->is_incomplete_BAM = 1;
  }
  // This is also where the next chunk starts, so a record cut at this edge leaves an 'E' margin
  // and an 'S' margin with the same offset in their keys.
  t->input_buff_SBAM_file_end = ftello(fp);
}

// Saves a copy of the bytes under a key such as "S4096" or "E4096", with a four-byte length in
// front. The value is built before the lock is taken, which keeps the locked part short.
void store_margin(SAM_pairer_context_t* pairer, char kind, unsigned long long offset, const char* bytes,
                  long long n) {
  char key[40];
  snprintf(key, sizeof(key), "%c%llu", kind, offset);
  std::string value;
  uint32_t n32 = static_cast<uint32_t>(n);
  value.append(reinterpret_cast<const char*>(&n32), 4);
  value.append(bytes, n);
  pairer_lock_guard guard(&pairer->SAM_BAM_table_lock);
  (*pairer->bam_margin_table)[key] = std::move(value);
}

// Finds the first record start of a chunk that does not begin at one, in
// the first block's data.  1 found, 0 too few bytes yet, -1 no start.
int SAM_pairer_find_start(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  long long fill = t->input_buff_BIN_used;
  // The flag need_find_start stays set on this path, so the caller inflates another block and
  // tries again. Past this point the search is settled, found or not.
  if (fill < 32) return 0;
  t->need_find_start = 0;
  long long window = fill < SAM_PAIRER_START_WINDOW ? fill : SAM_PAIRER_START_WINDOW;
  for (long long pos = 0; pos < window; pos++) {
    if (is_read_bin(t->input_buff_BIN + pos, fill - pos, pairer->BAM_n_ref) == 1) {
      // The skipped bytes are the tail of a record that began in the preceding chunk. At position
      // 0 nothing was cut, and no margin is stored.
      if (pos > 0) store_margin(pairer, 'S', t->input_buff_SBAM_file_start, t->input_buff_BIN, pos);
      t->input_buff_BIN_ptr = pos;
      return 1;
    }
  }
  t->input_buff_BIN_ptr = window;
  return -1;
}

// Inflates the chunk's next block behind the unread record bytes.
// 0 done, 1 the chunk is used up, 2 the block is broken (bad format set).
int SAM_pairer_fetch_BAM_block(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  if (t->input_buff_SBAM_ptr >= t->input_buff_SBAM_used) return 1;
  // Slides the unread bytes to the front, so a record that crosses blocks ends up in one piece.
  // This overwrites what earlier record pointers refer to.
  if (t->input_buff_BIN_ptr > 0) {
    memmove(t->input_buff_BIN, t->input_buff_BIN + t->input_buff_BIN_ptr,
            t->input_buff_BIN_used - t->input_buff_BIN_ptr);
    t->input_buff_BIN_used -= t->input_buff_BIN_ptr;
    t->input_buff_BIN_ptr = 0;
  }
  // A BGZF block inflates to at most 65536 bytes, so this room is enough behind whatever is still
  // unread.
  if (!pairer_grow_buffer(&t->input_buff_BIN, &t->input_buff_BIN_capacity, t->input_buff_BIN_used + 65536 + 16)) {
    pairer->is_internal_error = 1;
    pairer->is_bad_format = 1;
    return 2;
  }
  const char* block = t->input_buff_SBAM + t->input_buff_SBAM_ptr;
  long long payload = pairer_get_u32(block);
  int r = t->inflater->inflate_block(block + 4, static_cast<size_t>(payload), t->input_buff_BIN + t->input_buff_BIN_used,
                                     65536 + 8);
  if (r < 0) {
    console_printf("GZIP ERROR:%d\n", r);
    pairer->is_bad_format = 1;
    return 2;
  }
  long long produced = r;
  uint32_t crc = pairer_get_u32(block + 4 + payload);
  uint32_t isize = pairer_get_u32(block + 8 + payload);
  // Both the length and the checksum must match before the buffer counters move, so a damaged
  // block never adds bytes to the record data.
  if (produced != isize || SamBam_CRC32(t->input_buff_BIN + t->input_buff_BIN_used, r) != crc) {
    console_printf("GZIP ERROR:%d\n", BGZF_INFLATE_BAD_DATA);
    pairer->is_bad_format = 1;
    return 2;
  }
  t->input_buff_BIN_used += produced;
  t->input_buff_SBAM_ptr += payload + 12;
  return 0;
}

// Worker 0 only, while the header is read: the header is longer than the
// first chunk, so the chunk takes in the blocks that follow.
bool extend_header_chunk(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  if (t->chunk_is_last || pairer->is_bad_format) return false;
  pairer_lock_guard guard(&pairer->input_fp_lock);
  // read_BAM_chunk overwrites the start offset with that of the added blocks. The old one is put
  // back because the chunk still begins where it first did; the end offset does move on.
  unsigned long long start = t->input_buff_SBAM_file_start;
  int finished = 0;
  read_BAM_chunk(pairer, t, &finished);
  t->input_buff_SBAM_file_start = start;
  if (finished) t->chunk_is_last = 1;
  return !pairer->is_bad_format && t->input_buff_SBAM_used > 0;
}

// Makes n unread bytes available in the record buffer; false at a truncated header.
bool header_need(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, long long n) {
  // Each fetch may shift the buffer, but the distance between the two counters still gives the
  // unread bytes, so the test holds after a move.
  while (t->input_buff_BIN_used - t->input_buff_BIN_ptr < n) {
    int r = SAM_pairer_fetch_BAM_block(pairer, t);
    if (r == 2) return false;
    if (r == 1 && !extend_header_chunk(pairer, t)) return false;
  }
  return true;
}

// Copies n bytes in pieces, waiting for just one byte at a time, so a long header text need not
// fit the record buffer at once. With 60000 bytes available, a request for 100000 takes 60000 and
// then 40000. A request for 0 succeeds without reading.
bool header_take(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, std::string* out, long long n) {
  while (n > 0) {
    if (!header_need(pairer, t, 1)) return false;
    long long avail = t->input_buff_BIN_used - t->input_buff_BIN_ptr;
    long long take = avail < n ? avail : n;
    out->append(t->input_buff_BIN + t->input_buff_BIN_ptr, take);
    t->input_buff_BIN_ptr += take;
    n -= take;
  }
  return true;
}

// Asks for all four bytes together, since the number may lie across two blocks and has to be
// contiguous to be decoded.
bool header_u32(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, uint32_t* v) {
  if (!header_need(pairer, t, 4)) return false;
  *v = pairer_get_u32(t->input_buff_BIN + t->input_buff_BIN_ptr);
  t->input_buff_BIN_ptr += 4;
  return true;
}

// Prints its message just when bad format is not yet set, so a block error that was already
// reported does not get a second line.
void header_truncated(SAM_pairer_context_t* pairer) {
  if (!pairer->is_bad_format) console_printf("ERROR: the BAM header is truncated or broken.\n");
  pairer->is_bad_format = 1;
  pairer->is_incomplete_BAM = 1;
}

// Reads magic, text and reference list in file order, handing the text and then the references to
// output_header. Returns 1 when the whole header was accepted and 0 when the run must stop.
int SAM_pairer_read_BAM_header(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  std::string magic, text, refs;
  uint32_t l_text = 0, n_ref = 0;
  if (!header_take(pairer, t, &magic, 4) || !header_u32(pairer, t, &l_text)) {
    header_truncated(pairer);
    return 0;
  }
  if (memcmp(magic.data(), "BAM\1", 4) != 0) {
    console_printf("ERROR: the input file is not in the BAM format.\n");
    pairer->is_bad_format = 1;
    pairer->is_incomplete_BAM = 1;
    return 0;
  }
  if (!header_take(pairer, t, &text, l_text)) {
    header_truncated(pairer);
    return 0;
  }
  if (pairer->output_header(pairer, 0, 1, l_text, l_text ? text.data() : nullptr, l_text)) {
    pairer->is_incomplete_BAM = 1;
    return 0;
  }
  if (!header_u32(pairer, t, &n_ref)) {
    header_truncated(pairer);
    return 0;
  }
  for (uint32_t i = 0; i < n_ref; i++) {
    uint32_t l_name = 0;
    // The name length counts the closing zero, so it is at least 1. The upper limit keeps a
    // damaged length from making the loop swallow large amounts of data.
    if (!header_u32(pairer, t, &l_name) || l_name < 1 || l_name > 65536) {
      header_truncated(pairer);
      return 0;
    }
    refs.append(reinterpret_cast<const char*>(&l_name), 4);
    // The four extra bytes are the reference length that follows the name, so refs keeps the entry
    // layout of the BAM file.
    if (!header_take(pairer, t, &refs, static_cast<long long>(l_name) + 4)) {
      header_truncated(pairer);
      return 0;
    }
  }
  pairer->BAM_l_text = l_text;
  // SAM_pairer_find_start and SAM_pairer_verify_read_bin_ONE check reference ids against this
  // count, so it is set before the header is marked as parsed.
  pairer->BAM_n_ref = n_ref;
  if (pairer->output_header(pairer, 0, 0, n_ref, refs.empty() ? nullptr : refs.data(),
                            static_cast<unsigned int>(refs.size()))) {
    pairer->is_incomplete_BAM = 1;
    return 0;
  }
  pairer->BAM_header_parsed = 1;
  return 1;
}

// Measures the leading "@" lines, passes them on as text, then passes the reference list built
// from them. BAM_header_parsed is set on the failure paths too, so the header is not read a second
// time.
int SAM_pairer_read_SAM_header(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  const char* text = t->input_buff_SBAM;
  long long len = 0;
  while (len < t->input_buff_SBAM_used && text[len] == '@') {
    while (len < t->input_buff_SBAM_used && text[len] != '\n') len++;
    if (len < t->input_buff_SBAM_used) len++;
  }
  if (pairer->output_header(pairer, 0, 1, static_cast<unsigned int>(len), len ? t->input_buff_SBAM : nullptr,
                            static_cast<unsigned int>(len))) {
    pairer->BAM_header_parsed = 1;
    pairer->is_incomplete_BAM = 1;
    return 0;
  }
  unsigned int items = 0;
  std::string refs = SAM_pairer_sam_header_reflist(pairer, text, len, &items);
  if (pairer->is_bad_format) {
    pairer->BAM_header_parsed = 1;
    return 0;
  }
  if (pairer->output_header(pairer, 0, 0, items, refs.empty() ? nullptr : refs.data(),
                            static_cast<unsigned int>(refs.size()))) {
    pairer->BAM_header_parsed = 1;
    pairer->is_incomplete_BAM = 1;
    return 0;
  }
  // Record parsing starts behind the header lines.
  t->input_buff_SBAM_ptr = len;
  pairer->BAM_header_parsed = 1;
  return 1;
}

}  // namespace

// Turns the @SQ lines into BAM reference entries and numbers the names. "SN:chr1" with "LN:1000"
// becomes length 5, "chr1" with its zero, and 1000: 13 bytes. On a bad line it sets bad format and
// returns what it has so far.
std::string SAM_pairer_sam_header_reflist(SAM_pairer_context_t* pairer, const char* text, long long len,
                                          unsigned int* items) {
  std::string refs;
  *items = 0;
  long long p = 0;
  long long line_no = 0;
  while (p < len) {
    long long e = p;
    while (e < len && text[e] != '\n') e++;
    std::string line(text + p, e - p);
    p = e + 1;
    line_no++;
    if (line.compare(0, 4, "@SQ\t") != 0) continue;
    std::string name;
    unsigned long long length = 0;
    bool have_name = false, have_length = false;
    size_t f = 4;
    // A final field without a tab gets the line's end as its boundary; f then becomes size + 1,
    // which ends the loop.
    while (f <= line.size()) {
      size_t g = line.find('\t', f);
      if (g == std::string::npos) g = line.size();
      std::string field = line.substr(f, g - f);
      if (field.compare(0, 3, "SN:") == 0) {
        name = field.substr(3);
        have_name = true;
      }
      if (field.compare(0, 3, "LN:") == 0) {
        length = 0;
        for (size_t i = 3; i < field.size() && field[i] >= '0' && field[i] <= '9' && length <= UINT32_MAX; i++)
          length = length * 10 + (field[i] - '0');
        have_length = true;
      }
      f = g + 1;
    }
    // A reference without a name or a length cannot place reads.
    if (!have_name || !have_length) {
      console_printf("ERROR: the @SQ line on line %lld of the SAM header lacks its SN or LN field.\n", line_no);
      pairer->is_bad_format = 1;
      return refs;
    }
    uint32_t l_name = static_cast<uint32_t>(name.size() + 1);
    uint32_t l_ref = static_cast<uint32_t>(length);
    refs.append(reinterpret_cast<const char*>(&l_name), 4);
    refs.append(name.c_str(), l_name);
    refs.append(reinterpret_cast<const char*>(&l_ref), 4);
    (*items)++;
    pairer_lock_guard guard(&pairer->SAM_BAM_table_lock);
    // Numbers start at 1 because the counter was raised first. A repeated name keeps its first
    // number but still takes up an entry in the list.
    if (!pairer->sam_contig_number_table->count(name)) (*pairer->sam_contig_number_table)[name] = *items;
    pairer->sam_contig_count = static_cast<int>(*items);
  }
  return refs;
}

// Loads the next chunk and resets the worker's positions in it. It takes no lock itself, yet it
// moves the shared file position and line count, so the caller must hold input_fp_lock.
void SAM_pairer_fill_BIN_buff(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, int* is_finished) {
  *is_finished = 0;
  if (pairer->input_is_BAM) {
    read_BAM_chunk(pairer, t, is_finished);
  } else {
    // Both SAM readers append, so the buffer is emptied before the first of them runs.
    t->input_buff_SBAM_used = 0;
    bool at_end = false;
    int r = 0;
    if (!pairer->BAM_header_parsed && pairer->input_chunk_no == 0) r = SAM_pairer_read_SAM_header_lines(pairer->input_fp, t);
    if (r == 0) r = SAM_pairer_read_SAM_MB(pairer->input_fp, pairer->input_buff_SBAM_size - pairer->sam_chunk_reserve,
                                          t, &at_end);
    if (r < 0) {
      if (r == -2) pairer->is_internal_error = 1;
      pairer->is_bad_format = 1;
      // Emptying the buffer keeps a half-read chunk from being parsed.
      t->input_buff_SBAM_used = 0;
      *is_finished = 1;
    } else if (at_end || t->input_buff_SBAM_used == 0) {
      *is_finished = 1;
    }
    // Chunks are read one at a time, in file order.
    t->input_buff_SBAM_first_line = pairer->sam_lines_read + 1;
    for (long long i = 0; i < t->input_buff_SBAM_used; i++)
      if (t->input_buff_SBAM[i] == '\n') pairer->sam_lines_read++;
  }
  t->input_buff_SBAM_ptr = 0;
  t->input_buff_BIN_ptr = 0;
  t->input_buff_BIN_used = 0;
  t->readno_in_chunk = 0;
  t->chunk_is_last = *is_finished;
}

// Judges whether the bytes could be a BAM record, starting at its block size. Returns 1 if so, -2
// if the data is too short to tell, and another negative code for the check that failed. The tests
// are ordered so that each length is bounded before it is used to reach further bytes.
int is_read_bin_ONE(const char* bin, long long len, unsigned int n_ref, int* block_size) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bin);
  if (len < 4) return -2;
  int bs = pairer_get_i32(b);
  *block_size = bs;
  if (bs < 32 || bs > SAM_PAIRER_MAX_VALID_BS) return -1;
  if (len < bs + 4) return -2;
  int ref = pairer_get_i32(b + 4);
  // Here -1 means no reference, which is valid; otherwise the id must lie in 0 to n_ref - 1.
  if (ref != -1 && (ref < 0 || ref >= static_cast<long long>(n_ref))) return -3;
  int mref = pairer_get_i32(b + 24);
  if (mref != -1 && (mref < 0 || mref >= static_cast<long long>(n_ref))) return -4;
  long long l_seq = pairer_get_i32(b + 20);
  if (l_seq < 0 || l_seq > 2 * len || l_seq > SAM_PAIRER_MAX_BIN_READ) return -5;
  int l_read_name = b[12];
  if (l_read_name == 0) return -20;
  int n_cigar = pairer_get_u16(b + 16);
  if (n_cigar > 100) return -6;
  if (36 + l_read_name > bs + 4) return -11;
  if (b[36] == '@') return -7;
  for (int i = 0; i < l_read_name - 1; i++)
    if (b[36 + i] < 32 || b[36 + i] > 126) return -9;
  if (b[36 + l_read_name - 1] != 0) return -10;
  // Size without tags: 32 fixed bytes, the name, 4 per CIGAR operation, one quality byte per base
  // and half a byte per base, rounded up. A name length of 8, one operation and 100 bases give 32
  // + 8 + 4 + 100 + 50 = 194.
  long long fixed = 32 + l_read_name + 4LL * n_cigar + l_seq + (l_seq + 1) / 2;
  if (fixed > bs) return -11;
  for (int i = 0; i < n_cigar; i++) {
    uint32_t op = pairer_get_u32(b + 36 + l_read_name + 4 * i);
    int code = op & 15;
    uint32_t oplen = op >> 4;
    if (code > 8) return -12;
    // Lengths are checked for M, I, = and X. Deletions and skips may span far more reference than
    // a read has bases.
    if ((code == 0 || code == 1 || code == 7 || code == 8) && (oplen < 1 || oplen > SAM_PAIRER_MAX_BIN_READ)) return -13;
  }
  long long tags = bs - fixed;
  // A tag takes at least four bytes, two for its name, one for its type and one of value, so a
  // rest of 1 to 3 bytes cannot be tags.
  if (tags >= 1 && tags <= 3) return -17;
  if (tags >= 4) {
    const unsigned char* t = b + 4 + fixed;
    if (!isalpha(t[0]) || t[1] < '0' || t[1] > 'z' || !isalpha(t[2])) return -16;
  }
  return 1;
}

// Checks up to three records in a row, since random bytes that look like one record seldom lead on
// to another. Data that ends exactly after a record passes; a following record that is cut short
// gives -2.
int is_read_bin(const char* bin, long long len, unsigned int n_ref) {
  long long p = 0;
  for (int i = 0; i < 3 && p < len; i++) {
    int bs = 0;
    int r = is_read_bin_ONE(bin + p, len - p, n_ref, &bs);
    if (r != 1) return r;
    p += bs + 4;
  }
  return 1;
}

// Accepts exactly one whole record: bytes left over behind it make the check fail.
int SAM_pairer_verify_read_bin_ONE(SAM_pairer_context_t* pairer, const char* bin, long long len) {
  int bs = 0;
  if (is_read_bin_ONE(bin, len, pairer->BAM_n_ref, &bs) == 1 && bs + 4 == len) return 1;
  return -1;
}

// Shows at most 60 characters. The caller measures up to 61, which is enough to tell that the line
// goes on and needs the dots.
void SAM_pairer_report_bad_line(long long line_no, const char* line, long long len) {
  const int shown = len < 60 ? static_cast<int>(len) : 60;
  console_printf("ERROR: the SAM line %lld cannot be parsed: \"%.*s\"%s\n", line_no, shown, line,
                 len > 60 ? "..." : "");
}

// Hands out the worker's next record, block size included, and returns 1; 0 means the chunk is
// used up or the run must stop, which the flags in pairer tell apart. The record lies in the
// worker's own buffer and must be used before the next call, which may overwrite it.
int SAM_pairer_get_next_read_BIN(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, char** bin, int* bin_len) {
  if (!pairer->input_is_BAM) {
    if (!pairer->BAM_header_parsed && t->thread_id == 0 && !SAM_pairer_read_SAM_header(pairer, t)) return 0;
    while (t->input_buff_SBAM_ptr < t->input_buff_SBAM_used) {
      char c = t->input_buff_SBAM[t->input_buff_SBAM_ptr];
      if (c == '\n' || c == '\r') {  // blank lines hold no record
        t->input_buff_SBAM_ptr++;
        continue;
      }
      if (c == 0) return 0;
      t->input_buff_BIN_ptr = 0;
      int r = reduce_SAM_to_BAM(pairer, t, 1);
      if (r > 0 && !pairer->is_bad_format && !pairer->is_incomplete_BAM) {
        *bin = t->input_buff_BIN;
        *bin_len = r;
        return 1;
      }
      if (r > 0) return 0;  // a refused late contig stopped the run
      if (!pairer->is_internal_error) {
        const char* line = t->input_buff_SBAM + t->input_buff_SBAM_ptr;
        long long len = 0;
        while (len < 61 && line[len] && line[len] != '\n') len++;
        long long line_no = t->input_buff_SBAM_first_line;
        for (long long i = 0; i < t->input_buff_SBAM_ptr; i++)
          if (t->input_buff_SBAM[i] == '\n') line_no++;
        SAM_pairer_report_bad_line(line_no, line, len);
      }
      pairer->is_bad_format = 1;
      return 0;
    }
    return 0;
  }

  if (!pairer->BAM_header_parsed && t->thread_id == 0) {
    if (!SAM_pairer_read_BAM_header(pairer, t)) return 0;
  }
  for (;;) {
    if (pairer->is_bad_format) return 0;
    if (t->need_find_start) {
      // With too few bytes to judge, control falls through to the fetch below; once a start is
      // found the loop comes round with the flag cleared and reads records normally.
      if (t->input_buff_BIN_used > 0) {
        int f = SAM_pairer_find_start(pairer, t);
        if (f < 0) {
          pairer->is_bad_format = 1;
          return 0;
        }
        if (f == 1) continue;
      }
      int r = SAM_pairer_fetch_BAM_block(pairer, t);
      if (r == 2) return 0;
      if (r == 1) {
        t->need_find_start = 0;
        // A chunk with data but no record start cannot be placed: the fix-up will.
        if (t->input_buff_BIN_used > 0) pairer->is_bad_format = 1;
        return 0;
      }
      continue;
    }
    long long avail = t->input_buff_BIN_used - t->input_buff_BIN_ptr;
    const char* p = t->input_buff_BIN + t->input_buff_BIN_ptr;
    if (avail >= 4) {
      int bs = pairer_get_i32(p);
      if (bs < 32 || bs > SAM_PAIRER_MAX_BIN_READ) {
        pairer->is_bad_format = 1;
        return 0;
      }
      if (avail >= bs + 4) {
        int l_seq = pairer_get_i32(p + 20);
        // One long read switches the context to single-end mode, and setting bad format makes this
        // pass stop instead of returning the record.
        if (l_seq >= pairer->long_read_minimum_length) {
          pairer->is_single_end_mode = 1;
          pairer->is_bad_format = 1;
          return 0;
        }
        *bin = const_cast<char*>(p);
        *bin_len = bs + 4;
        t->input_buff_BIN_ptr += bs + 4;
        return 1;
      }
    }
    int r = SAM_pairer_fetch_BAM_block(pairer, t);
    if (r == 2) return 0;
    if (r == 1) {
      // The leftover is the head of a record that ends in the next chunk. The pointer p is still
      // good because a fetch that finds the chunk used up returns before moving the buffer.
      if (avail > 0) store_margin(pairer, 'E', t->input_buff_SBAM_file_end, p, avail);
      // Marks the leftover as consumed, so another call on this chunk returns 0 without storing
      // the margin again.
      t->input_buff_BIN_ptr = t->input_buff_BIN_used;
      return 0;
    }
  }
}
