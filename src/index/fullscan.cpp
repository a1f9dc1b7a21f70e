/*
 * Slides a read-long window over the packed reference one base at a time and compares it with the
 * read and its reverse complement at each step. fullscan_main turns the options into the
 * process-wide settings, loads the chromosome table and hands over to full_scan_read, which loads
 * one block after another while the window and the linear position carry over from block to block.
 * The table has to be loaded before the scan, because the chromosome filter and the reports both
 * look positions up in it.
 */
#include "index/fullscan.h"

#include <getopt.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/input-files.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "index/gene-value-index.h"

float MIN_REPORTING_RATIO = 0.8f;
std::string only_chro;
gene_offset_t _global_offsets;

namespace {

constexpr size_t MAX_ARGUMENT_LENGTH = 1199;

void print_usage() {
  Rprintf("\nzandrel-fullscan Version %s\n\n", ZANDREL_VERSION_TEXT);
  static const char* const lines[] = {
      "  This program scans the entire genome to find all high-similarity locations to",
      "a specified read.",
      "",
      "Usage:",
      "",
      " ./zandrel-fullscan [options] -i <index_name> <read_string>",
      "",
      "Required arguments:",
      "",
      "  -i <string>  Base name of the index.",
      "",
      "  read_string  The read bases.",
      "",
      "Optional arguments:",
      "",
      "  -m <float>   The minimum fraction of matched bases in the read, 0.8 by default",
      "",
  };
  for (const char* line : lines) Rprintf("%s\n", line);
}

// A lookup that fails means padding or a place past the last end entry, so the raw linear position
// is printed instead of a name and offset.
void report_pos(unsigned int linear) {
  char* name = nullptr;
  int pos = 0;
  if (locate_gene_position(linear, &_global_offsets, &name, &pos) == 0)
    Rprintf("%s,%u\n", name, static_cast<unsigned>(pos));
  else
    Rprintf("(padding),%u\n", linear);
}

void scan_test_match(const char* read, const char* reverse, const char* window, int rl, unsigned int x) {
  // The cast truncates after the small subtraction: a read of 100 bases at 0.8 gives 79.999, hence
  // a threshold of 79 and a budget of 21 mismatches.
  const int threshold = static_cast<int>(rl * MIN_REPORTING_RATIO - 0.001);
  const int forward = str_match_count(read, window, rl, rl - threshold);
  if (forward >= threshold) {
    Rprintf("\nFound on positive strand (%0.2f%%): ", forward * 100.0 / rl);
    report_pos(x);
  }
  const int backward = str_match_count(reverse, window, rl, rl - threshold);
  if (backward >= threshold) {
    Rprintf("\nFound on negative strand (%0.2f%%): ", backward * 100.0 / rl);
    report_pos(x);
  }
}

bool in_chosen_chromosome(unsigned int x) {
  if (only_chro.empty()) return true;
  char* name = nullptr;
  int pos = 0;
  // Only the window's first base is looked up. Padding belongs to no chromosome, so it is skipped
  // whenever a filter is set.
  return locate_gene_position(x, &_global_offsets, &name, &pos) == 0 && only_chro == name;
}

// The read-long window over the reference, moved one base at a time.
class sliding_window {
 public:
  // The buffer's size depends on rl_, which must therefore stay declared before buffer_.
  explicit sliding_window(int rl) : rl_(static_cast<size_t>(rl)), buffer_(rl_ * 2 + (1 << 16)) {}
  void push(char base) {
    // The live window goes back to the front only when the buffer is full. With a read of 100 the
    // buffer has 65,736 bytes, so 100 bytes are moved once in 65,636 pushes.
    if (head_ + size_ == buffer_.size()) {
      memmove(buffer_.data(), buffer_.data() + head_, size_);
      head_ = 0;
    }
    buffer_[head_ + size_] = base;
    if (size_ < rl_) size_++;
    else head_++;
  }
  // The text has no terminator and the pointer holds only until the next push, which may move the
  // bytes.
  const char* text() const { return buffer_.data() + head_; }

 private:
  size_t rl_;
  std::vector<char> buffer_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// Block 3 of the index "idx" gives "idx.03.b.array".
std::string array_file(const char* index_name, int block) {
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".%02d.b.array", block);
  return std::string(index_name) + suffix;
}

}  // namespace

int str_match_count(const char* c1, const char* c2, int rl, int max_mismatch) {
  if (rl <= 0) return rl;
  int mismatches = 0;
  for (int i = 0; i < rl; i++) {
    if (c1[i] != c2[i] && ++mismatches > max_mismatch) return 0;
  }
  return rl - mismatches;
}

int full_scan_read(const char* index_name, const char* read) {
  const int rl = static_cast<int>(strlen(read));
  std::string reverse(read);
  reverse_read(reverse.data(), rl, GENE_SPACE_BASE);
  if (!does_file_exist(array_file(index_name, 0).c_str())) {
    Rprintf("ERROR: the index '%s' has no base-space packed block: '%s' is not found.\n", index_name,
            array_file(index_name, 0).c_str());
    return 1;
  }
  sliding_window window(rl);
  unsigned long long x = 0;
  // Blocks are numbered without gaps, so the first missing file ends the scan.
  for (int block = 0; does_file_exist(array_file(index_name, block).c_str()); block++) {
    gene_value_index_t index;
    if (gvindex_load(&index, array_file(index_name, block).c_str())) return 1;
    // Blocks overlap or follow each other from position 0; a gap can only
    // come from a damaged file, and scanning it would only read padding.
    if (index.start_point > x) {
      Rprintf("ERROR: the array index '%s' is damaged: it begins at position %u, past the end of the blocks before it.\n",
              array_file(index_name, block).c_str(), index.start_point);
      gvindex_destory(&index);
      return 1;
    }
    // The check above has forced the first block to start at 0, so these pushes place the window
    // exactly at x = 0.
    if (block == 0)
      for (int i = 0; i < rl; i++) window.push(gvindex_get(&index, static_cast<unsigned>(i)));
    const unsigned long long end = static_cast<unsigned long long>(index.start_point) + index.length;
    // The push at the end of the body needs base x + rl from this block. With a read of 100 and a
    // block ending at 1000, the loop leaves x at 900 and the window on 900 to 999, and the next
    // block goes on from there.
    for (; x + rl < end; x++) {
      const unsigned pos = static_cast<unsigned>(x);
      if (in_chosen_chromosome(pos)) {
        scan_test_match(read, reverse.c_str(), window.text(), rl, pos);
        if (pos % 1000000 == 0) Rprintf("   %u bases finished\n", pos);
      }
      window.push(gvindex_get(&index, static_cast<unsigned>(x + rl)));
    }
    gvindex_destory(&index);
  }
  return 0;
}

int fullscan_main(int argc, char** argv) {
  MIN_REPORTING_RATIO = 0.8f;
  only_chro.clear();
  std::string index_name;
  // Zero makes glibc's getopt start afresh, so an earlier parse in the same process leaves no
  // state behind.
  optind = 0;
  int c;
  while ((c = getopt(argc, argv, "i:m:c:?")) != -1) {
    switch (c) {
      case 'i': index_name = optarg; break;
      case 'm': MIN_REPORTING_RATIO = static_cast<float>(atof(optarg)); break;
      case 'c': only_chro = optarg; break;
      default: return -1;
    }
  }
  if (index_name.empty() || optind >= argc || !argv[optind][0]) {
    print_usage();
    return -1;
  }
  // The threshold is read length x fraction: a fraction that is not a
  // number, or far outside 0 to 1, cannot give one.
  if (!(MIN_REPORTING_RATIO >= 0 && MIN_REPORTING_RATIO <= 1)) {
    Rprintf("ERROR: the minimum fraction of matched bases (-m) must be a number from 0 to 1.\n");
    return -1;
  }
  std::string read = argv[optind];
  if (index_name.size() > MAX_ARGUMENT_LENGTH || read.size() > MAX_ARGUMENT_LENGTH) {
    Rprintf("ERROR: the index name and the read may not be longer than %zu characters.\n", MAX_ARGUMENT_LENGTH);
    return -1;
  }
  // Bases unpacked from the index are upper case, so a lower-case read would match nothing. The
  // unsigned cast keeps toupper defined for bytes above 127.
  for (char& b : read) b = static_cast<char>(toupper(static_cast<unsigned char>(b)));
  if (load_offsets(&_global_offsets, index_name.c_str())) {
    Rprintf("ERROR: the chromosome table of index '%s' cannot be loaded.\n", index_name.c_str());
    return 1;
  }
  Rprintf("Reporting threshold=%0.2f%%\n", MIN_REPORTING_RATIO * 100);
  const int chromosomes = _global_offsets.total_offsets;
  Rprintf("All bases =%u\n", chromosomes > 0 ? _global_offsets.read_offsets[chromosomes - 1] : 0u);
  Rprintf("Scanning the full index for %s...\n\n", read.c_str());
  int status = full_scan_read(index_name.c_str(), read.c_str());
  // The table is released before the status is looked at, so a failed scan frees it too.
  destroy_offsets(&_global_offsets);
  if (status) return status;
  Rprintf("\nFinished.\n");
  return 0;
}
