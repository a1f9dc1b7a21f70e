// The chromosome alias file, its lookups and the missing-name report.
#include <cstdint>
#include <string>

#include "foundation/aliases.h"
#include "foundation/hashtable.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  const std::string path = fuzzkit::write_input("aliases.csv", data, size);
  HashTable* table = load_alias_table(path.c_str());
  // A null table means the file could not be opened or read, so there is nothing to look up or
  // destroy.
  if (!table) return 0;
  for (const char* name : {"1", "chr1", "", "X", "chrM"}) get_sam_chro_name_from_alias(table, name);
  // With an empty second table no name can be matched, so the report takes its missing-name path.
  HashTable* other = StringTableCreate(10);
  warning_hash_hash(table, other, "Names only in the alias file:");
  HashTableDestroy(other);
  HashTableDestroy(table);
  return 0;
}
