/*
 * Checks the BAM writer at two levels. The first tests call the field encoders alone (CIGAR,
 * bases, bin numbers, optional fields) and compare the packed bytes with values worked out by
 * hand. The fixture's tests then write whole files, either from SAM text through write_sam_as_bam
 * or by direct calls from create to close, and read them back with samtools and with walk, whose
 * verdict must begin with OK. The last group covers refused records, failing output and several
 * threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bam_test_support.h"
#include "files/sambam-writer.h"
#include "testkit.h"

namespace {

using bamtest::output_of;
using bamtest::sh;

std::vector<std::string> lines_of(const std::string& text) { return bamtest::split(text, '\n'); }

TEST(BamWriterFields, CigarOperationsAndSpan) {
  int ops[SAMBAM_MAX_CIGAR_OPS];
  int span = -1;
  EXPECT_EQ(SamBam_compress_cigar("*", ops, &span, SAMBAM_MAX_CIGAR_OPS), 0);
  EXPECT_EQ(span, 0);
  ASSERT_EQ(SamBam_compress_cigar("5S10M200N3I2D7=1X4H", ops, &span, SAMBAM_MAX_CIGAR_OPS), 8);
  EXPECT_EQ(ops[0], 5 << 4 | 4);
  EXPECT_EQ(ops[1], 10 << 4 | 0);
  EXPECT_EQ(ops[2], 200 << 4 | 3);
  EXPECT_EQ(ops[6], 1 << 4 | 8);
  EXPECT_EQ(span, 10 + 200 + 2 + 7 + 1);
  std::string too_long;
  // One operation more than the 96 that HandWrittenRecordTable writes successfully; the result is
  // -1 and not a shortened list.
  for (int i = 0; i < 97; i++) too_long += "1M";
  EXPECT_EQ(SamBam_compress_cigar(too_long.c_str(), ops, &span, SAMBAM_MAX_CIGAR_OPS), -1);
}

// Nine operations of the largest length sum past INT_MAX: the span stops there.
TEST(BamWriterFields, CigarSpanDoesNotOverflow) {
  int ops[SAMBAM_MAX_CIGAR_OPS];
  int span = -1;
  std::string huge;
  // Lengths are cut to 28 bits, the room above the 4 code bits, so each counts as 268435455. Eight
  // of them make 2147483640, just under INT_MAX, and the ninth goes past it.
  for (int i = 0; i < 9; i++) huge += "999999999M";
  ASSERT_EQ(SamBam_compress_cigar(huge.c_str(), ops, &span, SAMBAM_MAX_CIGAR_OPS), 9);
  EXPECT_EQ(ops[0], 0x0fffffff << 4);
  EXPECT_EQ(span, INT_MAX);
}

TEST(BamWriterFields, BasesPackedUpperAndLowerCase) {
  char upper[4], lower[4];
  // Two bases share a byte, the first in the high half: A is 1, C 2, G 4, T 8 and N 15, so AC
  // gives 0x12. With an odd length the last low half stays 0, hence 0xf0 and only three bytes to
  // compare.
  SamBam_read2bin("ACGTN", upper);
  SamBam_read2bin("acgtn", lower);
  EXPECT_EQ(0, memcmp(upper, lower, 3));
  EXPECT_EQ(static_cast<unsigned char>(upper[0]), 0x12);
  EXPECT_EQ(static_cast<unsigned char>(upper[1]), 0x48);
  EXPECT_EQ(static_cast<unsigned char>(upper[2]), 0xf0);
}

TEST(BamWriterFields, BinsOfTheBinningScheme) {
  // The range is 0-based with its end left out; -1, 0 is that of a read without position. 16383 to
  // 16385 touches two 16384-base windows, so it moves up to the 131072-base level, whose first bin
  // is 585, while 16384 to 16385 stays in window 1, bin 4681 + 1.
  EXPECT_EQ(SamBam_reg2bin(-1, 0), 4680);
  EXPECT_EQ(SamBam_reg2bin(0, 1), 4681);
  EXPECT_EQ(SamBam_reg2bin(16383, 16385), 585);
  EXPECT_EQ(SamBam_reg2bin(16384, 16385), 4682);
  EXPECT_EQ(SamBam_reg2bin(0, 1 << 29), 0);
}

TEST(BamWriterFields, OptionalFields) {
  char bin[1000];
  // NM takes 2 bytes of tag, 1 of type and 4 of value, and XS takes 2 + 1 + 1, together 11.
  EXPECT_EQ(SamBam_compress_additional("NM:i:3\tXS:A:+", bin), 11);
  EXPECT_EQ(0, memcmp(bin, "NMi\3\0\0\0XSA+", 11));

  int length = SamBam_compress_additional("XB:B:C,1,2,3", bin);
  ASSERT_EQ(length, 11);
  EXPECT_EQ(0, memcmp(bin, "XBBC\3\0\0\0\1\2\3", 11));

  // An element of 29 characters or more is passed over: the count says 2.
  length = SamBam_compress_additional("XB:B:i,5,00000000000000000000000000000007,-6", bin);
  // The header of an array is 8 bytes (tag, B, element type, count), followed here by two 4-byte
  // elements. The count has to be what was stored, or a reader would run past the field.
  ASSERT_EQ(length, 16);
  int32_t count;
  memcpy(&count, bin + 4, 4);
  EXPECT_EQ(count, 2);

  // An array cut at the size limit counts the elements it kept.
  std::string many = "XB:B:S";
  // 600 elements of 2 bytes would need 1208 bytes with the array header, well over the limit of
  // 780, so the array has to be cut.
  for (int i = 0; i < 600; i++) many += testkit::cat(",", i);
  length = SamBam_compress_additional(many.c_str(), bin);
  EXPECT_LE(length, 780);
  memcpy(&count, bin + 4, 4);
  EXPECT_EQ(count, (length - 8) / 2);

  std::string long_text = "XZ:Z:" + std::string(1000, 'q');
  length = SamBam_compress_additional(long_text.c_str(), bin);
  // 3 bytes of tag and type, 776 characters and the closing zero make 780: the text is cut early
  // enough to keep its terminator.
  EXPECT_EQ(length, 780);
  EXPECT_EQ(bin[779], 0);

  // Malformed fields and unknown types are passed over.
  EXPECT_EQ(SamBam_compress_additional("garbage\tXY:Q:1\tNM:i:1", bin), 7);
}

class BamWriterFiles : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // -u: a file without references is fine too.
  std::string quickcheck(const std::string& bam, bool no_targets = false) {
    return sh(std::string("samtools quickcheck ") + (no_targets ? "-u " : "") + bam + " 2>&1") == 0
               ? "ok"
               : "quickcheck failed";
  }
};

// Every record of the table reads back from our BAM exactly as samtools
// reads it from the SAM text.
TEST_F(BamWriterFiles, SamTextAndOurBamReadTheSame) {
  const std::string sam = dir.file("in.sam"), bam = dir.file("out.bam");
  bamtest::make_records(sam, 3000, 11);
  bamtest::sam_text records = bamtest::load_sam(sam);
  ASSERT_EQ(bamtest::write_sam_as_bam(records, bam, {}), 0);
  EXPECT_EQ(quickcheck(bam), "ok");
  EXPECT_EQ(bamtest::walk(bam).substr(0, 3), "OK ");
  // --no-PG keeps samtools from adding its own command line to the header, which would differ
  // between the two calls. The warnings for the SAM text are dropped, but those for our BAM are
  // mixed into the output, so that a complaint shows up as a difference.
  std::string from_sam = output_of("samtools view --no-PG -h " + sam + " 2>/dev/null");
  std::string from_bam = output_of("samtools view --no-PG -h " + bam + " 2>&1");
  ASSERT_EQ(lines_of(from_bam).size(), records.records.size() + records.header.size());
  EXPECT_TRUE(from_sam == from_bam);
  // Reports only the first line that differs; printing both texts would bury it in thousands of
  // lines.
  if (from_sam != from_bam) {
    auto a = lines_of(from_sam), b = lines_of(from_bam);
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
      if (a[i] != b[i]) {
        ADD_FAILURE() << "first difference\nSAM: " << a[i] << "\nBAM: " << b[i];
        break;
      }
  }
}

TEST_F(BamWriterFiles, HandWrittenRecordTable) {
  const std::string sam = dir.file("table.sam"), bam = dir.file("table.bam");
  std::string cigar96;
  // 48 pairs make 96 operations that use 48 * 3 = 144 bases, which is why seq144 has that length.
  for (int i = 0; i < 48; i++) cigar96 += "2M1I";
  std::string seq144(144, 'G');
  const std::vector<std::string> header = {"@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:c1\tLN:1000000",
                                           "@SQ\tSN:c/2 x\tLN:5000", "@CO\tfree text"};
  // Each line tries one edge: reads without reference, position, sequence or qualities, mates on
  // the same, another or an unknown reference, odd lengths, lower-case bases, positions on both
  // sides of 16384, and optional fields with the extreme 32-bit values and an empty array.
  const std::vector<std::string> lines = {
      "unplaced\t4\t*\t0\t0\t*\t*\t0\t0\tACGTA\tIIIII",
      "no_position\t4\tc1\t0\t0\t*\t*\t0\t0\tACGTA\tIIIII",
      "no_position_mate\t69\tc1\t0\t0\t*\t=\t0\t0\tACGTA\tIIIII",
      "placed_unmapped\t69\tc1\t100\t0\t*\t=\t100\t0\tACGT\t####",
      "mate_eq\t99\tc1\t16384\t60\t4M\t=\t16390\t10\tACGT\tABCD\tNM:i:0",
      "mate_other\t65\tc1\t16385\t60\t3M\tc/2 x\t7\t0\tacg\tFFF",
      "mate_unknown\t65\tc1\t20\t60\t3M\tnot_registered\t7\t0\tNNN\tFFF",
      "odd\t0\tc1\t1\t1\t1M\t*\t0\t0\tT\tI",
      "noqual\t16\tc1\t50\t3\t7M\t*\t0\t0\tACGTACG\t*",
      "noseq\t256\tc1\t55\t3\t7M\t*\t0\t0\t*\t*",
      "long_cigar\t0\tc1\t500\t30\t" + cigar96 + "\t*\t0\t0\t" + seq144 + "\t*\tXS:A:-",
      "spliced\t0\tc1\t16000\t255\t10M100000N10M\t*\t0\t0\tACGTACGTACGTACGTACGT\t*",
      "tags\t0\tc/2 x\t10\t9\t2M\t*\t0\t0\tAC\tII\tAA:A:z\tBB:i:-2147483648\tCC:i:4294967295\tDD:f:0.125"
      "\tEE:Z:some text\tFF:H:1AE301\tGG:B:c,-1,2\tHH:B:f,0.5,-1.5\tII:B:s\tJJ:B:I,4294967295,0",
  };
  std::string text;
  for (const auto& line : header) text += line + "\n";
  for (const auto& line : lines) text += line + "\n";
  testkit::write_file(sam, text);
  ASSERT_EQ(bamtest::write_sam_as_bam(bamtest::load_sam(sam), bam, {}), 0);
  EXPECT_EQ(quickcheck(bam), "ok");
  EXPECT_EQ(bamtest::walk(bam).substr(0, 3), "OK ");
  // samtools turns the unknown RNEXT into "*" as well, with a warning.
  std::string expected = output_of("samtools view --no-PG -h " + sam + " 2>/dev/null");
  std::string got = output_of("samtools view --no-PG -h " + bam + " 2>&1");
  EXPECT_EQ(got, expected);
}

TEST_F(BamWriterFiles, EmptyWritersStillMakeValidFiles) {
  struct empty_case {
    const char* name;
    bool header;
    bool sort;
  };
  for (const empty_case& c : {empty_case{"no_header", false, false}, empty_case{"header_only", true, false},
                              empty_case{"sorted_header_only", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string bam = dir.file(std::string(c.name) + ".bam");
    SamBam_Writer writer;
    ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, c.sort, dir.file(c.name).c_str()), 0);
    if (c.header) {
      SamBam_writer_add_header(&writer, "@HD\tVN:1.6", 0);
      SamBam_writer_add_chromosome(&writer, "chrA", 1234, 1);
      SamBam_writer_add_chromosome(&writer, "chrB", 99, 1);
    }
    // No case calls SamBam_writer_finish_header, so close itself has to complete the header, even
    // one without text or references.
    ASSERT_EQ(SamBam_writer_close(&writer), 0);
    EXPECT_EQ(quickcheck(bam, !c.header), "ok");
    EXPECT_EQ(bamtest::walk(bam).substr(0, 3), "OK ");
    std::string header = output_of("samtools view --no-PG -H " + bam + " 2>&1");
    EXPECT_EQ(header, c.header ? "@HD\tVN:1.6\n@SQ\tSN:chrA\tLN:1234\n@SQ\tSN:chrB\tLN:99\n" : "");
    EXPECT_EQ(output_of("samtools view -c " + bam + " 2>&1"), "0\n");
    if (c.sort) {
      EXPECT_EQ(output_of("samtools idxstats " + bam + " 2>&1"), "chrA\t1234\t0\t0\nchrB\t99\t0\t0\n*\t0\t0\t0\n");
    }
  }
}

// A header of many blocks: thousands of references and one line longer
// than a block.
TEST_F(BamWriterFiles, LargeHeaderSpansBlocks) {
  const std::string bam = dir.file("header.bam");
  SamBam_Writer writer;
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 0, nullptr), 0);
  std::string expected = "@HD\tVN:1.6\n";
  SamBam_writer_add_header(&writer, "@HD\tVN:1.6", 0);
  // Each @SQ line takes about 47 bytes, so the text of 6000 references is some 280 KB before the
  // comment line adds 100 KB. That is more than five blocks of 64 KiB.
  for (int i = 0; i < 6000; i++) {
    const std::string name = "contig_with_a_longish_name_" + std::to_string(i);
    SamBam_writer_add_chromosome(&writer, name.c_str(), 1000 + i, 1);
    expected += "@SQ\tSN:" + name + "\tLN:" + std::to_string(1000 + i) + "\n";
  }
  const std::string comment = "@CO\t" + std::string(100000, 'c');
  SamBam_writer_add_header(&writer, comment.c_str(), 0);
  expected += comment + "\n";
  SamBam_writer_finish_header(&writer);
  // A read on the last reference shows that its number is still right at the end of a long list,
  // and that records begin correctly after the header.
  ASSERT_EQ(SamBam_writer_add_read(&writer, -1, "r", 0, "contig_with_a_longish_name_5999", 7, 1, "4M", "*", 0, 0, 4,
                                   "ACGT", "IIII", "", 1),
            0);
  ASSERT_EQ(SamBam_writer_close(&writer), 0);
  const std::string verdict = bamtest::walk(bam);
  EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
  EXPECT_GT(std::stoi(verdict.substr(verdict.find("blocks=") + 7)), 5);
  EXPECT_TRUE(output_of("samtools view --no-PG -H " + bam) == expected);
  EXPECT_EQ(output_of("samtools view " + bam + " | cut -f3,4"), "contig_with_a_longish_name_5999\t7\n");
}

// Records of a fragment that is never committable, and records longer than
// a block, still give blocks of at most 64 KiB.
TEST_F(BamWriterFiles, BlocksNeverPassTheBgzfLimit) {
  for (int sort : {0, 1}) {
    SCOPED_TRACE(sort ? "sorted" : "unsorted");
    const std::string bam = dir.file(sort ? "big_sorted.bam" : "big.bam");
    SamBam_Writer writer;
    ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, sort, dir.file("big").c_str()), 0);
    SamBam_writer_add_chromosome(&writer, "c1", 10000000, 1);
    SamBam_writer_finish_header(&writer);
    std::string seq(1000, 'A'), qual(1000, 'I');
    // The last argument is 0, so no record here ends a fragment. At over 1500 bytes each, the 400
    // records pass 600 KB, and the writer has to cut blocks without waiting for a fragment to end.
    for (int i = 0; i < 400; i++) {
      const std::string name = "frag" + std::to_string(i);
      ASSERT_EQ(SamBam_writer_add_read(&writer, -1, name.c_str(), 0, "c1", 1 + 10 * i, 10, "1000M", "*", 0, 0, 1000,
                                       seq.c_str(), qual.c_str(), "NM:i:0", 0),
                0);
    }
    // One record larger than any block, surrounded by small ones.
    std::string huge(100001, 'C'), huge_qual(100001, '5');
    // 50001 bytes of packed bases and 100001 of qualities cannot fit one block of 64 KiB, so this
    // record has to be split over several.
    ASSERT_EQ(SamBam_writer_add_read(&writer, -1, "huge", 0, "c1", 5000, 10, "100001M", "*", 0, 0, 100001,
                                     huge.c_str(), huge_qual.c_str(), "", 1),
              0);
    ASSERT_EQ(
        SamBam_writer_add_read(&writer, -1, "after", 0, "c1", 6000, 10, "4M", "*", 0, 0, 4, "ACGT", "IIII", "", 1), 0);
    testkit::ConsoleCapture quiet;
    ASSERT_EQ(SamBam_writer_close(&writer), 0);
    std::string verdict = bamtest::walk(bam);
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
    EXPECT_EQ(quickcheck(bam), "ok");
    EXPECT_EQ(output_of("samtools view -c " + bam + " 2>&1"), "402\n");
    // samtools can index the unsorted file too, because the reads were added in order: 1 to 3991,
    // then 5000 and 6000.
    EXPECT_EQ(sh("samtools index -o " + dir.file("theirs.bai") + " " + bam), 0);
    // The fragments end at 4990 and huge covers 5000 to 105000, so each region is reached by huge,
    // two of them far from its start. An index that lists a long read only where it begins would
    // miss it there.
    for (const std::string region : {"c1:5000-5000", "c1:6000-6000", "c1:7000-8000", "c1:50000-60000"}) {
      const std::string theirs =
          output_of("samtools view -X " + bam + " " + dir.file("theirs.bai") + " " + region + " 2>&1 | cut -f1");
      EXPECT_NE(theirs, "") << region;
      if (sort) {
        EXPECT_EQ(output_of("samtools view -X " + bam + " " + bam + ".bai " + region + " 2>&1 | cut -f1"), theirs)
            << region;
      }
    }
  }
}

TEST_F(BamWriterFiles, IncompleteRecordsAreRefused) {
  const std::string bam = dir.file("refused.bam");
  SamBam_Writer writer;
  ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 0, nullptr), 0);
  SamBam_writer_add_chromosome(&writer, "c1", 1000, 1);
  testkit::ConsoleCapture console;
  EXPECT_EQ(SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 1, 1, "4M", "*", 0, 0, 4, nullptr, "IIII", "", 1), 1);
  EXPECT_EQ(SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 1, 1, "4M", "*", 0, 0, 4, "ACGT", nullptr, "", 1), 1);
  // Text shorter than the read length is never read past its end.
  EXPECT_EQ(SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 1, 1, "4M", "*", 0, 0, 4, "AC", "IIII", "", 1), 1);
  EXPECT_EQ(SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 1, 1, "4M", "*", 0, 0, 4, "ACGT", "II", "", 1), 1);
  std::string cigar;
  for (int i = 0; i < 97; i++) cigar += "1M";
  std::string seq(97, 'A');
  // The qualities are given as *, which the writer accepts, so the 97 operations are the only
  // reason for the refusal.
  EXPECT_EQ(SamBam_writer_add_read(&writer, -1, "r", 0, "c1", 1, 1, cigar.c_str(), "*", 0, 0, 97, seq.c_str(), "*", "", 1),
            1);
  // BAM keeps the name length in one byte and counts the closing zero, so 255 characters would
  // need 256.
  EXPECT_EQ(SamBam_writer_add_read(&writer, -1, std::string(255, 'n').c_str(), 0, "c1", 1, 1, "4M", "*", 0, 0, 4, "ACGT",
                                   "IIII", "", 1),
            1);
  std::string text = console.text();
  EXPECT_NE(text.find("ERROR: sam file is incomplete.\n"), std::string::npos);
  // A refused record does not fail the writer: close still returns 0, and no part of the record
  // may be left in the file.
  EXPECT_EQ(SamBam_writer_close(&writer), 0);
  EXPECT_EQ(output_of("samtools view -c " + bam + " 2>&1"), "0\n");
}

TEST_F(BamWriterFiles, WriteFailureFailsTheRun) {
  SamBam_Writer writer;
  const std::string full = testkit::make_full_device(dir);
  if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  ASSERT_EQ(SamBam_writer_create(&writer, full.c_str(), 2, 0, nullptr), 0);
  SamBam_writer_add_chromosome(&writer, "c1", 100000, 1);
  SamBam_writer_finish_header(&writer);
  testkit::ConsoleCapture console;
  std::string seq(100, 'A'), qual(100, 'I');
  // The single results are not checked here; the failure is asked for once, after both threads
  // have been finalised and their data had to be written.
  for (int i = 0; i < 3000; i++)
    SamBam_writer_add_read(&writer, i % 2, "r", 0, "c1", 1 + i, 1, "100M", "*", 0, 0, 100, seq.c_str(), qual.c_str(), "",
                           1);
  SamBam_writer_finalise_thread(&writer, 0);
  SamBam_writer_finalise_thread(&writer, 1);
  EXPECT_EQ(SamBam_writer_is_failed(&writer), 1);
  EXPECT_EQ(SamBam_writer_close(&writer), -1);
  std::string text = console.text();
  const std::string message = "ERROR: no space left in the output directory.";
  ASSERT_NE(text.find(message), std::string::npos);
  EXPECT_EQ(text.find(message), text.rfind(message)) << "printed once";
}

TEST_F(BamWriterFiles, CannotCreateOutput) {
  SamBam_Writer writer;
  EXPECT_EQ(SamBam_writer_create(&writer, dir.file("no/such/dir.bam").c_str(), 1, 0, nullptr), -1);
  // A sorted writer whose index cannot be made fails at once and leaves nothing.
  const std::string bam = dir.file("x.bam");
  // A directory under the index's name cannot be opened for writing, so create has to fail and
  // remove the BAM it may have begun.
  sh("mkdir " + bam + ".bai");
  testkit::ConsoleCapture console;
  EXPECT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, 1, dir.file("tmp").c_str()), -1);
  EXPECT_FALSE(testkit::file_exists(bam));
}

// At 1 and 8 threads the same records come back; each worker's records keep
// their order, and the streams read the same at 1 and 8 reading threads.
TEST_F(BamWriterFiles, OneAndEightThreadsWriteTheSameRecords) {
  const std::string sam = dir.file("in.sam");
  bamtest::make_records(sam, 8000, 5);
  bamtest::sam_text records = bamtest::load_sam(sam);
  std::map<int, std::string> sorted_lines;
  for (int threads : {1, 8}) {
    const std::string bam = dir.file(testkit::cat("t", threads, ".bam"));
    bamtest::write_options options;
    options.threads = threads;
    options.contiguous = false;
    ASSERT_EQ(bamtest::write_sam_as_bam(records, bam, options), 0);
    EXPECT_EQ(quickcheck(bam), "ok");
    EXPECT_EQ(bamtest::walk(bam).substr(0, 3), "OK ");
    std::string one = output_of("samtools view -@ 1 " + bam + " 2>&1");
    std::string eight = output_of("samtools view -@ 8 " + bam + " 2>&1");
    EXPECT_TRUE(one == eight);
    auto lines = lines_of(one);
    ASSERT_EQ(lines.size(), records.records.size());
    // Round-robin dealing: thread t wrote records t, t+8, ...; their order holds.
    std::map<int, int> last_of_thread;
    for (const std::string& line : lines) {
      // The record number is taken from the seven characters after the four-character start of the
      // read name. Its remainder gives the worker, so with one thread the whole file must be in
      // input order.
      const int number = std::stoi(line.substr(4, 7));
      const int thread = number % threads;
      // The first record of a worker has nothing to be compared with; without this check the map
      // would supply a 0, which fails for record 0.
      if (last_of_thread.count(thread)) {
        EXPECT_LT(last_of_thread[thread], number);
      }
      last_of_thread[thread] = number;
    }
    // How the workers' blocks interleave is not fixed, so the lines are sorted before the two
    // thread counts are compared.
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    sorted_lines[threads] = joined;
  }
  EXPECT_TRUE(sorted_lines[1] == sorted_lines[8]);
  std::string from_sam = output_of("samtools view " + sam + " 2>/dev/null | sort");
  EXPECT_TRUE(from_sam == output_of("samtools view " + dir.file("t8.bam") + " | sort"));
}

}  // namespace
