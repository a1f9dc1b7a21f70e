/*
 * Builds an on-disk index from FASTA files as a series of overlapping blocks, each a hash table of
 * 16-base windows plus an array of the base values. The builder runs through files, chromosomes
 * and windows while offset_ tracks the current window's start on one linear axis shared by all
 * chromosomes. When a block is full it is written and freed, the input is stepped back, and the
 * next block starts over the overlap. The last block, the chromosome ends and the removal of
 * leftover block files come in finish; a failure after building has begun discards the output.
 */
#include "index/block-build.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "files/input-files.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "index/gene-value-index.h"
#include "index/index-build-input.h"
#include "index/index-builder.h"

namespace {

constexpr unsigned PADDING = INDEX_BUILD_PADDING;
// Furthest a packed block reaches past the start of its last window: the
// window itself and the tail padding that the block length includes.
constexpr unsigned long long WINDOW_TAIL = PADDING + 16;
// A cut inside a chromosome restarts this many positions before the window
// (a multiple of 3, so the restarted block keeps the window grid) and steps
// the input back over them and the window's own 16 bases.
constexpr unsigned long long RESTART_BACK_POSITIONS = 1999974;
constexpr unsigned long long RESTART_BACK_BASES = RESTART_BACK_POSITIONS + 16;
constexpr unsigned long long RESTART_AT_CHROMOSOME_START = 1999999;
constexpr unsigned CUT_DISTANCE = 2000000;
constexpr int MAX_INDEX_BLOCKS = 100;
// No real offset can equal this, as offset_fits bounds offsets far below it for the limit
// build_gene_index passes.
constexpr unsigned long long NO_WINDOW = ~0ULL;
constexpr size_t STORED_NAME_LENGTH = 99;
constexpr size_t PENDING_FLUSH_ENTRIES = 1 << 24;

const char* const TOO_MANY_BASES_TEXT =
    "ERROR: The chromosome data contains too many bases. The size of the input FASTA file(s) should be less than "
    "4G Bytes\n";

struct chromosome_entry {
  std::string name;
  unsigned long long end_entry = 0;
};

struct file_closer {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};

// Holds the state of one build and is meant for a single run call. It owns the current block's
// table and array, while huge_table_ belongs to the caller and must outlive it. Nonzero statuses
// mean failure, either 1 or -1, and are passed up to run, which does the cleanup.
class block_builder {
 public:
  block_builder(const char* prefix, unsigned int memory, gehash_t* huge_table, unsigned long long max_linear)
      : prefix_(prefix),
        segment_(index_segment_size(memory)),
        huge_table_(huge_table),
        max_linear_(max_linear),
        colour_(IS_COLOR_SPACE != 0),
        space_(IS_COLOR_SPACE ? 'c' : 'b') {}
  ~block_builder() { free_block(); }

  int run(const std::vector<std::string>& fasta_files);

 private:
  int start_block(unsigned long long start_point);
  void free_block();
  int write_block();
  int build_file(const std::string& file);
  int build_chromosome(gene_input_t* input, int* end_code);
  int store_window(const window_keys& keys);
  int flush_pending();
  // Waiting entries count too, so the point where a block is cut does not depend on when pending_
  // was last flushed.
  unsigned long long table_entries() const { return table_.current_items + pending_.size(); }
  bool offset_fits(unsigned long long offset) const { return offset + WINDOW_TAIL <= max_linear_; }
  void progress();
  int finish();
  int write_reads_file();

  std::string prefix_;
  unsigned long long segment_;
  gehash_t* huge_table_;
  unsigned long long max_linear_;
  bool colour_;
  char space_;

  gehash_t table_{};
  gene_value_index_t array_{};
  bool table_live_ = false;
  bool array_live_ = false;
  unsigned long long first_window_ = NO_WINDOW;  // first window stored in the current block
  unsigned long long last_cut_ = 0;              // window at which the previous block ended
  int block_no_ = 0;
  bool block_files_touched_ = false;

  // Entries of the current block waiting to be put into its table.
  struct pending_entry {
    gehash_key_t key;
    gehash_data_t value;
  };
  std::vector<pending_entry> pending_;
  std::vector<pending_entry> sorted_;
  std::vector<unsigned> bucket_starts_;

  std::unique_ptr<FILE, file_closer> files_note_;
  std::vector<chromosome_entry> chromosomes_;
  unsigned long long offset_ = PADDING;
  long long estimate_ = 0;
  unsigned long long progress_step_ = 0;
  unsigned long long bases_read_ = 0;
  double progress_start_ = 0;
};

int block_builder::start_block(unsigned long long start_point) {
  // Each live flag is set as soon as its structure exists, so a later failure here still lets
  // free_block release what was made.
  if (gehash_create_ex(&table_, segment_, 0, 201, GENE_SLIDING_STEP, PADDING)) return 1;
  table_live_ = true;
  if (MARK_NONINFORMATIVE_ZANDRELS && copy_non_informative_zandrel(&table_, huge_table_)) return 1;
  if (gvindex_init(&array_, static_cast<unsigned>(start_point))) return 1;
  array_live_ = true;
  first_window_ = NO_WINDOW;
  return 0;
}

// Clearing the flags makes a repeated call harmless, which the destructor relies on after an
// explicit free. Entries still pending are dropped, so a block to be kept must be written first.
void block_builder::free_block() {
  pending_.clear();
  if (table_live_) gehash_destory(&table_);
  if (array_live_) gvindex_destory(&array_);
  table_live_ = array_live_ = false;
}

int block_builder::write_block() {
  // Waiting entries must reach the table first, or they would be absent from both the item count
  // tested below and the dump.
  if (flush_pending()) return 1;
  if (table_.current_items == 0) {
    Rprintf(
        "ERROR: index block %02d would hold no zandrels: every zandrel of its reference sequences is uninformative "
        "or its sequences are too short.\n",
        block_no_);
    return 1;
  }
  // Set before the dump starts, so that a dump failing halfway also leads run to remove the block
  // files.
  block_files_touched_ = true;
  if (gehash_dump(&table_, index_block_file(prefix_.c_str(), block_no_, space_, "tab").c_str())) return 1;
  if (gvindex_dump(&array_, index_block_file(prefix_.c_str(), block_no_, space_, "array").c_str())) return 1;
  return 0;
}

int block_builder::flush_pending() {
  if (pending_.empty()) return 0;
  // Entries go into the table bucket by bucket, each bucket's in their
  // order of arrival: the table ends up as if filled window by window, but
  // its memory is walked and allocated in order instead of at random.
  const unsigned buckets = static_cast<unsigned>(table_.buckets_number);
  // A stable counting sort. Counts are kept one slot up, so the running sum leaves each bucket's
  // first position in its own slot. Three entries for buckets 0, 2, 0 of 3 give starts 0, 2, 2 and
  // the order first, third, second.
  bucket_starts_.assign(static_cast<size_t>(buckets) + 1, 0);
  for (const pending_entry& e : pending_) bucket_starts_[e.key % buckets + 1]++;
  for (unsigned b = 0; b < buckets; b++) bucket_starts_[b + 1] += bucket_starts_[b];
  sorted_.resize(pending_.size());
  for (const pending_entry& e : pending_) sorted_[bucket_starts_[e.key % buckets]++] = e;
  pending_.clear();
  for (const pending_entry& e : sorted_)
    if (gehash_insert(&table_, e.key, e.value)) return 1;
  sorted_.clear();
  return 0;
}

int block_builder::store_window(const window_keys& keys) {
  // A colour-space seed lies one position before its window, while the array below is still
  // addressed by offset_ itself.
  const unsigned seed = static_cast<unsigned>(colour_ ? offset_ - 1 : offset_);
  // Windows found in huge_table_ get no table entry, but their bases still go into the array,
  // which has to cover the whole sequence.
  if (!gehash_exist(huge_table_, keys.table_key)) {
    pending_.push_back({keys.table_key, seed});
    if (pending_.size() >= PENDING_FLUSH_ENTRIES && flush_pending()) return 1;
  }
  if (gvindex_set(&array_, static_cast<unsigned>(offset_), keys.base_key, PADDING)) return 1;
  if (first_window_ == NO_WINDOW) first_window_ = offset_;
  return 0;
}

void block_builder::progress() {
  // A zero step, left when the estimate is 12 or less, turns progress off and also guards the
  // modulo.
  if (progress_step_ == 0 || offset_ % progress_step_ != 0) return;
  double elapsed = miltime() - progress_start_;
  print_build_log(static_cast<double>(estimate_), static_cast<double>(bases_read_) / static_cast<double>(estimate_),
                  elapsed > 0 ? static_cast<double>(bases_read_) / elapsed : 0.0);
}

int block_builder::build_chromosome(gene_input_t* input, int* end_code) {
  window_keys keys;
  int got = read_first_window(input, keys, colour_, end_code);
  bases_read_ += static_cast<unsigned long long>(got);
  if (got < 16) return 0;  // the normaliser keeps no such sequence
  unsigned long long bases_in_chromosome = 16;
  bool first_window = true;
  for (;;) {
    // In colour space the first window after a start or restart is not stored, since its seed
    // would lie one position before the window's own first base.
    if (!(colour_ && first_window) && store_window(keys)) return 1;
    first_window = false;

    const unsigned long long r = bases_in_chromosome;
    // The unsigned subtraction wraps for r below 32: r = 16 gives 4294967280, which passes the
    // test. A cut is therefore possible in a chromosome's first few windows or once r exceeds
    // 2000032, but not between, where too few bases lie behind the window for the full step back.
    if (!IS_FORCED_ONE_BLOCK && table_entries() >= segment_ && static_cast<unsigned>(r - 32) > CUT_DISTANCE) {
      const bool at_start = r <= RESTART_AT_CHROMOSOME_START;
      // Near the start the new block begins at the chromosome's first base, r - 16 positions back;
      // otherwise it begins a fixed 1999974 positions back. If the test below fails, the block
      // simply grows and the cut is tried again at the next window.
      const unsigned long long restart = at_start ? offset_ - r + 16 : offset_ - RESTART_BACK_POSITIONS;
      // A cut must move the build forward: the restart lies past the
      // block's first window and past the previous cut, so every block ends
      // beyond its predecessor by at least the overlap they share.
      if (first_window_ != NO_WINDOW && restart > first_window_ && restart > last_cut_) {
        if (block_no_ + 1 >= MAX_INDEX_BLOCKS) {
          Rprintf("ERROR: the index would need more than %d blocks. Please give more memory (-M) to the index builder.\n",
                  MAX_INDEX_BLOCKS);
          return 1;
        }
        if (write_block()) return 1;
        block_no_++;
        last_cut_ = offset_;
        // The old block is freed before start_block allocates the next, so two blocks are never
        // held in memory together.
        free_block();
        // Stepping back r bases returns to the chromosome's first base. The other case also undoes
        // the 16 bases of the window itself, because read_first_window reads a whole window again.
        if (!step_back_reference(input, at_start ? r : RESTART_BACK_BASES) ||
            read_first_window(input, keys, colour_, end_code) < 16) {
          Rprintf("ERROR: the reference sequences cannot be read again at the start of index block %02d.\n",
                  block_no_);
          return 1;
        }
        if (start_block(restart)) return 1;
        offset_ = restart;
        // The count must match the new input position. With r = 2000035, stepping back 1999990
        // leaves 45 bases read, and the fresh window of 16 makes 61, which is r - 1999974.
        bases_in_chromosome = at_start ? 16 : r - RESTART_BACK_POSITIONS;
        first_window = true;
        // Going straight to the loop's top stores the window just read before any sliding; falling
        // through would skip it.
        continue;
      }
    }

    // Slides the window base by base. If the input ends partway, the bases already pushed stay in
    // keys and offset_ matches them, so the array write below still covers the chromosome's tail,
    // though no table entry is made for that window.
    for (int s = 0; s < GENE_SLIDING_STEP; s++) {
      int c = geinput_next_char(input);
      if (c < 0) {
        *end_code = c;
        break;
      }
      keys.push(c, colour_);
      offset_++;
      bases_in_chromosome++;
      bases_read_++;
      // Checked after every base, so offset_ can never run past the limit unnoticed between two
      // stored windows.
      if (!offset_fits(offset_)) {
        Rprintf("%s", TOO_MANY_BASES_TEXT);
        return -1;
      }
      progress();
    }
    if (*end_code) {
      // The window now ends at the chromosome's last base.
      return gvindex_set(&array_, static_cast<unsigned>(offset_), keys.base_key, PADDING) ? 1 : 0;
    }
  }
}

int block_builder::build_file(const std::string& file) {
  gene_input_t input;
  if (geinput_open(file.c_str(), &input)) {
    Rprintf("ERROR: File '%s' is inaccessible.\n", file.c_str());
    return -1;
  }
  std::unique_ptr<gene_input_t, void (*)(gene_input_t*)> closer(&input, geinput_close);
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  for (;;) {
    geinput_readline(&input, line, 0);
    // The list spans all files, so the first chromosome of a later file also closes the last one
    // of the file before.
    if (chromosomes_.empty()) {
      progress_start_ = miltime();
    } else {
      // If the last window of a chromosome starts at x, its end is recorded as x + PADDING and the
      // next chromosome's first window starts at x + 2 * PADDING. The final chromosome has no
      // successor and is closed in finish.
      chromosomes_.back().end_entry = offset_ + PADDING;
      offset_ += 2 * PADDING;
      if (!offset_fits(offset_)) {
        Rprintf("%s", TOO_MANY_BASES_TEXT);
        return -1;
      }
    }
    const char* name = line[0] == '>' ? line + 1 : line;
    // The name stops at the first space or tab: ">chr1 assembled" is stored as "chr1". Names
    // longer than 99 bytes are cut.
    size_t name_len = strcspn(name, " \t");
    chromosomes_.push_back({std::string(name, std::min(name_len, STORED_NAME_LENGTH)), 0});
    // Taken before build_chromosome reads on, so the noted position belongs to the header and not
    // to the bases.
    long header_end = static_cast<long>(ftello(static_cast<FILE*>(input.input_fp)));
    if (fprintf(files_note_.get(), "%s\t%s\t%ld\n", chromosomes_.back().name.c_str(), file.c_str(), header_end) < 0) {
      Rprintf("ERROR: Unable to write into the output file. Please check the disk space in the output directory.\n");
      return 1;
    }
    int end_code = 0;
    int status = build_chromosome(&input, &end_code);
    if (status) return status;
    // Code -1 goes on to the next header, -2 ends the file with success, and any other code fails
    // the build.
    if (end_code != -1) return end_code == -2 ? 0 : -1;
  }
}

int block_builder::write_reads_file() {
  std::string name = prefix_ + ".reads";
  std::unique_ptr<FILE, file_closer> out(f_zanr_open(name.c_str(), "w"));
  bool ok = out != nullptr;
  for (size_t i = 0; ok && i < chromosomes_.size(); i++)
    ok = fprintf(out.get(), "%u\t%s\n", static_cast<unsigned>(chromosomes_[i].end_entry),
                 chromosomes_[i].name.c_str()) >= 0;
  // Buffered text may fail to reach the disk only at closing, so this result counts as well.
  // Releasing the pointer first prevents a second close by the deleter.
  if (out && fclose(out.release()) != 0) ok = false;
  if (!ok)
    Rprintf("ERROR: Unable to write into the output file. Please check the disk space in the output directory.\n");
  return ok ? 0 : 1;
}

int block_builder::finish() {
  if (write_block()) return 1;
  free_block();
  if (!chromosomes_.empty()) chromosomes_.back().end_entry = offset_ + PADDING;
  // An earlier build with the same prefix may have had more blocks; its higher-numbered files of
  // this space would otherwise remain beside the new index.
  for (int b = block_no_ + 1; b < MAX_INDEX_BLOCKS; b++) {
    unlink_output_file(index_block_file(prefix_.c_str(), b, space_, "tab").c_str());
    unlink_output_file(index_block_file(prefix_.c_str(), b, space_, "array").c_str());
  }
  FILE* note = files_note_.release();
  if (fclose(note) != 0) {
    Rprintf("ERROR: Unable to write into the output file. Please check the disk space in the output directory.\n");
    return 1;
  }
  return write_reads_file();
}

int block_builder::run(const std::vector<std::string>& fasta_files) {
  if (check_index_build_inputs(prefix_.c_str(), fasta_files, &estimate_)) return -1;
  // Gives about twelve progress lines: an estimate of 3000000000 bases makes a step of 250000000
  // positions.
  if (estimate_ > 12) progress_step_ = static_cast<unsigned long long>(estimate_ / 12);
  if (start_block(0)) return 1;
  const std::string files_name = prefix_ + ".files";
  unlink_output_file(files_name.c_str());
  print_in_box(80, 0, 0, "Build the index...");
  files_note_.reset(f_zanr_open(files_name.c_str(), "w"));
  if (!files_note_) {
    Rprintf("ERROR: Unable to write into the output file. Please check the disk space in the output directory.\n");
    return 1;
  }
  int status = 0;
  try {
    for (const std::string& file : fasta_files) {
      status = build_file(file);
      if (status) break;
    }
    if (status == 0) status = finish();
  } catch (const std::bad_alloc&) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    status = 1;
  }
  if (status) {
    // The note file is closed before it is deleted. Once a dump has begun, all index files of the
    // prefix go, since older blocks may have been overwritten; before that only the .files note is
    // removed.
    files_note_.reset();
    free_block();
    Rprintf("No index was built.\n");
    if (block_files_touched_) {
      remove_index_files(prefix_.c_str());
    } else {
      unlink_output_file(files_name.c_str());
    }
  }
  return status;
}

}  // namespace

unsigned long long index_segment_size(unsigned int memory_megabytes) {
  // Allows one entry per 8 bytes of memory: 8000 megabytes give 1024000 << 10 = 1048576000
  // entries.
  return static_cast<unsigned long long>(memory_megabytes * 1024ULL * 0.125) << 10;
}

// Every key of the huge table is entered with 0xFFFFFFFF in place of a position, a value no stored
// window can have under the limit build_gene_index sets.
int copy_non_informative_zandrel(gehash_t* table, const gehash_t* huge_table) {
  for (int b = 0; b < huge_table->buckets_number; b++) {
    const gehash_bucket& bucket = huge_table->buckets[b];
    for (int i = 0; i < bucket.current_items; i++)
      if (gehash_insert(table, bucket.item_keys[i], 0xFFFFFFFFu)) return 1;
  }
  return 0;
}

void print_build_log(double estimated_bases, double finished_fraction, double bases_per_second) {
  // The doubled percent pair shrinks to one "%" in two passes, and width 81 covers the byte lost
  // in the second. The trailing '\r' is trimmed before layout.
  print_in_box(81, 0, 0, "%4d%%%%, %3d mins elapsed, rate=%.1fk bps/s, total=%llum\r",
               static_cast<int>(finished_fraction * 100), static_cast<int>((miltime() - begin_ftime) / 60),
               bases_per_second / 1000, static_cast<unsigned long long>(estimated_bases / 1000000));
}

// Lists 2 + 100 * 2 * 2 = 402 names for both spaces, without looking at which files exist.
std::vector<std::string> index_file_names(const char* index_prefix) {
  const std::string prefix(index_prefix);
  std::vector<std::string> names{prefix + ".files", prefix + ".reads"};
  for (int b = 0; b < MAX_INDEX_BLOCKS; b++)
    for (char space : {'b', 'c'}) {
      names.push_back(index_block_file(index_prefix, b, space, "tab"));
      names.push_back(index_block_file(index_prefix, b, space, "array"));
    }
  return names;
}

void remove_index_files(const char* index_prefix) {
  for (const std::string& name : index_file_names(index_prefix)) unlink_output_file(name.c_str());
}

int build_gene_index(const char* index_prefix, const std::vector<std::string>& fasta_files,
                     unsigned int memory_megabytes, gehash_t* huge_table) {
  // This limit keeps offsets and chromosome ends within 32 bits, so the casts to unsigned made
  // while building lose nothing.
  return build_gene_index_limited(index_prefix, fasta_files, memory_megabytes, huge_table, 0xFFFFFFFFULL);
}

int build_gene_index_limited(const char* index_prefix, const std::vector<std::string>& fasta_files,
                             unsigned int memory_megabytes, gehash_t* huge_table,
                             unsigned long long max_linear_position) {
  block_builder builder(index_prefix, memory_megabytes, huge_table, max_linear_position);
  return builder.run(fasta_files);
}
