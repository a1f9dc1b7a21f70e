/*
 * Tests the tables that turn quality characters into error probabilities, the mean quality score
 * of a read, and the in-memory store of reference sequences. The store tests write a small FASTA
 * file, load it once through the fixture and then ask for ranges by name and 0-based start. A
 * result of 0 means the range was delivered, 1 that it was refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/files.h"
#include "testkit.h"

namespace {

TEST(PhredTables, QualityConversionCases) {
  struct qual_case {
    char c;
    int prob33, prob64;
  };
  // Probabilities are in millionths: 'I' is 73, so Phred+33 gives 40 and 100, while Phred+64 gives
  // 9 and 125892.
  std::vector<qual_case> cases = {
      {'!', 1000000, 1000000},  // Phred 0; below the Phred+64 range: clamped to the first entry
      {'+', 100000, 1000000},   // Phred 10
      {'5', 10000, 1000000},    // Phred 20
      {'?', 1000, 1000000},     // Phred 30
      {'I', 100, 125892},       // Phred 40 / Phred+64 9
      {'h', 0, 100},            // Phred 71 clamped to 63 / Phred+64 40
      {'~', 0, 0},              // Phred 93 clamped / Phred+64 62
      {' ', 1000000, 1000000},  // below '!'
      {'\x7f', 0, 0},
      {static_cast<char>(0xC8), 0, 0},  // bytes with the top bit set stay in the table
      {'\0', 1000000, 1000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_base_error_prob33i(c.c), c.prob33) << static_cast<int>(c.c);
    EXPECT_EQ(get_base_error_prob64i(c.c), c.prob64) << static_cast<int>(c.c);
  }
  for (int q = 0; q < 64; q++) {
    // pow may land just below a whole number, and floor would then turn 1000 into 999. The small
    // addition prevents that.
    EXPECT_EQ(PROB_QUAL_INT_TABLE[q], static_cast<int>(std::floor(1000000 * std::pow(10.0, -q / 10.0) + 1e-6))) << q;
    EXPECT_NEAR(PROB_QUAL_TABLE[q], std::pow(10.0, -q / 10.0), 5e-8) << q;
  }
}

TEST(PhredTables, ReadQualityScore) {
  // The expected score is the mean quality less 2, so 40 gives 38.
  EXPECT_FLOAT_EQ(read_quality_score(std::string(18, 'I').c_str(), 18, 1), 38.0f);
  EXPECT_FLOAT_EQ(read_quality_score("hhhh", 4, 0), 38.0f);
  // Both bases are left out, so the mean is 0 / 0. A NaN compares false with everything, so a
  // "below 6" filter lets such a read through.
  EXPECT_TRUE(std::isnan(read_quality_score("##", 2, 1)));
  EXPECT_FALSE(read_quality_score("##", 2, 1) < 6);
  // Bases at Phred 3 or less are left out of the mean.
  EXPECT_FLOAT_EQ(read_quality_score("$+", 2, 1), 8.0f);
}

class ContigStore : public ::testing::Test {
 protected:
  void load(const std::string& text) {
    path_ = dir_.file("ref.fa");
    testkit::write_file(path_, text);
    // A failed load returns here, before loaded_ is set, and TearDown then leaves the store alone.
    ASSERT_EQ(read_contig_fasta(&store_, path_.c_str()), 0);
    loaded_ = true;
  }
  void TearDown() override {
    if (loaded_) destroy_contig_fasta(&store_);
  }
  std::string get(const char* name, long long pos, int len, int* result) {
    std::string out(len, '?');
    *result = get_contig_fasta(&store_, name, pos, len, out.data());
    return out;
  }
  testkit::TempDir dir_;
  std::string path_;
  fasta_contigs_t store_{};
  bool loaded_ = false;
};

TEST_F(ContigStore, NamesBasesAndBounds) {
  // Names end at a space or a bar. Bases are stored in upper case, U becomes T, other letters
  // become N, and lines are joined without a gap.
  load(">chr1 description text\nACGTacgtRN\nTU\n>chr2|more|text\nGGGCCC\n>chrM\n");
  EXPECT_EQ(store_.contig_table->numOfElements, 3);
  int r = -1;
  EXPECT_EQ(get("chr1", 0, 12, &r), "ACGTACGTNNTT");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(get("chr2", 4, 2, &r), "CC");
  EXPECT_EQ(r, 0);
  get("chr2", 5, 2, &r);
  EXPECT_EQ(r, 1);
  get("chr2", 0, 7, &r);
  EXPECT_EQ(r, 1);
  get("chr3", 0, 1, &r);
  EXPECT_EQ(r, 1);
  get("chrM", 0, 1, &r);
  EXPECT_EQ(r, 1);
  get("chrM", 0, 0, &r);
  // An empty range is valid even in a sequence without bases.
  EXPECT_EQ(r, 0);
}

TEST_F(ContigStore, CarriageReturnsAreSkipped) {
  load(">chr1 x\r\nACGT\r\nGG\r\n>chr2\r\nTT\r\n");
  int r = -1;
  EXPECT_EQ(get("chr1", 0, 6, &r), "ACGTGG");
  EXPECT_EQ(r, 0);
  get("chr1", 0, 7, &r);
  EXPECT_EQ(r, 1) << "no base was stored for a carriage return";
  EXPECT_EQ(get("chr2", 0, 2, &r), "TT");
  EXPECT_EQ(r, 0);
}

TEST_F(ContigStore, LongSequenceGrowsItsBlock) {
  std::string seq;
  // The i / 13 term shifts the pattern, so a displaced stretch would not match by chance as easily
  // as with a plain repeat of four.
  for (int i = 0; i < 100003; i++) seq.push_back("ACGT"[(i * 7 + i / 13) % 4]);
  std::string text = ">big\n";
  for (size_t i = 0; i < seq.size(); i += 60) text += seq.substr(i, 60) + "\n";
  load(text);
  int r = -1;
  EXPECT_EQ(get("big", 0, static_cast<int>(seq.size()), &r), seq);
  EXPECT_EQ(r, 0);
  // 99990 + 13 is exactly the sequence length, so this range touches the last base.
  EXPECT_EQ(get("big", 99990, 13, &r), seq.substr(99990));
}

TEST(ContigStoreOpen, MissingFile) {
  fasta_contigs_t store{};
  EXPECT_EQ(read_contig_fasta(&store, "/nonexistent/ref.fa"), 1);
  // A store whose load failed can still be destroyed.
  destroy_contig_fasta(&store);
}

TEST(ContigStoreCodes, BaseCodes) {
  EXPECT_EQ(contig_fasta_base2int('a'), 1);
  EXPECT_EQ(contig_fasta_base2int('U'), 2);
  EXPECT_EQ(contig_fasta_base2int('g'), 3);
  EXPECT_EQ(contig_fasta_base2int('C'), 4);
  // Letters without a code of their own share 15, which reads back as N; so does 0.
  EXPECT_EQ(contig_fasta_base2int('R'), 15);
  EXPECT_EQ(contig_fasta_int2base(15), 'N');
  EXPECT_EQ(contig_fasta_int2base(0), 'N');
}

}  // namespace
