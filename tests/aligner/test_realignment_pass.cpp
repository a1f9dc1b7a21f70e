// The choice among realigned candidates: pair and single-end scores, the
// repeated-alignment buffer, and the pair test on realigned CIGARs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "aligner/core-bigtable.h"
#include "aligner/realignment-pass.h"
#include "index_fixture.h"

namespace {

TEST(RealignmentPass, PairAndSingleScores) {
  struct score_case {
    int type, matched, mismatched, exonic, pe, same, supp;
    unsigned long long expected;
  };
  const score_case pairs[] = {
      // 98 + 99 matched, 1 + 0 mismatched, at pair distance: 1 + 197 x 120 x 1,000.
      {CORE_EXPERIMENT_DNASEQ, 197, 1, 1, 1, 1, 0, 23640001ULL},
      {CORE_EXPERIMENT_DNASEQ, 197, 1, 1, 0, 1, 0, 1 + 197ULL * 100 * 1000},
      {CORE_EXPERIMENT_DNASEQ, 197, 1, 1, 0, 0, 0, 1 + 197ULL * 80 * 1000},
      {CORE_EXPERIMENT_RNASEQ, 200, 2, 1, 1, 1, 3, 3 + 20 * (200 + 100 * (500000000ULL / 5))},
      {CORE_EXPERIMENT_RNASEQ, 200, 2, 0, 0, 1, 0, 20 * (200 + 100 * (100000000ULL / 5))},
      {CORE_EXPERIMENT_RNASEQ, 200, 0, 0, 1, 1, 0, 20 * (200 + 100 * (300000000ULL / 3))},
      {0, 200, 0, 1, 1, 1, 0, 0},
  };
  for (const score_case& c : pairs)
    EXPECT_EQ(realignment_pair_score(c.type, c.matched, c.mismatched, c.exonic, c.pe, c.same, c.supp), c.expected)
        << c.type << " " << c.matched;
  // One end: 100 matched always beats 99 matched, whatever the mismatches.
  EXPECT_GT(realignment_single_score(CORE_EXPERIMENT_DNASEQ, 100, 9, 0),
            realignment_single_score(CORE_EXPERIMENT_DNASEQ, 99, 0, 0));
  EXPECT_EQ(realignment_single_score(CORE_EXPERIMENT_DNASEQ, 100, 2, 0), 100ULL * 100000 + 9998);
  EXPECT_EQ(realignment_single_score(CORE_EXPERIMENT_RNASEQ, 100, 2, 4), 4 + 50ULL * (100 + 9998ULL * 100000));
}

realignment_result_t result_at(unsigned int pos, const char* cigar) {
  realignment_result_t r{};
  r.first_base_position = pos;
  std::strncpy(r.cigar_string, cigar, sizeof(r.cigar_string) - 1);
  return r;
}

TEST(RealignmentPass, RepeatedAlignmentsAreKnownOnce) {
  std::unique_ptr<global_context_t, void (*)(global_context_t*)> g(create_global_context(), free_global_context);
  repeated_buffer_t buffer;
  buffer.positions.assign(4, 0);  // two entries
  buffer.cigars.assign(4, std::string());
  realignment_result_t a = result_at(1000, "100M"), b = result_at(1300, "100M"), c = result_at(1000, "50M2D50M");
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, &b), 0);
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, &b), 1);
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &c, &b), 0);  // another CIGAR is another alignment
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &c, &b), 1);
  // A missing end is position 0 and "*"; the buffer is full now, so a new
  // entry is not kept, and is never reported as a repeat.
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, nullptr), 0);
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, nullptr), 0);
  clear_repeated_buffer(g.get(), &buffer);
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, nullptr), 0);
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, nullptr), 1);
  realignment_result_t star = result_at(0, "*");
  EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &a, &star), 1);
}

// A read across an inverted join, explained from each of its parts: 52
// bases up from 1000, then 48 down to 5000; or, on the other strand, 48 up
// from 5000, then 52 down to 1000.  With fusion detection both are one
// alignment; a join elsewhere is another.  Without it the CIGARs differ.
TEST(RealignmentPass, AnInvertedJoinExplainedFromEitherPart) {
  std::unique_ptr<global_context_t, void (*)(global_context_t*)> g(create_global_context(), free_global_context);
  mapping_result_t plus{}, minus{};
  minus.result_flags = MAPPING_FLAG_NEGATIVE_STRAND;
  realignment_result_t from_first = result_at(1000, "52M3948n48M"), from_second = result_at(5000, "48M4048b52M"),
                       elsewhere = result_at(5000, "48M4040b52M");
  from_first.mapping_result = &plus;
  from_second.mapping_result = elsewhere.mapping_result = &minus;
  for (int fusion : {1, 0}) {
    SCOPED_TRACE(fusion);
    g->config.do_fusion_detection = fusion;
    repeated_buffer_t buffer;
    buffer.positions.assign(8, 0);
    buffer.cigars.assign(8, std::string());
    EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &from_first, nullptr), 0);
    EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &from_second, nullptr), fusion);
    EXPECT_EQ(add_repeated_buffer(g.get(), &buffer, &elsewhere, nullptr), 0);
  }
}

TEST(RealignmentPass, EndPositionsAndPairDistanceOfCigars) {
  aligner_test::small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  std::unique_ptr<global_context_t, void (*)(global_context_t*)> g(create_global_context(), free_global_context);
  init_global_context(g.get());
  g->chromosome_table = index.offsets;

  unsigned int skipped = 0;
  int exonic = 1;
  EXPECT_EQ(calc_end_pos(100, "5S95M", &skipped, &exonic, g.get()), 200u);
  EXPECT_EQ(calc_end_pos(100, "40M500N30M2D30M", &skipped, &exonic, g.get()), 100u + 40 + 500 + 30 + 2 + 30);
  EXPECT_EQ(skipped, 502u);
  EXPECT_EQ(exonic, 1);  // no bitmap: every block counts as exonic

  struct pair_case {
    unsigned int off1, off2;
    const char *cigar1, *cigar2;
    const char* chro2;
    int pe, same;
  };
  const pair_case cases[] = {
      {1000, 1200, "100M", "100M", "chrA", 1, 1},           // fragment 300
      {1000, 1600, "100M", "100M", "chrA", 0, 1},           // fragment 700
      {1000, 1500, "100M", "40M500N60M", "chrA", 1, 1},     // 1,100 less the 500 skipped bases: 600
      {1000, 1200, "100M", "100M", "chrX", 0, 0},           // other chromosome
      {1000, 1000, "100M", "100M", "chrA", 1, 1},           // fragment 100
  };
  for (const pair_case& c : cases) {
    int ex = 0, pe = -1, same = -1;
    test_PE_and_same_chro_cigars(g.get(), index.linear("chrA", c.off1), index.linear(c.chro2, c.off2), &ex, &pe,
                                 &same, 100, 100, c.cigar1, c.cigar2, "r");
    EXPECT_EQ(same, c.same) << c.off2 << c.cigar2;
    EXPECT_EQ(pe, c.pe) << c.off2 << c.cigar2;
    EXPECT_EQ(ex, 1);
  }
  g->chromosome_table = gene_offset_t{};  // owned by the index
}

}  // namespace
