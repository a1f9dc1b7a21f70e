/*
 * Loads small SAF and GTF annotations, written to a temporary directory, into the exonic bitmap of
 * a run context and checks which positions come out marked. annotated_context prepares a context
 * from the shared index without loading anything, so a test can capture the console around
 * load_annotated_exon_regions. The bitmap is then read back whole through marked_cells or one
 * position at a time through is_pos_in_annotated_exon_regions. The index is shared between the
 * tests, while a context serves one load only and its deleter frees what that load left behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "aligner/exonic-bitmap.h"
#include "foundation/hashtable.h"
#include "index_fixture.h"

namespace {

using aligner_test::small_index;

small_index& shared_index() { return aligner_test::shared_test_index(); }

// The load hangs the bitmap and the alias table on the context, so they are released before the
// context itself. A failed load leaves a null bitmap, which free accepts.
struct context_deleter {
  void operator()(global_context_t* c) const {
    free(c->exonic_region_bitmap);
    if (c->sam_chro_to_anno_chr_alias) HashTableDestroy(c->sam_chro_to_anno_chr_alias);
    destroy_offsets(&c->chromosome_table);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

context_ptr annotated_context(const small_index& index, const std::string& annotation, int type,
                              const std::string& alias = "") {
  context_ptr c(create_global_context());
  init_global_context(c.get());
  // EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function that
  // returns a context.
  EXPECT_EQ(load_offsets(&c->chromosome_table, index.base().c_str()), 0);
  term_strncpy(c->config.exon_annotation_file, annotation.c_str(), CORE_MAX_PATH_LEN);
  term_strncpy(c->config.exon_annotation_alias_file, alias.c_str(), CORE_MAX_PATH_LEN);
  c->config.exon_annotation_file_type = type;
  return c;
}

// Turns the bitmap into cell numbers, lowest bit first: bit 2 of byte 3 is cell 26, which stands
// for linear positions 416 to 431. The bitmap must not be null.
std::set<unsigned> marked_cells(const global_context_t* c) {
  std::set<unsigned> cells;
  for (unsigned byte = 0; byte < EXONIC_BITMAP_BYTES; byte++)
    if (c->exonic_region_bitmap[byte])
      for (unsigned bit = 0; bit < 8; bit++)
        if (c->exonic_region_bitmap[byte] >> bit & 1) cells.insert(byte * 8 + bit);
  return cells;
}

// Features reach the index under the other chr spelling and through the
// alias table; unknown chromosomes mark nothing; cells are 16 positions.
TEST(ExonicBitmap, FeaturesMarkTheirCells) {
  small_index& index = shared_index();
  ASSERT_TRUE(index.ok());
  testkit::TempDir dir;
  // A two-base feature across a cell border: linear positions 16k + 15, 16k + 16.
  unsigned across = 200;
  while (index.linear("1", across) % 16 != 15) across++;
  const std::string saf = "GeneID\tChr\tStart\tEnd\tStrand\n"
                          "g1\tchr1\t101\t101\t+\n"                                   // one base
                          "g2\tchr1\t" + std::to_string(across) + "\t" + std::to_string(across + 1) + "\t+\n"
                          "g3\tX\t1000\t1100\t-\n"                                    // index name chrX
                          "g4\tchrZ\t10\t20\t+\n"                                     // no such chromosome
                          "g5\tseqA\t2000\t2040\t+\n";                                // alias of 1
  testkit::write_file(dir.file("a.saf"), saf);
  // An alias line gives the annotation's name first and the index's name second.
  testkit::write_file(dir.file("alias.csv"), "seqA,1\n");
  context_ptr c = annotated_context(index, dir.file("a.saf"), FILE_TYPE_SAF, dir.file("alias.csv"));
  std::string console;
  {
    testkit::ConsoleCapture capture;
    ASSERT_EQ(load_annotated_exon_regions(c.get()), 0);
    console = capture.text();
  }
  ASSERT_NE(c->exonic_region_bitmap, nullptr);
  // The chromosome table does not outlive the load, but the alias table does, and the deleter has
  // to destroy it.
  EXPECT_EQ(c->annotation_chro_table, nullptr);
  ASSERT_NE(c->sam_chro_to_anno_chr_alias, nullptr);

  std::set<unsigned> expected;
  // Both ends belong to a feature, so the cell of the end position is marked too. The 101
  // positions from 1000 to 1100 touch 7 or 8 cells, depending on where the chromosome starts in
  // linear space.
  auto mark = [&](const char* chro, unsigned start, unsigned end) {
    for (unsigned cell = index.linear(chro, start) / 16; cell <= index.linear(chro, end) / 16; cell++)
      expected.insert(cell);
  };
  mark("1", 101, 101);
  mark("1", across, across + 1);
  mark("chrX", 1000, 1100);
  mark("1", 2000, 2040);
  // Comparing whole sets also catches stray bits, such as a mark made for chrZ.
  EXPECT_EQ(marked_cells(c.get()), expected);
  // Confirms that the two-base feature really spans two neighbouring cells, without which its case
  // would prove nothing.
  EXPECT_EQ(index.linear("1", across + 1) / 16, index.linear("1", across) / 16 + 1);
  EXPECT_TRUE(is_pos_in_annotated_exon_regions(c.get(), index.linear("1", 101)));
  EXPECT_TRUE(is_pos_in_annotated_exon_regions(c.get(), index.linear("1", 2020)));
  EXPECT_FALSE(is_pos_in_annotated_exon_regions(c.get(), index.linear("1", 1500)));

  // The count includes the chrZ record, although that one marks no cell.
  EXPECT_NE(console.find("5 annotation records were loaded."), std::string::npos) << console;
  const size_t missing = console.find("Chromosomes/contigs in annotation but not in index :");
  ASSERT_NE(missing, std::string::npos) << console;
  EXPECT_NE(console.find("chrZ", missing), std::string::npos);
  // Listed names follow three spaces. These searches cover the whole console text, so the names
  // may appear under neither heading.
  EXPECT_EQ(console.find("   chr1"), std::string::npos);
  EXPECT_EQ(console.find("   X"), std::string::npos);
  EXPECT_EQ(console.find("   seqA"), std::string::npos);
  // The index's other chromosomes are reported, not 1 and chrX.
  const size_t unused = console.find("Chromosomes/contigs in index but not in annotation :");
  ASSERT_NE(unused, std::string::npos) << console;
  EXPECT_NE(console.find("   chrJ", unused), std::string::npos);
  EXPECT_EQ(console.find("   chrX", unused), std::string::npos);
}

// Positions 310 and 610 lie inside the exon row and the CDS row. The rows are hundreds of bases
// apart and cannot share a cell, so a mark at 610 could come only from the CDS.
TEST(ExonicBitmap, GtfExonsOnlyAndUnreadableAnnotations) {
  small_index& index = shared_index();
  ASSERT_TRUE(index.ok());
  testkit::TempDir dir;
  testkit::write_file(dir.file("a.gtf"),
                      "chrX\tt\texon\t301\t320\t.\t+\t.\tgene_id \"A\"; transcript_id \"A.1\";\n"
                      "chrX\tt\tCDS\t601\t620\t.\t+\t.\tgene_id \"A\"; transcript_id \"A.1\";\n");
  context_ptr c = annotated_context(index, dir.file("a.gtf"), FILE_TYPE_GTF);
  {
    testkit::ConsoleCapture quiet;
    ASSERT_EQ(load_annotated_exon_regions(c.get()), 0);
  }
  EXPECT_TRUE(is_pos_in_annotated_exon_regions(c.get(), index.linear("chrX", 310)));
  EXPECT_FALSE(is_pos_in_annotated_exon_regions(c.get(), index.linear("chrX", 610)));

  // The second path is the directory itself: it exists, but cannot be read as a file, so it fails
  // at a different point from the missing one.
  for (const std::string& bad : {dir.file("missing.gtf"), dir.path()}) {
    context_ptr fails = annotated_context(index, bad, FILE_TYPE_GTF);
    testkit::ConsoleCapture quiet;
    EXPECT_EQ(load_annotated_exon_regions(fails.get()), -1);
    EXPECT_EQ(fails->exonic_region_bitmap, nullptr);
    EXPECT_EQ(fails->annotation_chro_table, nullptr);
  }

  // A gzip alias file cut short fails the load; a missing one does not.
  testkit::write_file(dir.file("alias.csv"), "chrX,1\n");
  // Twenty bytes hold little more than the gzip header and the stored file name, so the alias line
  // cannot be recovered from them.
  ASSERT_EQ(testkit::run_command("gzip -c " + dir.file("alias.csv") + " | head -c 20 > " + dir.file("cut.csv.gz")), 0);
  for (const char* alias : {"cut.csv.gz", "missing.csv"}) {
    context_ptr with_alias = annotated_context(index, dir.file("a.gtf"), FILE_TYPE_GTF, dir.file(alias));
    testkit::ConsoleCapture console;
    const bool cut = std::string(alias) == "cut.csv.gz";
    EXPECT_EQ(load_annotated_exon_regions(with_alias.get()), cut ? -1 : 0) << alias;
    // Comparing with cut checks both directions: the message must appear for the cut file and must
    // not appear for the missing one.
    EXPECT_EQ(console.text().find("ERROR: unable to read the alias file") != std::string::npos, cut) << console.text();
  }
}

}  // namespace
