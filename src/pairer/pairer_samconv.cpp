// SAM text line to BAM record, the read key of two mates, the tag walkers
// and the registration of contigs that a SAM header forgot.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/zanlog.h"
#include "foundation/zandrel.h"
#include "pairer/pairer-internal.h"
#include "pairer/pairer-record.h"

// SAM lines become BAM records here, and each record yields a key that is equal for both mates.
// The line reader finds the end of one line, makes room and calls the converter, which turns
// contig names into numbers through a per-thread cache, a locked shared table and, for unknown
// names, late registration. The key builder uses the tag offset and the tag walkers to find the HI
// value. Offsets count from the size word, so the fixed part is 36 bytes: a 10-byte name, 2 CIGAR
// operations and 5 bases put the tags at 36 + 10 + 8 + 5 + 3 = 62.
long long SAM_pairer_tag_area_offset(const char* bin) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bin);
  long long l_read_name = b[12];
  long long n_cigar = pairer_get_u16(b + 16);
  long long l_seq = pairer_get_i32(b + 20);
  if (l_seq < 0) l_seq = 0;
  return 36 + l_read_name + 4 * n_cigar + l_seq + (l_seq + 1) / 2;
}

// Expects the tag area, not the whole record, and returns a pointer into it. On a hit only the
// three leading bytes are known to be inside the area, so the caller has to check the length of
// the value.
int SAM_pairer_iterate_tags(const unsigned char* bin, int bin_len, const char* tag_name, char* tag_type,
                            const char** tag_value) {
  int p = 0;
  while (p + 3 <= bin_len) {
    char type = static_cast<char>(bin[p + 2]);
    if (bin[p] == static_cast<unsigned char>(tag_name[0]) && bin[p + 1] == static_cast<unsigned char>(tag_name[1])) {
      *tag_type = type;
      *tag_value = reinterpret_cast<const char*>(bin + p + 3);
      return 1;
    }
    switch (type) {
      // Each step is the two-letter name, the type byte and the size of the value, so a 4-byte
      // value moves on by 7.
      case 'i': case 'I': case 'f': p += 7; break;
      case 's': case 'S': p += 5; break;
      case 'A': case 'c': case 'C': p += 4; break;
      case 'Z': case 'H':
        p += 3;
        while (p < bin_len && bin[p]) p++;
        p++;
        break;
      case 'B': {
        if (p + 8 > bin_len) return 0;
        char sub = static_cast<char>(bin[p + 3]);
        long long count = pairer_get_u32(bin + p + 4);
        int width = (sub == 'i' || sub == 'I' || sub == 'f') ? 4 : (sub == 's' || sub == 'S') ? 2 : 1;
        // Eight leading bytes plus the elements: five 's' values take 8 + 10 = 18. The sum is kept
        // in 64 bits so that a huge count fails the test below instead of wrapping.
        long long next = p + 8 + count * width;
        if (next > bin_len) return 0;
        p = static_cast<int>(next);
        break;
      }
      default:
        console_printf("UnknownTag=%c\n", type);
        p += 3;
    }
  }
  return 0;
}

int SAM_pairer_iterate_int_tags(const unsigned char* bin, int bin_len, const char* tag_name, int* saved_value) {
  char type = 0;
  const char* value = nullptr;
  *saved_value = 0;
  if (!SAM_pairer_iterate_tags(bin, bin_len, tag_name, &type, &value)) return 0;
  long long offset = reinterpret_cast<const unsigned char*>(value) - bin;
  int width = (type == 'i' || type == 'I') ? 4 : (type == 's' || type == 'S') ? 2 : (type == 'c' || type == 'C') ? 1 : 0;
  // A tag of a non-integer type, or one cut off by the end of the area, is treated as missing.
  if (!width || offset + width > bin_len) return 0;
  unsigned int v = 0;
  memcpy(&v, value, width);  // little-endian, zero-extended
  *saved_value = static_cast<int>(v);
  return 1;
}

namespace {

// Appends 0x17 and the decimal text of a number; the key is built for every
// paired record, so this stays clear of the formatted printer.
int append_key_field(char* out, long long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  // Negating as unsigned also works for the most negative value, which has no positive
  // counterpart.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  // The loop runs at least once so that zero gives "0". Digits come out lowest first, 305 as 5, 0,
  // 3, and are copied in reverse below.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  int written = 0;
  out[written++] = '\027';
  if (negative) out[written++] = '-';
  while (n) out[written++] = digits[--n];
  return written;
}

}  // namespace

// The key is the read name, then contig and position of the first read, those of the second, and
// the HI value. Both mates must build it byte for byte alike, or they never meet.
int SAM_pairer_get_read_full_name(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* bin,
                                  int bin_len, char* full_name, int* flags) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bin);
  int l_read_name = b[12];
  int flag = pairer_get_u16(b + 18);
  int ref = pairer_get_i32(b + 4);
  unsigned int pos = pairer_get_u32(b + 8);
  int mate_ref = pairer_get_i32(b + 24);
  unsigned int mate_pos = pairer_get_u32(b + 28);
  // An unmapped read may carry its mate's position in the file. Flag 4 on one record is flag 8 on
  // the other, so both sides replace the same fields and still agree.
  if (flag & 4) ref = -1, pos = 0;
  if (flag & 8) mate_ref = -1, mate_pos = 0;
  // Stays -1 without an HI tag. With one, different alignments of the same read pair get different
  // keys.
  int hi = -1;
  long long tag_off = SAM_pairer_tag_area_offset(bin);
  if (bin_len - tag_off > 2) {
    int v = 0;
    if (SAM_pairer_iterate_int_tags(b + tag_off, static_cast<int>(bin_len - tag_off), "HI", &v)) hi = v;
  }
  int n = 0;
  const char* name = bin + 36;
  int name_max = l_read_name > 0 ? l_read_name - 1 : 0;
  if (name_max > SAM_PAIRER_MAX_QNAME) name_max = SAM_PAIRER_MAX_QNAME;
  // A name length that runs past the record is cut to the bytes present.
  if (36 + name_max > bin_len) name_max = bin_len > 36 ? bin_len - 36 : 0;
  if (name_max > 0 && name[0] != '/') {
    // Stopping at the slash makes "r7/1" and "r7/2" both "r7".
    while (n < name_max && name[n] && name[n] != '/') {
      full_name[n] = name[n];
      n++;
    }
  }
  int r1 = ref, r2 = mate_ref;
  unsigned int p1 = pos, p2 = mate_pos;
  // The first read's place comes first whichever mate is at hand. A first read at contig 0,
  // position 99 with its mate at 299 gives 0, 99, 0, 299; the mate sees 299 and 99 and swaps them
  // to the same order.
  if (!(flag & 0x40)) r1 = mate_ref, p1 = mate_pos, r2 = ref, p2 = pos;
  n += append_key_field(full_name + n, r1);
  n += append_key_field(full_name + n, p1);
  n += append_key_field(full_name + n, r2);
  n += append_key_field(full_name + n, p2);
  n += append_key_field(full_name + n, hi);
  full_name[n] = 0;
  *flags = flag;
  return n;
}

namespace {

// X falls to the default; the converter has already rejected letters outside the CIGAR set.
int cigar_code(char c) {
  switch (c) {
    case 'M': return 0;
    case 'I': return 1;
    case 'D': return 2;
    case 'N': return 3;
    case 'S': return 4;
    case 'H': return 5;
    case 'P': return 6;
    case '=': return 7;
    default: return 8;
  }
}

const char* kBaseCodes = "=ACMGRSVTWYHKDBN";

// The index in the string is the 4-bit BAM code: A is 1, C is 2, G is 4, T is 8. Other characters,
// lower case included, become 15, which is N.
int base_code(char c) {
  for (int i = 0; i < 15; i++)
    if (kBaseCodes[i] == c) return i;
  return 15;
}

// Parses a decimal integer with an optional sign; false when the text is not one.
bool parse_long(const char* s, long long len, long long* out) {
  long long i = 0, v = 0;
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= len) return false;
  for (; i < len; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Tested after each digit, so a long run of digits fails before v can overflow. Narrower
    // limits are left to the caller.
    if (v > 0xFFFFFFFFLL) return false;
  }
  *out = neg ? -v : v;
  return true;
}

// These are the tags that survive tiny mode.
bool is_kept_tag(const char* t) {
  return (t[0] == 'N' && t[1] == 'H') || (t[0] == 'N' && t[1] == 'M') || (t[0] == 'H' && t[1] == 'I') ||
         (t[0] == 'R' && t[1] == 'G');
}

}  // namespace

int SAM_pairer_lookup_contig(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* name) {
  std::string key(name);
  // The cache belongs to one thread and is read without the lock.
  if (thread_context && thread_context->contig_cache) {
    auto it = thread_context->contig_cache->find(key);
    if (it != thread_context->contig_cache->end()) return it->second;
  }
  int number = 0;
  {
    pairer_lock_guard guard(&pairer->SAM_BAM_table_lock);
    auto it = pairer->sam_contig_number_table->find(key);
    if (it != pairer->sam_contig_number_table->end()) number = it->second;
  }
  // A miss is not cached, because another worker may register the name later.
  if (number > 0 && thread_context && thread_context->contig_cache) (*thread_context->contig_cache)[key] = number;
  return number;  // 1-based, 0 when missing
}

int online_register_contig(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* name) {
  console_printf("ERROR: Unable to find chromosome '%s' in the SAM header!\n", name);
  int number;
  {
    pairer_lock_guard guard(&pairer->SAM_BAM_table_lock);
    // Searched again under the lock, since another worker may have added the name after the
    // caller's lookup failed.
    auto it = pairer->sam_contig_number_table->find(name);
    if (it != pairer->sam_contig_number_table->end()) {
      number = it->second;
    } else {
      std::string entry;
      uint32_t l_name = static_cast<uint32_t>(strlen(name) + 1);
      // The entry follows the BAM reference layout: name length, name with its zero, contig
      // length. "chrU" takes 4 + 5 + 4 = 13 bytes, with the unknown contig length written as 0.
      entry.append(reinterpret_cast<const char*>(&l_name), 4);
      entry.append(name, l_name);
      uint32_t zero = 0;
      entry.append(reinterpret_cast<const char*>(&zero), 4);
      int thread_no = thread_context ? thread_context->thread_id : 0;
      // A client that cannot take a late contig cannot take the records on it either.
      if (pairer->output_header(pairer, thread_no, 0, 1, entry.data(), static_cast<unsigned int>(entry.size())))
        pairer->is_incomplete_BAM = 1;
      // The number is given under the same lock as the header call, so late contigs reach the
      // client in the order of their numbers.
      number = ++pairer->sam_contig_count;
      (*pairer->sam_contig_number_table)[name] = number;
    }
  }
  if (thread_context && thread_context->contig_cache) (*thread_context->contig_cache)[name] = number;
  // Zero-based, unlike the lookup above, which needs 0 to mean missing.
  return number - 1;
}

// Returns the full record length including the size word, or -1 for a malformed line. The line
// must come without its line ending, and out must already be large enough, as nothing here checks
// its capacity.
int SAM_pairer_convert_line(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* line,
                            long long len, char* out, int include_sequence, int tiny) {
  if (len <= 0) return -1;
  const char* col[11];
  long long col_len[11];
  long long p = 0;
  int ncol = 0;
  while (ncol < 11) {
    long long s = p;
    while (p < len && line[p] != '\t') p++;
    col[ncol] = line + s;
    col_len[ncol] = p - s;
    ncol++;
    if (p >= len) break;
    p++;
  }
  if (ncol < 11) return -1;
  long long tags_start = p;  // at the tab before the first tag, or at the end
  // The name length with its closing zero is stored in a single byte of the record.
  if (col_len[0] < 1 || col_len[0] > SAM_PAIRER_MAX_QNAME) return -1;
  for (long long i = 0; i < col_len[0]; i++)
    if (col[0][i] < 33 || col[0][i] > 126) return -1;
  long long flag, pos, mapq, pnext, tlen;
  if (!parse_long(col[1], col_len[1], &flag) || !parse_long(col[3], col_len[3], &pos) ||
      !parse_long(col[4], col_len[4], &mapq) || !parse_long(col[7], col_len[7], &pnext) ||
      !parse_long(col[8], col_len[8], &tlen))
    return -1;
  // Values a BAM record cannot hold make the line malformed.
  if (pos < 0 || pos > INT32_MAX || pnext < 0 || pnext > INT32_MAX || tlen < -INT32_MAX || tlen > INT32_MAX)
    return -1;
  // SEQ and QUAL of one length (QUAL "*" aside): a line cut inside QUAL
  // must not pass as a read with missing qualities.
  const bool seq_given = !(col_len[9] == 1 && col[9][0] == '*');
  const bool qual_given = !(col_len[10] == 1 && col[10][0] == '*');
  if (qual_given && (!seq_given || col_len[9] != col_len[10])) return -1;
  // QUAL holds Phred+33 characters only (a binary or cut-and-spliced line).
  for (long long i = 0; qual_given && i < col_len[10]; i++)
    if (col[10][i] < 33 || col[10][i] > 126) return -1;

  auto contig_id = [&](const char* text, long long tlen_) -> int {
    std::string name(text, tlen_);
    if (name == "*") return -1;
    int number = SAM_pairer_lookup_contig(pairer, thread_context, name.c_str());
    if (number > 0) return number - 1;
    return online_register_contig(pairer, thread_context, name.c_str());
  };
  // Contigs are resolved only after the checks above, so a line they reject does not register a
  // name.
  int ref = contig_id(col[2], col_len[2]);
  int mate_ref;
  if (col_len[6] == 1 && col[6][0] == '=')
    mate_ref = ref;
  else
    mate_ref = contig_id(col[6], col_len[6]);

  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  // The variable part is written first; the fixed 36 bytes are filled in at the end, when the size
  // and counts are known.
  long long w = 36;
  memcpy(o + w, col[0], col_len[0]);
  w += col_len[0];
  o[w++] = 0;
  // CIGAR
  int n_cigar = 0;
  if (!(col_len[5] == 1 && col[5][0] == '*')) {
    unsigned long long num = 0;
    bool have_digits = false;
    for (long long i = 0; i < col_len[5]; i++) {
      char c = col[5][i];
      if (c >= '0' && c <= '9') {
        num = num * 10 + (c - '0');
        have_digits = true;
        // A length shares 32 bits with the 4-bit operation code, so it may use 28. "5S95M" becomes
        // 5 * 16 + 4 = 84 and 95 * 16 + 0 = 1520.
        if (num > 0x0FFFFFFF) return -1;
      } else {
        // Every operation is a length and one of the CIGAR letters.
        if (!have_digits || !strchr("MIDNSHP=X", c) || c == 0) return -1;
        have_digits = false;
        // The record stores the operation count in 16 bits.
        if (n_cigar >= 65535) return -1;
        pairer_put_u32(o + w, static_cast<uint32_t>(num << 4 | cigar_code(c)));
        w += 4;
        n_cigar++;
        num = 0;
      }
    }
    // Rejects digits without a letter after them and an empty CIGAR column.
    if (have_digits || n_cigar == 0) return -1;
  }
  long long seq_len = (col_len[9] == 1 && col[9][0] == '*') ? 0 : col_len[9];
  // One long read switches the whole context to single-end tiny mode for later records. The
  // parameters were fixed by the caller, so they are changed here too and the switch already
  // covers this line.
  if (seq_len >= pairer->long_read_minimum_length) {
    pairer->is_single_end_mode = 1;
    pairer->tiny_mode = 1;
    pairer->long_cigar_mode = 1;
    include_sequence = 0;
    tiny = 1;
  }
  long long l_seq;
  if (include_sequence) {
    l_seq = seq_len;
    // Two bases share a byte, the first in the high half; "ACG" packs to 0x12 0x40, the odd last
    // base being padded with 0.
    for (long long i = 0; i < l_seq; i += 2) {
      int hi = base_code(col[9][i]);
      int lo = i + 1 < l_seq ? base_code(col[9][i + 1]) : 0;
      o[w++] = static_cast<unsigned char>(hi << 4 | lo);
    }
    bool no_qual = col_len[10] == 1 && col[10][0] == '*';
    for (long long i = 0; i < l_seq; i++)
      o[w++] = (no_qual || i >= col_len[10]) ? 0xFF : static_cast<unsigned char>(col[10][i] - 33);
  } else {
    // Without the sequence one placeholder base is stored, one packed byte and one quality byte,
    // so the tag offset computed from l_seq remains right.
    l_seq = 1;
    o[w++] = 0xFF;
    o[w++] = 0xFF;
  }
  // Tags
  p = tags_start;
  for (; p < len; p++) {  // p moves past each tag's tab
    long long s = p;
    while (p < len && line[p] != '\t') p++;
    const char* t = line + s;
    long long tl = p - s;
    if (tl < 1) continue;
    // A field that does not look like a tag ends the tag scan, but the record is kept with the
    // tags before it. The length is tested before the fourth character is read.
    if (!isalpha(static_cast<unsigned char>(t[0])) || tl < 5 || !isalpha(static_cast<unsigned char>(t[3]))) break;
    char type = t[3];
    const char* val = t + 5;
    long long vl = tl - 5;
    bool kept = is_kept_tag(t);
    if (kept && (type == 'Z' || type == 'H' || type == 'i')) {
      // written below like any tag of these types
    } else if (tiny) {
      continue;
    }
    if (type == 'Z' || type == 'H') {
      o[w++] = t[0], o[w++] = t[1], o[w++] = type;
      memcpy(o + w, val, vl);
      w += vl;
      o[w++] = 0;
    } else if (type == 'i') {
      long long v = 0;
      // The number is parsed before anything is written, so a bad value drops the tag and leaves
      // no partial bytes.
      if (!parse_long(val, vl, &v)) continue;
      o[w++] = t[0], o[w++] = t[1], o[w++] = 'i';
      pairer_put_i32(o + w, static_cast<int32_t>(v));
      w += 4;
    } else if (type == 'f') {
      float f = strtof(std::string(val, vl).c_str(), nullptr);
      o[w++] = t[0], o[w++] = t[1], o[w++] = 'f';
      memcpy(o + w, &f, 4);
      w += 4;
    } else if (type == 'A') {
      if (vl < 1) continue;
      o[w++] = t[0], o[w++] = t[1], o[w++] = 'A';
      o[w++] = val[0];
    } else if (type == 'B') {
      if (vl < 1) continue;
      char sub = val[0];
      int width = (sub == 'c' || sub == 'C') ? 1 : (sub == 's' || sub == 'S') ? 2 : 4;
      o[w++] = t[0], o[w++] = t[1], o[w++] = 'B';
      o[w++] = sub;
      // The count is known only after the list has been read, so its four bytes are reserved now
      // and filled in below. "s,3,-1" gives a count of 2 and 4 bytes of values; empty items are
      // not counted.
      long long count_at = w;
      w += 4;
      uint32_t count = 0;
      long long q = 1;
      while (q < vl) {
        if (val[q] == ',') q++;
        long long e = q;
        while (e < vl && val[e] != ',') e++;
        if (e > q) {
          std::string elem(val + q, e - q);
          if (sub == 'f') {
            float f = strtof(elem.c_str(), nullptr);
            memcpy(o + w, &f, 4);
          } else {
            long long v = strtoll(elem.c_str(), nullptr, 10);
            int32_t v32 = static_cast<int32_t>(v);
            memcpy(o + w, &v32, width);  // little-endian low bytes
          }
          w += width;
          count++;
        }
        q = e;
      }
      pairer_put_u32(o + count_at, count);
    }
  }
  // The size word does not count its own four bytes.
  pairer_put_i32(o + 0, static_cast<int32_t>(w - 4));
  pairer_put_i32(o + 4, ref);
  // SAM positions start at 1 and BAM positions at 0, so 100 is stored as 99 and the "no position"
  // value 0 as -1.
  pairer_put_i32(o + 8, static_cast<int32_t>(pos - 1));
  o[12] = static_cast<unsigned char>(col_len[0] + 1);
  o[13] = static_cast<unsigned char>(mapq);
  pairer_put_u16(o + 14, 0);
  pairer_put_u16(o + 16, static_cast<uint16_t>(n_cigar));
  pairer_put_u16(o + 18, static_cast<uint16_t>(flag));
  pairer_put_i32(o + 20, static_cast<int32_t>(l_seq));
  pairer_put_i32(o + 24, mate_ref);
  pairer_put_i32(o + 28, static_cast<int32_t>(pnext - 1));
  pairer_put_i32(o + 32, static_cast<int32_t>(tlen));
  return static_cast<int>(w);
}

// Converts the line at the read position and moves past it only on success; after a failure the
// position still points at that line.
int reduce_SAM_to_BAM(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, int include_sequence) {
  const char* line = thread_context->input_buff_SBAM + thread_context->input_buff_SBAM_ptr;
  long long rest = thread_context->input_buff_SBAM_used - thread_context->input_buff_SBAM_ptr;
  long long len = 0;
  while (len < rest && line[len] != '\n' && line[len] != 0) len++;
  long long text_len = len;
  // The carriage return is left out of the converted text, but len still counts it so that the
  // read position passes it.
  if (text_len > 0 && line[text_len - 1] == '\r') text_len--;
  // Text can grow when converted: the two characters of "1M" become a 4-byte operation. Twice the
  // length plus a fixed allowance is reserved, so a 400-character line asks for 1100 bytes.
  long long need = thread_context->input_buff_BIN_ptr + 2 * text_len + 300;
  if (need > thread_context->input_buff_BIN_capacity &&
      !pairer_grow_buffer(&thread_context->input_buff_BIN, &thread_context->input_buff_BIN_capacity, need)) {
    pairer->is_internal_error = 1;
    return -1;
  }
  // The output address is worked out after the buffer has grown, since growing may move it.
  int r = SAM_pairer_convert_line(pairer, thread_context, line, text_len,
                                  thread_context->input_buff_BIN + thread_context->input_buff_BIN_ptr,
                                  include_sequence && !pairer->tiny_mode, pairer->tiny_mode);
  if (r < 0) return -1;
  // The extra step skips the line's end character; a last line without one stops exactly at the
  // end of the data.
  thread_context->input_buff_SBAM_ptr += len + (len < rest ? 1 : 0);
  return r;
}
