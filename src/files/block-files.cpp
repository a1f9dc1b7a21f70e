/*
 * Sorts alignments into temporary files, one per stretch of a chromosome. parse_SAM_line splits a
 * text line into fields, get_read_block turns chromosome and position into a file suffix,
 * get_temp_file_pointer supplies an append stream for a file name, and write_read_block_file puts
 * a binary record on it. The pool is a hash table from file name to stream, or to a marker for
 * files that are not kept open. It must be created before streams are asked for and destroyed at
 * the end, which closes the kept streams and can delete the files.
 */
#include "files/block-files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"

// Block numbers in file names derive from this, so it must not change while block files are in
// use.
int BASE_BLOCK_LENGTH = 15000000;

namespace {

// Decimal digits at p, saturating instead of overflowing on hostile input.
unsigned long long read_digits(const char* p, const char* end) {
  unsigned long long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    // Clamping after each digit keeps v * 10 far inside 64 bits, however long the number is.
    if (v > UINT_MAX) v = UINT_MAX;
  }
  return v;
}

// Knows no buffer size: out must hold the whole field plus the final zero. A null out skips the
// field.
void copy_field(char* out, const char* from, const char* to) {
  if (!out) return;
  size_t n = static_cast<size_t>(to - from);
  memcpy(out, from, n);
  out[n] = 0;
}

inline bool is_cigar_match_op(char c) { return c == 'M' || c == '=' || c == 'X'; }

constexpr int ENCODED_NAME_MAX = 150;
constexpr int ENCODED_NAME_HASHED_PREFIX = 120;

inline bool is_safe_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

unsigned long long fnv1a(const char* text) {
  unsigned long long h = 14695981039346656037ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    h ^= *p;
    h *= 1099511628211ULL;
  }
  return h;
}

// Files the pool has named and that are not kept open carry this marker.
void* const CLOSED_MARKER = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

// Without O_CREAT a file that has vanished is an error instead of starting again empty, and
// O_NOFOLLOW refuses a symbolic link in its place.
FILE* reopen_for_append(const char* file_name) {
  int fd = open(file_name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, "ab");
  if (!fp) close(fd);
  return fp;
}

}  // namespace

// Returns 0 for a mapped read, 1 for an unmapped one (flag bit 4) and -1 for fewer than 11 fields.
// Null outputs are skipped. Fields are copied while scanning, so after -1 some outputs may already
// be filled.
int parse_SAM_line(const char* line, char* read_name, int* flags, char* chro, unsigned int* pos, char* cigar,
                   int* mapping_quality, unsigned int* pair_dist, char* sequence, char* quality_string, int* rl,
                   int* repeated) {
  int flag_value = 0, mapq_value = 0, fields = 0;
  if (repeated) *repeated = 0;
  const char* p = line;
  for (;;) {
    const char* end = p;
    while (*end && *end != '\t' && *end != '\n' && *end != '\r') end++;
    fields++;
    switch (fields) {
      case 1: copy_field(read_name, p, end); break;
      case 2: flag_value = static_cast<int>(read_digits(p, end) & 0x7fffffff); break;
      case 3: copy_field(chro, p, end); break;
      case 4:
        if (pos) *pos = static_cast<unsigned int>(read_digits(p, end));
        break;
      case 5: mapq_value = static_cast<int>(read_digits(p, end) & 0x7fffffff); break;
      case 6: copy_field(cigar, p, end); break;
      case 9:
        // Only the size of the distance is kept: -350 becomes 350.
        if (pair_dist) *pair_dist = static_cast<unsigned int>(read_digits(*p == '-' ? p + 1 : p, end));
        break;
      case 10:
        copy_field(sequence, p, end);
        if (rl) *rl = static_cast<int>(end - p);
        break;
      case 11: copy_field(quality_string, p, end); break;
      default:
        if (fields > 11 && end - p >= 5 && p[0] == 'I' && p[1] == 'H' && repeated)
          *repeated = static_cast<int>(read_digits(p + 5, end) & 0x7fffffff);
        break;
    }
    if (*end != '\t') break;
    p = end + 1;
  }
  if (fields < 11) return -1;
  if (flags) *flags = flag_value;
  if (flag_value & 4) {
    if (mapping_quality) *mapping_quality = 0;
    return 1;
  }
  if (mapping_quality) *mapping_quality = mapq_value;
  if (cigar) fix_cigar_SAM14(cigar);
  return 0;
}

// Joins neighbouring M, = and X runs into one M, so 10=1X39M5S becomes 50M5S. The text is built
// aside and copied back at the end; a malformed or overflowing CIGAR therefore stays as it was.
void fix_cigar_SAM14(char* cigar) {
  if (!cigar || cigar[0] == '*') return;
  std::string out;
  unsigned long long run = 0, match_run = 0;
  bool have_digits = false;
  for (const char* p = cigar; *p; p++) {
    if (*p >= '0' && *p <= '9') {
      run = run * 10 + (*p - '0');
      have_digits = true;
      if (run > UINT_MAX) return;
      continue;
    }
    if (!have_digits) return;
    if (is_cigar_match_op(*p)) {
      match_run += run;
      if (match_run > UINT_MAX) return;
    } else {
      if (match_run) out += std::to_string(match_run) + "M";
      match_run = 0;
      out += std::to_string(run);
      out.push_back(*p);
    }
    run = 0;
    have_digits = false;
  }
  if (have_digits) return;
  if (match_run) out += std::to_string(match_run) + "M";
  // Merging never lengthens the text.
  if (out.size() <= strlen(cigar)) memcpy(cigar, out.c_str(), out.size() + 1);
}

// Builds names such as chr1-0002.bin; other characters become %XX, so a slash cannot add a
// directory. An encoding beyond 150 bytes keeps its first 120 and gains a hash of the full name.
// out must hold BLOCK_FILE_SUFFIX_SIZE bytes.
void block_file_suffix(char* out, const char* chro, unsigned int block_no) {
  char encoded[ENCODED_NAME_MAX + 4];
  int n = 0;
  bool too_long = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chro); *p; p++) {
    int need = is_safe_name_char(*p) ? 1 : 3;
    if (n + need > ENCODED_NAME_MAX) {
      too_long = true;
      break;
    }
    if (need == 1)
      encoded[n++] = static_cast<char>(*p);
    else
      n += snprintf(encoded + n, sizeof(encoded) - n, "%%%02X", *p);
  }
  encoded[n] = 0;
  if (too_long) {
    // '~' never appears in an encoded name, so hashed names stay apart.
    int keep = n < ENCODED_NAME_HASHED_PREFIX ? n : ENCODED_NAME_HASHED_PREFIX;
    snprintf(encoded + keep, sizeof(encoded) - keep, "~%016llX", fnv1a(chro));
  }
  snprintf(out, BLOCK_FILE_SUFFIX_SIZE, "%s-%04u.bin", encoded, block_no);
}

// Positions count from 1: with blocks of 15000000, position 15000000 is in block 0 and 15000001 in
// block 1. Returns 1 for an unknown chromosome or a position outside it. The list ends at an empty
// name.
int get_read_block(const char* chro, unsigned int pos, char* temp_file_suffix, chromosome_t* known_chromosomes,
                   unsigned int* max_base_position) {
  if (pos < 1 || BASE_BLOCK_LENGTH < 1) return 1;
  for (chromosome_t* c = known_chromosomes; c->chromosome_name[0]; c++) {
    if (strcmp(c->chromosome_name, chro) != 0) continue;
    // The last base of a chromosome (pos == length) is on it.
    if (pos > c->known_length) return 1;
    unsigned int block_no = (pos - 1) / static_cast<unsigned int>(BASE_BLOCK_LENGTH);
    block_file_suffix(temp_file_suffix, chro, block_no);
    if (max_base_position) {
      // Computed in 64 bits because the end of a high block can pass the 32-bit range before it is
      // cut to the chromosome length.
      unsigned long long block_end = (block_no + 1ULL) * static_cast<unsigned long long>(BASE_BLOCK_LENGTH);
      if (block_end > c->known_length) block_end = c->known_length;
      *max_base_position = static_cast<unsigned int>(block_end);
    }
    return 0;
  }
  return 1;
}

// Takes two thirds of the open-file limit, leaving the rest for other files: 1024 gives 682. The
// clamp keeps the result between 66 and 2000.
int temp_file_pool_limit() {
  long long n = 100;
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0)
    n = lim.rlim_cur == RLIM_INFINITY ? 3000 : static_cast<long long>(lim.rlim_cur);
  if (n < 100) n = 100;
  if (n > 3000) n = 3000;
  return static_cast<int>(n * 2 / 3);
}

HashTable* create_temp_file_pool(long long buckets) {
  HashTable* pool = StringTableCreate(buckets);
  if (!pool) return nullptr;
  HashTableSetDeallocationFunctions(pool, free, my_fclose);
  pool->appendix1 = reinterpret_cast<void*>(static_cast<uintptr_t>(temp_file_pool_limit()));
  pool->counter1 = 0;
  return pool;
}

// With *close_now 0 the pool owns the stream and the caller must not close it; with 1 the caller
// closes it after use. Null means the open failed, and *close_now is then not set.
FILE* get_temp_file_pointer(const char* file_name, HashTable* fp_table, int* close_now) {
  void* known = HashTableGet(fp_table, file_name);
  if (known && known != CLOSED_MARKER) {
    *close_now = 0;
    return static_cast<FILE*>(known);
  }
  FILE* fp = known ? reopen_for_append(file_name) : f_zanr_open_new(file_name, "ab");
  if (!fp) {
    Rprintf(
        "File cannot be opened: '%s' !!\nPlease increase the maximum open files by command 'ulimit -n'.\nThis "
        "number should be set to at least 500 for human genome, and more chromosomes require more opened "
        "files.\n\n",
        file_name);
    return nullptr;
  }
  long long limit = static_cast<long long>(reinterpret_cast<uintptr_t>(fp_table->appendix1));
  if (!known && fp_table->counter1 < limit) {
    char* key = memstrcpy(file_name);
    if (key && HashTablePut(fp_table, key, fp) == 0) {
      fp_table->counter1++;
      *close_now = 0;
      return fp;
    }
    free(key);
  } else if (!known) {
    // Records the name without a stream, so the next call reopens the file for appending and the
    // pool's end can still delete it.
    char* key = memstrcpy(file_name);
    if (!key || HashTablePut(fp_table, key, CLOSED_MARKER) != 0) free(key);
  }
  *close_now = 1;
  return fp;
}

namespace {
struct pool_close_state {
  int failed;
  int remove_files;
};

void close_pool_entry(void* key, void* value, HashTable* table) {
  auto* state = static_cast<pool_close_state*>(table->appendix2);
  if (value && value != CLOSED_MARKER) {
    // fclose flushes buffered records, so a full disk may only show here.
    if (fclose(static_cast<FILE*>(value)) != 0) state->failed = 1;
  }
  if (state->remove_files) unlink(static_cast<const char*>(key));
}

void mark_closed(void* key, void* value, HashTable* table) {
  (void)value;
  // The stream is gone; only the marker stays for the destructor.
  HashTablePutReplaceEx(table, key, CLOSED_MARKER, 0, 0, 0);
}
}  // namespace

// The order matters: streams are closed first, with failures noted, then replaced by the marker so
// that HashTableDestroy does not close them again. state lives on this stack, hence appendix2 is
// restored before the table goes.
int destroy_temp_file_pool(HashTable* fp_table, int remove_files) {
  if (!fp_table) return 0;
  pool_close_state state{0, remove_files};
  void* saved = fp_table->appendix2;
  fp_table->appendix2 = &state;
  HashTableIteration(fp_table, close_pool_entry);
  HashTableIteration(fp_table, mark_closed);
  fp_table->appendix2 = saved;
  HashTableDestroy(fp_table);
  return state.failed ? -1 : 0;
}

// Writes a fixed record and, if is_sequence_needed, the length as a short, then rl bases and rl
// qualities. A reader must know that choice, as the record does not mark it. After -1 from a short
// write, part of a record may remain.
int write_read_block_file(FILE* temp_fp, unsigned int read_number, const char* read_name, int flags, const char* chro,
                          unsigned int pos, const char* cigar, int mapping_quality, const char* sequence,
                          const char* quality_string, int rl, int is_sequence_needed, char strand,
                          unsigned short read_pos, unsigned short read_len) {
  if (rl < 1 || rl > BLOCK_FILE_MAX_READ_LENGTH) {
    Rprintf("READ IS TOO LONG:%d\n", rl);
    return -1;
  }
  base_block_temp_read_t rec;
  memset(&rec, 0, sizeof(rec));
  rec.record_type = BLOCK_RECORD_READ;
  rec.mapping_quality = static_cast<unsigned char>(mapping_quality);
  rec.read_pos = read_pos;
  rec.read_len = read_len;
  rec.flags = static_cast<unsigned short>(flags);
  rec.read_number = read_number;
  rec.pos = pos;
  rec.strand = static_cast<signed char>(strand);
  if (fwrite(&rec, sizeof(rec), 1, temp_fp) != 1) return -1;
  if (is_sequence_needed) {
    short len = static_cast<short>(rl);
    if (fwrite(&len, sizeof(len), 1, temp_fp) != 1) return -1;
    if (fwrite(sequence, 1, rl, temp_fp) != static_cast<size_t>(rl)) return -1;
    if (fwrite(quality_string, 1, rl, temp_fp) != static_cast<size_t>(rl)) return -1;
  }
  return 0;
}
