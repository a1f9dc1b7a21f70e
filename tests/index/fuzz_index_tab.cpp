// The seed-table file (".tab", all three layouts): load it, read every
// entry the buckets claim, look keys up in classic tables, and read the
// options of block 00 as the chromosome-table loader does.
#include <cstdint>
#include <string>

#include "fuzz-support.h"
#include "index/index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  const std::string prefix = fuzzkit::ScratchDir::get().file("idx");
  const std::string path = fuzzkit::write_input("idx.00.b.tab", data, size);
  int value = 0;
  gehash_load_option(prefix.c_str(), ZANDREL_OPTION_INDEX_PADDING, &value);
  gehash_load_option(prefix.c_str(), ZANDREL_OPTION_INDEX_GAP, &value);
  gehash_t table;
  // One or several loading workers, by the input's length.
  if (gehash_load(&table, path.c_str(), 1 + static_cast<int>(size % 3)) != 0) return 0;
  unsigned long long sum = 0;
  for (int b = 0; b < table.buckets_number; b++) {
    const gehash_bucket& bucket = table.buckets[b];
    for (int i = 0; i < bucket.current_items; i++) {
      sum += bucket.item_values[i];
      sum += table.version_number == 100 ? bucket.item_keys[i] : static_cast<unsigned short>(bucket.new_item_keys[i]);
    }
  }
  if (table.version_number == 100) {
    gehash_data_t found[8];
    for (gehash_key_t key : {0u, 1u, 12345u, 0xFFFFFFFFu, static_cast<gehash_key_t>(sum)}) {
      gehash_exist(&table, key);
      gehash_get(&table, key, found, 8);
    }
  }
  gehash_destory(&table);
  return 0;
}
