/*
 * Checks a hash table of 32-bit keys and values, first in memory and then through its file format.
 * One helper fills a version-201 table and returns the sorted pairs it put in; another rebuilds
 * full keys from a loaded table, so the two lists can be compared directly. The file tests go from
 * insert to dump to load, with a Python script reading the same bytes independently. Older and
 * damaged files are written byte by byte instead. Dumps and loads print to the console, so tests
 * that look for messages hold a capture across the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "index/sorted-hashtable-file.h"
#include "index/sorted-hashtable.h"
#include "testkit.h"

namespace {

using Entries = std::vector<std::pair<unsigned, unsigned>>;

// Shifts the value out low byte first, so the result does not depend on the host's byte order:
// le(1210, 2) gives BA 04, since 1210 = 4 * 256 + 186. The width must not exceed 8, because a
// shift by 64 or more is undefined.
std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; i++) out += static_cast<char>(v >> (8 * i));
  return out;
}

// Every (key, value) of a loaded block-layout table, sorted.
Entries entries_of(const gehash_t& t) {
  Entries out;
  // A bucket keeps only the quotient key / buckets_number, as a short, and the remainder is the
  // bucket's own number. With 7 buckets, quotient 1 in bucket 2 is key 2 + 7 * 1 = 9. The cast
  // through int extends the sign before the unsigned arithmetic wraps.
  for (int b = 0; b < t.buckets_number; b++)
    for (int i = 0; i < t.buckets[b].current_items; i++)
      out.emplace_back(static_cast<unsigned>(b) + static_cast<unsigned>(t.buckets_number) *
                                                     static_cast<unsigned>(static_cast<int>(t.buckets[b].new_item_keys[i])),
                       t.buckets[b].item_values[i]);
  // Buckets come out in number order rather than key order, so the list has to be sorted before it
  // can be compared. Repeats stay in, which makes a lost or doubled entry visible.
  std::sort(out.begin(), out.end());
  return out;
}

// A block table with a spread of keys, repeats and non-informative marks.
Entries fill_block_table(gehash_t* t, int entries, unsigned seed) {
  // An expected count of 100 at version 201 gives 140003 buckets. The largest 32-bit key then has
  // quotient 30677, which still fits in the signed 16 bits of a stored key.
  EXPECT_EQ(gehash_create_ex(t, 100, 0, 201, 3, 1210), 0);
  Entries inserted;
  unsigned state = seed;
  for (int i = 0; i < entries; i++) {
    // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same entries on every
    // platform.
    state = state * 1664525u + 1013904223u;
    // Every seventh entry shares key 5000, which piles repeats into one bucket; 5000 entries put
    // 715 of them there.
    const unsigned key = (i % 7 == 0) ? 5000u : state;
    // state >> 3 cannot exceed 0x1FFFFFFF, so the mark 0xFFFFFFFF comes from this choice alone and
    // never by chance.
    const unsigned value = (i % 11 == 0) ? 0xFFFFFFFFu : state >> 3;
    EXPECT_EQ(gehash_insert(t, key, value), 0);
    inserted.emplace_back(key, value);
  }
  std::sort(inserted.begin(), inserted.end());
  return inserted;
}

// The bucket count depends on version, size flag and expected entries together. For example,
// 20000000 entries at version 201 give 200003 buckets, while a small version-100 table gets 5
// whether 0 or 1000 entries are expected.
TEST(SeedTable, BucketCounts) {
  struct Case {
    unsigned long long expected;
    char small;
    int version;
    int buckets;
  } cases[] = {
      {1000000000ull, 0, 201, 10000007}, {100, 0, 201, 140003}, {20000000, 0, 201, 200003},
      {0, 0, 100, 20000003},             {0, 1, 100, 5},        {1000, 1, 100, 5},
      {1000, 0, 100, 10111},             {2000000, 0, 100, 20003},
  };
  for (const auto& c : cases) {
    gehash_t t;
    ASSERT_EQ(gehash_create_ex(&t, c.expected, c.small, c.version, 3, 0), 0);
    EXPECT_EQ(t.buckets_number, c.buckets) << c.expected << " " << c.version;
    // No divisor from 2 to 13 may divide the bucket count, or regular keys would crowd into part
    // of the buckets. A count of 5 is divisible by itself, so the small version-100 tables are
    // tried with 2 and 3 alone.
    for (int d = 2; d <= (c.small && c.version < 200 ? 3 : 13); d++) EXPECT_NE(t.buckets_number % d, 0);
    gehash_destory(&t);
    EXPECT_EQ(t.buckets_number, 0);
  }
}

TEST(SeedTable, ClassicInsertGetUpdateSort) {
  gehash_t t;
  ASSERT_EQ(gehash_create(&t, 1000, 0), 0);
  EXPECT_EQ(t.version_number, 100);
  EXPECT_EQ(t.index_gap, 3);
  EXPECT_EQ(t.padding, 0);
  // One key sends all 101 entries to a single bucket, so its item count and the table's total must
  // agree, while its reserved space is larger than either.
  for (unsigned i = 0; i < 101; i++) ASSERT_EQ(gehash_insert(&t, 42, i), 0);
  const gehash_bucket& bucket = t.buckets[42 % t.buckets_number];
  EXPECT_EQ(bucket.current_items, 101);
  EXPECT_EQ(bucket.space_size, 150);
  EXPECT_EQ(t.current_items, 101u);
  gehash_data_t out[200];
  // The last argument caps how many values are written and the return value is the number written:
  // 0, then 5, then all 101 when the cap is above the number stored. out[4] being 4 shows that
  // values come back in insertion order.
  EXPECT_EQ(gehash_get(&t, 42, out, 0), 0);
  EXPECT_EQ(gehash_get(&t, 42, out, 5), 5);
  EXPECT_EQ(out[4], 4u);
  EXPECT_EQ(gehash_get(&t, 42, out, 200), 101);
  EXPECT_EQ(gehash_exist(&t, 42), 1);
  EXPECT_EQ(gehash_exist(&t, 42 + t.buckets_number), 0);  // same bucket, other key
  // An update reports how many entries it touched, here the 101 repeats of key 42, and adds none.
  EXPECT_EQ(gehash_update(&t, 42, 7), 101);
  EXPECT_EQ(gehash_get(&t, 42, out, 1), 1);
  EXPECT_EQ(out[0], 7u);

  // Sorting orders each bucket by key and moves the values with them.
  const unsigned b = static_cast<unsigned>(t.buckets_number);
  // These keys all leave remainder 5, so they share bucket 5 and arrive out of order. With 10111
  // buckets they are 30338, 5, 10116 and 30338 again. Each value is twice its key, so a value
  // parted from its key by the sort would show.
  for (unsigned k : {5 + 3 * b, 5u, 5 + b, 5 + 3 * b}) ASSERT_EQ(gehash_insert(&t, k, k * 2), 0);
  gehash_sort(&t);
  const gehash_bucket& five = t.buckets[5];
  ASSERT_EQ(five.current_items, 4);
  const unsigned want[] = {5u, 5 + b, 5 + 3 * b, 5 + 3 * b};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(five.item_keys[i], want[i]);
    EXPECT_EQ(five.item_values[i], want[i] * 2);
  }
  gehash_destory(&t);
}

TEST(SeedTable, SmallTableGrowsFivefold) {
  gehash_t t;
  ASSERT_EQ(gehash_create(&t, 0, 1), 0);
  // Key 10 modulo 5 buckets is 0, hence bucket 0 below. 151 entries are one more than 150, and the
  // space of 750 is five times 150.
  for (unsigned i = 0; i < 151; i++) ASSERT_EQ(gehash_insert(&t, 10, i), 0);
  EXPECT_EQ(t.buckets[0].space_size, 750);
  gehash_destory(&t);
}

TEST(SeedTable, InsertLimited) {
  gehash_t t;
  ASSERT_EQ(gehash_create(&t, 0, 1), 0);
  // Replacement draws random numbers, so the seed is fixed to make the outcomes below repeatable.
  myrand_srand(1);
  for (unsigned i = 0; i < 3; i++) EXPECT_EQ(gehash_insert_limited(&t, 9, i, 3, 32768), 0);
  // Beyond the limit, replace_prob 32,768 drops every new entry.
  for (unsigned i = 0; i < 20; i++) EXPECT_EQ(gehash_insert_limited(&t, 9, 100 + i, 3, 32768), 1);
  gehash_data_t out[10];
  ASSERT_EQ(gehash_get(&t, 9, out, 10), 3);
  // The three values kept must still be 0, 1 and 2, whose sum is 3; a single dropped value of 100
  // or more getting in would break it.
  EXPECT_EQ(out[0] + out[1] + out[2], 3u);
  // replace_prob 0 always replaces one of the three.
  for (unsigned i = 0; i < 20; i++) EXPECT_EQ(gehash_insert_limited(&t, 9, 1000, 3, 0), 0);
  ASSERT_EQ(gehash_get(&t, 9, out, 10), 3);
  EXPECT_EQ(t.current_items, 3u);
  // This relies on the 20 draws hitting each of the three places at least once. With even draws,
  // some place would be missed about 3 * (2/3)^20, or 0.09 percent, of the time, so a change of
  // seed or generator could in rare cases upset it.
  EXPECT_EQ(std::count(out, out + 3, 1000u), 3);
  // A limit of 0 keeps nothing.
  EXPECT_EQ(gehash_insert_limited(&t, 11, 1, 0, 0), 1);
  EXPECT_EQ(gehash_exist(&t, 11), 0);
  gehash_destory(&t);
}

// The arguments are bucket, bucket count, then quotient and value of both entries. Equal quotients
// mean equal keys, and only then do the values decide. Each pair is tried both ways round so that
// the comparison has to give both answers.
TEST(SeedTableFile, OrderWithinBuckets) {
  for (const auto& [a, b] : std::vector<std::pair<unsigned, unsigned>>{{100, 200}, {200, 100}}) {
    EXPECT_EQ(is_1_greater_than_2(791, 140003, 0, a, 0, b), a > b ? 1 : 0);  // 790 even: ascending
    EXPECT_EQ(is_1_greater_than_2(792, 140003, 0, a, 0, b), a < b ? 1 : 0);  // 791 odd: descending
  }
  // Quotient 2 beats 1 although its value is smaller, so the quotient is compared first.
  EXPECT_EQ(is_1_greater_than_2(5, 140003, 2, 1, 1, 9), 1);
  // Read as unsigned 16 bits, -1 would be 65535 and would sort after 0; the table must sort it
  // before.
  EXPECT_EQ(is_1_greater_than_2(5, 140003, -1, 9, 0, 1), 0);  // signed quotients
}

class SeedTableRoundTrip : public ::testing::Test {
 protected:
  // A failing script is reported with the start of its output, but the text is still returned, so
  // the caller's own comparisons run as well.
  std::string run_reader(const std::string& file) {
    std::string out;
    const int status = testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS +
                                                "/read_seed_table.py " + file,
                                            &out);
    EXPECT_EQ(status, 0) << out.substr(0, 300);
    return out;
  }
  // Googletest builds a new fixture for each test, so files of the same name in two tests do not
  // meet.
  testkit::TempDir dir_;
};

TEST_F(SeedTableRoundTrip, DumpLoadAndIndependentReader) {
  gehash_t t;
  const Entries inserted = fill_block_table(&t, 5000, 17);
  // Two entries of key 791 and two of 792 in inserted order 200, 100.
  for (unsigned key : {792u, 791u}) {
    ASSERT_EQ(gehash_insert(&t, key, 200), 0);
    ASSERT_EQ(gehash_insert(&t, key, 100), 0);
  }
  const std::string file = dir_.file("idx.00.b.tab");
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_dump(&t, file.c_str()), 0);
    const std::string text = console.text();
    EXPECT_NE(text.find("Save current index block...              "), std::string::npos);
    EXPECT_NE(text.find("finished"), std::string::npos);
  }
  const std::string bytes = testkit::read_file(file);
  // The length 22 is given because the literal holds zero bytes, at which a plain C string would
  // end. After the magic come cells of id, length and value: 258, 2, 1210 and then 257, 2, 3. An
  // id of 0 closes them.
  EXPECT_EQ(bytes.substr(0, 22), std::string("2zanindx\x02\x01\x02\x00\xBA\x04\x01\x01\x02\x00\x03\x00\x00\x00", 22));
  EXPECT_EQ(bytes.substr(22, 12), le(t.current_items, 8) + le(140003, 4));

  // The python reader checks the layout and the order on its own.
  std::istringstream reader(run_reader(file));
  std::string line;
  std::getline(reader, line);
  EXPECT_EQ(line, "header 327a616e696e6478020102" "00ba0401010200030000" "00");
  std::getline(reader, line);
  EXPECT_EQ(line, "options padding=1210 gap=3");
  std::getline(reader, line);
  EXPECT_EQ(line, "table items=5004 buckets=140003 flag=0");
  Entries from_python;
  std::vector<unsigned> order_791, order_792;
  unsigned key, value;
  // The values of 791 and 792 are gathered in file order, before the sort below destroys that
  // order.
  while (reader >> key >> value) {
    from_python.emplace_back(key, value);
    if (key == 791u) order_791.push_back(value);
    if (key == 792u) order_792.push_back(value);
  }
  // Both keys were inserted as 200, 100. Key 791 must be written ascending and 792 descending, so
  // a writer that kept insertion order would fail on 791.
  EXPECT_EQ(order_791, (std::vector<unsigned>{100, 200}));
  EXPECT_EQ(order_792, (std::vector<unsigned>{200, 100}));
  Entries all = inserted;
  for (unsigned k : {792u, 791u})
    for (unsigned v : {200u, 100u}) all.emplace_back(k, v);
  std::sort(all.begin(), all.end());
  std::sort(from_python.begin(), from_python.end());
  EXPECT_EQ(from_python, all);

  // Several loading workers lay the buckets out in runs of their own; the
  // table they give is the same.
  for (int threads : {2, 3, 8, 200000}) {
    gehash_t loaded;
    ASSERT_EQ(gehash_load(&loaded, file.c_str(), threads), 0) << threads;
    EXPECT_EQ(entries_of(loaded), all) << threads;
    for (int b = 0; b < loaded.buckets_number; b++) {
      // Keys are 2 bytes wide, so values placed straight after three of them would begin at offset
      // 6, off a 4-byte boundary. The loader has to leave room for this wherever a worker's run
      // begins.
      ASSERT_EQ(reinterpret_cast<uintptr_t>(loaded.buckets[b].item_values) % alignof(gehash_data_t), 0u);
      ASSERT_GE(reinterpret_cast<char*>(loaded.buckets[b].new_item_keys), loaded.malloc_ptr);
    }
    gehash_destory(&loaded);
  }
  gehash_t loaded;
  ASSERT_EQ(gehash_load(&loaded, file.c_str()), 0);
  EXPECT_EQ(loaded.version_number, 201);
  EXPECT_EQ(loaded.index_gap, 3);
  EXPECT_EQ(loaded.padding, 1210);
  EXPECT_EQ(loaded.buckets_number, 140003);
  EXPECT_EQ(loaded.current_items, 5004u);
  EXPECT_NE(loaded.malloc_ptr, nullptr);
  EXPECT_EQ(entries_of(loaded), all);
  for (int b = 0; b < loaded.buckets_number; b++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.buckets[b].item_values) % alignof(gehash_data_t), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.buckets[b].new_item_keys) % alignof(short), 0u);
  }
  // Saving the loaded table again gives the same bytes.
  const std::string again = dir_.file("again.tab");
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_dump(&loaded, again.c_str()), 0);
  }
  gehash_destory(&loaded);
  gehash_t rebuilt;
  ASSERT_EQ(gehash_load(&rebuilt, again.c_str()), 0);
  EXPECT_EQ(entries_of(rebuilt), all);
  gehash_destory(&rebuilt);
  gehash_destory(&t);
}

TEST_F(SeedTableRoundTrip, Options) {
  gehash_t t;
  fill_block_table(&t, 10, 1);
  // The option reader takes the index prefix and finds block 00 itself. This file ends in
  // .00.c.tab and the later ones in .00.b.tab, so both names are covered.
  const std::string base = dir_.file("idx");
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_dump(&t, (base + ".00.c.tab").c_str()), 0);
  }
  gehash_destory(&t);
  int value = -1;
  EXPECT_EQ(gehash_load_option(base.c_str(), 258, &value), 1);
  EXPECT_EQ(value, 1210);
  EXPECT_EQ(gehash_load_option(base.c_str(), 257, &value), 1);
  EXPECT_EQ(value, 3);
  // The return value has three cases: 1 for an option found, 0 for one that is absent or has no
  // file to come from, and -1 for cells that cannot be read.
  EXPECT_EQ(gehash_load_option(base.c_str(), 999, &value), 0);
  EXPECT_EQ(gehash_load_option(dir_.file("none").c_str(), 258, &value), 0);
  // Cells cut short.
  testkit::write_file(dir_.file("cut.00.b.tab"), std::string("2zanindx\x02\x01", 10));
  EXPECT_EQ(gehash_load_option(dir_.file("cut").c_str(), 258, &value), -1);
  // A version-200 block 00 has no options.
  testkit::write_file(dir_.file("old.00.b.tab"), "1zanindx" + le(1, 8) + le(1, 4));
  EXPECT_EQ(gehash_load_option(dir_.file("old").c_str(), 258, &value), 0);
}

TEST_F(SeedTableRoundTrip, OlderLayouts) {
  // Version 200: magic '1', no option cells, block layout.
  const int buckets = 7;
  // The body starts with the total of 3 entries and the bucket count; the magic is put in front
  // when the file is written.
  std::string body = le(3, 8) + le(buckets, 4);
  for (int b = 0; b < buckets; b++) {
    if (b == 2) {
      // A bucket is its item count, its space, the 2-byte quotients and then the 4-byte values.
      // Quotients 0, 0, 1 in bucket 2 of 7 are keys 2, 2 and 9. The space of 100 is more than the
      // file holds, so the loader must read by item count.
      body += le(3, 4) + le(100, 4) + le(0, 2) + le(0, 2) + le(1, 2);
      body += le(10, 4) + le(11, 4) + le(12, 4);
    } else {
      body += le(0, 4) + le(0, 4);
    }
  }
  body += '\x01';
  testkit::write_file(dir_.file("v200.tab"), "1zanindx" + body);
  gehash_t t;
  // Version 200 stores no padding, so the value set here must survive the load, whereas index_gap
  // is filled in as 3.
  t.padding = 77;
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_load(&t, dir_.file("v200.tab").c_str()), 0);
    EXPECT_NE(console.text().find("WARNING your reference index was built under an old version of zandrel"),
              std::string::npos);
  }
  EXPECT_EQ(t.version_number, 200);
  EXPECT_EQ(t.index_gap, 3);
  EXPECT_EQ(t.padding, 77);
  EXPECT_EQ(t.is_small_table, 1);
  EXPECT_EQ(entries_of(t), (Entries{{2, 10}, {2, 11}, {9, 12}}));
  gehash_destory(&t);

  // Version 100: no magic, full keys, the classic lookups work on it.
  std::string classic = le(3, 8) + le(buckets, 4);
  // Version 100 stores full 4-byte keys: 3, 10 and 17 all leave remainder 3 modulo 7, so they sit
  // in bucket 3 with values 5, 6 and 7.
  for (int b = 0; b < buckets; b++) {
    if (b == 3)
      classic += le(3, 4) + le(3, 4) + le(3, 4) + le(10, 4) + le(17, 4) + le(5, 4) + le(6, 4) + le(7, 4);
    else
      classic += le(0, 4) + le(0, 4);
  }
  classic += '\0';
  testkit::write_file(dir_.file("v100.tab"), classic);
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_load(&t, dir_.file("v100.tab").c_str()), 0);
  }
  EXPECT_EQ(t.version_number, 100);
  EXPECT_EQ(t.malloc_ptr, nullptr);
  gehash_data_t out[4];
  EXPECT_EQ(gehash_get(&t, 10, out, 4), 1);
  EXPECT_EQ(out[0], 6u);
  EXPECT_EQ(gehash_get(&t, 17, out, 4), 1);
  EXPECT_EQ(out[0], 7u);
  gehash_destory(&t);
  // ... and a cut one is refused.
  testkit::write_file(dir_.file("v100cut.tab"), classic.substr(0, classic.size() - 6));
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(gehash_load(&t, dir_.file("v100cut.tab").c_str()), 1);
    EXPECT_NE(console.text().find("ERROR: the index is incomplete."), std::string::npos);
  }
}

// Truncated and corrupted files are refused without reading past what the
// file holds (the sanitizer build checks the "without").
TEST_F(SeedTableRoundTrip, TruncatedAndCorruptedFilesAreRefused) {
  gehash_t t;
  fill_block_table(&t, 300, 5);
  const std::string file = dir_.file("good.tab");
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_dump(&t, file.c_str()), 0);
  }
  gehash_destory(&t);
  const std::string good = testkit::read_file(file);
  std::vector<std::pair<std::string, std::string>> cases;
  // The small cuts fall at or inside successive fields: magic (0 to 7), first cell (8 to 13), end
  // mark (20 and 21), entry count (22 to 29), bucket count (30 to 33) and the first bucket's two
  // counts (34 to 41). Cutting one byte from the end removes just the flag.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, size_t{11}, size_t{13}, size_t{20}, size_t{21}, size_t{29},
                     size_t{33}, size_t{34}, size_t{41}, good.size() / 2, good.size() - 7, good.size() - 2,
                     good.size() - 1})
    cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  // Overwrites bytes in place and keeps the file length, so each case differs from a good file in
  // one field.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  cases.emplace_back("no entries", patched(22, le(0, 8)));
  cases.emplace_back("count beyond 32 bits", patched(22, le(0x100000000ull, 8)));
  // The table holds 300 entries, so 301 is plausible by itself and can be refused only by adding
  // up the buckets.
  cases.emplace_back("count unlike the buckets", patched(22, le(301, 8)));
  cases.emplace_back("no buckets", patched(30, le(0, 4)));
  cases.emplace_back("negative buckets", patched(30, le(0xFFFFFFFFu, 4)));
  cases.emplace_back("too many buckets", patched(30, le(0x7FFFFFFF, 4)));
  cases.emplace_back("negative bucket size", patched(34, le(0x80000000u, 4)));
  cases.emplace_back("huge bucket size", patched(34, le(0x7FFFFFFF, 4)));
  cases.emplace_back("bytes after the flag", good + "x");
  cases.emplace_back("unknown version", patched(0, "3"));
  // Offset 10 is the length field of the first option cell; 0xFFFF read as a signed 16-bit number
  // is -1.
  cases.emplace_back("negative option length", patched(10, le(0xFFFF, 2)));
  cases.emplace_back("option running off the end", patched(10, le(0x7FFF, 2)));
  for (const auto& [what, content] : cases) {
    testkit::write_file(file, content);
    for (int threads : {1, 4}) {
      gehash_t loaded;
      testkit::ConsoleCapture console;
      EXPECT_NE(gehash_load(&loaded, file.c_str(), threads), 0) << what << ", " << threads << " workers";
      // A refused load must leave both pointers null, since the destroy call below runs on the
      // same table.
      EXPECT_EQ(loaded.buckets, nullptr) << what;
      EXPECT_EQ(loaded.malloc_ptr, nullptr) << what;
      EXPECT_NE(console.text().find("ERROR"), std::string::npos) << what;
      gehash_destory(&loaded);  // harmless after a refusal
    }
  }
  gehash_t missing;
  testkit::ConsoleCapture console;
  EXPECT_EQ(gehash_load(&missing, dir_.file("nothing.tab").c_str()), 1);
  EXPECT_NE(console.text().find("Table file '"), std::string::npos);
}

TEST_F(SeedTableRoundTrip, DumpFailures) {
  gehash_t t;
  fill_block_table(&t, 10, 2);
  testkit::ConsoleCapture console;
  // A path that cannot be opened gives -1, while a file that opens but cannot take the data gives
  // 1 further down.
  EXPECT_EQ(gehash_dump(&t, dir_.file("no/such/dir.tab").c_str()), -1);
  const std::string full = testkit::make_full_device(dir_);
  // GTEST_SKIP returns from the test, so the table has to be released before it.
  if (full.empty()) {
    gehash_destory(&t);
    GTEST_SKIP() << testkit::kNoFullDevice;
  }
  EXPECT_EQ(gehash_dump(&t, full.c_str()), 1);
  const std::string text = console.text();
  EXPECT_NE(text.find("is not able to open"), std::string::npos);
  if (!full.empty()) {
    EXPECT_NE(text.find("ERROR: Unable to write into the output file."), std::string::npos);
  }
  gehash_destory(&t);
}

}  // namespace
