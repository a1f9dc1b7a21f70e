/*
 * Counts the zandrels of all FASTA inputs in one pass and copies the frequent ones into the
 * caller's table. scan_one_file slides a window over each sequence and pushes its keys into a
 * key_batch, which sorts them by counter array and hands them to add_repeated_zandrel. The first
 * three occurrences stay in 2-bit counters and later ones move to an overflow table, so only that
 * table is walked at the end. The batch must be flushed before that walk.
 */
#include "index/repeat-scan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "files/input-files.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "index/index-build-input.h"
#include "index/index-builder.h"

namespace {

constexpr unsigned long long OVERFLOW_TABLE_ENTRIES = 100000000ULL;

// The counters live in one anonymous mapping: zero-filled and touched only
// where keys fall.
class repeat_counters {
 public:
  ~repeat_counters() {
    if (region_) munmap(region_, REGION_BYTES);
  }
  // Maps 1 GiB: 2^32 possible keys at two bits each, cut into 1,024 arrays of 1 MiB. region_ is
  // set only on success, so the destructor has nothing to unmap after a failure.
  bool allocate() {
    void* region = mmap(nullptr, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    region_ = static_cast<unsigned char*>(region);
    for (int i = 0; i < REPEAT_COUNTER_ARRAYS; i++) arrays_[i] = region_ + i * REPEAT_COUNTER_ARRAY_BYTES;
    return true;
  }
  unsigned char** arrays() { return arrays_; }

 private:
  static constexpr size_t REGION_BYTES = REPEAT_COUNTER_ARRAYS * REPEAT_COUNTER_ARRAY_BYTES;
  unsigned char* region_ = nullptr;
  unsigned char* arrays_[REPEAT_COUNTER_ARRAYS] = {};
};

// Keys are counted in batches, each batch array by array (stably, so the
// keys of one array keep their order): the counters of one array fit the
// address translation caches, while 2^32 counters walked at random do not.
class key_batch {
 public:
  key_batch(gehash_t* overflow, unsigned char** counters) : overflow_(overflow), counters_(counters) {
    keys_.reserve(BATCH);
  }
  // Counts nothing until the batch is full, so a caller must flush once more after its last key.
  // Non-zero means that the overflow table could not take a key.
  int push(gehash_key_t key) {
    keys_.push_back(key);
    return keys_.size() >= BATCH ? flush() : 0;
  }
  // A counting sort on the top ten key bits, followed by the counting itself.
  int flush() {
    starts_.assign(REPEAT_COUNTER_ARRAYS + 1, 0);
    for (gehash_key_t k : keys_) starts_[(k >> 22) + 1]++;
    for (int a = 0; a < REPEAT_COUNTER_ARRAYS; a++) starts_[a + 1] += starts_[a];
    sorted_.resize(keys_.size());
    // Placing a key moves its array's start forward, so each start ends up as that array's end.
    // With three keys in array 0 and two in array 1, the starts 0, 3 become 3, 5.
    for (gehash_key_t k : keys_) sorted_[starts_[k >> 22]++] = k;
    keys_.clear();
    // An array that many keys fall into will be touched all over: map it
    // in one call rather than fault each page in for reading and again for
    // writing.
    for (int a = 0; a < REPEAT_COUNTER_ARRAYS; a++) {
      // The end of the array before is the beginning of this one, because the starts have been
      // moved by the placing loop.
      const size_t begin = a ? starts_[a - 1] : 0;
      if (!populated_[a] && starts_[a] - begin >= POPULATE_KEYS) {
        populated_[a] = true;
        // Only a speed-up, so the result is not checked: pages that were not mapped here are
        // mapped when first touched.
        madvise(counters_[a], REPEAT_COUNTER_ARRAY_BYTES, MADV_POPULATE_WRITE);
      }
    }
    for (gehash_key_t k : sorted_)
      if (add_repeated_zandrel(overflow_, k, counters_)) return 1;
    return 0;
  }

 private:
  // 4,194,304 keys, an average of 4,096 for each counter array.
  static constexpr size_t BATCH = 1 << 22;
  static constexpr size_t POPULATE_KEYS = 1024;
  bool populated_[REPEAT_COUNTER_ARRAYS] = {};
  gehash_t* overflow_;
  unsigned char** counters_;
  std::vector<gehash_key_t> keys_;
  std::vector<gehash_key_t> sorted_;
  std::vector<size_t> starts_;
};

// Destroys the table on each way out of the scan, but only if its creation succeeded.
class table_owner {
 public:
  ~table_owner() {
    if (live_) gehash_destory(&table_);
  }
  int create(unsigned long long expected) {
    if (gehash_create(&table_, expected, 0)) return 1;
    live_ = true;
    return 0;
  }
  gehash_t* get() { return &table_; }

 private:
  gehash_t table_{};
  bool live_ = false;
};

const char* const TOO_MANY_BASES_TEXT =
    "ERROR: The chromosome data contains too many bases. The size of the input FASTA files should be less than 4G "
    "Bytes\n";

// -1 input problem, 1 table growth failure, 0 done.
int scan_one_file(const std::string& file, key_batch& queue, unsigned long long& bases_read,
                  unsigned long long max_bases) {
  gene_input_t input;
  if (geinput_open(file.c_str(), &input)) {
    Rprintf("ERROR: File '%s' is inaccessible.\n", file.c_str());
    return -1;
  }
  // Set up only after a successful open, and declared after input so that it closes the input
  // before that goes away.
  std::unique_ptr<gene_input_t, void (*)(gene_input_t*)> closer(&input, geinput_close);
  const bool colour = IS_COLOR_SPACE != 0;
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  geinput_readline(&input, line, 0);
  window_keys keys;
  for (;;) {
    int end_code = 0;
    int got = read_first_window(&input, keys, colour, &end_code);
    bases_read += static_cast<unsigned long long>(got);
    bool first_window = true;
    while (end_code == 0) {
      // bases_read runs on over all files, so the limit holds for the whole reference and not for
      // one file.
      if (bases_read > max_bases) {
        Rprintf("%s", TOO_MANY_BASES_TEXT);
        return -1;
      }
      if (!(colour && first_window) && queue.push(keys.table_key)) return 1;
      first_window = false;
      // Moves the window on by one step. If the sequence ends in mid-step, end_code stops the
      // outer loop and the unfinished window is not counted.
      for (int s = 0; s < GENE_SLIDING_STEP; s++) {
        int c = geinput_next_char(&input);
        if (c < 0) {
          end_code = c;
          break;
        }
        keys.push(c, colour);
        bases_read++;
      }
    }
    // -1 drops a line and starts again with a first window; -2 is the normal end of the file;
    // other codes are input problems.
    if (end_code == -1) {
      geinput_readline(&input, line, 0);
      continue;
    }
    return end_code == -2 ? 0 : -1;
  }
}

}  // namespace

int add_repeated_zandrel(gehash_t* overflow, gehash_key_t key, unsigned char** counters) {
  // The top ten bits choose the array, the next twenty the byte and the last two the bit pair. Key
  // 0x00C00006 falls in array 3, byte 1, shift 4.
  unsigned char& cell = counters[key >> 22][(key >> 2) & 0xFFFFF];
  const int shift = 2 * (key & 3);
  // A pair below 3 can take one more without carrying into its neighbour.
  if (((cell >> shift) & 3) < 3) {
    cell = static_cast<unsigned char>(cell + (1 << shift));
    return 0;
  }
  gehash_bucket& bucket = overflow->buckets[key % static_cast<unsigned>(overflow->buckets_number)];
  for (int i = 0; i < bucket.current_items; i++) {
    if (bucket.item_keys[i] == key) {
      bucket.item_values[i]++;
      return 0;
    }
  }
  // Reached only when the bucket does not hold the key; the 4 stands for the three counted
  // occurrences and this one.
  return gehash_insert(overflow, key, 4);
}

int scan_gene_index(const char* index_prefix, const std::vector<std::string>& fasta_files, int threshold,
                    gehash_t* huge_table) {
  return scan_gene_index_limited(index_prefix, fasta_files, threshold, huge_table, 0xFFFFFFFDULL);
}

int scan_gene_index_limited(const char* index_prefix, const std::vector<std::string>& fasta_files,
                            int threshold, gehash_t* huge_table, unsigned long long max_bases) {
  repeat_counters counters;
  if (!counters.allocate()) {
    Rprintf("ERROR: You need at least one point five gigabytes of memory for building the index.\n");
    return -1;
  }
  table_owner overflow;
  if (overflow.create(OVERFLOW_TABLE_ENTRIES)) return 1;
  print_in_box(80, 0, 0, "Scan uninformative zandrels in reference sequences ...");
  long long estimate = 0;
  if (check_index_build_inputs(index_prefix, fasta_files, &estimate)) return -1;
  unlink_output_file((std::string(index_prefix) + ".files").c_str());

  unsigned long long bases_read = 0;
  key_batch queue(overflow.get(), counters.arrays());
  for (const std::string& file : fasta_files) {
    int status = scan_one_file(file, queue, bases_read, max_bases);
    if (status) return status;
  }
  // Counts the last, partly filled batch; without it those keys would be lacking from the walk
  // below.
  if (queue.flush()) return 1;

  const gehash_t* counts = overflow.get();
  for (int b = 0; b < counts->buckets_number; b++) {
    const gehash_bucket& bucket = counts->buckets[b];
    for (int i = 0; i < bucket.current_items; i++) {
      // The table holds exact counts of keys seen at least four times. With threshold 100, a count
      // of 100 is left out and 101 is collected.
      if (static_cast<long long>(bucket.item_values[i]) > threshold) {
        if (gehash_insert(huge_table, bucket.item_keys[i], 1)) return 1;
      }
    }
  }
  if (huge_table->current_items > 0) {
    print_in_box(80, 0, 0, "%llu uninformative zandrels were found.", huge_table->current_items);
    print_in_box(80, 0, 0, "These zandrels were excluded from index building.");
  }
  return 0;
}
