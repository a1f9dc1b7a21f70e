/*
 * Writes small alias files, loads them and compares the stored pairs with expected ones, then
 * tests the lookup and the report of names that one table has and another lacks. The loaded table
 * is keyed by alignment name with the annotation name as its value, while the lookup goes from
 * value to key, so its answer can depend on bucket order. Console output is captured before the
 * call under test and compared as text. The tests destroy the tables they load or build.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "foundation/aliases.h"
#include "foundation/hashtable.h"
#include "testkit.h"

namespace {

// Walks the bucket chains directly, so the result shows what is stored and not what a lookup
// finds. A key stored twice would collapse into one map entry here, which only numOfElements can
// reveal.
std::map<std::string, std::string> pairs_of(HashTable* table) {
  std::map<std::string, std::string> pairs;
  for (long long b = 0; b < table->numOfBuckets; b++)
    for (KeyValuePair* p = table->bucketArray[b]; p; p = p->next)
      pairs[static_cast<const char*>(p->key)] = static_cast<const char*>(p->value);
  return pairs;
}

// The caller owns the returned table. The directory object ends with this function, so the table
// must not need the file any more.
HashTable* load_text(const std::string& text) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("alias.csv"), text);
  return load_alias_table(dir.file("alias.csv").c_str());
}

TEST(AliasTable, LinesToPairs) {
  using map = std::map<std::string, std::string>;
  // The split is at the first comma after any leading ones: "5,chr5,extra" gives the key
  // "chr5,extra" with the value "5".
  struct {
    std::string text;
    map expected;  // alignment name -> annotation name
  } cases[] = {
      {"1,chr1\n", map{{"chr1", "1"}}},
      {"1,chr1\n2,chr2", map{{"chr1", "1"}, {"chr2", "2"}}},  // last line without a line feed
      {"# 1,chr1\n2,chr2\n", map{{"chr2", "2"}}},
      {",,3,chr3\n", map{{"chr3", "3"}}},  // leading commas skipped
      {"\n,\n,,\n\n4,chr4\n", map{{"chr4", "4"}}},
      {"MT\n", map{{"", "MT"}}},  // no comma: the empty name
      {"5,chr5,extra\n", map{{"chr5,extra", "5"}}},
      {"5,chr5\n6,chr5\n", map{{"chr5", "6"}}},  // the later line wins
      {"7,\n", map{{"", "7"}}},
      {"8,chr8\r\n", map{{"chr8", "8"}}},
      {"", map{}},
  };
  for (auto& c : cases) {
    HashTable* table = load_text(c.text);
    ASSERT_NE(table, nullptr);
    // The bucket count affects the order of a bucket walk, and so which of several matching names
    // a lookup returns.
    EXPECT_EQ(table->numOfBuckets, 1013);
    EXPECT_EQ(pairs_of(table), c.expected) << testing::PrintToString(c.text);
    // A repeated alignment name must replace the old pair, not add one: "5,chr5" then "6,chr5"
    // counts as one element.
    EXPECT_EQ(table->numOfElements, static_cast<long long>(c.expected.size()));
    HashTableDestroy(table);
  }
}

TEST(AliasTable, LongLinesAreKeptToTheirLimit) {
  // With "A," in front the line has 1992 characters and is kept whole.
  std::string name(1990, 'n');
  HashTable* table = load_text("A," + name + "\nB,x\n");
  ASSERT_NE(table, nullptr);
  auto pairs = pairs_of(table);
  EXPECT_EQ(pairs.at(name), "A");
  EXPECT_EQ(pairs.at("x"), "B");
  HashTableDestroy(table);
  std::string longer(3000, 'm');
  table = load_text("C," + longer + "\nD,y\n");
  pairs = pairs_of(table);
  EXPECT_EQ(pairs.at(longer.substr(0, 1996)), "C");
  EXPECT_EQ(pairs.at("y"), "D");
  EXPECT_EQ(pairs.size(), 2u);
  HashTableDestroy(table);
}

TEST(AliasTable, LookupAndMissingFile) {
  HashTable* table = load_text("1,chr1\n2,chr2\nX,chrX\n");
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(get_sam_chro_name_from_alias(table, "1"), "chr1");
  EXPECT_STREQ(get_sam_chro_name_from_alias(table, "X"), "chrX");
  // "chr1" is a key, not a value, so the lookup finds nothing. A null table also answers null,
  // which lets a caller run without aliases.
  EXPECT_EQ(get_sam_chro_name_from_alias(table, "chr1"), nullptr);
  EXPECT_EQ(get_sam_chro_name_from_alias(table, "3"), nullptr);
  EXPECT_EQ(get_sam_chro_name_from_alias(nullptr, "1"), nullptr);
  HashTableDestroy(table);

  testkit::TempDir dir;
  testkit::ConsoleCapture console;
  EXPECT_EQ(load_alias_table(dir.file("none.csv").c_str()), nullptr);
  std::string text = console.text();
  EXPECT_NE(text.find("|| WARNING unable to open alias file '" + dir.file("none.csv") + "'"), std::string::npos)
      << text;
}

TEST(AliasTable, SeveralAlignmentNamesForOneAnnotationNameAnswerTheFirstInBucketOrder) {
  HashTable* table = load_text("1,chr1\n1,Chr1\n1,chromosome1\n");
  ASSERT_NE(table, nullptr);
  // The three names are the table's only entries, so the head of the first bucket in use is the
  // expected answer. Finding it by a walk keeps the test free of assumptions about hash values.
  const char* first = nullptr;
  for (long long b = 0; b < table->numOfBuckets && !first; b++)
    if (table->bucketArray[b]) first = static_cast<const char*>(table->bucketArray[b]->key);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(get_sam_chro_name_from_alias(table, "1"), first);
  HashTableDestroy(table);
}

// The value 1 is a bare marker, not an address, and must not be read through.
HashTable* names(std::initializer_list<const char*> list) {
  HashTable* table = StringTableCreate(11);
  for (const char* n : list) HashTablePut(table, n, reinterpret_cast<void*>(1));
  return table;
}

// Builds one 80-column box line: 3 characters on the left, the text, a space, padding up to 74 and
// 2 bars. The text must not exceed 74 characters, or the unsigned padding length wraps.
std::string box(const std::string& text) {
  return "|| " + text + " " + std::string(76 - 2 - text.size(), ' ') + "||\n";
}

TEST(NameMismatchReport, PrefixesAndBoxes) {
  // A name counts as present if the other table has it unchanged, with "chr" put in front, or with
  // one leading "chr" removed. "absent" lists what is left, and an empty list means no output at
  // all.
  struct {
    std::initializer_list<const char*> one, two;
    std::vector<std::string> absent;
  } cases[] = {
      {{"chr5"}, {"5"}, {}},
      {{"5"}, {"chr5"}, {}},
      {{"chr1", "chr2", "X"}, {"chr1", "2", "chrX"}, {}},
      {{"chr"}, {""}, {"chr"}},  // "chr" alone is not stripped
      {{"chr"}, {"chrchr"}, {}},
      {{"chrM", "7"}, {"MT"}, {"chrM", "7"}},
      {{"chrchr9"}, {"9"}, {"chrchr9"}},  // only one prefix is removed
  };
  for (auto& c : cases) {
    HashTable* one = names(c.one);
    HashTable* two = names(c.two);
    testkit::ConsoleCapture console;
    warning_hash_hash(one, two, "Chromosomes/contigs in annotation but not in index :");
    std::string text = console.text();
    if (c.absent.empty()) {
      EXPECT_EQ(text, "");
    } else {
      std::string expected = box("") + box("Chromosomes/contigs in annotation but not in index :");
      // Absent names come in bucket order of table one.
      for (long long b = 0; b < one->numOfBuckets; b++)
        for (KeyValuePair* p = one->bucketArray[b]; p; p = p->next)
          for (auto& a : c.absent)
            if (a == static_cast<const char*>(p->key)) expected += box("   " + a);
      expected += box("");
      EXPECT_EQ(text, expected);
    }
    HashTableDestroy(one);
    HashTableDestroy(two);
  }
}

TEST(NameMismatchReport, LongNamesWithPrefix) {
  std::string long_name(150, 'q');
  // This is "chr" and 97 of the 150 letters. The match works only if the report cuts its own
  // prefixed name to the same 100 characters.
  std::string prefixed = ("chr" + long_name).substr(0, 100);
  HashTable* one = names({long_name.c_str()});
  HashTable* two = names({prefixed.c_str()});
  testkit::ConsoleCapture console;
  warning_hash_hash(one, two, "m");
  EXPECT_EQ(console.text(), "") << "the name with chr is cut to 100 characters";
  HashTableDestroy(one);
  HashTableDestroy(two);
}

}  // namespace

// Read through the line reader: a gzip alias file gives the table of its
// text; one damaged or cut short gives none and says it could not be read,
// unlike a missing file (a warning, and the caller runs without aliases).
TEST(AliasTable, GzipFileAndDamagedGzip) {
  testkit::TempDir dir;
  std::string text = "# aliases\n1,chr1\n2,chr2\nX,chrX\n";
  for (int i = 0; i < 30000; i++) text += testkit::cat("s", i, ",scaffold_", i, "\n");
  testkit::write_file(dir.file("alias.csv"), text);
  ASSERT_EQ(testkit::run_command("gzip -c " + dir.file("alias.csv") + " > " + dir.file("alias.csv.gz")), 0);
  HashTable* plain = load_alias_table(dir.file("alias.csv").c_str());
  // Starts at -1 so that the 0 expected below must have been written by the loader.
  int unreadable = -1;
  HashTable* zipped = load_alias_table(dir.file("alias.csv.gz").c_str(), &unreadable);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(zipped, nullptr);
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(pairs_of(plain).size(), 30003u);
  EXPECT_TRUE(pairs_of(plain) == pairs_of(zipped));
  HashTableDestroy(plain);
  HashTableDestroy(zipped);

  const std::string whole = testkit::read_file(dir.file("alias.csv.gz"));
  std::string crc = whole;
  // The gzip trailer is 8 bytes, CRC-32 then length, so this flips a bit in the first CRC byte and
  // leaves the compressed data intact.
  crc[whole.size() - 8] ^= 0x40;
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), crc, whole.substr(0, 40)}) {
    testkit::write_file(dir.file("bad.csv.gz"), damaged);
    testkit::ConsoleCapture console;
    // Reset for each damaged file, so that the 1 comes from this load and not from the one before.
    unreadable = 0;
    EXPECT_EQ(load_alias_table(dir.file("bad.csv.gz").c_str(), &unreadable), nullptr);
    const std::string printed = console.text();
    EXPECT_NE(printed.find("ERROR: the gzip file " + dir.file("bad.csv.gz") + " is "), std::string::npos) << printed;
    EXPECT_EQ(unreadable, 1) << printed;
    EXPECT_EQ(printed.find("WARNING unable to open alias file"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ERROR: unable to read the alias file '" + dir.file("bad.csv.gz") + "' to its end."),
              std::string::npos)
        << printed;
  }
}
