/*
 * Checks the table that translates positions in the linear index space into chromosome names and
 * offsets, and back. Each test writes a small index to disk, with a block 00 that carries the
 * padding and a ".reads" text of end positions and names, and load_offsets combines the two. The
 * fixture's tests query one shared pair of chromosomes through the locate functions and
 * linear_gene_position; the remaining tests build their own tables for many entries and for
 * refused input. Lookups need a successful load first, and destroy_offsets releases the table
 * afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "index/gene-offset.h"
#include "index/sorted-hashtable.h"
#include "testkit.h"

namespace {

// Block 00 of an index with the given padding, and its ".reads" file.
void write_index(const std::string& base, const std::string& reads, int padding = 1210) {
  gehash_t t;
  // A failed ASSERT in this helper returns from the helper only; the calling test carries on and
  // meets the incomplete index at load_offsets.
  ASSERT_EQ(gehash_create_ex(&t, 100, 0, 201, 3, padding), 0);
  ASSERT_EQ(gehash_insert(&t, 1, 1210), 0);
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(gehash_dump(&t, (base + ".00.b.tab").c_str()), 0);
  }
  gehash_destory(&t);
  testkit::write_file(base + ".reads", reads);
}

// An end entry is the previous end plus padding, bases and padding, less 16. chrA ends at 1210 +
// 1000 + 1210 - 16 = 3404 with bases at 1210 to 2209; chrB ends at 3404 + 1210 + 500 + 1210 - 16 =
// 6308 with bases at 4614 to 5113. The edge positions in the tests below follow from these
// numbers.
class ChromosomeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // chrA of 1,000 bases and chrB of 500 with padding 1210.
    write_index(dir_.file("idx"), "3404\tchrA\n6308\tchrB\n");
    ASSERT_EQ(load_offsets(&table_, dir_.file("idx").c_str()), 0);
  }
  void TearDown() override { destroy_offsets(&table_); }
  testkit::TempDir dir_;
  // Zeroed because gtest runs TearDown even when SetUp fails, and destroy_offsets must not be
  // handed indeterminate pointers.
  gene_offset_t table_{};
};

TEST_F(ChromosomeTable, Loads) {
  EXPECT_EQ(table_.total_offsets, 2);
  EXPECT_EQ(table_.padding, 1210);
  EXPECT_EQ(table_.read_offsets[0], 3404u);
  EXPECT_EQ(table_.read_offsets[1], 6308u);
  // The entry after the last end position is zero, which marks the end of the list.
  EXPECT_EQ(table_.read_offsets[2], 0u);
  EXPECT_STREQ(table_.read_names, "chrA");
  // Names sit in fixed slots of 100 bytes, so name i starts at read_names + i * 100.
  EXPECT_STREQ(table_.read_names + 100, "chrB");
}

// The result is 0 on a chromosome base, 1 in padding and -1 at or beyond the last end entry.
TEST_F(ChromosomeTable, LinearToChromosomeAtEdges) {
  struct Case {
    unsigned linear;
    int result;
    const char* name;
    int offset;
  } cases[] = {
      {0, 1, nullptr, -1},        // head padding of chrA
      {1209, 1, nullptr, -1},
      {1210, 0, "chrA", 0},       // first base
      {2209, 0, "chrA", 999},     // last base
      {2210, 1, nullptr, -1},     // tail padding
      {3403, 1, nullptr, -1},
      {3404, 1, nullptr, -1},     // head padding of chrB
      {4613, 1, nullptr, -1},
      {4614, 0, "chrB", 0},
      {5113, 0, "chrB", 499},
      {5114, 1, nullptr, -1},
      {6307, 1, nullptr, -1},
      {6308, -1, nullptr, -1},    // at the last end entry
      {0xFFFFFFFFu, -1, nullptr, -1},
  };
  for (const auto& c : cases) {
    // Neither start value is a valid answer, so the null and -1 expected for result -1 prove that
    // the call wrote both outputs.
    char* name = reinterpret_cast<char*>(1);
    int offset = 12345;
    const int result = locate_gene_position(c.linear, &table_, &name, &offset);
    EXPECT_EQ(result, c.result) << c.linear;
    // Rows with result 1 check the return value alone; their name and offset columns are not
    // compared.
    if (c.result == 0) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name) << c.linear;
      EXPECT_EQ(offset, c.offset) << c.linear;
      // And back again.
      EXPECT_EQ(linear_gene_position(&table_, name, static_cast<unsigned>(offset)), c.linear);
    } else if (c.result == -1) {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(offset, -1);
    }
  }
}

TEST_F(ChromosomeTable, ReadLengthsAndCuts) {
  char* name;
  int offset;
  // Without cuts the last base of the read must be a chromosome base.
  EXPECT_EQ(locate_gene_position_max(2110, &table_, &name, &offset, nullptr, nullptr, 100), 1);
  // Start plus length must itself fall on a chromosome base: 2109 + 100 = 2209 is accepted, while
  // 2110 + 100 = 2210 is not.
  EXPECT_EQ(locate_gene_position_max(2109, &table_, &name, &offset, nullptr, nullptr, 100), 0);
  EXPECT_EQ(offset, 899);
  // 50 bases of head padding are cut.
  int head = -1, tail = -1;
  // The cut is 1210 - 1160 = 50, and the offset then refers to the first base that is kept, hence
  // 0 rather than a negative number.
  EXPECT_EQ(locate_gene_position_max(1160, &table_, &name, &offset, &head, &tail, 100), 0);
  EXPECT_EQ(head, 50);
  EXPECT_EQ(tail, 0);
  EXPECT_EQ(offset, 0);
  EXPECT_STREQ(name, "chrA");
  // 50 bases run into the tail padding.
  head = -1;
  // The read ends at 2160 + 100 = 2260, which is 50 past the first padding position 2210. The
  // start is not moved, so the offset stays 2160 - 1210 = 950.
  EXPECT_EQ(locate_gene_position_max(2160, &table_, &name, &offset, &head, &tail, 100), 0);
  EXPECT_EQ(tail, 50);
  EXPECT_EQ(offset, 950);
  EXPECT_EQ(head, -1);  // untouched outside head padding
  // Wholly in padding: cannot be cut.
  EXPECT_EQ(locate_gene_position_max(1000, &table_, &name, &offset, &head, &tail, 100), 1);
  EXPECT_EQ(locate_gene_position_max(2300, &table_, &name, &offset, &head, &tail, 100), 1);
  // In head padding without a head-cut pointer.
  EXPECT_EQ(locate_gene_position_max(1160, &table_, &name, &offset, nullptr, &tail, 100), 1);
  // The second chromosome's head padding.
  EXPECT_EQ(locate_gene_position_max(4600, &table_, &name, &offset, &head, &tail, 100), 0);
  // 4614 - 4600 = 14 bases lie before chrB.
  EXPECT_EQ(head, 14);
  EXPECT_STREQ(name, "chrB");
  EXPECT_EQ(offset, 0);
}

// An unknown name and an overflowing sum both give 0xFFFFFFFF. Wrapped to 32 bits, 4614 +
// 0xFFFFFF00 would be 4358, a plausible but wrong position.
TEST_F(ChromosomeTable, ChromosomeToLinear) {
  EXPECT_EQ(linear_gene_position(&table_, "chrA", 0), 1210u);
  EXPECT_EQ(linear_gene_position(&table_, "chrB", 0), 4614u);
  EXPECT_EQ(linear_gene_position(&table_, "chrC", 0), 0xFFFFFFFFu);
  // No wrap onto low positions past the 32-bit space.
  EXPECT_EQ(linear_gene_position(&table_, "chrB", 0xFFFFFF00u), 0xFFFFFFFFu);
}

TEST(ChromosomeTableFile, ManyChromosomesAndLongNames) {
  testkit::TempDir dir;
  std::string reads;
  unsigned end = 0;
  const std::string long_name(120, 'x');
  for (int i = 0; i < 250; i++) {
    end += 2420 + 100;  // 100-base chromosomes
    reads += testkit::cat(end, "\t", i == 7 ? long_name : testkit::cat("c", i), "\n");
    if (i == 3) reads += "\n";  // empty lines are skipped
  }
  write_index(dir.file("idx"), reads);
  gene_offset_t table;
  ASSERT_EQ(load_offsets(&table, dir.file("idx").c_str()), 0);
  EXPECT_EQ(table.total_offsets, 250);
  EXPECT_EQ(table.read_offsets[249], end);
  EXPECT_EQ(table.read_offsets[250], 0u);
  // The 120-character name is cut to 99 so that it and its terminating NUL fill slot 7. The empty
  // line after entry 3 must not use up a slot, or this name would move to 800.
  EXPECT_EQ(std::string(table.read_names + 700), std::string(99, 'x'));
  // The lookup goes by the shortened name. Entry 7 starts where entry 6 ends, at 7 * 2520, and its
  // bases follow 1210 positions later.
  EXPECT_EQ(linear_gene_position(&table, std::string(99, 'x').c_str(), 0), 7u * 2520 + 1210);
  char* name;
  int offset;
  EXPECT_EQ(locate_gene_position(249u * 2520 + 1210 + 99, &table, &name, &offset), 0);
  EXPECT_STREQ(name, "c249");
  EXPECT_EQ(offset, 99);
  destroy_offsets(&table);
}

TEST(ChromosomeTableFile, RefusedInputs) {
  testkit::TempDir dir;
  struct Case {
    const char* what;
    std::string reads;
    const char* message;
  } cases[] = {
      {"no tab", "3404 chrA\n", "is not an end position and a name"},
      {"no name", "3404\t\n", "is not an end position and a name"},
      {"not a number", "34x4\tchrA\n", "is not an end position and a name"},
      {"decreasing", "6308\tchrA\n3404\tchrB\n", "do not increase"},
      {"beyond 32 bits", "3404\tchrA\n4294967296\tchrB\n", "32-bit position space"},
      {"far beyond 32 bits", "3404\tchrA\n99999999999999999999999\tchrB\n", "32-bit position space"},
  };
  for (const auto& c : cases) {
    // Block 00 is valid in each case, so the refusal can come only from the ".reads" text. The
    // limit case 4294967296 is 2^32, one more than an unsigned 32-bit position can hold.
    write_index(dir.file("bad"), c.reads);
    gene_offset_t table;
    testkit::ConsoleCapture console;
    EXPECT_EQ(load_offsets(&table, dir.file("bad").c_str()), 1) << c.what;
    EXPECT_NE(console.text().find(c.message), std::string::npos) << c.what;
    // The table was never initialised here, so a failed load has to null these pointers itself;
    // the test does not call destroy_offsets afterwards.
    EXPECT_EQ(table.read_names, nullptr);
    EXPECT_EQ(table.read_name_to_index, nullptr);
  }
  // No ".reads".
  write_index(dir.file("noreads"), "");
  // write_index creates the ".reads" file even for empty text, so it is deleted to leave a valid
  // block 00 on its own.
  ASSERT_EQ(remove(dir.file("noreads.reads").c_str()), 0);
  gene_offset_t table;
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(load_offsets(&table, dir.file("noreads").c_str()), 1);
    EXPECT_NE(console.text().find("file not found :" + dir.file("noreads.reads")), std::string::npos);
  }
  // A block 00 without the padding option (an old layout) cannot give a table.
  testkit::write_file(dir.file("old.00.b.tab"), std::string("1zanindx") + std::string(12, '\0'));
  // This text is well formed, so the refusal must come from block 00; unlike the other refusals,
  // it prints nothing.
  testkit::write_file(dir.file("old.reads"), "3404\tchrA\n");
  testkit::ConsoleCapture console;
  EXPECT_EQ(load_offsets(&table, dir.file("old").c_str()), 1);
  EXPECT_EQ(console.text(), "");
}

}  // namespace
