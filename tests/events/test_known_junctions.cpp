/*
 * These tests give load_known_junctions() small exon annotations and check the junction events it
 * leaves in the context's table. known_junctions() does the round trip: it writes the SAF text to
 * a temporary file, loads it into a fresh context and turns each event back into a chromosome name
 * and two offsets. It also checks what holds for every loaded event, such as the annotation flag
 * and a support of zero.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "events_fixture.h"
#include "testkit.h"

namespace {

using namespace events_test;

// (chromosome, 0-based small side, 0-based large side, negative strand)
using junction = std::tuple<std::string, unsigned, unsigned, int>;

std::vector<junction> known_junctions(const std::string& saf, int* result = nullptr) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("exons.saf"), saf);
  context_ptr c = event_context();
  snprintf(c->config.exon_annotation_file, sizeof c->config.exon_annotation_file, "%s", dir.file("exons.saf").c_str());
  c->config.exon_annotation_file_type = FILE_TYPE_SAF;
  int r;
  {
    // Keeps the loader's messages out of the test output; the capture ends with the block.
    testkit::ConsoleCapture quiet;
    r = load_known_junctions(c.get());
  }
  if (result) *result = r;
  std::vector<junction> out;
  indel_context_t* t = events_of(c.get());
  for (unsigned i = 0; i < t->total_events; i++) {
    const chromosome_event_t& e = t->event_space_dynamic[i];
    EXPECT_EQ(e.event_type, CHRO_EVENT_TYPE_JUNCTION);
    EXPECT_TRUE(e.is_donor_found_or_annotation & EVENT_FLAG_ANNOTATED);
    EXPECT_EQ(e.supporting_reads, 0);
    // Events are numbered in table order without gaps.
    EXPECT_EQ(e.global_event_id, i);
    char* name = nullptr;
    int small = 0, large = 0;
    // Turns the linear position back into a name and an offset. The name is copied before the
    // second call, which sets the same pointer again.
    EXPECT_EQ(locate_gene_position(e.event_small_side, &c->chromosome_table, &name, &small), 0);
    std::string chro = name;
    EXPECT_EQ(locate_gene_position(e.event_large_side, &c->chromosome_table, &name, &large), 0);
    EXPECT_EQ(chro, name);
    out.emplace_back(chro, small, large, e.is_negative_strand);
  }
  return out;
}

TEST(KnownJunctions, IntronsBetweenConsecutiveExonsOfAGene) {
  struct {
    const char* name;
    std::string saf;
    // SAF coordinates are 1-based and inclusive, so exons 100-200 and 300-400 give the sides 199
    // and 299, the last and first exon bases counted from 0. The rows of a gene need not be
    // sorted.
    std::vector<junction> expected;
  } cases[] = {
      {"overlap_gives_none", "g1\tchrE\t100\t200\t+\ng1\tchrE\t350\t500\t+\ng1\tchrE\t300\t400\t+\n",
       {{"chrE", 199, 299, 0}}},
      {"nested_gives_none", "g1\tchrE\t100\t500\t-\ng1\tchrE\t200\t300\t-\n", {}},
      {"largest_end_reached", "g1\tchrE\t100\t900\t+\ng1\tchrE\t200\t300\t+\ng1\tchrE\t1000\t1100\t-\n",
       {{"chrE", 899, 999, 1}}},
      // An exon at the chromosome's first base keeps its gene's junctions.
      {"exon_at_base_one", "g1\tchrE\t1\t50\t+\ng1\tchrE\t100\t200\t+\ng1\tchrE\t300\t400\t+\n",
       {{"chrE", 49, 99, 0}, {"chrE", 199, 299, 0}}},
      // Two chromosomes: two genes, never a junction across them.
      {"gene_on_two_chromosomes", "g1\tchrE\t100\t200\t+\ng1\tchrF\t300\t400\t+\ng1\tchrF\t500\t600\t+\n",
       {{"chrF", 399, 499, 0}}},
      // "E" is found as "chrE", "chrchrF" as "chrF"; "chrZ" and "Z" do not exist.
      {"chr_prefix_rule",
       "g1\tE\t100\t200\t+\ng1\tE\t300\t400\t+\ng2\tchrchrF\t10\t20\t+\ng2\tchrchrF\t30\t40\t+\n"
       "g3\tchrZ\t10\t20\t+\ng3\tchrZ\t30\t40\t+\ng4\tZ\t10\t20\t+\ng4\tZ\t30\t40\t+\n",
       {{"chrE", 199, 299, 0}, {"chrF", 19, 29, 0}}},
      // Exons beyond a chromosome's end give nothing, and no crash.
      {"beyond_chromosome_end", "g1\tchrF\t7000\t7100\t+\ng1\tchrF\t9000\t9100\t+\n", {}},
  };
  for (auto& tc : cases) {
    std::vector<junction> got = known_junctions(tc.saf);
    EXPECT_EQ(std::set<junction>(got.begin(), got.end()), std::set<junction>(tc.expected.begin(), tc.expected.end()))
        << tc.name;
    // The sets above hide duplicates, so the number of events is compared as well.
    EXPECT_EQ(got.size(), tc.expected.size()) << tc.name;
  }
}

TEST(KnownJunctions, AnnotationThatCannotBeReadFails) {
  int result = 0;
  testkit::TempDir dir;
  context_ptr c = event_context();
  snprintf(c->config.exon_annotation_file, sizeof c->config.exon_annotation_file, "%s", dir.file("none.gtf").c_str());
  testkit::ConsoleCapture quiet;
  // The file was never created, so the load must report failure and not an empty annotation.
  EXPECT_EQ(load_known_junctions(c.get()), 1);
  (void)result;
}

}  // namespace
