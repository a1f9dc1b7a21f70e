/*
 * Saves seed tables to disk and loads them back, with integers stored little-endian whatever the
 * host. A saved file holds a magic, an option list, the item and bucket counts, one record per
 * bucket and a flag byte. gehash_load picks the layout by the magic, checks sizes before it
 * allocates, reads the rest of the file into one block and lets the buckets point into it. The
 * magic-less layout takes its own path through load_version_100, where each bucket owns its
 * arrays. gehash_load_option reads a single option without loading the table.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "index/sorted-hashtable-file.h"
#include "index/sorted-hashtable.h"

namespace {

// The first character is the layout digit: '1' loads as version 200 and '2' as 201. The other
// seven are the same in both.
constexpr char INDEX_MAGIC[] = "2zanindx";
constexpr char INCOMPLETE[] = "ERROR: the index is incomplete.";
constexpr char UNRECOGNIZABLE[] = "ERROR: the index format is unrecognizable.";
constexpr char WRITE_ERROR[] =
    "ERROR: Unable to write into the output file. Please check the disk space in the output directory.\n";

struct file_closer {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Low byte first, by shifts, so host byte order plays no part: 0x1234 in two bytes becomes 34 12.
inline void put_le(unsigned char* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint64_t get_le(const unsigned char* in, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | in[i];
  return v;
}
// Keeps the sign, so a count stored as FF FF FF FF comes back as -1 and is caught by the tests for
// negative counts.
inline int32_t get_le_i32(const unsigned char* in) { return static_cast<int32_t>(get_le(in, 4)); }

// Arrays in the file are little-endian; on a big-endian host they are
// turned around in place after loading.
template <typename T>
void le_array_to_native(T* values, size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < count; i++) {
      T v = values[i];
      unsigned char bytes[sizeof(T)];
      memcpy(bytes, &v, sizeof(T));
      std::reverse(bytes, bytes + sizeof(T));
      memcpy(&values[i], bytes, sizeof(T));
    }
  } else {
    (void)values;
    (void)count;
  }
}

int read_exact(FILE* fp, void* buffer, size_t bytes) {
  return fread(buffer, 1, bytes, fp) == bytes ? 0 : -1;
}

// The last `bytes` of the file, which start at `offset`; a regular file is
// read in `workers` pieces at once.
int read_block(FILE* fp, long long offset, char* block, size_t bytes, int workers) {
  struct stat st;
  // The plain read starts at the current file position, so fp must already stand at offset.
  if (workers < 2 || fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return read_exact(fp, block, bytes);
  // Rounded up so that the pieces cover everything: 10 bytes for 4 workers give pieces of 3, 3, 3
  // and 1. The min calls below cut the last ones to size.
  const size_t piece = (bytes + workers - 1) / workers;
  std::atomic<bool> failed{false};
  zandrel_parallel_for(workers, [&](int w) {
    size_t done = std::min(bytes, piece * static_cast<size_t>(w));
    const size_t end = std::min(bytes, done + piece);
    while (done < end && !failed.load(std::memory_order_relaxed)) {
      // pread takes its own offset and leaves the shared file position alone, so workers can use
      // one descriptor together.
      const ssize_t got = pread(fileno(fp), block + done, end - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes before the end of the piece means that the file is shorter than expected, which
      // is a failure like a read error.
      if (got <= 0) failed = true;
      else done += static_cast<size_t>(got);
    }
  });
  return failed ? -1 : 0;
}

// Sign-extends, so a stored option length of 32768 or more turns negative and is refused by the
// callers.
int load_int16(FILE* fp, int* value) {
  unsigned char b[2];
  if (read_exact(fp, b, 2)) return -1;
  *value = static_cast<int16_t>(get_le(b, 2));
  return 0;
}

long long remaining_bytes(FILE* fp, long long file_size) {
  const long long at = ftello(fp);
  return at < 0 ? -1 : file_size - at;
}

// Keeps a quotient and its value together while a bucket is sorted.
struct seed_entry {
  short quotient;
  unsigned int value;
};

// The magic-less layout: full 32-bit keys, each bucket its own arrays.
int load_version_100(gehash_t* table, FILE* fp, long long file_size) {
  unsigned char head[12];
  // Back to the start: the eight bytes already read as a magic are the item count in this layout.
  if (fseeko(fp, 0, SEEK_SET) != 0 || read_exact(fp, head, 12)) {
    Rprintf("%s\n", INCOMPLETE);
    return 1;
  }
  const uint64_t items = get_le(head, 8);
  const int32_t buckets = get_le_i32(head + 8);
  long long left = file_size - 12;
  // Each bucket takes at least 8 bytes and the flag one more, tested before the allocation so that
  // a damaged count cannot ask for a huge array. Three buckets need 12 + 24 + 1 = 37 bytes.
  if (buckets <= 0 || left < 1 || (left - 1) / 8 < buckets) {
    Rprintf("%s\n", buckets <= 0 ? UNRECOGNIZABLE : INCOMPLETE);
    return 1;
  }
  // Zeroed so that, when a later record fails, the buckets not yet reached hold null pointers for
  // the clean-up.
  table->buckets = static_cast<gehash_bucket*>(calloc(static_cast<size_t>(buckets), sizeof(gehash_bucket)));
  if (!table->buckets) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  table->buckets_number = buckets;
  auto fail = [&](const char* message) {
    Rprintf("%s\n", message);
    gehash_destory(table);
    return 1;
  };
  uint64_t total = 0;
  for (int32_t i = 0; i < buckets; i++) {
    unsigned char record[8];
    if (read_exact(fp, record, 8)) return fail(INCOMPLETE);
    left -= 8;
    // Only the count is used; the capacity in the second half of the record is passed over, as the
    // arrays are made exactly n long.
    const int32_t n = get_le_i32(record);
    if (n < 0) return fail(UNRECOGNIZABLE);
    // Four bytes of key and four of value per entry must still be in the file before memory is
    // taken for them.
    if (static_cast<uint64_t>(n) * 8 > static_cast<uint64_t>(left)) return fail(INCOMPLETE);
    left -= 8LL * n;
    gehash_bucket* bucket = &table->buckets[i];
    if (n > 0) {
      bucket->item_keys = static_cast<gehash_key_t*>(malloc(sizeof(gehash_key_t) * n));
      bucket->item_values = static_cast<gehash_data_t*>(malloc(sizeof(gehash_data_t) * n));
      bucket->space_size = n;
      if (!bucket->item_keys || !bucket->item_values) return fail(ZANDREL_OUT_OF_MEMORY_TEXT);
      if (read_exact(fp, bucket->item_keys, 4ull * n) || read_exact(fp, bucket->item_values, 4ull * n))
        return fail(INCOMPLETE);
      le_array_to_native(bucket->item_keys, n);
      le_array_to_native(bucket->item_values, n);
    }
    bucket->current_items = n;
    total += n;
  }
  unsigned char flag;
  // Exactly the flag byte may be left over: less means a cut file, more means a different format.
  if (left != 1 || read_exact(fp, &flag, 1)) return fail(left < 1 ? INCOMPLETE : UNRECOGNIZABLE);
  if (total != items) return fail(UNRECOGNIZABLE);
  table->current_items = items;
  table->is_small_table = static_cast<char>(flag);
  table->version_number = 100;
  // This layout stores no options, so the gap is fixed here.
  table->index_gap = 3;
  return 0;
}

}  // namespace

int load_int32(FILE* fp, int* value) {
  unsigned char b[4];
  if (read_exact(fp, b, 4)) return -1;
  *value = get_le_i32(b);
  return 0;
}

int load_int64(FILE* fp, long long* value) {
  unsigned char b[8];
  if (read_exact(fp, b, 8)) return -1;
  *value = static_cast<long long>(get_le(b, 8));
  return 0;
}

// Writes one option as a two-byte key, a two-byte length and then the value bytes. A length of
// zero writes no value.
int write_cell(int option_key, int option_length, const char* option_value, FILE* fp) {
  unsigned char cell[4];
  put_le(cell, static_cast<uint16_t>(option_key), 2);
  put_le(cell + 2, static_cast<uint16_t>(option_length), 2);
  if (fwrite(cell, 1, 4, fp) != 4) return 1;
  if (option_length > 0 && fwrite(option_value, 1, option_length, fp) != static_cast<size_t>(option_length))
    return 1;
  return 0;
}

int write_options(FILE* fp, const gehash_t* the_table) {
  unsigned char value[2];
  put_le(value, static_cast<uint16_t>(the_table->padding), 2);
  if (write_cell(ZANDREL_OPTION_INDEX_PADDING, 2, reinterpret_cast<const char*>(value), fp)) return 1;
  put_le(value, static_cast<uint16_t>(the_table->index_gap), 2);
  if (write_cell(ZANDREL_OPTION_INDEX_GAP, 2, reinterpret_cast<const char*>(value), fp)) return 1;
  // A key of zero ends the list for the loaders, so no option may use zero as its key.
  const unsigned char end_mark[2] = {0, 0};
  return fwrite(end_mark, 1, 2, fp) == 2 ? 0 : 1;
}

// The order of entries within a bucket: by quotient, then by value, where the full key decides the
// direction for equal quotients.
int is_1_greater_than_2(int bucket_no, int buckets_number, short quotient1, unsigned int value1,
                        short quotient2, unsigned int value2) {
  if (quotient1 != quotient2) return quotient1 > quotient2;
  // Rebuilds the key from bucket number and quotient, modulo 2^32. With 10 buckets, bucket 3 and
  // quotient 79 give 793; 793 - 1 is even, so values ascend. Bucket 2 gives 792 - 1, which is odd,
  // so they descend.
  const uint32_t x = static_cast<uint32_t>(bucket_no) +
                     static_cast<uint32_t>(buckets_number) * static_cast<uint32_t>(static_cast<int>(quotient1));
  const bool ascending = ((x - x / 791) & 1u) == 0;
  return ascending ? value1 > value2 : value1 < value2;
}

int gehash_dump(gehash_t* the_table, const char fname[]) {
  // The code below reads the 16-bit quotients in new_item_keys, so tables of other versions are
  // turned away before the file is created.
  if (the_table->version_number != 201 || !the_table->buckets) {
    Rprintf("ERROR: only block seed tables can be saved ('%s').\n", fname);
    return 1;
  }
  unique_file fp(fopen(fname, "wb"));
  if (!fp) {
    Rprintf("Table file '%s' is not able to open.\n", fname);
    return -1;
  }
  const int buckets = the_table->buckets_number;
  unsigned char head[12];
  put_le(head, the_table->current_items, 8);
  put_le(head + 8, static_cast<uint32_t>(buckets), 4);
  if (fwrite(INDEX_MAGIC, 1, 8, fp.get()) != 8 || write_options(fp.get(), the_table) ||
      fwrite(head, 1, 12, fp.get()) != 12) {
    Rprintf("%s", WRITE_ERROR);
    return 1;
  }
  print_in_box(80, 0, 0, "Save current index block...              ");

  // Both buffers are sized once for the fullest bucket and used again for each one.
  int largest = 0;
  for (int i = 0; i < buckets; i++) largest = std::max(largest, the_table->buckets[i].current_items);
  std::vector<seed_entry> entries;
  std::vector<unsigned char> record;
  try {
    entries.resize(static_cast<size_t>(largest));
    record.resize(8 + 6 * static_cast<size_t>(largest));
  } catch (const std::bad_alloc&) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  const int progress_step = buckets / 10;
  for (int i = 0; i < buckets; i++) {
    // With fewer than ten buckets the step is 0, and the first test keeps the remainder from
    // dividing by it.
    if (progress_step > 0 && i % progress_step == 0)
      print_window_scrolling_bar("", 74, 0, static_cast<float>(i) / buckets);
    const gehash_bucket& bucket = the_table->buckets[i];
    const int n = bucket.current_items;
    for (int k = 0; k < n; k++) entries[k] = {bucket.new_item_keys[k], bucket.item_values[k]};
    // The arguments are swapped: l goes before r when r is the greater. Equal entries give 0 both
    // ways, as std::sort requires.
    std::sort(entries.begin(), entries.begin() + n, [&](const seed_entry& l, const seed_entry& r) {
      return is_1_greater_than_2(i, buckets, r.quotient, r.value, l.quotient, l.value) != 0;
    });
    unsigned char* out = record.data();
    put_le(out, static_cast<uint32_t>(n), 4);
    put_le(out + 4, static_cast<uint32_t>(bucket.space_size), 4);
    for (int k = 0; k < n; k++) put_le(out + 8 + 2 * k, static_cast<uint16_t>(entries[k].quotient), 2);
    // Values follow the quotients without padding: with n = 3 they start at byte 14 and the record
    // is 26 bytes long.
    for (int k = 0; k < n; k++) put_le(out + 8 + 2 * n + 4 * k, entries[k].value, 4);
    const size_t bytes = 8 + 6 * static_cast<size_t>(n);
    if (fwrite(out, 1, bytes, fp.get()) != bytes) {
      Rprintf("%s", WRITE_ERROR);
      return 1;
    }
  }
  const unsigned char flag = static_cast<unsigned char>(the_table->is_small_table);
  // Buffered bytes may reach the disk only at the close, so its result counts as part of the
  // write. release() hands the file over so that it is not closed a second time.
  if (fwrite(&flag, 1, 1, fp.get()) != 1 || fclose(fp.release()) != 0) {
    Rprintf("%s", WRITE_ERROR);
    return 1;
  }
  print_in_box(80, 0, 0, "%s", "");
  return 0;
}

int gehash_load(gehash_t* the_table, const char fname[], int threads) {
  // Emptied first, so that a load refused later leaves no stale pointers. Nothing is freed here: a
  // table that still owns memory must be destroyed before it is loaded again.
  the_table->malloc_ptr = nullptr;
  the_table->index_gap = 0;
  the_table->buckets = nullptr;
  the_table->buckets_number = 0;
  the_table->current_items = 0;
  unique_file fp(fopen(fname, "rb"));
  if (!fp) {
    Rprintf("Table file '%s' is not found.\n", fname);
    return 1;
  }
  struct stat st;
  if (fstat(fileno(fp.get()), &st) != 0) {
    Rprintf("Table file '%s' is not found.\n", fname);
    return 1;
  }
  const long long file_size = st.st_size;
  char magic[8];
  if (read_exact(fp.get(), magic, 8)) {
    Rprintf("%s\n", INCOMPLETE);
    return -1;
  }
  if (memcmp(magic, INDEX_MAGIC, 8) != 0) {
    print_in_box(80, 0, 0, "%s", "");
    print_in_box(80, 0, 0, "WARNING your reference index was built under an old version of zandrel");
    print_in_box(80, 0, 0, "        package. Please rebuild the index for the reference genome.");
    print_in_box(80, 0, 0, "%s", "");
  }
  // Compared without the digit: a mismatch here means that there is no magic at all, and the file
  // is read as the oldest layout.
  if (memcmp(magic + 1, INDEX_MAGIC + 1, 7) != 0) return load_version_100(the_table, fp.get(), file_size);

  // Used when the file does not name them: the gap falls back to 3 and the padding keeps what the
  // caller had set.
  int version, index_gap = 3, padding = the_table->padding;
  if (magic[0] == '1') {
    // Digit 1 has no option list; the item count follows the magic directly.
    version = 200;
  } else if (magic[0] == '2') {
    version = 201;
    for (;;) {
      int key, length;
      if (load_int16(fp.get(), &key)) {
        Rprintf("%s\n", INCOMPLETE);
        return -1;
      }
      if (key == 0) break;
      if (load_int16(fp.get(), &length) || length < 0) {
        Rprintf("%s\n", INCOMPLETE);
        return -1;
      }
      if (key == ZANDREL_OPTION_INDEX_GAP || key == ZANDREL_OPTION_INDEX_PADDING) {
        int value;
        // The value is the first two bytes and the rest is skipped, so an option of length 4 is
        // read as 2 and passed over by 2. Unknown keys are skipped by their full length below.
        if (length < 2 || load_int16(fp.get(), &value) || fseeko(fp.get(), length - 2, SEEK_CUR) != 0) {
          Rprintf("%s\n", INCOMPLETE);
          return -1;
        }
        (key == ZANDREL_OPTION_INDEX_GAP ? index_gap : padding) = value;
      } else if (fseeko(fp.get(), length, SEEK_CUR) != 0) {
        Rprintf("%s\n", INCOMPLETE);
        return -1;
      }
    }
  } else {
    Rprintf("%s\n", UNRECOGNIZABLE);
    return 1;
  }

  long long items;
  int buckets;
  if (load_int64(fp.get(), &items) || load_int32(fp.get(), &buckets)) {
    Rprintf("%s\n", INCOMPLETE);
    return -1;
  }
  // The cast makes a negative count huge, so it is refused too. The 32-bit bound also keeps the
  // size sum below from overflowing.
  if (items == 0 || static_cast<unsigned long long>(items) > 0xFFFFFFFFull || buckets <= 0) {
    Rprintf("%s\n", UNRECOGNIZABLE);
    return 1;
  }
  // Every bucket record, the entries and the flag byte must be in the file.
  const long long rest = remaining_bytes(fp.get(), file_size);
  // For 2 buckets and 5 items the file must still hold 16 + 30 bytes and the flag.
  if (rest < 1 || static_cast<unsigned long long>(rest - 1) <
                      8ull * static_cast<unsigned>(buckets) + 6ull * static_cast<unsigned long long>(items)) {
    Rprintf("%s\n", INCOMPLETE);
    return 1;
  }
  // Every lookup lands at random in both.  The bucket array needs no
  // clearing: the placing pass below writes every bucket.
  auto* block = static_cast<char*>(zandrel_malloc_random_access(static_cast<size_t>(rest)));
  auto* bucket_array = static_cast<gehash_bucket*>(
      zandrel_malloc_random_access(static_cast<size_t>(buckets) * sizeof(gehash_bucket)));
  if (!block || !bucket_array) {
    free(block);
    free(bucket_array);
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  // Frees both allocations. The table has not been given them yet, so it stays empty.
  auto refuse = [&](const char* message) {
    free(block);
    free(bucket_array);
    Rprintf("%s\n", message);
    return 1;
  };
  // Fresh pages cost most when first met, so with several workers each
  // meets its own share of both blocks; a share is never tiny.
  constexpr int MAX_LOAD_WORKERS = 64, MIN_BUCKETS_A_WORKER = 4096;
  // With 8 threads, 10,000 buckets get 2 workers and 100,000 get 8. Small tables or a thread count
  // of 0 still get one.
  const int workers = std::max(1, std::min({threads, MAX_LOAD_WORKERS, buckets / MIN_BUCKETS_A_WORKER}));
  if (read_block(fp.get(), file_size - rest, block, static_cast<size_t>(rest), workers)) return refuse(INCOMPLETE);

  // First pass: the records must tile the block exactly, flag byte last.
  // It also marks where each worker's run of buckets starts.
  struct bucket_run {
    int first_bucket;
    uint64_t read_at;
  };
  // One entry more than there are workers, because each run ends where the next entry begins.
  std::vector<bucket_run> runs(static_cast<size_t>(workers) + 1);
  const int per_run = static_cast<int>((static_cast<long long>(buckets) + workers - 1) / workers);
  uint64_t at = 0, total = 0;
  const uint64_t area = static_cast<uint64_t>(rest) - 1;
  for (int i = 0, run = 0; i < buckets; i++) {
    // With 10,000 buckets and 2 workers, runs start at buckets 0 and 5,000, each with the offset
    // of its first record.
    if (i == run * per_run) runs[static_cast<size_t>(run++)] = {i, at};
    // at stays within area, so the unsigned difference cannot wrap; this test in turn makes the
    // subtraction of 8 below valid.
    if (area - at < 8) return refuse(INCOMPLETE);
    const int32_t n = get_le_i32(reinterpret_cast<unsigned char*>(block + at));
    if (n < 0) return refuse(UNRECOGNIZABLE);
    if ((area - at - 8) / 6 < static_cast<uint64_t>(n)) return refuse(INCOMPLETE);
    at += 8 + 6ull * n;
    total += n;
  }
  // The records must end right at the flag byte and their counts must add up to the item count of
  // the header.
  if (at != area || total != static_cast<uint64_t>(items)) return refuse(UNRECOGNIZABLE);
  const char small_flag = block[area];
  const int used_runs = (buckets + per_run - 1) / per_run;
  // The closing entry gives the last run its end.
  runs[static_cast<size_t>(used_runs)] = {buckets, area};

  // Second pass: each run moves its quotients and values down to aligned
  // places within its own stretch of the block, so runs never meet; the
  // write point never passes the read point.
  zandrel_parallel_for(used_runs, [&](int r) {
    uint64_t read_at = runs[static_cast<size_t>(r)].read_at;
    // Rounding up adds at most 3 bytes, less than the 8-byte record head, so the write point stays
    // clear of the quotients. Offset 26 becomes 28.
    uint64_t write_at = (read_at + 3) & ~3ull;
    for (int i = runs[static_cast<size_t>(r)].first_bucket; i < runs[static_cast<size_t>(r) + 1].first_bucket; i++) {
      const auto* head = reinterpret_cast<unsigned char*>(block + read_at);
      // Count and capacity are copied out first, because the move below can overwrite the head
      // they come from.
      const int32_t n = get_le_i32(head);
      const int32_t capacity = get_le_i32(head + 4);
      gehash_bucket* bucket = &bucket_array[i];
      bucket->current_items = n;
      bucket->space_size = capacity;
      // Quotients must move before the values, whose new place can cover the old quotients. From
      // 26 with n = 3, quotients go from 34 to 28 and values from 40 to 36; writing ends at 48,
      // before the next record at 52.
      memmove(block + write_at, block + read_at + 8, 2ull * n);
      bucket->new_item_keys = reinterpret_cast<short*>(block + write_at);
      write_at = (write_at + 2ull * n + 3) & ~3ull;
      memmove(block + write_at, block + read_at + 8 + 2ull * n, 4ull * n);
      bucket->item_values = reinterpret_cast<gehash_data_t*>(block + write_at);
      write_at += 4ull * n;
      read_at += 8 + 6ull * n;
      // Turned only once aligned, since the elements are then accessed as whole numbers.
      le_array_to_native(bucket->new_item_keys, n);
      le_array_to_native(bucket->item_values, n);
    }
  });
  the_table->version_number = version;
  the_table->index_gap = index_gap;
  the_table->padding = padding;
  the_table->current_items = static_cast<unsigned long long>(items);
  the_table->buckets_number = buckets;
  the_table->buckets = bucket_array;
  // The one allocation behind all quotients and values; the buckets only point into it.
  the_table->malloc_ptr = block;
  the_table->is_small_table = small_flag;
  return 0;
}

// Returns 1 when the option is found, 0 when it or the index file is not there, and -1 when the
// file is cut short or malformed.
int gehash_load_option(const char fname[], int option_no, int* result) {
  *result = 0;
  const std::string base(fname);
  unique_file fp(fopen((base + ".00.b.tab").c_str(), "rb"));
  if (!fp) fp.reset(fopen((base + ".00.c.tab").c_str(), "rb"));
  if (!fp) return 0;
  char magic[8];
  if (read_exact(fp.get(), magic, 8)) return -1;
  // The leading 2 is part of the comparison, as only that layout has an option list; others count
  // as having no such option.
  if (memcmp(magic, INDEX_MAGIC, 7) != 0) return 0;
  for (;;) {
    int key, length;
    if (load_int16(fp.get(), &key)) return -1;
    if (key == 0) return 0;
    if (load_int16(fp.get(), &length) || length < 0) return -1;
    if (key == option_no) {
      unsigned char value[4] = {0, 0, 0, 0};
      // Takes at most four bytes and leaves the rest of the value at zero, so a two-byte 03 00
      // gives 3. Unlike load_int16, a two-byte FF FF gives 65535 and not -1.
      const int take = std::min(length, 4);
      if (read_exact(fp.get(), value, static_cast<size_t>(take))) return -1;
      *result = static_cast<int>(get_le(value, 4));
      return 1;
    }
    if (fseeko(fp.get(), length, SEEK_CUR) != 0) return -1;
  }
}
