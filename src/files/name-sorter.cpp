/*
 * Puts the two mates of each read pair on adjacent lines of a SAM file, using temporary bucket
 * files so that the input need not fit in memory. sort_SAM_create picks a file prefix, installs
 * signal handlers and opens the output; sort_SAM_add_line copies header lines straight to it and
 * files each alignment in a bucket chosen by the hash of its key. Both mates build the same key,
 * so they share a bucket number even when they fall in different chunks. sort_SAM_finalise then
 * pairs one bucket at a time and writes a dummy mate for a record without a partner. A successful
 * create must be followed by finalise or sort_SAM_abandon, which remove the buckets and put the
 * old handlers back.
 */
#include "files/name-sorter.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/HelperFunctions.h"
#include "foundation/hashtable.h"
#include "foundation/zandrel.h"

namespace {

// Counted in bytes of SAM lines. Once a chunk has reached this size, the next alignment starts a
// new set of bucket files.
constexpr unsigned long long DEFAULT_CHUNK_BYTES = 117324326388ULL;
constexpr long long PAIRING_TABLE_BUCKETS = 100003;
constexpr int MAX_NAME_CHARS = 99;
constexpr int MAX_REFERENCE_CHARS = 98;
// The text length is stored in 16 bits in the bucket file, so a longer record has to be refused.
constexpr size_t MAX_RECORD_TEXT = 65535;
// Overwrites the first byte of a stored first mate whose key turned up again. A record text starts
// with the FLAG digits, so the mark cannot be mistaken for text.
constexpr char AMBIGUOUS_MARK = static_cast<char>(0xFF);

unsigned long long chunk_bytes = DEFAULT_CHUNK_BYTES;

// The handlers in place before a sort started, and the prefix the handler
// knows about.
struct sigaction previous_sigint, previous_sigterm;
// Keeps restore_handlers from putting back actions that were never saved, and makes a second call
// do nothing.
bool handlers_installed = false;
// A signal handler receives only the signal number, so the prefix of the running sort must be
// reachable from here. It holds one sort at a time.
char sigint_prefix[300];

void install_handlers(const char* prefix) {
  // Copied before the handlers go in, so that a signal arriving at once already finds the right
  // prefix.
  snprintf(sigint_prefix, sizeof(sigint_prefix), "%s", prefix);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SAM_SORT_SIGINT_hook;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &previous_sigint);
  sigaction(SIGTERM, &sa, &previous_sigterm);
  handlers_installed = true;
}

void restore_handlers() {
  if (!handlers_installed) return;
  sigaction(SIGINT, &previous_sigint, nullptr);
  sigaction(SIGTERM, &previous_sigterm, nullptr);
  handlers_installed = false;
}

// Chunk 3 and block 17 give the prefix followed by "CHK00000003-BLK017.bin".
std::string bucket_file_name(const SAM_sort_writer* writer, unsigned int chunk, int block) {
  char tail[40];
  snprintf(tail, sizeof(tail), "CHK%08u-BLK%03d.bin", chunk, block);
  return std::string(writer->tmp_path) + tail;
}

// The fields of an alignment line that make its key.
struct key_fields_t {
  std::string name, rname, rnext;
  unsigned int pos = 0, pnext = 0;
  int flag = 0;
};

// Stops at the first character that is no digit, so an empty field or "*" gives 0. Clamping after
// each digit keeps a long run of digits from overflowing the 64-bit sum.
unsigned int read_uint(const char* p, const char* end) {
  unsigned long long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > UINT_MAX) v = UINT_MAX;
  }
  return static_cast<unsigned int>(v);
}

// Splits the first eight fields; false for a line with fewer than 8 tabs.
bool split_key_fields(const char* line, size_t len, const char* bounds[9]) {
  const char* end = line + len;
  // Field i runs from bounds[i] to just before the tab at bounds[i + 1] - 1. The ninth entry, the
  // start of field 8, exists so that field 7 has an end too.
  bounds[0] = line;
  int tabs = 0;
  for (const char* p = line; p < end && tabs < 8; p++) {
    if (*p == '\t') bounds[++tabs] = p + 1;
  }
  return tabs == 8;
}

std::string field_text(const char* bounds[9], int i) {
  const char* from = bounds[i];
  const char* to = bounds[i + 1] - 1;
  return std::string(from, static_cast<size_t>(to - from));
}

// Lets "r1/1" and "r1/2" share the name "r1"; otherwise the mates would get different keys.
std::string cut_at_slash(const std::string& name) {
  size_t slash = name.find('/');
  return slash == std::string::npos ? name : name.substr(0, slash);
}

// Both mates must produce the same string, so the first mate's place is put first whichever mate
// is at hand. A first mate at chr1:100 with its partner at chr1:300 gives "r1", a tab and
// "chr1:100:chr1:300"; the second mate, with POS 300 and PNEXT 100, puts RNEXT and PNEXT in front
// and arrives at the same text.
std::string build_key(const key_fields_t& f, const char* line) {
  std::string rname = f.rname, rnext = f.rnext;
  unsigned int pos = f.pos, pnext = f.pnext;
  // Must come before rname is replaced by "*" below. An unmapped read placed at its mate's
  // reference would otherwise lose the mate's reference, and the keys would differ.
  if (rnext == "=") rnext = rname;
  // An unmapped end is written as "*" and 0 by both mates, whatever position the line borrowed for
  // it.
  if (f.flag & 8) {
    rnext.assign(1, '*');
    pnext = 0;
  }
  if (f.flag & 4) {
    rname.assign(1, '*');
    pos = 0;
  }
  char numbers[64];
  std::string key = cut_at_slash(f.name) + "\t";
  if (f.flag & 0x80) {
    snprintf(numbers, sizeof(numbers), ":%u:", pnext);
    key += rnext + numbers + rname;
    snprintf(numbers, sizeof(numbers), ":%u", pos);
    key += numbers;
  } else {
    snprintf(numbers, sizeof(numbers), ":%u:", pos);
    key += rname + numbers + rnext;
    snprintf(numbers, sizeof(numbers), ":%u", pnext);
    key += numbers;
  }
  // The hit number separates the alignments of a multi-mapping read, so that each hit pairs with
  // its own mate. The search needs a zero-terminated line.
  const char* hi = strstr(line, "\tHI:i:");
  if (hi && hi[6] >= '0' && hi[6] <= '9') {
    snprintf(numbers, sizeof(numbers), ":%d", static_cast<int>(read_uint(hi + 6, hi + 6 + 12) & 0x7fffffff));
    key += numbers;
  }
  return key;
}

void close_bucket_files(SAM_sort_writer* writer, bool* failed) {
  for (FILE*& fp : writer->current_block_fp_array) {
    if (!fp) continue;
    // fclose writes out what is still buffered, so a full disk may show only here. The flag is
    // raised but not cleared, which lets callers gather failures.
    if (fclose(fp) != 0) *failed = true;
    fp = nullptr;
  }
}

// Tries the name in each chunk so far; where no file was made, unlink just fails and the result is
// ignored.
void remove_bucket_files(SAM_sort_writer* writer, int block) {
  for (unsigned int chunk = 0; chunk <= writer->current_chunk; chunk++)
    unlink(bucket_file_name(writer, chunk, block).c_str());
}

// One record of a bucket file.
struct bucket_record_t {
  unsigned short flag;
  std::string key, text;
};

// 1 record read, 0 at the end, -1 for a short or broken file.
int read_bucket_record(FILE* fp, bucket_record_t* rec) {
  // Mirrors the layout sort_SAM_add_line writes: FLAG and key length, the key, the text length,
  // the text. The lengths are 16-bit numbers in the machine's own byte order, as the files are
  // read back by the same run.
  unsigned short head[2];
  size_t got = fread(head, 2, 2, fp);
  if (got == 0 && feof(fp)) return 0;
  if (got != 2) return -1;
  rec->flag = head[0];
  rec->key.resize(head[1]);
  if (head[1] && fread(rec->key.data(), 1, head[1], fp) != head[1]) return -1;
  unsigned short text_len;
  if (fread(&text_len, 2, 1, fp) != 1) return -1;
  rec->text.resize(text_len);
  if (text_len && fread(rec->text.data(), 1, text_len, fp) != text_len) return -1;
  return 1;
}

FILE* open_bucket_for_reading(const std::string& name) {
  // O_NOFOLLOW makes the open fail if the name is a symbolic link.
  int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, "rb");
  // Without a FILE to own it, the descriptor has to be closed by hand.
  if (!fp) close(fd);
  return fp;
}

// Fields of a record text (FLAG onwards) that a dummy mate copies.
struct mate_fields_t {
  int flag = 0;
  std::string rname;
  unsigned int pos = 0;
};

// Missing fields keep their defaults, flag 0, an empty name and position 0.
mate_fields_t mate_fields(const std::string& text) {
  mate_fields_t m;
  const char* p = text.c_str();
  const char* t1 = strchr(p, '\t');
  if (!t1) return m;
  m.flag = static_cast<int>(read_uint(p, t1) & 0xffff);
  const char* t2 = strchr(t1 + 1, '\t');
  if (!t2) return m;
  m.rname.assign(t1 + 1, t2);
  const char* t3 = strchr(t2 + 1, '\t');
  m.pos = read_uint(t2 + 1, t3 ? t3 : t2 + 1 + strlen(t2 + 1));
  return m;
}

std::string dummy_mate(const std::string& name, const std::string& mate_text, bool dummy_is_first) {
  mate_fields_t m = mate_fields(mate_text);
  // 69 is 1 + 4 + 64, a paired, unmapped first mate; 133 is 1 + 4 + 128, the same for a second
  // mate. The real mate's own bits then become the dummy's mate bits and the reverse: a second
  // mate with FLAG 145 has bit 16 set, so its dummy gets 69 + 32 = 101.
  int flag = dummy_is_first ? 69 : 133;
  if (m.flag & 4) flag += 8;
  if (m.flag & 0x10) flag += 32;
  if (m.flag & 0x20) flag += 16;
  char nh[40], hi[40];
  find_tag_out(mate_text.c_str(), "NH", nh);
  find_tag_out(mate_text.c_str(), "HI", hi);
  return name + "\t" + std::to_string(flag) + "\t*\t0\t0\t*\t" + m.rname + "\t" + std::to_string(m.pos) +
         "\t0\tN\tI" + nh + hi + "\n";
}

// Bucket records hold only the text from FLAG on, so the output name comes from the key, without
// any part after a slash.
std::string key_name(const char* key) {
  const char* tab = strchr(key, '\t');
  return tab ? std::string(key, tab) : std::string(key);
}

// The table iteration passes its callback nothing but key, value and table, so this travels
// through the table's appendix1.
struct pairing_state_t {
  SAM_sort_writer* writer;
  bool failed;
};

bool write_text(SAM_sort_writer* writer, const std::string& text) {
  return fwrite(text.data(), 1, text.size(), writer->out_fp) == text.size();
}

// Sees the first mates still in the table after the second pass, those no second mate claimed.
// Ambiguous ones are counted but not written; the others go out followed by a dummy second mate.
void write_left_first_mate(void* key, void* value, HashTable* table) {
  auto* state = static_cast<pairing_state_t*>(table->appendix1);
  const char* text = static_cast<const char*>(value);
  state->writer->unpaired_reads++;
  if (text[0] == AMBIGUOUS_MARK || state->failed) return;
  if (!text[0]) {
    Rprintf("unable to recover the first read! : '%s' , flags = %d\n", static_cast<const char*>(key), 0);
    return;
  }
  std::string name = key_name(static_cast<const char*>(key));
  if (!write_text(state->writer, name + "\t" + text) || !write_text(state->writer, dummy_mate(name, text, false)))
    state->failed = true;
}

// Pairs the records of one bucket; false when a file is broken or a write
// failed.  The bucket's files are removed whatever happens.
bool pair_bucket(SAM_sort_writer* writer, int block) {
  // A bucket no line went to has no files: skip the large pairing table.
  bool any_file = false;
  for (unsigned int chunk = 0; !any_file && chunk <= writer->current_chunk; chunk++)
    any_file = access(bucket_file_name(writer, chunk, block).c_str(), F_OK) == 0;
  if (!any_file) return true;
  HashTable* table = StringTableCreate(PAIRING_TABLE_BUCKETS);
  if (!table) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    remove_bucket_files(writer, block);
    return false;
  }
  // The table owns the copied keys and texts once a put has succeeded; after a failed put they are
  // freed by hand below.
  HashTableSetDeallocationFunctions(table, free, free);
  bool ok = true;
  bucket_record_t rec;
  // Two passes are needed because a second mate may come before its first mate, or in an earlier
  // chunk. This pass stores the records without FLAG bit 0x80, and the next one streams the second
  // mates against them.
  for (unsigned int chunk = 0; ok && chunk <= writer->current_chunk; chunk++) {
    FILE* fp = open_bucket_for_reading(bucket_file_name(writer, chunk, block));
    if (!fp) continue;
    int r;
    while ((r = read_bucket_record(fp, &rec)) == 1) {
      if (rec.flag & 0x80) continue;
      char* stored = static_cast<char*>(HashTableGet(table, rec.key.c_str()));
      if (stored) {
        // With two first mates under one key there is no telling which belongs to a second mate,
        // so neither is used and each second mate with that key gets a dummy.
        stored[0] = AMBIGUOUS_MARK;
        continue;
      }
      char* key = memstrcpy(rec.key.c_str());
      char* text = memstrcpy(rec.text.c_str());
      if (!key || !text || HashTablePut(table, key, text) != 0) {
        free(key);
        free(text);
        Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        ok = false;
        break;
      }
    }
    if (r < 0) ok = false;
    fclose(fp);
  }
  for (unsigned int chunk = 0; ok && chunk <= writer->current_chunk; chunk++) {
    std::string file_name = bucket_file_name(writer, chunk, block);
    FILE* fp = open_bucket_for_reading(file_name);
    if (!fp) continue;
    int r;
    while (ok && (r = read_bucket_record(fp, &rec)) == 1) {
      if (!(rec.flag & 0x80)) continue;
      if (rec.key.size() > 325) Rprintf("VERY_LONG_NAME(%d)\n", static_cast<int>(rec.key.size()));
      std::string name = key_name(rec.key.c_str());
      char* first = static_cast<char*>(HashTableGet(table, rec.key.c_str()));
      if (first && first[0] && first[0] != AMBIGUOUS_MARK) {
        ok = write_text(writer, name + "\t" + first) && write_text(writer, name + "\t" + rec.text);
        // Taken out once both lines are written, so that write_left_first_mate does not write this
        // mate again.
        HashTableRemove(table, rec.key.c_str());
      } else {
        ok = write_text(writer, dummy_mate(name, rec.text, true)) && write_text(writer, name + "\t" + rec.text);
        writer->unpaired_reads++;
      }
    }
    if (ok && r < 0) ok = false;
    fclose(fp);
    // Removed as soon as it is used, which frees disk space while the output grows.
    unlink(file_name.c_str());
  }
  if (ok) {
    pairing_state_t state{writer, false};
    table->appendix1 = &state;
    HashTableIteration(table, write_left_first_mate);
    ok = !state.failed;
  }
  HashTableDestroy(table);
  // Catches the files that an early stop of either pass left behind.
  remove_bucket_files(writer, block);
  return ok;
}

bool make_prefix(SAM_sort_writer* writer, const char* out_file, const char* tmp_dir) {
  char unique[20];
  mac_or_rand_str(unique);
  char tail[80];
  snprintf(tail, sizeof(tail), "temp-sort-%06u-%s-", static_cast<unsigned>(getpid()), unique);
  std::string prefix;
  if (tmp_dir && tmp_dir[0]) {
    prefix = std::string(tmp_dir) + "/" + tail;
  } else {
    const char* slash = strrchr(out_file, '/');
    // Without a temporary directory the buckets go beside the output: for "out/a.sam" and process
    // 1234 the prefix starts "out/temp-sort-001234-".
    prefix = slash ? std::string(out_file, slash + 1) + tail : std::string("./") + tail;
  }
  // A prefix that does not fit with its terminating zero is refused, as a cut one would name other
  // files.
  if (prefix.size() >= sizeof(writer->tmp_path)) return false;
  memcpy(writer->tmp_path, prefix.c_str(), prefix.size() + 1);
  return true;
}

}  // namespace

void sort_SAM_set_chunk_size_for_tests(unsigned long long bytes) { chunk_bytes = bytes ? bytes : DEFAULT_CHUNK_BYTES; }

void SAM_SORT_SIGINT_hook(int param) { do_SIGINT_remove(sigint_prefix, param); }

unsigned long long sort_SAM_hash(const char* str) {
  unsigned long long hash = 5381;
  // The cast makes bytes above 127 count as negative on every platform, and the sum wraps modulo
  // 2^64. For "a" the result is 5381 * 33 + 97 = 177670.
  for (const char* p = str; *p; p++) hash = hash * 33 + static_cast<unsigned long long>(static_cast<signed char>(*p));
  return hash;
}

// Gives the tag with a leading tab, or an empty string when it is missing or holds no number, so
// the caller can append the result unconditionally. The buffer needs at least 30 bytes.
void find_tag_out(const char* read_line_buf, const char* tag, char* hi_tag_out) {
  hi_tag_out[0] = 0;
  std::string needle = std::string("\t") + tag + ":i:";
  const char* at = strstr(read_line_buf, needle.c_str());
  if (!at) return;
  const char* digits = at + needle.size();
  bool negative = *digits == '-';
  const char* p = negative ? digits + 1 : digits;
  if (*p < '0' || *p > '9') return;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  snprintf(hi_tag_out, 30, "\t%s:i:%d", tag, static_cast<int>(negative ? -v : v));
}

int sort_SAM_create(SAM_sort_writer* writer, const char* out_file, const char* tmp_dir) {
  // Zeroing makes all bucket pointers null, which is how sort_SAM_add_line knows that a file is
  // yet to be opened.
  memset(writer, 0, sizeof(*writer));
  if (!make_prefix(writer, out_file, tmp_dir)) return -1;
  install_handlers(writer->tmp_path);
  // A trial file shows whether the temporary place can be written before the output file is
  // touched.
  std::string probe = std::string(writer->tmp_path) + "headers.txt";
  writer->all_chunks_header_fp = f_zanr_open_new(probe.c_str(), "w");
  if (!writer->all_chunks_header_fp) {
    restore_handlers();
    return -1;
  }
  fclose(writer->all_chunks_header_fp);
  writer->all_chunks_header_fp = nullptr;
  unlink(probe.c_str());
  writer->out_fp = f_zanr_open_new(out_file, "w");
  if (!writer->out_fp) {
    restore_handlers();
    return -1;
  }
  return 0;
}

int sort_SAM_add_line(SAM_sort_writer* writer, const char* SAM_line, int line_len) {
  if (line_len <= 2) return 0;
  size_t len = static_cast<size_t>(line_len);
  // Header lines go out at once while alignments wait for sort_SAM_finalise, so headers end up
  // first even if they arrive between alignments.
  if (SAM_line[0] == '@') return fwrite(SAM_line, 1, len, writer->out_fp) == len ? 0 : -2;

  const char* bounds[9];
  if (!split_key_fields(SAM_line, len, bounds)) return -1;
  key_fields_t f;
  f.name = field_text(bounds, 0);
  f.rname = field_text(bounds, 2);
  f.rnext = field_text(bounds, 6);
  // These refusals return -1 before anything is written, so the caller may skip the line and go
  // on; -2 reports a file that could not be opened, written or closed.
  if (f.name.size() > MAX_NAME_CHARS || f.rname.size() > MAX_REFERENCE_CHARS || f.rnext.size() > MAX_REFERENCE_CHARS)
    return -1;
  f.flag = static_cast<int>(read_uint(bounds[1], bounds[2]) & 0xffff);
  f.pos = read_uint(bounds[3], bounds[4]);
  f.pnext = read_uint(bounds[7], bounds[8]);
  const char* line_end = SAM_line + len;
  // Everything from the FLAG field on, ending with one line feed.
  std::string text(bounds[1], line_end);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  if (text.size() > MAX_RECORD_TEXT) return -1;

  // Checked between records, so a record is not split over two chunks, and a chunk may exceed the
  // limit by its last line.
  if (writer->current_chunk_size >= chunk_bytes) {
    bool failed = false;
    close_bucket_files(writer, &failed);
    if (failed) return -2;
    writer->current_chunk++;
    writer->current_chunk_size = 0;
  }
  std::string key = build_key(f, std::string(SAM_line, len).c_str());
  int block = static_cast<int>(sort_SAM_hash(key.c_str()) % SAM_SORT_BLOCKS);
  FILE*& fp = writer->current_block_fp_array[block];
  if (!fp) {
    fp = f_zanr_open_new(bucket_file_name(writer, writer->current_chunk, block).c_str(), "wb");
    if (!fp) return -2;
  }
  if (text.size() < 2) Rprintf("unable to put the first read!\n");
  if (text.size() <= 1) Rprintf("unable to put the first read TEXT!\n");
  // The key length fits in 16 bits: with the name and reference limits above, a key has at most
  // 330 characters.
  unsigned short head[2] = {static_cast<unsigned short>(f.flag), static_cast<unsigned short>(key.size())};
  unsigned short text_len = static_cast<unsigned short>(text.size());
  if (fwrite(head, 2, 2, fp) != 2 || fwrite(key.data(), 1, key.size(), fp) != key.size() ||
      fwrite(&text_len, 2, 1, fp) != 1 || fwrite(text.data(), 1, text.size(), fp) != text.size())
    return -2;
  // Counted after the whole record is written, by the length of the input line and not of the
  // stored record.
  writer->output_file_size += len;
  writer->current_chunk_size += len;
  writer->written_reads++;
  return 0;
}

int sort_SAM_finalise(SAM_sort_writer* writer) {
  bool failed = false;
  close_bucket_files(writer, &failed);
  for (int block = 0; block < SAM_SORT_BLOCKS; block++) {
    // After a failure the remaining buckets are only deleted, so no temporary files stay behind.
    if (failed) {
      remove_bucket_files(writer, block);
      continue;
    }
    if (!pair_bucket(writer, block)) failed = true;
  }
  if (writer->out_fp) {
    if (fclose(writer->out_fp) != 0) failed = true;
    writer->out_fp = nullptr;
  }
  restore_handlers();
  return failed ? 1 : 0;
}

// Drops the buckets unpaired. The output file is closed but not deleted, and still holds the
// header lines written so far.
void sort_SAM_abandon(SAM_sort_writer* writer) {
  bool failed = false;
  close_bucket_files(writer, &failed);
  for (int block = 0; block < SAM_SORT_BLOCKS; block++) remove_bucket_files(writer, block);
  if (writer->out_fp) {
    fclose(writer->out_fp);
    writer->out_fp = nullptr;
  }
  restore_handlers();
}

// Meant for consecutive alignment lines numbered from an even line_no. An even line leaves its
// name in tmp_name and the odd line after it must carry the same name, so the caller keeps that
// buffer, of at least 100 bytes, between calls. Returns 1 when the order is broken; a FLAG without
// bit 1 is accepted at once and leaves tmp_name as it was.
int is_SAM_unsorted(const char* SAM_line, char* tmp_name, short* sam_flag, long long line_no) {
  const char* tab1 = strchr(SAM_line, '\t');
  size_t name_len = tab1 ? static_cast<size_t>(tab1 - SAM_line) : strlen(SAM_line);
  const char* slash = static_cast<const char*>(memchr(SAM_line, '/', name_len));
  if (slash) name_len = static_cast<size_t>(slash - SAM_line);
  if (name_len > MAX_NAME_CHARS) name_len = MAX_NAME_CHARS;
  int flag = 0;
  if (tab1) {
    const char* tab2 = strchr(tab1 + 1, '\t');
    flag = static_cast<int>(read_uint(tab1 + 1, tab2 ? tab2 : tab1 + 1 + strlen(tab1 + 1)) & 0xffff);
  }
  if (sam_flag) *sam_flag = static_cast<short>(flag);
  if (!(flag & 1)) return 0;
  if (line_no % 2 == 0) {
    if (flag & 0x80) return 1;
    memcpy(tmp_name, SAM_line, name_len);
    tmp_name[name_len] = 0;
    return 0;
  }
  if (flag & 0x40) return 1;
  // Comparing the lengths as well keeps "r1" from matching "r10".
  return strlen(tmp_name) == name_len && memcmp(tmp_name, SAM_line, name_len) == 0 ? 0 : 1;
}
