#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "index/gene-value-index.h"
#include "index_fixtures.h"
#include "testkit.h"

namespace {

using index_fixtures::build_block;
using index_fixtures::random_bases;

std::string reverse_complement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return out;
}

// Colours of `bases` with the base before them.
std::string colours_of(char before, const std::string& bases) {
  std::string out;
  for (char b : bases) {
    out += static_cast<char>('0' + chars2color(before, b));
    before = b;
  }
  return out;
}

class PackedBlock : public ::testing::Test {
 protected:
  static constexpr unsigned kStart = 1210;
  void SetUp() override {
    reference_ = random_bases(6000, 7);
    ASSERT_TRUE(build_block(&block_, dir_.file("b.array"), 0, kStart, reference_));
  }
  void TearDown() override { gvindex_destory(&block_); }
  // Reference text from linear position p.
  std::string ref(unsigned p, size_t n) const { return reference_.substr(p - kStart, n); }

  testkit::TempDir dir_;
  std::string reference_;
  gene_value_index_t block_{};
};

TEST_F(PackedBlock, ReadsBackWhatWasWritten) {
  for (unsigned p = kStart; p < kStart + reference_.size(); p += 37)
    EXPECT_EQ(gvindex_get(&block_, p), reference_[p - kStart]) << p;
  // Padding before the first chromosome reads as A (zero-filled).
  EXPECT_EQ(gvindex_get(&block_, 0), 'A');
  EXPECT_EQ(gvindex_get(&block_, kStart - 1), 'A');
  char buf[40];
  gvindex_get_string(buf, &block_, kStart + 100, 40, 0);
  EXPECT_EQ(std::string(buf, 40), ref(kStart + 100, 40));
  gvindex_get_string(buf, &block_, kStart + 100, 40, 1);
  EXPECT_EQ(std::string(buf, 40), reverse_complement(ref(kStart + 100, 40)));
  // The file is 8 header bytes and U + 1 packed bytes.
  const unsigned u = (block_.start_point + block_.length - block_.start_base_offset) / 4;
  EXPECT_EQ(testkit::read_file(dir_.file("b.array")).size(), 8u + u + 1);
  EXPECT_EQ(block_.length, kStart + 6000 - 16 + 1210 + 16 - 0);
}

TEST(PackedBlockLayout, StartOffsetAndBits) {
  testkit::TempDir dir;
  gene_value_index_t block;
  ASSERT_EQ(gvindex_init(&block, 1000001), 0);
  EXPECT_EQ(block.start_base_offset, 1000000u);
  unsigned byte, bit;
  gvindex_baseno2offset(1000001, &block, &byte, &bit);
  EXPECT_EQ(byte, 0u);
  EXPECT_EQ(bit, 2u);
  // G then fifteen T: G (code 1) in bits 2-3 of byte 0.
  ASSERT_EQ(gvindex_set(&block, 1000001, 0x7FFFFFFFu, 0), 0);
  EXPECT_EQ(block.values[0], 0xF4);
  EXPECT_EQ(block.length, 16u);
  ASSERT_EQ(gvindex_dump(&block, dir.file("x.array").c_str()), 0);
  gvindex_destory(&block);
  const std::string file = testkit::read_file(dir.file("x.array"));
  // start 1000001, length 16, then (1000001 + 16 - 1000000) / 4 + 1 = 5 bytes.
  ASSERT_EQ(file.size(), 13u);
  EXPECT_EQ(file.substr(0, 8), std::string("\x41\x42\x0F\x00\x10\x00\x00\x00", 8));
  ASSERT_EQ(gvindex_load(&block, dir.file("x.array").c_str()), 0);
  EXPECT_EQ(gvindex_get(&block, 999999), 'N');   // before the block
  EXPECT_EQ(gvindex_get(&block, 1000000), 'A');  // unwritten, zero
  EXPECT_EQ(gvindex_get(&block, 1000001), 'G');
  EXPECT_EQ(gvindex_get(&block, 1000015), 'T');
  EXPECT_EQ(gvindex_get(&block, 1000016), 'N');  // its byte is the last loaded byte
  gvindex_destory(&block);
}

TEST(PackedBlockLayout, LaterWindowsOverwriteEarlierOnes) {
  gene_value_index_t block;
  ASSERT_EQ(gvindex_init(&block, 0), 0);
  ASSERT_EQ(gvindex_set(&block, 0, 0xFFFFFFFFu, 0), 0);  // sixteen T
  ASSERT_EQ(gvindex_set(&block, 8, 0u, 0), 0);           // sixteen A from 8
  EXPECT_EQ(block.values[1], 0xFF);
  EXPECT_EQ(block.values[2], 0x00);
  EXPECT_EQ(block.values[5], 0x00);
  gvindex_destory(&block);
}

// The build buffer grows before a window or its padding would pass it, so
// the dump never reads beyond it, and bytes no window wrote are zero.
TEST(PackedBlockLayout, GrowsEarlyAndDumpsZeroPadding) {
  testkit::TempDir dir;
  for (unsigned initial : {1u, 7u, 64u, 301u}) {
    gvindex_set_initial_size_for_tests(initial);
    gene_value_index_t block;
    ASSERT_EQ(gvindex_init(&block, 0), 0);
    // Two stretches of T with a gap, and the 1210 padding after the last.
    for (unsigned p = 1210; p < 1210 + 400; p++) ASSERT_EQ(gvindex_set(&block, p, 0xFFFFFFFFu, 1210), 0);
    for (unsigned p = 5000; p < 5100; p++) ASSERT_EQ(gvindex_set(&block, p, 0xFFFFFFFFu, 1210), 0);
    EXPECT_GE(block.memory_block_size, (5099u + 1210 + 16) / 4 + 1);
    ASSERT_EQ(gvindex_dump(&block, dir.file("g.array").c_str()), 0);
    gvindex_destory(&block);
    const std::string file = testkit::read_file(dir.file("g.array"));
    const size_t packed = (5099 + 1210 + 16) / 4 + 1;
    ASSERT_EQ(file.size(), 8 + packed);
    for (size_t byte = 0; byte < packed; byte++) {
      const unsigned first = static_cast<unsigned>(byte * 4);
      const bool written = (first + 3 >= 1210 && first < 1210 + 400 + 15) || (first + 3 >= 5000 && first < 5115);
      if (!written) {
        ASSERT_EQ(file[8 + byte], '\0') << "byte " << byte << " initial " << initial;
      }
    }
  }
  gvindex_set_initial_size_for_tests(0);
}

TEST(PackedBlockLayout, RefusesPositionsOutsideTheSpace) {
  gvindex_set_initial_size_for_tests(64);
  gene_value_index_t block;
  ASSERT_EQ(gvindex_init(&block, 4000), 0);
  testkit::ConsoleCapture console;
  EXPECT_EQ(gvindex_set(&block, 3999, 0, 1210), 1);
  EXPECT_EQ(gvindex_set(&block, 0xFFFFFFF0u, 0, 1210), 1);
  EXPECT_EQ(block.length, 0u);
  EXPECT_NE(console.text().find("32-bit position space"), std::string::npos);
  gvindex_destory(&block);
  gvindex_set_initial_size_for_tests(0);
}

TEST(PackedBlockFile, TruncatedAndHostileFilesAreRefused) {
  testkit::TempDir dir;
  const std::string good_name = dir.file("good.array");
  gene_value_index_t block;
  ASSERT_TRUE(build_block(&block, good_name, 0, 1210, random_bases(300, 3)));
  gvindex_destory(&block);
  const std::string good = testkit::read_file(good_name);
  const size_t packed = good.size() - 8;  // U + 1
  struct Case {
    std::string content;
    int result;
    const char* message;
  } cases[] = {
      {"", 1, "ERROR: the array index is incomplete : 0"},
      {good.substr(0, 3), 1, "ERROR: the array index is incomplete : 3"},
      {good.substr(0, 6), 1, "ERROR: the index is incomplete."},
      {good.substr(0, good.size() - 2), 1, "ERROR: the array index is incomplete :"},
      {good.substr(0, good.size() - 1), 0, ""},  // U bytes: the last is never read
      {good, 0, ""},
      // A length claiming 4 GB of bases in a file of a few bytes.
      {std::string("\0\0\0\0\xF0\xFF\xFF\xFF", 8) + "abc", 1, "incomplete"},
      {std::string("\xF0\xFF\xFF\xFF\xF0\xFF\xFF\xFF", 8), 1, "unrecognizable"},
  };
  for (const auto& c : cases) {
    const std::string name = dir.file("t.array");
    testkit::write_file(name, c.content);
    testkit::ConsoleCapture console;
    EXPECT_EQ(gvindex_load(&block, name.c_str()), c.result) << c.content.size();
    EXPECT_NE(console.text().find(c.message), std::string::npos) << c.content.size();
    if (c.result == 0) {
      EXPECT_EQ(block.values_bytes, packed);
      EXPECT_EQ(block.values[packed - 1], good.size() - 1 == c.content.size() ? 0 : good.back());
    }
    gvindex_destory(&block);
  }
  testkit::ConsoleCapture console;
  EXPECT_EQ(gvindex_load(&block, dir.file("missing.array").c_str()), 1);
}

// The comparison family, case by case.
TEST_F(PackedBlock, MatchChroCases) {
  const unsigned p = kStart + 500;
  const std::string fwd = ref(p, 50);
  const std::string rev = reverse_complement(fwd);
  std::string one_off = fwd;
  one_off[10] = one_off[10] == 'A' ? 'C' : 'A';
  std::string n_read = fwd;
  n_read[20] = 'N';
  const std::string colour_fwd = colours_of(ref(p, 1)[0], ref(p + 1, 50));
  const unsigned end = block_.start_point + block_.length;
  struct Case {
    const char* what;
    std::string read;
    unsigned pos;
    int len, negative, space, expected;
  } cases[] = {
      {"positive exact", fwd, p, 50, 0, 1, 50},
      {"positive one mismatch", one_off, p, 50, 0, 1, 49},
      {"negative exact", rev, p, 50, 1, 1, 50},
      {"negative of forward read", fwd, p, 50, 1, 1, -1},
      {"positive N read vs ref", n_read, p, 50, 0, 1, 49 + (fwd[20] == 'T')},
      {"negative N read agrees with nothing", reverse_complement(n_read), p, 50, 1, 1, 49},
      {"colour positive exact", colour_fwd, p, 50, 0, 2, 50},
      // The tail padding reads as A up to the end of the block.
      {"pos + len at block end", std::string(50, 'A'), end - 50, 50, 0, 1, 0},
      {"pos + len just inside", std::string(50, 'A'), end - 51, 50, 0, 1, 50},
      {"non-informative mark", fwd, 0xFFFF0001u, 50, 0, 1, 0},
      {"zero length", fwd, p, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const int got = match_chro(c.read.c_str(), &block_, c.pos, c.len, c.negative, c.space);
    if (c.expected == -1)
      EXPECT_LT(got, 30) << c.what;
    else
      EXPECT_EQ(got, c.expected) << c.what;
  }
  // A NUL in the read agrees with nothing.
  std::string with_nul = fwd;
  with_nul[5] = '\0';
  EXPECT_EQ(match_chro(with_nul.data(), &block_, p, 50, 0, 1), 49);
  // Walking from every phase of a byte.
  for (unsigned shift = 0; shift < 4; shift++)
    EXPECT_EQ(match_chro(ref(p + shift, 33).c_str(), &block_, p + shift, 33, 0, 1), 33) << shift;
}

TEST_F(PackedBlock, NegativeColourRule) {
  // Read character test_len - 1 - k against the colour of (base at
  // pos + 1 + k, the base before it in the walk), starting from the base at
  // pos + test_len + 1.
  const unsigned p = kStart + 800;
  const int n = 30;
  std::string read(n, '0');
  char last = gvindex_get(&block_, p + n + 1);
  for (int k = 0; k < n; k++) {
    const char b = gvindex_get(&block_, p + 1 + k);
    read[n - 1 - k] = static_cast<char>('0' + chars2color(b, last));
    last = b;
  }
  EXPECT_EQ(match_chro(read.c_str(), &block_, p, n, 1, 2), n);
  EXPECT_EQ(match_chro_maxerror(read.c_str(), &block_, p, n, 1, 2, 0), n);
  read[3] = read[3] == '0' ? '1' : '0';
  EXPECT_EQ(match_chro(read.c_str(), &block_, p, n, 1, 2), n - 1);
  EXPECT_EQ(match_chro_maxerror(read.c_str(), &block_, p, n, 1, 2, 0), 0);
  EXPECT_EQ(match_chro_maxerror(read.c_str(), &block_, p, n, 1, 2, 1), n - 1);
}

TEST(PackedBlockCompare, WrongLenRuns) {
  testkit::TempDir dir;
  gene_value_index_t block;
  ASSERT_TRUE(build_block(&block, dir.file("w.array"), 0, 100, "ACTTA" + random_bases(40, 1)));
  int left = -1, right = -1;
  EXPECT_EQ(match_chro_wronglen("ACGTA", &block, 100, 5, 1, &left, &right), 4);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(right, 2);
  EXPECT_EQ(match_chro_wronglen("ACTTG", &block, 100, 5, 1, &left, nullptr), 4);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(match_chro_wronglen("ACTTG", &block, 100, 5, 1, nullptr, &right), 4);
  EXPECT_EQ(right, 0);
  // Colour space: the preceding base is at pos - 1 (here inside the block).
  const std::string colours = colours_of(gvindex_get(&block, 100), "CTTA");
  EXPECT_EQ(match_chro_wronglen(colours.c_str(), &block, 101, 4, 2, &left, &right), 4);
  gvindex_destory(&block);
}

TEST_F(PackedBlock, SupportWeighsQualities) {
  const unsigned p = kStart + 1000;
  std::string read = ref(p, 20);
  EXPECT_FLOAT_EQ(match_chro_support(read.c_str(), &block_, p, 20, 0, 1, "", 1), 20.0f);
  read[0] = read[0] == 'A' ? 'C' : 'A';
  read[1] = read[1] == 'A' ? 'C' : 'A';
  EXPECT_FLOAT_EQ(match_chro_support(read.c_str(), &block_, p, 20, 0, 1, nullptr, 1), 18.0f);
  // The two mismatches have quality 2 (error 0.63): they do not count.
  std::string quals(20, 'I');
  quals[0] = quals[1] = '#';
  EXPECT_FLOAT_EQ(match_chro_support(read.c_str(), &block_, p, 20, 0, 1, quals.c_str(), 1), 20.0f);
  // Phred+64 of the same qualities.
  std::string quals64(20, 'h');
  quals64[0] = quals64[1] = 'B';
  EXPECT_FLOAT_EQ(match_chro_support(read.c_str(), &block_, p, 20, 0, 1, quals64.c_str(), 0), 20.0f);
  // Read as Phred+64, "I" is quality 9 (error 0.126): every base counts.
  EXPECT_FLOAT_EQ(match_chro_support(read.c_str(), &block_, p, 20, 0, 1, std::string(20, 'I').c_str(), 0), 18.0f);
  // No base counts: no support, not 0 / 0.
  EXPECT_FLOAT_EQ(match_chro_support(read.c_str(), &block_, p, 20, 0, 1, std::string(20, '#').c_str(), 1), 0.0f);
  // Negative strand: read base i against the complement at pos + 19 - i.
  const std::string rev = reverse_complement(ref(p, 20));
  EXPECT_FLOAT_EQ(match_chro_support(rev.c_str(), &block_, p, 20, 1, 1, "", 1), 20.0f);
}

TEST_F(PackedBlock, MaxErrorCases) {
  const unsigned p = kStart + 2000;
  std::string read = ref(p, 40);
  EXPECT_EQ(match_chro_maxerror(read.c_str(), &block_, p, 40, 0, 1, 0), 40);
  read[5] = read[5] == 'A' ? 'C' : 'A';
  read[30] = read[30] == 'A' ? 'C' : 'A';
  EXPECT_EQ(match_chro_maxerror(read.c_str(), &block_, p, 40, 0, 1, 1), 0);
  EXPECT_EQ(match_chro_maxerror(read.c_str(), &block_, p, 40, 0, 1, 2), 38);
  const std::string rev = reverse_complement(ref(p, 40));
  EXPECT_EQ(match_chro_maxerror(rev.c_str(), &block_, p, 40, 1, 1, 0), 40);
  // Colour space, positive strand: preceding base at pos - 1.
  const std::string colours = colours_of(ref(p - 1, 1)[0], ref(p, 40));
  EXPECT_EQ(match_chro_maxerror(colours.c_str(), &block_, p, 40, 0, 2, 0), 40);
  // Negative strand into the last loaded byte: four padding bases (A),
  // then eight positions that read as N and never disagree.
  const unsigned last = block_.start_base_offset + (block_.values_bytes - 1) * 4;
  EXPECT_EQ(match_chro_maxerror("GGGGGGGGTTTT", &block_, last - 4, 12, 1, 1, 0), 12);
  EXPECT_EQ(match_chro_maxerror("GGGGGGGGTTTA", &block_, last - 4, 12, 1, 1, 0), 0);
}

TEST_F(PackedBlock, RangeSearch) {
  // A read copied from the reference is found from a start some bytes away.
  const unsigned target = kStart + 3001;
  const std::string read = ref(target, 30);
  // search_to_back 1 looks forward, 0 backward.
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, target - 200, 30, 400, 1), target);
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, target + 200, 30, 400, 0), target);
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, target - 200, 30, 400, 0), 0xFFFFFFFFu);
  // Out of range of the search.
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, target - 200, 30, 100, 1), 0xFFFFFFFFu);
  // Starts within 500 bytes of the start (backward) or 501 of the end
  // (forward) make no step.
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, target + 40, 30, 100000, 0), target);
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, 501 * 4, 30, 100000, 0), 0xFFFFFFFFu);
  const unsigned near_end = block_.start_base_offset + (block_.values_bytes - 502) * 4;
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, near_end, 30, 100000, 1), 0xFFFFFFFFu);
  EXPECT_EQ(match_chro_range(read.c_str(), &block_, 0xFFFFFF00u, 30, 100000, 1), 0xFFFFFFFFu);
  // A read of 7 bases is found whatever the reference holds after them, at
  // every alignment within a byte.
  for (unsigned shift = 0; shift < 4; shift++) {
    const std::string seven = ref(target + shift, 7);
    const unsigned found = match_chro_range(seven.c_str(), &block_, target + shift - 200, 7, 400, 1);
    ASSERT_NE(found, 0xFFFFFFFFu) << shift;
    EXPECT_EQ(ref(found, 7), seven) << shift;
  }
}

}  // namespace
