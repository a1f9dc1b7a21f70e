/*
 * Reads the text table of end positions and names into an ordered array and a name hash, and uses
 * them to convert between chromosome coordinates and linear positions. The way from name to
 * position goes through the hash, the way back is a binary search over the end positions, which is
 * why loading refuses a table whose ends do not increase. Both ways add or remove the padding
 * taken from the index options, so the struct has to be loaded first and given back with
 * destroy_offsets.
 */
#include "index/gene-offset.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "files/input-files.h"
#include "foundation/zandrel.h"
#include "index/sorted-hashtable.h"

namespace {

struct file_closer {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};

// The name hash calls this for its keys, which load_offsets makes with strdup.
void free_key(void* key) { free(key); }

// Frees whatever a failed load had built and leaves the table empty.
int give_up(gene_offset_t* offsets) {
  destroy_offsets(offsets);
  return 1;
}

}  // namespace

int load_offsets(gene_offset_t* offsets, const char index_prefix[]) {
  // Clearing first lets give_up run after any later failure, since freeing the null pointers does
  // nothing.
  memset(offsets, 0, sizeof(*offsets));
  int padding = 0;
  if (gehash_load_option(index_prefix, ZANDREL_OPTION_INDEX_PADDING, &padding) != 1) return 1;

  const std::string reads_name = std::string(index_prefix) + ".reads";
  std::unique_ptr<FILE, file_closer> fp(fopen(reads_name.c_str(), "r"));
  if (!fp) {
    Rprintf("file not found :%s\n", reads_name.c_str());
    return 1;
  }
  int capacity = 100;
  offsets->read_names = static_cast<char*>(calloc(capacity, MAX_CHROMOSOME_NAME_LEN));
  // One entry more than the names need, because a 0 is kept behind the last end entry.
  offsets->read_offsets = static_cast<unsigned int*>(calloc(capacity + 1, sizeof(unsigned int)));
  offsets->read_name_to_index = HashTableCreate(5000);
  if (!offsets->read_names || !offsets->read_offsets || !offsets->read_name_to_index) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return give_up(offsets);
  }
  // Set before the first name goes in, as an entry stored under another hash function could not be
  // found again.
  HashTableSetHashFunction(offsets->read_name_to_index, HashTableStringHashFunction);
  HashTableSetKeyComparisonFunction(offsets->read_name_to_index, my_strcmp);
  HashTableSetDeallocationFunctions(offsets->read_name_to_index, free_key, nullptr);
  offsets->padding = padding;

  char line[300];
  int count = 0, line_no = 0;
  unsigned long long previous_end = 0;
  for (;;) {
    const int length = read_line(299, fp.get(), line, 0);
    if (length <= 0 && feof(fp.get())) break;
    line_no++;
    // Blank lines are skipped but already counted, so the line numbers in the messages match the
    // file.
    if (length <= 1) continue;
    // "end entry<TAB>name": a broken line would shift every chromosome.
    char* tab = strchr(line, '\t');
    unsigned long long end_entry = 0;
    bool ok = tab && tab != line && tab[1];
    for (char* c = line; ok && c < tab; c++) {
      if (*c < '0' || *c > '9') ok = false;
      else end_entry = end_entry * 10 + static_cast<unsigned>(*c - '0');
      // Leaving here keeps a long run of digits from overflowing the sum. The line still counts as
      // well formed and is refused by the range check below.
      if (end_entry > 0xFFFFFFFFull) break;
    }
    if (!ok) {
      Rprintf("ERROR: line %d of the chromosome table '%s' is not an end position and a name.\n",
              line_no, reads_name.c_str());
      return give_up(offsets);
    }
    // 0xFFFFFFFF itself is refused as well; linear_gene_position returns that value for failure.
    if (end_entry >= 0xFFFFFFFFull) {
      Rprintf("ERROR: the chromosome table '%s' holds a position beyond the 32-bit position space "
              "(line %d).\n", reads_name.c_str(), line_no);
      return give_up(offsets);
    }
    // As previous_end starts at 0, this also refuses a first end position of 0.
    if (end_entry <= previous_end) {
      Rprintf("ERROR: the end positions in the chromosome table '%s' do not increase (line %d).\n",
              reads_name.c_str(), line_no);
      return give_up(offsets);
    }
    previous_end = end_entry;
    if (count == capacity) {
      const int new_capacity = capacity * 2;
      // The result goes to a local first, so that after a failure the struct still owns the old
      // array and give_up can free it. The capacity is raised only once both arrays have grown.
      auto* names = static_cast<char*>(realloc(offsets->read_names,
                                               static_cast<size_t>(new_capacity) * MAX_CHROMOSOME_NAME_LEN));
      if (!names) {
        Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
        return give_up(offsets);
      }
      offsets->read_names = names;
      auto* ends = static_cast<unsigned int*>(
          realloc(offsets->read_offsets, (static_cast<size_t>(new_capacity) + 1) * sizeof(unsigned int)));
      if (!ends) {
        Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
        return give_up(offsets);
      }
      offsets->read_offsets = ends;
      capacity = new_capacity;
    }
    char* slot = offsets->read_names + static_cast<size_t>(count) * MAX_CHROMOSOME_NAME_LEN;
    strncpy(slot, tab + 1, MAX_CHROMOSOME_NAME_LEN - 1);
    // strncpy leaves a name of 99 or more characters without a terminator.
    slot[MAX_CHROMOSOME_NAME_LEN - 1] = 0;
    offsets->read_offsets[count] = static_cast<unsigned int>(end_entry);
    count++;
    offsets->read_offsets[count] = 0;
    offsets->total_offsets = count;
    // The hash gets a copy of its own, because a later realloc may move the slots. It holds the
    // shortened name, so that is the one lookups must use.
    char* key = strdup(slot);
    if (!key || HashTablePut(offsets->read_name_to_index, key,
                             reinterpret_cast<void*>(static_cast<intptr_t>(count))) != 0) {
      free(key);
      Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
      return give_up(offsets);
    }
  }
  offsets->total_offsets = count;
  return 0;
}

void destroy_offsets(gene_offset_t* offsets) {
  free(offsets->read_names);
  free(offsets->read_offsets);
  if (offsets->read_name_to_index) HashTableDestroy(offsets->read_name_to_index);
  memset(offsets, 0, sizeof(*offsets));
}

unsigned int linear_gene_position(const gene_offset_t* offsets, const char* chro_name,
                                  unsigned int chro_pos) {
  if (!offsets->read_name_to_index) return 0xFFFFFFFFu;
  const auto number = reinterpret_cast<intptr_t>(HashTableGet(offsets->read_name_to_index, chro_name));
  // Stored numbers start at 1, so the null of an unknown name cannot be taken for the first
  // chromosome.
  if (number <= 0) return 0xFFFFFFFFu;
  // With padding 1000 and a first end entry of 6984, offset 10 of the second chromosome is 10 +
  // 1000 + 6984 = 7994.
  const uint64_t linear = static_cast<uint64_t>(chro_pos) + static_cast<uint64_t>(offsets->padding) +
                          (number > 1 ? offsets->read_offsets[number - 2] : 0);
  // A position past the 32-bit space must not wrap onto another chromosome.
  return linear >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(linear);
}

int locate_gene_position_max(unsigned int linear, const gene_offset_t* offsets, char** chro_name,
                             int* pos, int* head_cut_length, int* tail_cut_length, int rl) {
  *chro_name = nullptr;
  *pos = -1;
  const int total = offsets->total_offsets;
  if (total <= 0 || !offsets->read_offsets) return -1;
  // First chromosome whose end entry is above the position.
  int low = 0, high = total;
  // Entries below low are at or under the position and those from high on are above it. A position
  // equal to an end entry thus falls to the next chromosome.
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (offsets->read_offsets[mid] > linear)
      high = mid;
    else
      low = mid + 1;
  }
  if (low >= total) return -1;
  const int n = low;
  const long long padding = offsets->padding;
  const long long end_entry = offsets->read_offsets[n];
  const long long previous = n > 0 ? offsets->read_offsets[n - 1] : 0;
  const long long start = previous + padding;
  // Undoes the end entry formula: with padding 1000, 5000 bases and no chromosome before, the end
  // entry is 6984, and 6984 - 0 - 2000 + 16 gives 5000 again.
  const long long chro_length = end_entry - previous - 2 * padding + 16;
  long long offset = static_cast<long long>(linear) - previous;

  if (!tail_cut_length) {
    // In that example the bound is 6984 + 15 - 1000 = 5999, the last base, so a lookup with rl 0
    // accepts 5999 and refuses 6000.
    if (static_cast<long long>(linear) + rl > end_entry + 15 - padding) return 1;
  } else {
    // A stretch that ends before the first base gives a negative number, which the cast makes
    // huge, so it is refused below.
    const long long into = static_cast<uint32_t>(static_cast<long long>(linear) + rl - start);
    // Bases hanging over the end: 100 bases from offset 4950 of a chromosome of 5000 reach 5050,
    // so 50 are to be cut.
    const long long t = (into > rl ? into : rl) - chro_length;
    if (t >= rl) return 1;
    *tail_cut_length = static_cast<int>(t > 0 ? t : 0);
  }
  if (offset < padding) {
    if (!head_cut_length) return 1;
    // Nothing would be left after the cut. With padding 1000, a stretch of 100 at offset 990 loses
    // 10 bases and is then reported at position 0.
    if (offset + rl <= padding) return 1;
    *head_cut_length = static_cast<int>(padding - offset);
    offset = padding;
  }
  *pos = static_cast<int>(offset - padding);
  *chro_name = offsets->read_names + static_cast<size_t>(n) * MAX_CHROMOSOME_NAME_LEN;
  return 0;
}

int locate_gene_position(unsigned int linear, const gene_offset_t* offsets, char** chro_name,
                         int* pos) {
  // Length 0 and no cut pointers: a position in padding is refused rather than moved to the
  // nearest base.
  return locate_gene_position_max(linear, offsets, chro_name, pos, nullptr, nullptr, 0);
}
