/*
 * Drives the sorting BAM writer and checks its files, with samtools as the outside judge. Sorted
 * bins go to temporary files, are merged when the writer is closed, and an index is written beside
 * the BAM. Some tests go through the fixture's write_sorted with generated SAM records; the others
 * call the writer directly, in the order create, chromosomes, reads, close, so that they can
 * finalise threads early and inspect or block the bins in between. The failure tests need close to
 * return -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bam_test_support.h"
#include "files/sambam-sort.h"
#include "files/sambam-writer.h"
#include "testkit.h"

namespace {

using bamtest::output_of;
using bamtest::sh;

// Matches the name part anywhere in an entry, so any temporary prefix works as long as it lies in
// dir.
int count_sortedbins(const testkit::TempDir& dir) {
  int count = 0;
  for (const std::string& name : dir.entries())
    if (name.find(".sortedbin") != std::string::npos) count++;
  return count;
}

class BamSort : public ::testing::Test {
 protected:
  testkit::TempDir dir;

  // Sorted BAM of the SAM records; close()'s result.
  int write_sorted(const bamtest::sam_text& sam, const std::string& bam, int threads, long long chunk) {
    bamtest::write_options options;
    options.threads = threads;
    options.sort = true;
    options.prefix = dir.file("sorttmp");
    options.sort_chunk_size = chunk;
    testkit::ConsoleCapture quiet;
    return bamtest::write_sam_as_bam(sam, bam, options);
  }
};

TEST_F(BamSort, SortedBamAndIndexAgreeWithSamtools) {
  const std::string sam = dir.file("in.sam");
  bamtest::make_records(sam, 20000, 21);
  bamtest::sam_text records = bamtest::load_sam(sam);
  const std::string bam1 = dir.file("one.bam"), bam8 = dir.file("eight.bam");
  // Threads and chunk size both change, so the two runs cut the records into different bins and
  // the merge has to make the files equal.
  ASSERT_EQ(write_sorted(records, bam1, 1, 300000), 0);
  ASSERT_EQ(write_sorted(records, bam8, 8, 100000), 0);
  EXPECT_EQ(count_sortedbins(dir), 0) << "no sort bin is left behind";

  // Equal keys are ordered by content: the file does not depend on threads.
  EXPECT_EQ(sh("cmp -s " + bam1 + " " + bam8), 0);
  EXPECT_EQ(sh("cmp -s " + bam1 + ".bai " + bam8 + ".bai"), 0);

  const std::string& bam = bam8;
  EXPECT_EQ(sh("samtools quickcheck " + bam), 0);
  EXPECT_EQ(bamtest::walk(bam).substr(0, 3), "OK ");
  // samtools index refuses unsorted input.
  ASSERT_EQ(sh("samtools index -o " + dir.file("theirs.bai") + " " + bam + " 2>&1"), 0);
  EXPECT_TRUE(output_of("samtools view " + sam + " 2>/dev/null | sort") ==
              output_of("samtools view " + bam + " | sort"));

  // The positions sit on the edges of the index's 16384-base windows: 1-based 16384 and 16385 are
  // 0-based 16383 and 16384, the last base of window 0 and the first of window 1. 131072 is 8 *
  // 16384, where the next larger bin ends. The empty references must not return a neighbour's
  // reads, and * asks for the reads without coordinate.
  const std::vector<std::string> regions = {
      "empty_first", "chr1", "empty_middle", "chr2", "chrM", "empty_last",
      "chr1:1-16384", "chr1:16384-16385", "chr1:16385-32768", "chr1:32768-49153",
      "chr1:114688-131072", "chr1:131072-262144", "chr1:1-300000", "chr2:98304-98305",
      "chr2:200000-250000", "chr2:1-1", "chrM:16384-16569", "chrM:1-10", "empty_middle:1-100", "*"};
  for (const std::string& region : regions) {
    SCOPED_TRACE(region);
    std::string ours, theirs;
    ASSERT_EQ(sh("samtools view -X " + bam + " " + bam + ".bai '" + region + "' 2>&1", &ours), 0) << ours;
    ASSERT_EQ(sh("samtools view -X " + bam + " " + dir.file("theirs.bai") + " '" + region + "' 2>&1", &theirs), 0);
    // Two empty answers would also be equal, so three regions that hold many reads must return
    // real text.
    if (region == "chr1" || region == "chr2:200000-250000" || region == "*") {
      EXPECT_GT(ours.size(), 1000u);
    }
    EXPECT_TRUE(ours == theirs) << bamtest::split(ours, '\n').size() << " vs " << bamtest::split(theirs, '\n').size()
                                << " lines";
  }
  // Regions with spliced reads reaching in from far away.
  std::string spliced = output_of("samtools view " + bam + " | awk '$6 ~ /[0-9]+N/' | wc -l");
  // This checks the test data: without N operations in the CIGARs, the comparisons above would not
  // try reads that start many windows before their region.
  EXPECT_GT(std::stoi(spliced), 100);

  sh("cp " + bam + " " + dir.file("copy.bam") + " && samtools index " + dir.file("copy.bam"));
  std::string our_stats = output_of("samtools idxstats " + bam + " 2>&1");
  EXPECT_EQ(our_stats, output_of("samtools idxstats " + dir.file("copy.bam") + " 2>&1"));
  // The last line of idxstats holds *, length 0, mapped 0 and the unplaced count. This check finds
  // the line; the next one rules out a count of 0.
  EXPECT_NE(our_stats.find("\n*\t0\t0\t"), std::string::npos);
  EXPECT_EQ(our_stats.find("\n*\t0\t0\t0\n"), std::string::npos) << "unplaced reads are counted";
}

// Hundreds of references, a third of them empty and in runs: every entry
// of the index lines up with its reference.
TEST_F(BamSort, ManyReferencesIndexMatches) {
  std::string refs;
  for (int i = 0; i < 400; i++) {
    if (!refs.empty()) refs += ",";
    // Numbers divisible by 3 and 200 to 209 are named empty; 210 is divisible too, so 200 to 210
    // form one run of eleven. Each length is different (ref100 has 2000 + 13700 = 15700), so a
    // shifted entry shows up in idxstats.
    refs += (i % 3 == 0 || (i >= 200 && i < 210) ? "empty" : "ref") + std::to_string(i) + ":" +
            std::to_string(2000 + 137 * i);
  }
  const std::string sam = dir.file("many.sam"), bam = dir.file("many.bam");
  bamtest::make_records(sam, 6000, 3, refs);
  ASSERT_EQ(write_sorted(bamtest::load_sam(sam), bam, 3, 50000), 0);
  ASSERT_EQ(sh("samtools index -o " + dir.file("theirs.bai") + " " + bam + " 2>&1"), 0);
  sh("cp " + bam + " " + dir.file("copy.bam") + " && samtools index " + dir.file("copy.bam"));
  EXPECT_EQ(output_of("samtools idxstats " + bam), output_of("samtools idxstats " + dir.file("copy.bam")));
  // empty201 lies inside the run, ref211 is the first reference with reads after it, and ref398
  // and empty399 end the list. An entry left out or written twice would shift the ones that
  // follow.
  for (const std::string region : {"ref1", "empty201", "ref211:1-2000", "ref398", "empty399", "ref100:1000-1500"}) {
    EXPECT_EQ(output_of("samtools view -X " + bam + " " + bam + ".bai " + region),
              output_of("samtools view -X " + bam + " " + dir.file("theirs.bai") + " " + region))
        << region;
  }
}

// Far more bins than one merge takes: the groups are merged first, and the
// result is the same file.
TEST_F(BamSort, PreMergeOfManyBinsGivesTheSameFile) {
  const std::string sam = dir.file("in.sam");
  bamtest::make_records(sam, 2000, 8);
  bamtest::sam_text records = bamtest::load_sam(sam);
  const std::string direct = dir.file("direct.bam"), premerged = dir.file("premerged.bam");
  ASSERT_EQ(write_sorted(records, direct, 1, 0), 0);
  // Every record its own bin, over 4 threads: about 2,000 bins, 6 groups.
  ASSERT_EQ(write_sorted(records, premerged, 4, 1), 0);
  EXPECT_EQ(count_sortedbins(dir), 0);
  EXPECT_EQ(sh("cmp -s " + direct + " " + premerged), 0);
  EXPECT_EQ(sh("cmp -s " + direct + ".bai " + premerged + ".bai"), 0);
  EXPECT_EQ(sh("samtools index -o " + dir.file("x.bai") + " " + premerged), 0);
  EXPECT_EQ(output_of("samtools view -c " + premerged), "2000\n");
}

// Tests the smallest number of bins that does not fit one merge. The positions fall from 1000 to
// 650 as the bins are made, so the last bin holds the first record of the output.
TEST_F(BamSort, ExactlyOneBinOverTheGroupSize) {
  SamBam_Writer writer;
  const std::string bam = dir.file("b351.bam");
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 1, dir.file("g").c_str()), 0);
  SamBam_writer_add_chromosome(&writer, "c1", 100000, 1);
  SamBam_writer_finish_header(&writer);
  // 351 bins: 350 of one record each, then the last record's bin.
  for (int i = 0; i < SAMBAM_SORT_MERGE_GROUP + 1; i++) {
    std::string name = testkit::cat("r", i);
    SamBam_writer_add_read(&writer, -1, name.c_str(), 0, "c1", 1000 - i, 1, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
    // Finalising after each read writes it out as a bin of its own; the batch counter below
    // confirms it.
    SamBam_writer_finalise_one_thread(&writer);
  }
  EXPECT_EQ(writer.sorted_batch_id, SAMBAM_SORT_MERGE_GROUP + 1);
  testkit::ConsoleCapture console;
  ASSERT_EQ(SamBam_writer_close(&writer), 0);
  EXPECT_NE(console.text().find("Sort the reads..."), std::string::npos);
  EXPECT_EQ(count_sortedbins(dir), 0);
  EXPECT_EQ(output_of("samtools view " + bam + " | cut -f4 | head -2"), "650\n651\n");
  EXPECT_EQ(output_of("samtools view -c " + bam), "351\n");
}

// Copies four bytes in host order, which fits the little-endian index on a little-endian machine;
// memcpy avoids an unaligned read. The caller must make sure that at + 4 is within bytes.
uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value;
  memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Reads on the second of three references only, plus unplaced reads: empty
// first and third entries, and the real count of reads without coordinate.
TEST_F(BamSort, IndexEntriesOfEmptyReferencesAndUnplacedCount) {
  SamBam_Writer writer;
  const std::string bam = dir.file("mid.bam");
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 1, dir.file("m").c_str()), 0);
  for (const char* name : {"a", "b", "c"}) SamBam_writer_add_chromosome(&writer, name, 1000000, 1);
  SamBam_writer_finish_header(&writer);
  // The mapped reads run from 200000 down to 151000, so they arrive in reverse. At i = 0, 10, 20,
  // 30 and 40 one unplaced read and one unmapped read placed at 150000 are added, which gives the
  // 50, 5 and 5 that idxstats must report.
  for (int i = 0; i < 50; i++) {
    SamBam_writer_add_read(&writer, -1, "m", 0, "b", 200000 - 1000 * i, 1, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
    if (i % 10 == 0) {
      SamBam_writer_add_read(&writer, -1, "u", 4, "*", 0, 0, "*", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
      SamBam_writer_add_read(&writer, -1, "p", 4 | 1 | 64, "b", 150000, 0, "*", "=", 150000, 0, 4, "ACGT", "IIII", "", 1);
    }
  }
  testkit::ConsoleCapture quiet;
  ASSERT_EQ(SamBam_writer_close(&writer), 0);
  const std::string bai = testkit::read_file(bam + ".bai");
  // The least size is 40 bytes: magic and reference count, two counts for each of three
  // references, and the 64-bit n_no_coor. The reads from both ends below depend on it.
  ASSERT_GE(bai.size(), 8u + 8 + 8 + 8 + 8);
  EXPECT_EQ(bai.substr(0, 4), std::string("BAI\1", 4));
  EXPECT_EQ(u32_at(bai, 4), 3u);
  EXPECT_EQ(u32_at(bai, 8), 0u);
  EXPECT_EQ(u32_at(bai, 12), 0u);
  // After b's entry: c's empty entry, then n_no_coor.
  EXPECT_EQ(u32_at(bai, bai.size() - 16), 0u);
  EXPECT_EQ(u32_at(bai, bai.size() - 12), 0u);
  EXPECT_EQ(u32_at(bai, bai.size() - 8), 5u);
  EXPECT_EQ(u32_at(bai, bai.size() - 4), 0u);
  EXPECT_EQ(output_of("samtools idxstats " + bam), "a\t1000000\t0\t0\nb\t1000000\t50\t5\nc\t1000000\t0\t0\n*\t0\t0\t5\n");
}

// A read with a reference but no position is unplaced: it goes to the end
// with the other unplaced reads, so that the index takes the file.
TEST_F(BamSort, ReadsWithoutPositionJoinTheUnplaced) {
  SamBam_Writer writer;
  const std::string bam = dir.file("nopos.bam");
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 1, dir.file("n").c_str()), 0);
  SamBam_writer_add_chromosome(&writer, "c1", 1000, 1);
  SamBam_writer_add_chromosome(&writer, "c2", 1000, 1);
  // The reads arrive out of order. c1 sorts before c2, and nopos names c1 with position 0, so
  // sorting by reference alone would put it ahead of c2read.
  SamBam_writer_add_read(&writer, -1, "c2read", 0, "c2", 10, 1, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
  SamBam_writer_add_read(&writer, -1, "nopos", 4, "c1", 0, 0, "*", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
  SamBam_writer_add_read(&writer, -1, "unplaced", 4, "*", 0, 0, "*", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
  SamBam_writer_add_read(&writer, -1, "c1read", 0, "c1", 10, 1, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
  testkit::ConsoleCapture quiet;
  ASSERT_EQ(SamBam_writer_close(&writer), 0);
  EXPECT_EQ(output_of("samtools view " + bam + " | cut -f1"), "c1read\nc2read\nnopos\nunplaced\n");
  std::string index_messages;
  EXPECT_EQ(sh("samtools index -o " + dir.file("theirs.bai") + " " + bam + " 2>&1", &index_messages), 0) << index_messages;
  sh("cp " + bam + " " + dir.file("copy.bam") + " && samtools index " + dir.file("copy.bam"));
  EXPECT_EQ(output_of("samtools idxstats " + bam), output_of("samtools idxstats " + dir.file("copy.bam")));
}

// Returns the full path of whichever bin the directory lists first, or an empty string if there is
// none; the caller checks for that before it builds a shell command from it.
std::string first_bin(const testkit::TempDir& dir) {
  for (const std::string& name : dir.entries())
    if (name.find(".sortedbin") != std::string::npos) return dir.file(name);
  return "";
}

// Damage to the sort bins fails the run: no end-of-file block, no index,
// and the bins are gone.
TEST_F(BamSort, DamagedOrMissingBinsFailTheRun) {
  struct damage_case {
    const char* name;
    const char* action;  // applied to the first bin
    const char* message;
  };
  const damage_case cases[] = {
      {"missing", "rm -f", "the sorted bin file is missing"},
      {"truncated", "truncate -s 50", "ERROR: sorted bin files are brolen. RLEN="},
      {"short_size", "truncate -s 2", "ERROR: sorted bin files are brolen."},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir work;
    const std::string bam = work.file("out.bam");
    SamBam_Writer writer;
    ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 2, 1, work.file("s").c_str()), 0);
    SamBam_writer_add_chromosome(&writer, "c1", 100000, 1);
    SamBam_writer_finish_header(&writer);
    for (int i = 0; i < 100; i++)
      SamBam_writer_add_read(&writer, i % 2, "r", 0, "c1", 100 + i, 1, "8M", "*", 0, 0, 8, "ACGTACGT", "IIIIIIII", "", 1);
    // Finalising both threads puts their bins on disk, so there is a file to damage before close
    // merges them.
    SamBam_writer_finalise_thread(&writer, 0);
    SamBam_writer_finalise_thread(&writer, 1);
    const std::string bin = first_bin(work);
    ASSERT_FALSE(bin.empty());
    sh(std::string(c.action) + " " + bin);
    testkit::ConsoleCapture console;
    EXPECT_EQ(SamBam_writer_close(&writer), -1);
    EXPECT_NE(console.text().find(c.message), std::string::npos) << console.text();
    EXPECT_NE(sh("samtools quickcheck " + bam + " 2>/dev/null"), 0);
    EXPECT_FALSE(testkit::file_exists(bam + ".bai"));
    EXPECT_EQ(count_sortedbins(work), 0);
  }
}

TEST_F(BamSort, BinNamesAreCreatedExclusively) {
  const std::string bam = dir.file("out.bam");
  const std::string prefix = dir.file("p");
  char name[400];
  SamBam_Writer writer;
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 1, prefix.c_str()), 0);
  // Asks the writer for the name it would give bin 0 and occupies it first. Creating the bin then
  // has to fail, and close must still report that failure later.
  SamBam_writer_sort_bin_name(&writer, 0, name, sizeof(name));
  testkit::write_file(name, "somebody else's file");
  SamBam_writer_add_chromosome(&writer, "c1", 100000, 1);
  SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 5, 1, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
  testkit::ConsoleCapture console;
  SamBam_writer_finalise_one_thread(&writer);
  EXPECT_EQ(SamBam_writer_close(&writer), -1);
  EXPECT_NE(console.text().find("cannot create the temporary file"), std::string::npos);
  // Neither the attempt to write the bin nor the cleanup at close may touch a file that the writer
  // did not create.
  EXPECT_EQ(testkit::read_file(name), "somebody else's file");
}

TEST_F(BamSort, IndexWriteFailureFailsTheRun) {
  const std::string bam = dir.file("out.bam");
  SamBam_Writer writer;
  const std::string full = testkit::make_full_device(dir);
  if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  // The link has to be there before create, which already sets up the index. Writes through it
  // reach the full device and fail, while the BAM itself goes to an ordinary file.
  ASSERT_EQ(sh("ln -s " + full + " " + bam + ".bai"), 0);
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 1, dir.file("q").c_str()), 0);
  SamBam_writer_add_chromosome(&writer, "c1", 100000, 1);
  for (int i = 0; i < 100; i++)
    SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 100 + i, 1, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1);
  testkit::ConsoleCapture console;
  EXPECT_EQ(SamBam_writer_close(&writer), -1);
  EXPECT_NE(console.text().find("ERROR: no space left in the output directory."), std::string::npos);
  EXPECT_EQ(count_sortedbins(dir), 0);
}

}  // namespace
