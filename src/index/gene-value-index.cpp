/*
 * Holds one block of the reference at two bits a base and counts how well reads agree with it. A
 * build runs gvindex_init, then gvindex_set for one 16-base word after another, then gvindex_dump;
 * a search runs gvindex_load, the getters and match functions, and gvindex_destory. Byte numbers
 * count from start_base_offset, while a base's place inside its byte follows from its absolute
 * position. The build tracks its buffer in memory_block_size and loading sets values_bytes, the
 * bound gvindex_get relies on, so bases can be read back only from a loaded block.
 */
#include "index/gene-value-index.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files/phred.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"

namespace {

constexpr unsigned int DEFAULT_BUILD_BUFFER = 100000000u;
unsigned int initial_build_buffer = DEFAULT_BUILD_BUFFER;

// A letter's place here is its two-bit code: A 0, G 1, C 2, T 3. The code tables in match_chro and
// match_chro_range must keep the same order.
constexpr char BASE_LETTERS[] = "AGCT";

struct file_closer {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Complement of a reference letter as the comparisons see it.
inline char complement_base(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'U': return 'A';
    default: return 'N';
  }
}

// gvindex_get gives N outside the stored bytes, and the complement of N is N. Without this test an
// N in the read would count as agreeing with a missing reference base.
inline bool is_acgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// Writing byte by byte keeps the file little-endian whatever the machine's own byte order.
inline void put_le32(unsigned char* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t get_le32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Error probability x 1,000,000 of a quality character.
inline int error_prob_int(char q, int phred33) {
  return phred33 ? get_base_error_prob33i(q) : get_base_error_prob64i(q);
}

// The preceding reference base of a negative-strand colour comparison.
inline char negative_colour_start(const gene_value_index_t* index, unsigned int pos, int test_len) {
  // The sums are 64 bits wide so that a window near the top of the position space does not wrap
  // round. From the block's end on, A stands in for the base.
  const uint64_t first = static_cast<uint64_t>(pos) + static_cast<uint64_t>(test_len) + 1;
  const uint64_t end = static_cast<uint64_t>(index->start_point) + index->length;
  return first < end ? gvindex_get(index, static_cast<unsigned int>(first)) : 'A';
}

}  // namespace

// A small size makes gvindex_set grow its buffer even on short test data; 0 brings the default
// back. Blocks already initialised keep their buffer.
void gvindex_set_initial_size_for_tests(unsigned int bytes) {
  initial_build_buffer = bytes ? bytes : DEFAULT_BUILD_BUFFER;
}

int gvindex_init(gene_value_index_t* index, unsigned int start_point) {
  memset(index, 0, sizeof(*index));
  index->start_point = start_point;
  // Rounding down to a multiple of four lets the place in a byte come from the absolute position:
  // a block starting at 1003 counts from 1000, and base 1003 sits in byte 0 at bit 6.
  index->start_base_offset = start_point & ~3u;
  // Zero-filled: bytes no window writes (padding) read back as A.
  index->values = static_cast<unsigned char*>(calloc(initial_build_buffer, 1));
  if (!index->values) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  index->memory_block_size = initial_build_buffer;
  return 0;
}

// With a start_base_offset of 1000, base 1006 is in byte 1 at bit 4.
void gvindex_baseno2offset(unsigned int base_number, const gene_value_index_t* index,
                           unsigned int* offset_byte, unsigned int* offset_bit) {
  *offset_byte = (base_number - index->start_base_offset) / 4;
  *offset_bit = 2 * (base_number % 4);
}

// Stores the 16 bases of one key from offset on. The padding only adds to the block's length and
// to the room reserved; its bases are not written.
int gvindex_set(gene_value_index_t* index, unsigned int offset, gehash_key_t base_values,
                unsigned int padding) {
  if (offset < index->start_point) {
    Rprintf("ERROR: position %u lies before the packed block that starts at %u.\n", offset,
            index->start_point);
    return 1;
  }
  // First position after the word and its padding, in 64 bits so that the test below can see an
  // overflow.
  const uint64_t block_end = static_cast<uint64_t>(offset) + padding + 16;
  if (block_end > 0xFFFFFFFFull) {
    Rprintf("ERROR: linear position %u and its padding pass the 32-bit position space.\n", offset);
    return 1;
  }
  // Dumping writes bytes 0 .. (end - start_base_offset) / 4; they must all
  // be inside the buffer.
  const uint64_t needed = (block_end - index->start_base_offset) / 4 + 1;
  if (needed > index->memory_block_size) {
    // Growing by half keeps the number of reallocations low: 100 bytes become 151, then 227. The
    // added 1 makes even a size of 1 grow.
    uint64_t new_size = index->memory_block_size ? index->memory_block_size : 16;
    while (new_size < needed) new_size = new_size + new_size / 2 + 1;
    // The size is kept in 32 bits. The cap cannot fall below what is needed, since four billion
    // positions take only about a quarter as many bytes.
    if (new_size > 0xFFFFFFFFull) new_size = 0xFFFFFFFFull;
    auto* grown = static_cast<unsigned char*>(realloc(index->values, new_size));
    if (!grown) {
      Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
      return 1;
    }
    // realloc leaves the new bytes undefined; they must be zero like the first buffer, so that
    // unwritten positions read as A.
    memset(grown + index->memory_block_size, 0, new_size - index->memory_block_size);
    index->values = grown;
    index->memory_block_size = static_cast<unsigned int>(new_size);
  }
  for (int i = 0; i < 16; i++) {
    const unsigned int position = offset + i;
    const unsigned int byte = (position - index->start_base_offset) / 4;
    const unsigned int bit = 2 * (position % 4);
    // The key holds its first base in the top two bits, so i = 0 shifts by 30 and i = 15 by 0. In
    // the bytes it is the other way round: the lowest position has the lowest bits.
    const unsigned code = (base_values >> (30 - 2 * i)) & 3u;
    // The two bits are cleared before they are set, so overlapping words may write the same base
    // again.
    index->values[byte] = static_cast<unsigned char>((index->values[byte] & ~(3u << bit)) | (code << bit));
  }
  // The length follows the latest word and not the highest one, so words have to arrive in
  // ascending order.
  index->length = static_cast<unsigned int>(block_end - index->start_point);
  return 0;
}

char gvindex_get(const gene_value_index_t* index, unsigned int offset) {
  const unsigned int byte = (offset - index->start_base_offset) / 4;
  // The last byte held is not decoded here. The test for 0 comes first because 0 - 1 would wrap to
  // a huge bound and let a block without data through.
  if (index->values_bytes == 0 || byte >= index->values_bytes - 1) return 'N';
  const unsigned int bit = 2 * (offset % 4);
  return BASE_LETTERS[(index->values[byte] >> bit) & 3];
}

void gvindex_get_string(char* buf, const gene_value_index_t* index, unsigned int pos, int len,
                        int is_negative_strand) {
  // On the negative strand the complements fill the buffer from its end, which gives the reverse
  // complement in one pass. No terminator is added, so the caller must know the length.
  for (int k = 0; k < len; k++) {
    const char base = gvindex_get(index, pos + k);
    if (is_negative_strand)
      buf[len - 1 - k] = complement_base(base);
    else
      buf[k] = base;
  }
}

int gvindex_dump(const gene_value_index_t* index, const char filename[]) {
  static const char write_error[] =
      "ERROR: unable to writeinto the output file. Please check the disk space in the output directory.\n";
  // The same byte count that gvindex_set makes room for, including the byte of the end position.
  const uint64_t packed =
      (static_cast<uint64_t>(index->start_point) + index->length - index->start_base_offset) / 4 + 1;
  // A block being built has only memory_block_size set and a loaded one only values_bytes, so the
  // larger of the two is the real size in either case.
  const uint64_t held = index->memory_block_size > index->values_bytes ? index->memory_block_size
                                                                       : index->values_bytes;
  if (!index->values || packed > held) {
    Rprintf("ERROR: the packed block is smaller than its length.\n");
    return 1;
  }
  unique_file fp(fopen(filename, "wb"));
  if (!fp) {
    Rprintf("ERROR: unable to open the output file '%s'.\n", filename);
    return 1;
  }
  unsigned char header[8];
  put_le32(header, index->start_point);
  put_le32(header + 4, index->length);
  // Buffered data may fail to reach the disk only at closing, so the result of fclose counts too.
  // release stops the pointer from closing the file a second time; if a write fails first, the
  // pointer still closes it.
  if (fwrite(header, 1, 8, fp.get()) != 8 || fwrite(index->values, 1, packed, fp.get()) != packed ||
      fclose(fp.release()) != 0) {
    Rprintf("%s", write_error);
    return 1;
  }
  return 0;
}

int gvindex_load(gene_value_index_t* index, const char filename[]) {
  // The fields are filled only after every check has passed, so a failed load leaves an empty
  // block that gvindex_destory accepts.
  memset(index, 0, sizeof(*index));
  unique_file fp(fopen(filename, "rb"));
  if (!fp) {
    Rprintf("ERROR: unable to open the array index '%s'.\n", filename);
    return 1;
  }
  unsigned char field[4];
  size_t got = fread(field, 1, 4, fp.get());
  if (got < 4) {
    Rprintf("ERROR: the array index is incomplete : %d", static_cast<int>(got));
    return 1;
  }
  const uint32_t start_point = get_le32(field);
  if (fread(field, 1, 4, fp.get()) < 4) {
    Rprintf("%s\n", "ERROR: the index is incomplete.");
    return 1;
  }
  const uint32_t length = get_le32(field);
  if (static_cast<uint64_t>(start_point) + length > 0xFFFFFFFFull) {
    Rprintf("%s\n", "ERROR: the index format is unrecognizable.");
    return 1;
  }
  const uint32_t start_base_offset = start_point & ~3u;
  // Full bytes only, one fewer than gvindex_dump writes. Start 1003 and length 97 end at 1100,
  // which gives 25 here and 26 in the file.
  const uint64_t packed = (static_cast<uint64_t>(start_point) + length - start_base_offset) / 4;
  // Refuse a file too short for its header before allocating for it.
  struct stat st;
  if (fstat(fileno(fp.get()), &st) != 0 || st.st_size < 8 ||
      static_cast<uint64_t>(st.st_size) - 8 < packed) {
    const long long have = st.st_size >= 8 ? static_cast<long long>(st.st_size) - 8 : 0;
    Rprintf("ERROR: the array index is incomplete : %d < %d.", static_cast<int>(have),
            static_cast<int>(packed + 1));
    return 1;
  }
  // Realignment reads it at random all over.
  auto* values = static_cast<unsigned char*>(zandrel_malloc_random_access(packed + 1));
  if (!values) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  got = fread(values, 1, packed + 1, fp.get());
  if (got < packed) {
    Rprintf("ERROR: the array index is incomplete : %d < %d.", static_cast<int>(got),
            static_cast<int>(packed + 1));
    free(values);
    return 1;
  }
  // A file without the final byte is accepted, and that byte is then set to 0 rather than left
  // undefined.
  if (got <= packed) values[packed] = 0;
  index->start_point = start_point;
  index->length = length;
  index->start_base_offset = start_base_offset;
  index->values = values;
  index->values_bytes = static_cast<unsigned int>(packed + 1);
  return 0;
}

// Clearing the pointer and the size makes a second call harmless and turns later lookups into N.
// start_point and length keep their values.
void gvindex_destory(gene_value_index_t* index) {
  free(index->values);
  index->values = nullptr;
  index->values_bytes = 0;
  index->memory_block_size = 0;
}

int match_chro(const char* read, const gene_value_index_t* index, unsigned int pos, int test_len,
               int is_negative_strand, int space_type) {
  if (test_len <= 0) return 0;
  // A window that ends exactly at the block's end is refused as well, because the colour
  // comparison also reads base pos + test_len.
  if (static_cast<uint64_t>(pos) + test_len >= static_cast<uint64_t>(index->start_point) + index->length)
    return 0;
  // A start that was computed as slightly negative arrives as a huge number, -5 as 4,294,967,291,
  // and scores nothing.
  if (pos > 0xFFFF0000u) return 0;
  int ret = 0;
  if (space_type == 2) {
    if (is_negative_strand) {
      char last = negative_colour_start(index, pos, test_len);
      for (int k = 0; k < test_len; k++) {
        const char base = gvindex_get(index, pos + 1 + k);
        // Colours in the read are digit characters, hence the '0' added to the colour number.
        ret += read[test_len - 1 - k] == '0' + chars2color(base, last);
        last = base;
      }
    } else {
      char last = pos > index->start_point ? gvindex_get(index, pos) : 'A';
      for (int i = 0; i < test_len; i++) {
        const char base = gvindex_get(index, pos + i + 1);
        ret += read[i] == '0' + chars2color(last, base);
        last = base;
      }
    }
    return ret;
  }
  if (is_negative_strand) {
    // The reference is walked upwards and the read from its end, which saves a reversed copy: the
    // read AAGC scores 4 against the reference GCTT.
    for (int k = 0; k < test_len; k++) {
      const char ref = gvindex_get(index, pos + k);
      const char want = read[test_len - 1 - k];
      ret += is_acgt(ref) && want == complement_base(ref);
    }
    return ret;
  }
  // The aligners' hottest comparison: walk the packed bytes directly.
  if (pos < index->start_base_offset) return 0;
  unsigned int byte = (pos - index->start_base_offset) / 4;
  // Checking the last byte once here lets the loop run without a bounds test for each base.
  const uint64_t last_byte = (static_cast<uint64_t>(pos) + test_len - 1 - index->start_base_offset) / 4;
  if (last_byte >= index->values_bytes) return 0;
  unsigned int bit = 2 * (pos % 4);
  unsigned int packed = index->values[byte];
  for (int i = 0; i < test_len; i++) {
    const unsigned code = (packed >> bit) & 3u;
    const char c = read[i];
    unsigned want;
    // The codes follow BASE_LETTERS. Letters other than A, G and C, N included, count as T, while
    // 4 for a terminator can equal no two-bit code.
    switch (c) {
      case 'A': want = 0; break;
      case 'G': want = 1; break;
      case 'C': want = 2; break;
      case '\0': want = 4; break;
      default: want = 3; break;
    }
    ret += want == code;
    bit += 2;
    // The next byte is fetched only if another base needs it; otherwise a window ending on a byte
    // border could read past the buffer.
    if (bit == 8 && i + 1 < test_len) {
      bit = 0;
      packed = index->values[++byte];
    }
  }
  return ret;
}

// Besides the total it measures the agreeing runs at both ends: left grows until the first
// disagreement, right starts again after each one. ACGTA against ACCTA gives 4 in total, 2 on the
// left and 2 on the right. Either output pointer may be null.
int match_chro_wronglen(const char* read, const gene_value_index_t* index, unsigned int pos,
                        int test_len, int space_type, int* left_match_bases, int* right_match_bases) {
  int ret = 0, left = 0, right = 0;
  bool left_open = true;
  char last = (space_type == 2 && pos > index->start_point) ? gvindex_get(index, pos - 1) : 'A';
  for (int i = 0; i < test_len; i++) {
    const char base = gvindex_get(index, pos + i);
    bool agrees;
    if (space_type == 2) {
      agrees = read[i] == '0' + chars2color(last, base);
      last = base;
    } else {
      agrees = read[i] == base;
    }
    if (agrees) {
      ret++;
      right++;
      if (left_open) left++;
    } else {
      right = 0;
      left_open = false;
    }
  }
  if (left_match_bases) *left_match_bases = left;
  if (right_match_bases) *right_match_bases = right;
  return ret;
}

float match_chro_support(const char* read, const gene_value_index_t* index, unsigned int pos,
                         int test_len, int is_negative_strand, int /*space_type*/, const char* qual_txt,
                         int qual_format) {
  const bool has_quality = qual_txt && qual_txt[0];
  long long counted = 0, agreed = 0;
  for (int i = 0; i < test_len; i++) {
    // Bases with an error probability above 0.3 are left out of both counts. Without a quality
    // string every base counts.
    if (has_quality && error_prob_int(qual_txt[i], qual_format == 1) > 300000) continue;
    char ref;
    // The reference is read from its far end instead of the read, so that base i stays paired with
    // quality i.
    if (is_negative_strand)
      ref = complement_base(gvindex_get(index, pos + test_len - 1 - i));
    else
      ref = gvindex_get(index, pos + i);
    counted++;
    agreed += is_acgt(ref) && read[i] == ref;
  }
  // Windows where no base counts give no support rather than 0 / 0.
  if (counted == 0) return 0.0f;
  // Scales the agreement of the counted bases to the full length: 12 of 15 counted bases in a
  // window of 20 give 16.
  return static_cast<float>(static_cast<double>(test_len) * agreed / counted);
}

// Returns the agreeing bases, or 0 at the first error beyond max_error. The error counter sits
// behind && in each comparison, so it rises only on a disagreement.
int match_chro_maxerror(const char* read, const gene_value_index_t* index, unsigned int pos,
                        int test_len, int is_negative_strand, int space_type, int max_error) {
  int errors = 0;
  if (space_type == 2) {
    if (is_negative_strand) {
      char last = negative_colour_start(index, pos, test_len);
      for (int k = 0; k < test_len; k++) {
        const char base = gvindex_get(index, pos + 1 + k);
        if (read[test_len - 1 - k] != '0' + chars2color(base, last) && ++errors > max_error) return 0;
        last = base;
      }
    } else {
      char last = pos > index->start_point ? gvindex_get(index, pos - 1) : 'A';
      for (int i = 0; i < test_len; i++) {
        const char base = gvindex_get(index, pos + i);
        if (read[i] != '0' + chars2color(last, base) && ++errors > max_error) return 0;
        last = base;
      }
    }
  } else if (is_negative_strand) {
    for (int k = 0; k < test_len; k++) {
      const char ref = gvindex_get(index, pos + k);
      // On this strand a reference position that reads as N is not held against the read.
      if (is_acgt(ref) && ref != complement_base(read[test_len - 1 - k]) && ++errors > max_error)
        return 0;
    }
  } else {
    for (int i = 0; i < test_len; i++)
      if (read[i] != gvindex_get(index, pos + i) && ++errors > max_error) return 0;
  }
  return test_len - errors;
}

// Looks for an exact copy of the read near pos by testing two packed bytes, or eight bases, at a
// time. As the copy may begin at any of the four places in a byte, four shifted words are tried at
// each step, and a hit is then compared in full. The first hit wins, so the search stops at the
// closest matching byte.
unsigned int match_chro_range(const char* read, const gene_value_index_t* index, unsigned int pos,
                              int read_len, int search_length, int search_to_back) {
  // Word k packs read characters k .. k + 7, character k lowest: the layout
  // of two packed bytes read as a little-endian 16-bit value.
  // Characters past the read's end are left out of the comparison (mask).
  unsigned words[4] = {0, 0, 0, 0};
  unsigned masks[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; k++) {
    for (int j = 0; j < 8; j++) {
      const int at = k + j;
      if (at >= read_len) continue;
      masks[k] |= 3u << (2 * j);
      const signed char c = static_cast<signed char>(read[at]);
      unsigned code;
      // Of the four bases, A and C sort up to F, G and T after it. Other characters fall in with C
      // or T, which the full comparison sorts out later.
      if (c <= 'F')
        code = (c == 'A') ? 0 : 2;
      else
        code = (c == 'G') ? 1 : 3;
      words[k] |= code << (2 * j);
    }
  }
  if (pos < index->start_base_offset || !index->values) return 0xFFFFFFFFu;
  const long long b = (pos - index->start_base_offset) / 4;
  if (b >= index->values_bytes) return 0xFFFFFFFFu;
  const long long w = search_length / 4;
  // search_to_back 0 searches towards lower positions.
  const bool backward = search_to_back == 0;
  // Stays 500 bytes, or 2000 bases, away from the block's ends, so the second byte and the start
  // of a candidate lie inside. With 10,000 bytes and b = 9000 the forward limit is 499; a limit of
  // 2 or less means no search at all.
  long long limit = backward ? b - 500 : static_cast<long long>(index->values_bytes) - b - 501;
  if (w < limit) limit = w;
  for (long long i = 2; i < limit; i++) {
    const long long a = backward ? b - i : b + i;
    const unsigned value = index->values[a] | static_cast<unsigned>(index->values[a + 1]) << 8;
    for (int k = 0; k < 4; k++) {
      if ((value & masks[k]) != words[k]) continue;
      // Word k starts with read character k, so the read begins k bases before byte a: byte 10 and
      // k = 1 give base 39 when the block counts from 0.
      const unsigned int candidate = index->start_base_offset + static_cast<unsigned int>(4 * a) - k;
      // With no errors allowed the result is either read_len or 0, so any positive value is an
      // exact match.
      if (match_chro_maxerror(read, index, candidate, read_len, 0, 1, 0) > 0) return candidate;
    }
  }
  return 0xFFFFFFFFu;
}
