/*
 * Checks how a read placed on a packed reference block is scored, in base space and in colour
 * space. The fixture builds one block from random bases, and the tests derive reads from the same
 * reference text, alter them and compare the score and the two mismatch counters with values
 * worked out by hand. The scoring functions return the score and add to counters owned by the
 * caller, so these need a start value before a call.
 */
#include <gtest/gtest.h>

#include <string>

#include "index/quality-scoring.h"
#include "index_fixtures.h"
#include "testkit.h"

namespace {

using index_fixtures::build_block;
using index_fixtures::random_bases;

class QualityScoring : public ::testing::Test {
 protected:
  static constexpr unsigned kStart = 1210;
  void SetUp() override {
    reference_ = random_bases(3000, 11);
    ASSERT_TRUE(build_block(&block_, dir_.file("q.array"), 0, kStart, reference_));
  }
  void TearDown() override { gvindex_destory(&block_); }
  std::string ref(unsigned p, size_t n) const { return reference_.substr(p - kStart, n); }
  // T and any other letter become A, the same rule that the scoring applies to the reference on
  // the negative strand.
  static std::string reverse_complement(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
  }

  testkit::TempDir dir_;
  std::string reference_;
  // Zeroed so that TearDown, which gtest runs even after a failed SetUp, does not pass
  // indeterminate fields to gvindex_destory.
  gene_value_index_t block_{};
};

// A match adds 1 - e and a mismatch subtracts 1 - e, where e is the error probability of the
// quality, or 0 without qualities. One mismatch in 100 bases thus gives 99 - 1 = 98, and quality
// 40 (e = 0.0001) gives 100 * 0.9999 = 99.99.
TEST_F(QualityScoring, BaseSpace) {
  const unsigned p = kStart + 100;
  std::string read = ref(p, 100);
  struct Case {
    const char* what;
    std::string read;
    const char* quals;
    int negative, phred33, ql_kill, head, tail;
    float score;
    int high, all;
  };
  // Index 40 is the last one removed by a head clip of 41, leaving 59 bases, and a tail clip of 60
  // keeps only indexes 0 to 39. Both clips therefore hide this mismatch from score and counters.
  std::string one_off = read;
  one_off[40] = one_off[40] == 'A' ? 'C' : 'A';
  const std::string q40(100, 'I');
  const std::string q40_64(100, 'h');
  std::string low_at_40 = q40;
  low_at_40[40] = '+';  // Phred 10: error 100,000 per million
  const Case cases[] = {
      {"perfect, no qualities", read, nullptr, 0, 1, 0, 0, 0, 100.0f, 0, 0},
      {"empty qualities", read, "", 0, 1, 0, 0, 0, 100.0f, 0, 0},
      {"one mismatch", one_off, nullptr, 0, 1, 0, 0, 0, 98.0f, 1, 1},
      {"quality 40 everywhere", read, q40.c_str(), 0, 1, 0, 0, 0, 99.99f, 0, 0},
      {"Phred+64 'h' is quality 40", read, q40_64.c_str(), 0, 0, 0, 0, 0, 99.99f, 0, 0},
      // The mismatch has error 100,000: it subtracts 0.9; it is a
      // high-quality mismatch only when that is below ql_kill.
      {"low-quality mismatch", one_off, low_at_40.c_str(), 0, 1, 100000, 0, 0, 99.0f * 0.9999f - 0.9f, 0, 1},
      {"high-quality mismatch", one_off, low_at_40.c_str(), 0, 1, 100001, 0, 0, 99.0f * 0.9999f - 0.9f, 1, 1},
      {"clipped mismatch", one_off, nullptr, 0, 1, 0, 41, 0, 59.0f, 0, 0},
      {"tail clipped", one_off, nullptr, 0, 1, 0, 0, 60, 40.0f, 0, 0},
      {"everything clipped", read, nullptr, 0, 1, 0, 60, 40, 0.0f, 0, 0},
      {"negative strand", reverse_complement(read), nullptr, 1, 1, 0, 0, 0, 100.0f, 0, 0},
  };
  for (const auto& c : cases) {
    int high = 0, all = 0;
    const float score = match_base_quality(&block_, c.read.c_str(), p, c.quals, 100, c.negative, c.phred33,
                                           &high, &all, c.ql_kill, c.head, c.tail);
    // Adding 100 floats leaves rounding errors, so equality is not exact, yet 0.001 is still fine
    // enough to tell 99.99 from 100.
    EXPECT_NEAR(score, c.score, 1e-3) << c.what;
    EXPECT_EQ(high, c.high) << c.what;
    EXPECT_EQ(all, c.all) << c.what;
  }
  // The counters are added to.
  int high = 5, all = 7;
  match_base_quality(&block_, one_off.c_str(), p, nullptr, 100, 0, 1, &high, &all, 0, 0, 0);
  EXPECT_EQ(high, 6);
  EXPECT_EQ(all, 8);
}

TEST_F(QualityScoring, NegativeStrandReadsTAndNAsA) {
  // On the negative strand T (and N) of the reference become A.
  const unsigned p = kStart + 500;
  const std::string stretch = ref(p, 30);
  std::string read = reverse_complement(stretch);
  int high = 0, all = 0;
  EXPECT_FLOAT_EQ(match_base_quality(&block_, read.c_str(), p, nullptr, 30, 1, 1, &high, &all, 0, 0, 0), 30.0f);
}

TEST_F(QualityScoring, OutsideTheBlockIsNotScored) {
  int high = 0, all = 0;
  const std::string junk(100, 'N');
  // A read whose start plus length reaches this position is not compared. It gets the full score
  // for its unclipped length, 100 - 3 - 2 = 95, and the counters stay as they were, even though N
  // would match nothing.
  const unsigned end = block_.start_base_offset + block_.length;
  // Running to the block's last position returns the scored length.
  EXPECT_FLOAT_EQ(match_base_quality(&block_, junk.c_str(), end - 100, nullptr, 100, 0, 1, &high, &all, 0, 3, 2),
                  95.0f);
  EXPECT_FLOAT_EQ(match_base_quality_cs(&block_, junk.c_str(), end - 100, nullptr, 100, 1, &high, &all, 0, 0, 0),
                  100.0f);
  EXPECT_EQ(high + all, 0);
  // One position earlier is scored (all mismatches).
  EXPECT_LT(match_base_quality(&block_, junk.c_str(), end - 101, nullptr, 100, 0, 1, &high, &all, 0, 0, 0), 0.0f);
  EXPECT_EQ(all, 100);
}

// Each colour encodes a pair of neighbouring bases, so 50 colours span 51 bases, from p to p + 50.
TEST_F(QualityScoring, ColourSpace) {
  const unsigned p = kStart + 1000;
  std::string colours;
  char last = reference_[p - kStart];
  for (int k = 0; k < 50; k++) {
    const char b = reference_[p - kStart + k + 1];
    colours += static_cast<char>('0' + chars2color(last, b));
    last = b;
  }
  int high = 0, all = 0;
  // Four quality characters for 50 colours still give exactly 50, not 50 * 0.9999 = 49.995, so the
  // qualities do not weigh on this score.
  EXPECT_FLOAT_EQ(match_base_quality_cs(&block_, colours.c_str(), p, "IIII", 50, 1, &high, &all, 0, 0, 0), 50.0f);
  EXPECT_EQ(high + all, 0);
  std::string wrong = colours;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  // One wrong colour costs 2 against the perfect score: 49 matches less 1.
  EXPECT_FLOAT_EQ(match_base_quality_cs(&block_, wrong.c_str(), p, nullptr, 50, 1, &high, &all, 0, 0, 0), 48.0f);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(all, 1);
  // With a head clip the first scored colour is taken between pos and
  // pos + head + 1.
  std::string clipped(50, '0');
  last = reference_[p - kStart];
  // With a head clip of 5 the colour at index 5 pairs the bases at p and p + 6, and from index 6
  // on the pairs are neighbours again. Indexes 0 to 4 keep the filler '0' because they are not
  // scored, which leaves 45.
  for (int k = 5; k < 50; k++) {
    const char b = reference_[p - kStart + k + 1];
    clipped[k] = static_cast<char>('0' + chars2color(last, b));
    last = b;
  }
  high = all = 0;
  EXPECT_FLOAT_EQ(match_base_quality_cs(&block_, clipped.c_str(), p, nullptr, 50, 1, &high, &all, 0, 5, 0), 45.0f);
  // Clips of 25 and 25 use up all 50 colours, so nothing is scored and the result is 0.
  EXPECT_FLOAT_EQ(match_base_quality_cs(&block_, clipped.c_str(), p, nullptr, 50, 1, &high, &all, 0, 25, 25), 0.0f);
}

}  // namespace
