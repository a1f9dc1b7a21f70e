// SAM/BAM reader: BGZF blocks are inflated into one stream buffer, header
// text is handed out line by line, then every binary record is converted to
// a SAM line.  Damage anywhere (a block that does not inflate or fails its
// CRC, a truncated stream, a record whose sizes disagree) stops the reading
// and raises is_bam_broken, so a caller never mistakes a partial read for
// the whole file.
#include "files/sambam-file.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "files/bgzf.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// The buffer for compressed data has this size too, as the block size field is 16 bits wide and
// holds the size less one.
constexpr int BGZF_MAX_BLOCK = 65536;
constexpr uint32_t BAM_MAGIC = 0x014d4142;  // "BAM\1"
constexpr const char* BASE_LETTERS = "=ACMGRSVTWYHKDBN";
constexpr const char* CIGAR_LETTERS = "MIDNSHP=X";

// Results of read_bgzf_block beyond a data length.
constexpr int BLOCK_END = -1;      // no further byte in the file
// The failure codes are all negative, so a result of 0 or more is a length, and 0 itself is a
// valid empty block.
constexpr int BLOCK_DAMAGED = -2;  // a short read inside the block
constexpr int BLOCK_NOT_BGZF = -3; // bytes that are not a BGZF block
constexpr int BLOCK_BAD_DATA = -4; // does not inflate to what the block declares
// Room an inflation needs: the largest block and one byte to catch more.
constexpr int BGZF_BLOCK_ROOM = BGZF_MAX_BLOCK + 1;

// Copied with memcpy because a field inside a record can stand at any address. The value is right
// only on a little-endian machine, which the assertion further down demands.
inline uint32_t le_u32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline int32_t le_i32(const unsigned char* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint16_t le_u16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Reads the bytes away instead of seeking, so running out of file is noticed: a seek past the end
// would succeed and hide a truncated block.
bool skip_bytes(FILE* fp, long n) {
  char scratch[4096];
  while (n > 0) {
    size_t want = n > (long)sizeof(scratch) ? sizeof(scratch) : (size_t)n;
    if (fread(scratch, 1, want, fp) != want) return false;
    n -= (long)want;
  }
  return true;
}

// One BGZF block: the compressed data (at most buffer_len bytes kept, the
// rest skipped), its uncompressed size and CRC-32.
int read_bgzf_block(FILE* fp, char* buffer, int buffer_len, unsigned int* isize, unsigned int* crc) {
  unsigned char head[12];
  // Nothing read is the normal end at a block border. One to 3 bytes cannot show the signature and
  // count as no BGZF block; 4 to 11 with the right signature are a block cut short.
  size_t got = fread(head, 1, 12, fp);
  if (got == 0) return BLOCK_END;
  if (got < 4 || head[0] != 31 || head[1] != 139 || head[2] != 8 || head[3] != 4) return BLOCK_NOT_BGZF;
  if (got < 12) return BLOCK_DAMAGED;
  int xlen = le_u16(head + 10);
  // Stays -1 unless the BC subfield is found, and the size test after the loop then rejects the
  // block.
  int bsize = -1;
  int consumed = 0;
  // Other subfields may stand before or after BC, so each is stepped over by its own length until
  // the extra field is used up.
  while (consumed < xlen) {
    unsigned char sub[4];
    if (xlen - consumed < 4) {
      if (!skip_bytes(fp, xlen - consumed)) return BLOCK_DAMAGED;
      break;
    }
    if (fread(sub, 1, 4, fp) != 4) return BLOCK_DAMAGED;
    consumed += 4;
    int slen = le_u16(sub + 2);
    if (slen > xlen - consumed) return BLOCK_DAMAGED;
    if (sub[0] == 'B' && sub[1] == 'C' && slen == 2) {
      unsigned char v[2];
      if (fread(v, 1, 2, fp) != 2) return BLOCK_DAMAGED;
      bsize = le_u16(v);
    } else if (!skip_bytes(fp, slen)) {
      return BLOCK_DAMAGED;
    }
    consumed += slen;
  }
  if (bsize < 20) return BLOCK_NOT_BGZF;
  // The stored size is the whole block less one: 12 header bytes, the extra field, the data and 8
  // trailing bytes. With bsize 27 and xlen 6 the data is 27 - 6 - 19 = 2 bytes.
  int clen = bsize - xlen - 19;
  if (clen < 0) return BLOCK_NOT_BGZF;
  int keep = clen < buffer_len ? clen : buffer_len;
  if (fread(buffer, 1, keep, fp) != (size_t)keep) return BLOCK_DAMAGED;
  // The file must stand at the trailer even when the data was cut to buffer_len, or the CRC, the
  // size and the next block would be read from the wrong place.
  if (!skip_bytes(fp, clen - keep)) return BLOCK_DAMAGED;
  unsigned char tail[8];
  if (fread(tail, 1, 8, fp) != 8) return BLOCK_DAMAGED;
  *crc = le_u32(tail);
  *isize = le_u32(tail + 4);
  return keep;
}

// Raises the flag on each call but prints the message once per file. Unlike mark_broken it leaves
// is_eof alone.
void report_broken(SamBam_FILE* fp) {
  fp->is_bam_broken = 1;
  if (!fp->broken_reported) console_printf("%s\n", "ERROR: BAM format is broken!");
  fp->broken_reported = 1;
}

// Stops the stream for good: what is buffered stays readable, nothing more
// is decoded.
void mark_broken(SamBam_FILE* fp) {
  // ensure_unread and SamBam_fetch_next_chunk both test is_eof before they decode, so setting it
  // ends the input for both.
  report_broken(fp);
  fp->is_eof = 1;
}

// The read, write and start members are offsets into the whole uncompressed stream, not pointers.
// With start 100,000, read 100,500 and write 165,000, 64,500 bytes are unread and begin at index
// 500 of the buffer.
unsigned long long unread_bytes(const SamBam_FILE* fp) {
  return fp->input_binary_stream_write_ptr - fp->input_binary_stream_read_ptr;
}

unsigned char* read_position(SamBam_FILE* fp) {
  return reinterpret_cast<unsigned char*>(fp->input_binary_stream_buffer) +
         (fp->input_binary_stream_read_ptr - fp->input_binary_stream_buffer_start_ptr);
}

// Reads and inflates one block into out (room for 65,537 bytes): the bytes
// inflated, or BLOCK_END, BLOCK_DAMAGED, BLOCK_NOT_BGZF, BLOCK_BAD_DATA
// (with the inflater's code in *zlib_code when inflation itself failed).
int decode_block(FILE* file, bgzf_decompressor* inflater, unsigned char* compressed, unsigned char* out,
                 int* zlib_code) {
  *zlib_code = 0;
  unsigned int isize = 0, crc = 0;
  int clen = read_bgzf_block(file, reinterpret_cast<char*>(compressed), BGZF_MAX_BLOCK, &isize, &crc);
  if (clen < 0) return clen;
  // Tested before isize is used as output room, because out holds 65,537 bytes and isize comes
  // straight from the file.
  if (isize > (unsigned)BGZF_MAX_BLOCK) return BLOCK_BAD_DATA;
  // One byte of room beyond ISIZE, so a block that holds more than it
  // declares is caught.
  int got = inflater->inflate_block(compressed, (size_t)clen, out, (size_t)isize + 1);
  if (got < 0) {
    *zlib_code = got;
    return BLOCK_BAD_DATA;
  }
  // The length is compared first, so the checksum runs over bytes that were really written.
  if ((unsigned)got != isize || SamBam_CRC32(out, (int)isize) != crc) return BLOCK_BAD_DATA;
  return (int)isize;
}

// Moves the unread bytes to the buffer's start and appends inflated blocks
// until more than the look-ahead was added or the file ends.  -1 when the
// buffer has no room for a block, -2 on damage, else the bytes added.
int SamBam_fetch_next_chunk(SamBam_FILE* fp) {
  // The unread count decides about the room, not the write offset, because the move below frees
  // what was already consumed.
  unsigned long long unread = unread_bytes(fp);
  if (fp->input_binary_stream_buffer_size - unread < BGZF_BLOCK_ROOM) return -1;
  if (fp->is_eof) return 0;
  if (fp->input_binary_stream_read_ptr != fp->input_binary_stream_buffer_start_ptr)
    memmove(fp->input_binary_stream_buffer, read_position(fp), unread);
  // The buffer's first byte is now the next unread one, so the start offset must follow, or
  // read_position would still point to the old place.
  fp->input_binary_stream_buffer_start_ptr = fp->input_binary_stream_read_ptr;

  int added = 0;
  // An empty block adds nothing and the loop goes on to the next one, so the end is recognised by
  // the file running out and not by the first empty block.
  while (added <= BAM_INPUT_LOOKAHEAD) {
    unsigned long long used = fp->input_binary_stream_write_ptr - fp->input_binary_stream_buffer_start_ptr;
    if (fp->input_binary_stream_buffer_size - used < BGZF_BLOCK_ROOM) break;
    int zlib_code = 0;
    int got = decode_block(fp->os_file, fp->inflater, fp->compressed_block,
                           reinterpret_cast<unsigned char*>(fp->input_binary_stream_buffer) + used, &zlib_code);
    if (got == BLOCK_END) {
      // A complete file ends with an empty block. Data in the last block means that the file was
      // cut at a block border, which the tests inside a block cannot notice.
      if (!fp->last_block_was_empty) {
        console_printf("%s", BGZF_NO_EOF_BLOCK_TEXT);
        mark_broken(fp);
        return -2;
      }
      fp->is_eof = 1;
      break;
    }
    if (got < 0) {
      if (got == BLOCK_DAMAGED) console_printf("%s\n", "ERROR: the input BAM file is broken.");
      if (zlib_code != 0) console_printf("DATA ERROR! code=%d\n", zlib_code);
      // Blocks appended earlier in this call are already counted in the write offset, so they stay
      // readable.
      mark_broken(fp);
      return -2;
    }
    // Kept in the file object, since the last block and the end of the file can be met in
    // different calls.
    fp->last_block_was_empty = got == 0;
    fp->input_binary_stream_write_ptr += got;
    added += got;
  }
  return added;
}

// Makes at least `need` unread bytes available, growing the buffer for a
// record larger than it.  False when the input ends first.
bool ensure_unread(SamBam_FILE* fp, unsigned long long need) {
  // Loops because one fetch may stop before the need is met. Once is_eof is set, by the normal end
  // or by damage, the next round returns false.
  while (unread_bytes(fp) < need) {
    if (fp->is_eof) return false;
    // Grown by doubling as data arrives, so a damaged block_size costs no
    // more memory than the data behind it.
    if (fp->input_binary_stream_buffer_size - unread_bytes(fp) < 2 * BGZF_BLOCK_ROOM) {
      // Growth starts when less than two blocks of room are left beside the unread bytes, before
      // the fetch would meet its own limit of one block.
      unsigned long long size = fp->input_binary_stream_buffer_size * 2;
      char* grown = static_cast<char*>(realloc(fp->input_binary_stream_buffer, size));
      if (!grown) {
        console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        // Running out of memory ends the reading as damage does, so the caller sees is_bam_broken
        // and not a normal end.
        mark_broken(fp);
        return false;
      }
      // The buffer may have moved, so a pointer taken from read_position before this call must not
      // be used after it.
      fp->input_binary_stream_buffer = grown;
      fp->input_binary_stream_buffer_size = size;
    }
    if (SamBam_fetch_next_chunk(fp) < 0) return false;
  }
  return true;
}

// The fetch result can be dropped: damage is recorded in the file object, and the bytes already
// buffered are still handed out.
void keep_lookahead(SamBam_FILE* fp) {
  if (!fp->is_eof && unread_bytes(fp) < BAM_INPUT_LOOKAHEAD) SamBam_fetch_next_chunk(fp);
}

// Copies what is buffered piece by piece, so n may exceed the buffer. A null dst skips the bytes.
// When it returns false, part of them may already be consumed.
bool stream_read(SamBam_FILE* fp, void* dst, unsigned long long n) {
  char* to = static_cast<char*>(dst);
  while (n > 0) {
    if (unread_bytes(fp) == 0 && !ensure_unread(fp, 1)) return false;
    unsigned long long take = unread_bytes(fp) < n ? unread_bytes(fp) : n;
    if (to) {
      memcpy(to, read_position(fp), take);
      to += take;
    }
    fp->input_binary_stream_read_ptr += take;
    n -= take;
  }
  return true;
}

bool stream_read_i32(SamBam_FILE* fp, int32_t* v) {
  unsigned char b[4];
  if (!stream_read(fp, b, 4)) return false;
  *v = le_i32(b);
  return true;
}

// The reference list after the header text: n_ref, then per reference
// l_name, the name (kept to 99 characters) and l_ref.
bool read_reference_list(SamBam_FILE* fp) {
  int32_t n_ref;
  if (!stream_read_i32(fp, &n_ref) || n_ref < 0) return false;
  int capacity = 0;
  for (int32_t i = 0; i < n_ref; i++) {
    int32_t l_name, l_ref;
    if (!stream_read_i32(fp, &l_name) || l_name < 1) return false;
    // The table grows as entries really arrive, so a damaged n_ref causes no huge allocation. For
    // 100 references the capacity goes from 64 to 100.
    if (fp->bam_chro_table_size == capacity) {
      int grown_capacity = capacity ? capacity * 2 : 64;
      if (grown_capacity > n_ref) grown_capacity = n_ref;
      auto* grown = static_cast<SamBam_Reference_Info*>(
          realloc(fp->bam_chro_table, sizeof(SamBam_Reference_Info) * (size_t)grown_capacity));
      if (!grown) {
        console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        return false;
      }
      fp->bam_chro_table = grown;
      capacity = grown_capacity;
    }
    SamBam_Reference_Info* ref = fp->bam_chro_table + fp->bam_chro_table_size;
    // l_name includes the name's terminating zero. With l_name 120, 99 bytes are kept and the next
    // read skips 21, so that l_ref is taken from its own place.
    int keep = l_name < 99 ? l_name : 99;
    if (!stream_read(fp, ref->chro_name, keep)) return false;
    ref->chro_name[keep] = 0;
    if (!stream_read(fp, nullptr, (unsigned long long)(l_name - keep))) return false;
    if (!stream_read_i32(fp, &l_ref)) return false;
    ref->chro_length = (unsigned int)l_ref;
    // Counted after the whole entry was read, so a failure leaves no half-filled entry in the
    // table's count.
    fp->bam_chro_table_size++;
  }
  return true;
}

// The decimal digits of v (no terminating zero); their count.
size_t decimal_text(unsigned long long v, char out[24]) {
  char reversed[24];
  size_t n = 0;
  // The test comes last so that 0 yields one digit. The largest 64-bit value takes 20 of the 24
  // places.
  do {
    reversed[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (size_t i = 0; i < n; i++) out[i] = reversed[n - 1 - i];
  return n;
}

// Output text bounded by the caller's buffer (room kept for the zero).
struct bounded_text {
  // Next free byte. The member end marks the buffer's last byte, which the put functions leave for
  // the zero that the converters write.
  char* at;
  char* end;
  // Set once something was cut and not cleared by later puts, so one test after many puts is
  // enough.
  bool overflow = false;
  bounded_text(char* buffer, int size) : at(buffer), end(buffer + (size > 0 ? size - 1 : 0)) {}
  void put(const char* s, size_t n) {
    size_t room = (size_t)(end - at);
    if (n > room) {
      n = room;
      overflow = true;
    }
    memcpy(at, s, n);
    at += n;
  }
  void put(const char* s) { put(s, strlen(s)); }
  void put(char c) {
    if (at < end)
      *at++ = c;
    else
      overflow = true;
  }
  void put_unsigned(unsigned long long v) {
    char digits[24];
    put(digits, decimal_text(v, digits));
  }
  void put_signed(long long v) {
    if (v < 0) {
      put('-');
      // Negated as an unsigned number, since -v would overflow for the smallest long long.
      put_unsigned(0ULL - (unsigned long long)v);
    } else {
      put_unsigned((unsigned long long)v);
    }
  }
};

// Appends to a fixed tag text of the line form.
struct tag_text {
  // The put functions check no bounds; filtered_tags tests len before it calls them. The furthest
  // it gets is an A field at len 391, which ends at 391 + 6 + 1 = 398.
  char text[408];
  int len = 0;
  void put(const char* s, int n) {
    memcpy(text + len, s, n);
    len += n;
  }
  void put_header(const unsigned char* tag, char type) {
    char h[6] = {'\t', (char)tag[0], (char)tag[1], ':', type, ':'};
    put(h, 6);
  }
  void put_unsigned(unsigned long long v) {
    char digits[24];
    put(digits, (int)decimal_text(v, digits));
  }
};

// Width of one value of a fixed-size type. 0 stands for Z, H, B and unknown types, which callers
// must handle apart or reject.
int tag_element_size(unsigned char type) {
  switch (type) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    default: return 0;
  }
}

// The fields of one record that both converters check before use.
struct bam_record_view {
  const unsigned char* body;  // refID onwards
  uint32_t block_size;
  int32_t ref_id, pos, l_seq, next_ref_id, next_pos, tlen;
  unsigned l_read_name, mapq, flag, n_cigar;
  const unsigned char *read_name, *cigar, *seq, *qual, *tags, *end;
};

// body follows the record's block_size field, which the shared check reads.
bool view_record(const unsigned char* body, uint32_t block_size, int n_refs, bam_record_view* r) {
  // The lengths are checked before pointers are built from them. After that, name, CIGAR, bases
  // and qualities end inside the record, and what remains up to end, possibly nothing, is the
  // optional fields.
  if (block_size < 32 || le_u32(body - 4) != block_size) return false;
  if (!SamBam_record_is_sound(reinterpret_cast<const char*>(body - 4), n_refs)) return false;
  r->body = body;
  r->block_size = block_size;
  r->ref_id = le_i32(body);
  r->pos = le_i32(body + 4);
  uint32_t bin_mq_nl = le_u32(body + 8);
  // The flags are the upper half and the CIGAR count the lower: 0x00630001 is flag 99 with one
  // operation.
  uint32_t flag_nc = le_u32(body + 12);
  r->l_seq = le_i32(body + 16);
  r->next_ref_id = le_i32(body + 20);
  r->next_pos = le_i32(body + 24);
  r->tlen = le_i32(body + 28);
  r->l_read_name = bin_mq_nl & 0xFF;
  r->mapq = (bin_mq_nl >> 8) & 0xFF;
  r->flag = flag_nc >> 16;
  r->n_cigar = flag_nc & 0xFFFF;
  r->read_name = body + 32;
  r->cigar = r->read_name + r->l_read_name;
  r->seq = r->cigar + 4 * r->n_cigar;
  // Two bases share a byte and the count is rounded up, so 5 bases take 3 bytes.
  r->qual = r->seq + ((unsigned)r->l_seq + 1) / 2;
  r->tags = r->qual + r->l_seq;
  r->end = body + block_size;
  return true;
}

// Two letters for every packed byte of bases, first letter in the low byte
// (stored as is on a little-endian machine).
static_assert(std::endian::native == std::endian::little);
// For the packed byte 0x12 the entry has A in its low byte and C in its high byte, so copying the
// entry to memory writes AC.
struct base_pair_table {
  uint16_t pairs[256];
  constexpr base_pair_table() : pairs() {
    for (int b = 0; b < 256; b++)
      pairs[b] = (uint16_t)((unsigned char)BASE_LETTERS[b >> 4] | (unsigned char)BASE_LETTERS[b & 15] << 8);
  }
};
constexpr base_pair_table BASE_PAIRS;

// Writes exactly n letters without a terminating zero, which the caller adds. For n = 11, eight
// letters come from four packed bytes, two from the next byte and the last from the high half of
// the sixth.
void decode_bases(const unsigned char* packed, int n, char* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const unsigned char* b = packed + (i >> 1);
    uint64_t eight = (uint64_t)BASE_PAIRS.pairs[b[0]] | (uint64_t)BASE_PAIRS.pairs[b[1]] << 16 |
                     (uint64_t)BASE_PAIRS.pairs[b[2]] << 32 | (uint64_t)BASE_PAIRS.pairs[b[3]] << 48;
    memcpy(out + i, &eight, 8);
  }
  for (; i + 1 < n; i += 2) memcpy(out + i, &BASE_PAIRS.pairs[packed[i >> 1]], 2);
  if (i < n) out[i] = BASE_LETTERS[packed[i >> 1] >> 4];
}

// Phred values to text, eight at a time (each byte + 33 modulo 256).
void encode_qualities(const unsigned char* qual, int n, char* out) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL, HIGH = 0x8080808080808080ULL, ADD = 0x2121212121212121ULL;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    memcpy(&x, qual + i, 8);
    // Adding to the low 7 bits gives at most 0x7F + 0x21 = 0xA0, so no carry reaches the
    // neighbouring byte; the XOR then adds the top bit back. 0xF0 becomes 0x91, then 0x11, the
    // same as 0xF0 + 33 modulo 256.
    uint64_t y = ((x & LOW7) + ADD) ^ (x & HIGH);
    memcpy(out + i, &y, 8);
  }
  for (; i < n; i++) out[i] = (char)(qual[i] + 33);
}

// The optional fields the tools read: non-negative integers, A and Z,
// within about 400 characters.
void filtered_tags(const bam_record_view& r, tag_text* t) {
  const unsigned char* p = r.tags;
  // Fields that are not written are still stepped over, since the next one is found by the length
  // of this one. An unknown type has no known length, so the walk ends there.
  while (r.end - p >= 3) {
    const unsigned char* tag = p;
    unsigned char type = p[2];
    p += 3;
    long long value = 0;
    bool is_integer = true;
    switch (type) {
      case 'c': if (r.end - p < 1) return; value = (int8_t)p[0]; p += 1; break;
      case 'C': if (r.end - p < 1) return; value = p[0]; p += 1; break;
      case 's': if (r.end - p < 2) return; value = (int16_t)le_u16(p); p += 2; break;
      case 'S': if (r.end - p < 2) return; value = le_u16(p); p += 2; break;
      case 'i': if (r.end - p < 4) return; value = le_i32(p); p += 4; break;
      case 'I':
        if (r.end - p < 4) return;
        value = le_u32(p);
        p += 4;
        // Values beyond the signed 32-bit range become -1 and are then dropped by the test that
        // keeps non-negative ones.
        if (value > 2147483647LL) value = -1;
        break;
      default: is_integer = false;
    }
    if (is_integer) {
      if (value >= 0 && t->len <= 381) {
        t->put_header(tag, 'i');
        t->put_unsigned((unsigned long long)value);
      }
      continue;
    }
    if (type == 'A') {
      if (r.end - p < 1) return;
      if (t->len <= 391) {
        t->put_header(tag, 'A');
        t->put(reinterpret_cast<const char*>(p), 1);
      }
      p += 1;
    } else if (type == 'Z' || type == 'H') {
      const void* zero = memchr(p, 0, (size_t)(r.end - p));
      if (!zero) return;
      int vlen = (int)(static_cast<const unsigned char*>(zero) - p);
      // A text that does not fit is left out whole rather than cut, and shorter fields after it
      // can still be added.
      if (type == 'Z' && t->len + vlen + 1 < 393) {
        t->put_header(tag, 'Z');
        t->put(reinterpret_cast<const char*>(p), vlen);
      }
      p += vlen + 1;
    } else if (type == 'f') {
      if (r.end - p < 4) return;
      p += 4;
    } else if (type == 'B') {
      if (r.end - p < 5) return;
      int width = tag_element_size(p[0]);
      if (width == 0 || p[0] == 'A') return;
      // Multiplied in 64 bits: a count near 2^32 times 4 would wrap in 32 bits and could pass the
      // comparison below.
      unsigned long long bytes = (unsigned long long)le_u32(p + 1) * (unsigned)width;
      if (bytes > (unsigned long long)(r.end - p - 5)) return;
      p += 5 + bytes;
    } else {
      return;
    }
  }
}

// CIGAR text of the line form: false when it would not fit.
bool cigar_text(const bam_record_view& r, char* out) {
  if (r.n_cigar == 0) {
    strcpy(out, "*");
    return true;
  }
  int len = 0;
  for (unsigned i = 0; i < r.n_cigar; i++) {
    uint32_t op = le_u32(r.cigar + 4 * i);
    char digits[12];
    int n = 0;
    uint32_t v = op >> 4;
    do {
      digits[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v);
    // Tested before the digits and the letter are written, so out needs at most 29,998 characters
    // and the zero. The digits were produced last first and are turned round while copying.
    if (len + n + 1 > 29998) {
      console_printf("WARNING: cigar string is too long to the buffer.\n");
      console_printf("Please only use the compressed BAM format.\n");
      return false;
    }
    while (n > 0) out[len++] = digits[--n];
    out[len++] = cigar_op_char((int)(op & 15));
  }
  out[len] = 0;
  return true;
}

// What samtools also refuses in a record handed out as a line: a mapped
// read whose CIGAR covers another number of bases than l_seq, or optional
// fields that do not fill the rest of the record exactly.  Both are what a
// wrong l_seq leaves, which would otherwise pass as a read with invented
// bases.
bool record_lengths_agree(const bam_record_view& r) {
  // Summed in 64 bits, as up to 65,535 operations of 28-bit lengths exceed 32 bits. For 5S45M2D50M
  // the sum is 100, because D takes no bases of the read.
  unsigned long long query_length = 0;
  for (unsigned i = 0; i < r.n_cigar; i++) {
    uint32_t op = le_u32(r.cigar + 4 * i);
    // M, I, S, = and X take bases of the read.
    if ((0x193u >> (op & 15)) & 1) query_length += op >> 4;
  }
  // Left out when the record has no CIGAR or no bases, and for unmapped reads, as there is then
  // nothing that must agree.
  if (r.n_cigar > 0 && r.l_seq > 0 && !(r.flag & 4) && query_length != (unsigned long long)r.l_seq) return false;
  const unsigned char* p = r.tags;
  while (p < r.end) {
    // The smallest field is two tag letters, a type and one value byte, so 1 to 3 bytes left over
    // are a mismatch.
    if (r.end - p < 4) return false;
    const unsigned char type = p[2];
    p += 3;
    if (type == 'Z' || type == 'H') {
      const void* zero = memchr(p, 0, (size_t)(r.end - p));
      if (!zero) return false;
      p = static_cast<const unsigned char*>(zero) + 1;
    } else if (type == 'B') {
      if (r.end - p < 5) return false;
      int width = tag_element_size(p[0]);
      if (width == 0 || p[0] == 'A') return false;
      unsigned long long bytes = (unsigned long long)le_u32(p + 1) * (unsigned)width;
      if (bytes > (unsigned long long)(r.end - p - 5)) return false;
      p += 5 + bytes;
    } else {
      int width = tag_element_size(type);
      if (width == 0 || r.end - p < width) return false;
      p += width;
    }
  }
  return true;
}

// One record as the line the tools read.  0 on success, -1 when the record
// is malformed, -2 when it cannot be represented (a CIGAR too long).
int bam_record_to_line(SamBam_FILE* fp, const unsigned char* body, uint32_t block_size, char* buff, int buff_len,
                       int is_read_needed) {
  bam_record_view r;
  // Both checks must come first: the copies, the reference lookups and the tag walk below rely on
  // the lengths and indexes they have accepted.
  if (!view_record(body, block_size, fp->bam_chro_table_size, &r) || !record_lengths_agree(r)) return -1;
  SamBam_Alignment* aln = fp->aln_buff;

  // The accepted record has a zero at the end of the name, but an earlier zero ends it sooner. The
  // length is one byte, so at most 254 characters are copied.
  const unsigned char* name_zero = static_cast<const unsigned char*>(memchr(r.read_name, 0, r.l_read_name));
  size_t name_len = name_zero ? (size_t)(name_zero - r.read_name) : r.l_read_name;
  memcpy(aln->read_name, r.read_name, name_len);
  aln->read_name[name_len] = 0;
  aln->flags = (unsigned short)r.flag;
  aln->mapping_quality = (unsigned char)r.mapq;
  aln->templete_length = r.tlen;
  // Points into the reference table instead of copying the name; null stands for no reference.
  aln->chro_name = r.ref_id < 0 ? nullptr : fp->bam_chro_table[r.ref_id].chro_name;
  aln->chro_offset = (unsigned)r.pos;
  aln->mate_chro_name = r.next_ref_id < 0 ? nullptr : fp->bam_chro_table[r.next_ref_id].chro_name;
  aln->mate_chro_offset = (unsigned)r.next_pos;

  if (!cigar_text(r, aln->cigar)) return -2;

  tag_text tags;
  filtered_tags(r, &tags);

  // A length of 1 fits the one-character texts *, N and #.
  int seq_len = 1, qual_len = 1;
  if (is_read_needed) {
    if (r.l_seq > 2998) console_printf("WARNING: read is too long to the buffer\n");
    // Longer reads are cut to 2,999 bases. The qualities use the same length, so the two texts
    // still match.
    seq_len = r.l_seq < 2999 ? r.l_seq : 2999;
    if (r.l_seq == 0) {
      seq_len = 1;
      strcpy(aln->sequence, "*");
      strcpy(aln->seq_quality, "*");
    } else {
      decode_bases(r.seq, seq_len, aln->sequence);
      aln->sequence[seq_len] = 0;
      // A first value of 0xFF marks absent qualities, which SAM text writes as a single *.
      if (r.qual[0] == 0xFF) {
        strcpy(aln->seq_quality, "*");
      } else {
        encode_qualities(r.qual, seq_len, aln->seq_quality);
        aln->seq_quality[seq_len] = 0;
        qual_len = seq_len;
      }
    }
  } else {
    // Placeholders keep the line at its 11 fields while the decoding is saved.
    strcpy(aln->sequence, "N");
    strcpy(aln->seq_quality, "#");
  }

  bounded_text out(buff, buff_len);
  out.put(aln->read_name, name_len);
  out.put('\t');
  out.put_unsigned(r.flag);
  out.put('\t');
  if (r.ref_id < 0) {
    out.put("*\t0");
  } else {
    out.put(aln->chro_name);
    out.put('\t');
    // Stored positions count from 0 and SAM text from 1. The addition is unsigned, so -1 for no
    // position wraps to 0.
    out.put_unsigned(static_cast<unsigned>(r.pos) + 1u);
  }
  out.put('\t');
  out.put_unsigned(r.mapq);
  out.put('\t');
  out.put(r.ref_id < 0 ? "*" : aln->cigar);
  out.put('\t');
  if (r.next_ref_id < 0) {
    out.put("*\t0");
  } else {
    out.put(r.next_ref_id == r.ref_id ? "=" : aln->mate_chro_name);
    out.put('\t');
    out.put_unsigned(static_cast<unsigned>(r.next_pos) + 1u);
  }
  out.put('\t');
  out.put_signed(r.tlen);
  out.put('\t');
  out.put(aln->sequence, seq_len);
  out.put('\t');
  out.put(aln->seq_quality, qual_len);
  // Each kept field brings its own leading tab, so none is written here and a record without
  // fields ends right after its qualities.
  out.put(tags.text, tags.len);
  out.put('\n');
  *out.at = 0;
  return 0;
}

// Header text up to a line feed or its end; carriage returns and zero
// bytes are dropped.
// The next @SQ line made from the binary reference list.
char* next_made_SQ_line(SamBam_FILE* fp, char* buff, int buff_len) {
  // One line per call. After the last reference the stage changes, so the next SamBam_fgets call
  // reads a record.
  const SamBam_Reference_Info& ref = fp->bam_chro_table[fp->header_made_SQ_next++];
  // n is the full length even if the text was cut. The zero then stands at buff_len - 1, and the
  // line feed goes just before it.
  int n = snprintf(buff, (size_t)buff_len, "@SQ\tSN:%s\tLN:%u\n", ref.chro_name, ref.chro_length);
  if (n >= buff_len) buff[buff_len - 2] = '\n';  // cut like any other header line
  if (fp->header_made_SQ_next >= fp->bam_chro_table_size) {
    fp->header_making_SQ = 0;
    fp->bam_file_stage = BAM_FILE_STAGE_ALIGNMENT;
  }
  return buff;
}

// The call that uses up the header text also reads the reference list, which follows it directly,
// so the table is complete before the first record is converted.
char* next_header_line(SamBam_FILE* fp, char* buff, int buff_len) {
  if (fp->header_making_SQ) return next_made_SQ_line(fp, buff, buff_len);
  int kept = 0;
  bool failed = false;
  while (fp->input_binary_stream_read_ptr < fp->bam_file_next_section_start) {
    if (unread_bytes(fp) == 0 && !ensure_unread(fp, 1)) {
      failed = true;
      break;
    }
    char c = *reinterpret_cast<char*>(read_position(fp));
    fp->input_binary_stream_read_ptr++;
    if (c == '\n') break;
    if (c == '\r' || c == 0) continue;
    // Two bytes stay free for the line feed and the zero. The rest of a longer line is consumed
    // but not kept.
    if (kept < buff_len - 2) buff[kept++] = c;
  }
  // Zero bytes padding the end of the header text.
  while (!failed && fp->input_binary_stream_read_ptr < fp->bam_file_next_section_start) {
    if (unread_bytes(fp) == 0 && !ensure_unread(fp, 1)) {
      failed = true;
      break;
    }
    // Consumed together with the line before it; otherwise the padding would come out as one more,
    // empty line.
    if (*read_position(fp) != 0) break;
    fp->input_binary_stream_read_ptr++;
  }
  buff[kept] = '\n';
  buff[kept + 1] = 0;
  // Remembered over the whole text: one @SQ line anywhere in it prevents a second set from being
  // made out of the binary list.
  if (kept >= 3 && memcmp(buff, "@SQ", 3) == 0 && (buff[3] == '\t' || buff[3] == '\n')) fp->header_text_has_SQ = 1;

  if (failed || fp->input_binary_stream_read_ptr >= fp->bam_file_next_section_start) {
    bool listed = !failed && read_reference_list(fp);
    if (!listed) {
      mark_broken(fp);
      // Drops what is still buffered, so the next call finds no bytes and returns null instead of
      // taking list data for records.
      fp->input_binary_stream_read_ptr = fp->input_binary_stream_write_ptr;
    }
    fp->bam_file_stage = BAM_FILE_STAGE_ALIGNMENT;
    fp->header_length = fp->input_binary_stream_read_ptr;
    // Each made line is the name plus at most 22 characters: 7 for @SQ, tab and SN:, 4 for tab and
    // LN:, up to 10 digits and the line feed.
    if (listed && !fp->header_text_has_SQ && fp->bam_chro_table_size > 0) {
      // The made lines count into the header's size, which callers take as
      // an upper bound of the header text.
      for (int i = 0; i < fp->bam_chro_table_size; i++)
        fp->header_length += strlen(fp->bam_chro_table[i].chro_name) + 22;
      // Back to the header stage, so that the text line in buff goes out first and the made lines
      // follow on the next calls.
      fp->bam_file_stage = BAM_FILE_STAGE_HEADER;
      fp->header_making_SQ = 1;
      fp->header_made_SQ_next = 0;
      // An empty text has no line of its own to hand out.
      if (kept == 0) return next_made_SQ_line(fp, buff, buff_len);
    }
  }
  return buff;
}

char* next_alignment_line(SamBam_FILE* fp, char* buff, int buff_len, int is_read_needed) {
  // Running out exactly between two records is the normal end, or follows damage that was already
  // reported. One to 3 remaining bytes cannot be a block_size and are damage.
  if (unread_bytes(fp) == 0 && !ensure_unread(fp, 1)) return nullptr;
  if (!ensure_unread(fp, 4)) {
    report_broken(fp);
    return nullptr;
  }
  uint32_t block_size = le_u32(read_position(fp));
  // A record cut off by the end of the input fails here too, since ensure_unread cannot supply
  // block_size + 4 bytes.
  if (block_size < 32 || block_size > BAM_MAX_RECORD_SIZE || !ensure_unread(fp, 4ULL + block_size)) {
    mark_broken(fp);
    return nullptr;
  }
  // Taken after the last ensure_unread call, which may move the buffer.
  const unsigned char* body = read_position(fp) + 4;
  // The first record decides: 10 for single-end, 11 for paired, so 0 still means that no record
  // was seen.
  if (!fp->is_paired_end) fp->is_paired_end = 10 + ((le_u32(body + 12) >> 16) & 1);
  int ret = bam_record_to_line(fp, body, block_size, buff, buff_len, is_read_needed);
  if (ret < 0) {
    mark_broken(fp);
    // Records behind the bad one are dropped as well, so later calls return null instead of going
    // on past a gap.
    fp->input_binary_stream_read_ptr = fp->input_binary_stream_write_ptr;
    return nullptr;
  }
  // Consumed after the conversion, which reads the record in place.
  fp->input_binary_stream_read_ptr += 4ULL + block_size;
  return buff;
}

// A record line of fewer than 11 fields is damage (most often a file cut
// in the middle of its last line), not a shorter record.
bool has_all_sam_fields(const char* line) {
  if (line[0] == '@' || line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) return true;
  int tabs = 0;
  // Eleven fields have ten tabs between them, so counting stops there and optional fields are not
  // scanned.
  for (const char* p = line; *p && tabs < 10; p++) tabs += *p == '\t';
  return tabs >= 10;
}

// A line of a SAM file; a longer line is cut and its rest skipped.
char* next_sam_line(SamBam_FILE* fp, char* buff, int buff_len) {
  // Needed because fgets knows nothing of is_eof: without it, reading would go on after a short
  // line.
  if (fp->is_bam_broken) return nullptr;
  if (buff_len < 2 || !fgets(buff, buff_len, fp->os_file)) return nullptr;
  size_t len = strlen(buff);
  if (len == 0) return nullptr;
  fp->sam_lines_read++;
  bool whole = true;
  // Without a line feed, either the buffer is full or the file has ended, and one more character
  // tells which. A last line that fits gets a line feed added; otherwise the last kept character
  // is replaced by one.
  if (buff[len - 1] != '\n') {
    int c = getc(fp->os_file);
    whole = c == EOF && (int)len < buff_len - 1;
    if (c == EOF) {
      if ((int)len < buff_len - 1) {
        buff[len++] = '\n';
        buff[len] = 0;
      } else {
        buff[len - 1] = '\n';
      }
    } else {
      while (c != EOF && c != '\n') c = getc(fp->os_file);
      buff[len - 1] = '\n';
    }
  }
  // A cut line may have lost fields to the cut, so it is not tested for their number.
  if (whole && !fp->keeps_short_sam_lines && !has_all_sam_fields(buff)) {
    console_printf("ERROR: the SAM line %llu has fewer than 11 fields; the file may be truncated.\n",
                   fp->sam_lines_read);
    fp->broken_reported = 1;  // the SAM message above says it all
    mark_broken(fp);
    return nullptr;
  }
  if (buff[0] == '@') {
    fp->header_length = (unsigned long long)ftello(fp->os_file) + len + 1;
  } else if (!fp->is_paired_end) {
    const char* tab = strchr(buff, '\t');
    // The flag is the second field, and its lowest bit means paired: flag 99 gives 10 + 1 = 11.
    fp->is_paired_end = 10 + (tab ? (atoi(tab + 1) & 1) : 0);
  }
  return buff;
}

// Bytes of the leading lines beginning with "@".
unsigned long long sam_header_bytes(FILE* fp) {
  unsigned long long bytes = 0;
  char line[65536];
  // A header line longer than the buffer arrives in pieces. Only its first piece is judged by its
  // first character, and in_header carries that answer over to the others.
  bool at_line_start = true, in_header = false;
  while (fgets(line, sizeof(line), fp)) {
    size_t len = strlen(line);
    if (at_line_start) in_header = line[0] == '@';
    if (!in_header) break;
    bytes += len;
    at_line_start = len > 0 && line[len - 1] == '\n';
  }
  return bytes;
}

// Works on a half-built object too, because calloc left its pointers null and both free and delete
// accept null.
void release(SamBam_FILE* fp) {
  if (fp->os_file) fclose(fp->os_file);
  delete fp->inflater;
  free(fp->input_binary_stream_buffer);
  free(fp->compressed_block);
  free(fp->bam_chro_table);
  free(fp->aln_buff);
  free(fp);
}

}  // namespace

SamBam_FILE* SamBam_fopen(const char* fname, int file_type) {
  FILE* os_file = fopen(fname, "rb");
  if (!os_file) return nullptr;
  auto* fp = static_cast<SamBam_FILE*>(calloc(1, sizeof(SamBam_FILE)));
  if (!fp) {
    fclose(os_file);
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return nullptr;
  }
  fp->os_file = os_file;
  fp->file_type = file_type;

  if (file_type == SAMBAM_FILE_SAM) {
    fp->header_length = sam_header_bytes(os_file);
    // Counting has read past the header, so reading must start again at the first line.
    if (fseeko(os_file, 0, SEEK_SET) != 0) {
      release(fp);
      return nullptr;
    }
    return fp;
  }

  unsigned char magic[2];
  // Tests the two gzip bytes, then goes back, since read_bgzf_block needs the block from its
  // start.
  if (fread(magic, 1, 2, os_file) != 2 || magic[0] != 31 || magic[1] != 139 || fseeko(os_file, 0, SEEK_SET) != 0) {
    release(fp);
    return nullptr;
  }
  fp->aln_buff = static_cast<SamBam_Alignment*>(calloc(1, sizeof(SamBam_Alignment)));
  fp->input_binary_stream_buffer = static_cast<char*>(malloc(BAM_INPUT_STREAM_BUFFER_SIZE));
  fp->compressed_block = static_cast<unsigned char*>(malloc(BGZF_MAX_BLOCK));
  fp->inflater = new (std::nothrow) bgzf_decompressor();
  if (!fp->aln_buff || !fp->input_binary_stream_buffer || !fp->compressed_block || !fp->inflater ||
      !fp->inflater->ok()) {
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    release(fp);
    return nullptr;
  }
  fp->input_binary_stream_buffer_size = BAM_INPUT_STREAM_BUFFER_SIZE;
  fp->bam_file_stage = BAM_FILE_STAGE_HEADER;

  // The result is not needed: damage is recorded in the file object, and the tests below find out
  // whether enough data arrived.
  SamBam_fetch_next_chunk(fp);
  if (fp->input_binary_stream_write_ptr == 0) {
    console_printf("FEOF 0!\n");
    release(fp);
    return nullptr;
  }
  // Zeroed so that the message below prints 0 when fewer than 4 bytes could be read.
  unsigned char head[8] = {0};
  bool have_magic = ensure_unread(fp, 4);
  if (have_magic) memcpy(head, read_position(fp), 4);
  if (!have_magic || le_u32(head) != BAM_MAGIC) {
    console_printf("FEOF 4 == %d!\n", le_i32(head));
    release(fp);
    return nullptr;
  }
  if (!ensure_unread(fp, 8) || le_i32(read_position(fp) + 4) < 0) {
    console_printf("%s\n", "ERROR: the input BAM file is broken.");
    release(fp);
    return nullptr;
  }
  int32_t l_text = le_i32(read_position(fp) + 4);
  fp->input_binary_stream_read_ptr = 8;
  // The text starts after the 8 bytes of magic and text length. A negative length was refused
  // above, so the sum cannot fall below 8.
  fp->bam_file_next_section_start = 8ULL + (unsigned long long)l_text;
  // An upper limit for now; next_header_line sets it anew once the reference list has been read.
  fp->header_length = fp->bam_file_next_section_start;
  return fp;
}

// Null means the end as well as damage, so after the last line a caller must look at is_bam_broken
// to tell them apart.
char* SamBam_fgets(SamBam_FILE* fp, char* buff, int buff_len, int is_read_needed) {
  if (!fp || !buff || buff_len < 2) return nullptr;
  if (fp->file_type == SAMBAM_FILE_SAM) return next_sam_line(fp, buff, buff_len);
  keep_lookahead(fp);
  if (fp->bam_file_stage == BAM_FILE_STAGE_HEADER) return next_header_line(fp, buff, buff_len);
  return next_alignment_line(fp, buff, buff_len, is_read_needed);
}

void SamBam_fclose(SamBam_FILE* fp) {
  if (fp) release(fp);
}

int is_paired_end_BAM(const char* fname) {
  FILE* probe = fopen(fname, "rb");
  if (!probe) return 0;
  unsigned char magic[2] = {0, 0};
  size_t got = fread(magic, 1, 2, probe);
  fclose(probe);
  bool is_bam = got == 2 && magic[0] == 31 && magic[1] == 139;
  SamBam_FILE* fp = SamBam_fopen(fname, is_bam ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM);
  if (!fp) return 0;
  char line[3000];
  // Stops at the first alignment, which sets is_paired_end. Bases are not asked for, and a line
  // cut at 3,000 bytes does no harm as the flag stands near its start.
  while (!fp->is_paired_end && SamBam_fgets(fp, line, sizeof(line), 0)) {
  }
  int paired = fp->is_paired_end == 11;
  SamBam_fclose(fp);
  return paired;
}

// Writes every optional field, negative integers, floats and arrays included, where the line form
// filters them. The text has no line feed, and the result is its length, or -1 if the record is
// malformed or does not fit.
int convert_BAM_binary_to_SAM(const SamBam_Reference_Info* chro_table, int chro_table_size, const char* bam_bin,
                              char* sam_txt, int sam_txt_size) {
  if (!bam_bin || !sam_txt || sam_txt_size < 1) return -1;
  const auto* bin = reinterpret_cast<const unsigned char*>(bam_bin);
  bam_record_view r;
  uint32_t block_size = le_u32(bin);
  if (block_size > BAM_MAX_RECORD_SIZE || !view_record(bin + 4, block_size, chro_table_size, &r)) return -1;

  bounded_text out(sam_txt, sam_txt_size);
  const unsigned char* name_zero = static_cast<const unsigned char*>(memchr(r.read_name, 0, r.l_read_name));
  out.put(reinterpret_cast<const char*>(r.read_name),
          name_zero ? (size_t)(name_zero - r.read_name) : r.l_read_name);
  out.put('\t');
  out.put_unsigned(r.flag);
  out.put('\t');
  out.put(r.ref_id < 0 ? "*" : chro_table[r.ref_id].chro_name);
  out.put('\t');
  // Signed 64-bit here: -1 becomes 0, and the largest position does not overflow.
  out.put_signed((long long)r.pos + 1);
  out.put('\t');
  out.put_unsigned(r.mapq);
  out.put('\t');
  if (r.n_cigar == 0) out.put('*');
  for (unsigned i = 0; i < r.n_cigar; i++) {
    uint32_t op = le_u32(r.cigar + 4 * i);
    out.put_unsigned(op >> 4);
    out.put(cigar_op_char((int)(op & 15)));
  }
  out.put('\t');
  if (r.next_ref_id < 0)
    out.put('*');
  else
    out.put(r.next_ref_id == r.ref_id ? "=" : chro_table[r.next_ref_id].chro_name);
  out.put('\t');
  out.put_signed((long long)r.next_pos + 1);
  out.put('\t');
  out.put_signed(r.tlen);
  out.put('\t');
  if (r.l_seq == 0) {
    out.put("*\t*");
  } else {
    for (int i = 0; i < r.l_seq; i++) out.put(read_int_char(i & 1 ? r.seq[i >> 1] & 15 : r.seq[i >> 1] >> 4));
    out.put('\t');
    if (r.qual[0] == 0xFF)
      out.put('*');
    else
      for (int i = 0; i < r.l_seq; i++) out.put((char)(r.qual[i] + 33));
  }

  const unsigned char* p = r.tags;
  while (p < r.end) {
    if (r.end - p < 3) return -1;
    unsigned char type = p[2];
    out.put('\t');
    out.put(reinterpret_cast<const char*>(p), 2);
    out.put(':');
    p += 3;
    char number[64];
    switch (type) {
      case 'A':
        if (r.end - p < 1) return -1;
        out.put("A:");
        out.put((char)p[0]);
        p += 1;
        break;
      case 'Z':
      case 'H': {
        const void* zero = memchr(p, 0, (size_t)(r.end - p));
        if (!zero) return -1;
        size_t vlen = (size_t)(static_cast<const unsigned char*>(zero) - p);
        out.put((char)type);
        out.put(':');
        out.put(reinterpret_cast<const char*>(p), vlen);
        p += vlen + 1;
        break;
      }
      case 'f': {
        if (r.end - p < 4) return -1;
        float f;
        memcpy(&f, p, 4);
        snprintf(number, sizeof(number), "%f", f);
        out.put("f:");
        out.put(number);
        p += 4;
        break;
      }
      case 'c': case 'C': case 's': case 'S': case 'i': case 'I': {
        int width = tag_element_size(type);
        if (r.end - p < width) return -1;
        long long v;
        if (type == 'c') v = (int8_t)p[0];
        else if (type == 'C') v = p[0];
        else if (type == 's') v = (int16_t)le_u16(p);
        else if (type == 'S') v = le_u16(p);
        else if (type == 'i') v = le_i32(p);
        else v = le_u32(p);
        out.put("i:");
        out.put_signed(v);
        p += width;
        break;
      }
      case 'B': {
        if (r.end - p < 5) return -1;
        unsigned char sub = p[0];
        int width = tag_element_size(sub);
        if (width == 0 || sub == 'A') return -1;
        uint32_t count = le_u32(p + 1);
        // A 64-bit product, so a huge count cannot wrap round and pass the test.
        if ((unsigned long long)count * (unsigned)width > (unsigned long long)(r.end - p - 5)) return -1;
        p += 5;
        out.put("B:");
        out.put((char)sub);
        for (uint32_t k = 0; k < count; k++, p += width) {
          out.put(',');
          if (sub == 'f') {
            float f;
            memcpy(&f, p, 4);
            snprintf(number, sizeof(number), "%f", f);
            out.put(number);
          } else if (sub == 'c') out.put_signed((int8_t)p[0]);
          else if (sub == 'C') out.put_unsigned(p[0]);
          else if (sub == 's') out.put_signed((int16_t)le_u16(p));
          else if (sub == 'S') out.put_unsigned(le_u16(p));
          else if (sub == 'i') out.put_signed(le_i32(p));
          else out.put_unsigned(le_u32(p));
        }
        break;
      }
      default:
        return -1;
    }
    // Tested after each field, so a full buffer ends the work early; the test after the loop
    // covers records without optional fields.
    if (out.overflow) return -1;
  }
  if (out.overflow) return -1;
  *out.at = 0;
  return (int)(out.at - sam_txt);
}

// Returns the compressed bytes kept and puts the uncompressed size into block_size. Both the end
// of the file and bytes that are not BGZF give -1, while a block cut short gives -2.
int PBam_get_next_zchunk(FILE* bam_fp, char* buffer, int buffer_len, unsigned int* block_size) {
  unsigned int crc = 0;
  int ret = read_bgzf_block(bam_fp, buffer, buffer_len, block_size, &crc);
  if (ret == BLOCK_DAMAGED) {
    console_printf("%s\n", "ERROR: the input BAM file is broken.");
    return -2;
  }
  return ret < 0 ? -1 : ret;
}

// out must have room for 65,537 bytes, since that limit is handed to the inflater whatever the
// block holds.
int SamBam_unzip(char* out, char* in, int inlen) {
  bgzf_decompressor inflater;
  int got = inflater.inflate_block(in, inlen < 0 ? 0 : (size_t)inlen, out, 65537);
  if (got < 0) {
    console_printf("DATA ERROR! code=%d\n", got);
    return -1;
  }
  return got;
}

// bam_bin starts at the block_size field, so offsets here are 4 more than those from the record
// body. The caller must have block_size + 4 bytes in memory.
int SamBam_record_is_sound(const char* bam_bin, int n_ref) {
  auto i32 = [&](int at) {
    int32_t v;
    memcpy(&v, bam_bin + at, 4);
    return static_cast<long long>(v);
  };
  const long long block_size = i32(0);
  if (block_size < 32) return 0;
  const long long l_read_name = static_cast<unsigned char>(bam_bin[12]);
  uint16_t n_cigar_word;
  memcpy(&n_cigar_word, bam_bin + 16, 2);
  const long long n_cigar = n_cigar_word;
  const long long l_seq = i32(20);
  if (l_read_name < 1 || l_seq < 0) return 0;
  // Done in 64 bits so that a large l_seq cannot overflow. A 3-byte name, one operation and 5
  // bases need 32 + 3 + 4 + 3 + 5 = 47 bytes.
  if (32 + l_read_name + 4 * n_cigar + (l_seq + 1) / 2 + l_seq > block_size) return 0;
  if (bam_bin[36 + l_read_name - 1] != 0) return 0;
  if (i32(8) < -1 || i32(28) < -1) return 0;
  for (const int at : {4, 24}) {
    const long long ref = i32(at);
    // -1 stands for no reference. A negative n_ref means the number of references is unknown and
    // drops the upper limit.
    if (ref < -1 || (n_ref >= 0 && ref >= n_ref)) return 0;
  }
  for (long long i = 0; i < n_cigar; i++) {
    uint32_t op;
    memcpy(&op, bam_bin + 36 + l_read_name + 4 * i, 4);
    // Codes 0 to 8 have letters, so cigar_op_char does not reach its fallback for a record
    // accepted here.
    if ((op & 0xf) > 8) return 0;
  }
  return 1;
}

char cigar_op_char(int ch) {
  if (ch >= 0 && ch <= 8) return CIGAR_LETTERS[ch];
  console_printf("Unknwon opt was found in the CIGAR string: '%c'.\n", "0123456789ABCDEF"[ch & 15]);
  return 'M';
}

// The mask keeps the index inside the 16 letters for whatever value is passed.
char read_int_char(int ch) { return BASE_LETTERS[ch & 15]; }
