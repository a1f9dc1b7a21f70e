#include "foundation/aliases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "foundation/seek-zlib.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

constexpr long long ALIAS_TABLE_BUCKETS = 1013;
constexpr size_t ALIAS_LINE_MAX = 1998;
// Pieces asked of the line reader: a longest line and its line feed fit.
constexpr int ALIAS_PIECE = ALIAS_LINE_MAX + 2;
// Longest name tried with "chr" in front.
constexpr size_t CHR_PREFIXED_MAX = 100;

bool put_alias(HashTable* table, const char* anno_name, size_t anno_length, const char* sam_name) {
  char* key = memstrcpy(sam_name);
  char* value = static_cast<char*>(malloc(anno_length + 1));
  if (key && value) {
    memcpy(value, anno_name, anno_length);
    value[anno_length] = 0;
    if (HashTablePut(table, key, value) == 0) return true;
  }
  free(key);
  free(value);
  return false;
}

bool table_has(HashTable* table, const char* name) { return HashTableGet(table, name) != nullptr; }

}  // namespace

HashTable* load_alias_table(const char* alias_file_name, int* is_unreadable) {
  if (is_unreadable) *is_unreadable = 0;
  // Plain or gzip: the line reader tells them apart and checks gzip data.
  auto reader = std::make_unique<autozip_fp>();
  const int opened = autozip_open(alias_file_name, reader.get());
  if (opened == -1) {
    print_in_box(80, 0, 0, "WARNING unable to open alias file '%s'", alias_file_name);
    return nullptr;
  }
  auto unreadable = [&]() -> HashTable* {
    // Half a table would translate some names and silently miss others.
    Rprintf("ERROR: unable to read the alias file '%s' to its end.\n", alias_file_name);
    if (is_unreadable) *is_unreadable = 1;
    return nullptr;
  };
  if (opened < 0) return unreadable();
  struct closer {
    autozip_fp* fp;
    ~closer() { autozip_close(fp); }
  } close_reader{reader.get()};
  HashTable* table = HashTableCreate(ALIAS_TABLE_BUCKETS);
  if (!table) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return nullptr;
  }
  HashTableSetHashFunction(table, cv_chro_hash);
  HashTableSetKeyComparisonFunction(table, cv_strcmp_chro);
  HashTableSetDeallocationFunctions(table, free, free);

  // A plain line longer than a piece comes in pieces: the first is kept (to
  // the line limit), the rest dropped; a gzip line comes whole or cut.
  std::vector<char> piece(ALIAS_PIECE + 1);
  bool dropping_rest = false;
  int got;
  while ((got = autozip_gets(reader.get(), piece.data(), ALIAS_PIECE)) > 0) {
    const bool line_ends = piece[got - 1] == '\n';
    if (dropping_rest) {
      dropping_rest = !line_ends;
      continue;
    }
    dropping_rest = !line_ends && reader->is_plain;
    char* line = piece.data();
    if (static_cast<size_t>(got) > ALIAS_LINE_MAX) line[ALIAS_LINE_MAX] = 0;
    if (line[0] == '#') continue;
    char* text = line;
    while (*text == ',') text++;
    size_t length = strlen(text);
    // A Windows line end must not become part of a chromosome name.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = 0;
    if (length == 0) continue;
    const char* comma = strchr(text, ',');
    const size_t anno_length = comma ? static_cast<size_t>(comma - text) : length;
    const char* sam_name = comma ? comma + 1 : "";
    if (!put_alias(table, text, anno_length, sam_name)) {
      Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      HashTableDestroy(table);
      return nullptr;
    }
  }
  if (got < 0) {
    HashTableDestroy(table);
    return unreadable();
  }
  return table;
}

const char* get_sam_chro_name_from_alias(HashTable* alias_table, const char* anno_chro_name) {
  if (!alias_table) return nullptr;
  for (long long bucket = 0; bucket < alias_table->numOfBuckets; bucket++) {
    for (KeyValuePair* pair = alias_table->bucketArray[bucket]; pair; pair = pair->next) {
      if (strcmp(static_cast<const char*>(pair->value), anno_chro_name) == 0)
        return static_cast<const char*>(pair->key);
    }
  }
  return nullptr;
}

void warning_hash_hash(HashTable* table1, HashTable* table2, const char* message) {
  bool printed = false;
  char prefixed[CHR_PREFIXED_MAX + 1];
  for (long long bucket = 0; bucket < table1->numOfBuckets; bucket++) {
    for (KeyValuePair* pair = table1->bucketArray[bucket]; pair; pair = pair->next) {
      const char* name = static_cast<const char*>(pair->key);
      if (table_has(table2, name)) continue;
      if (strlen(name) > 3 && memcmp(name, "chr", 3) == 0 && table_has(table2, name + 3)) continue;
      snprintf(prefixed, sizeof(prefixed), "chr%s", name);
      if (table_has(table2, prefixed)) continue;
      if (!printed) {
        print_in_box(80, 0, 0, "%s", "");
        print_in_box(80, 0, 0, "%s", message);
        printed = true;
      }
      print_in_box(80, 0, 0, "   %s", name);
    }
  }
  if (printed) print_in_box(80, 0, 0, "%s", "");
}
