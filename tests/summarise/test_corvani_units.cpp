/*
 * Checks the read counter from its small helpers up to whole runs. The first tests call the
 * fraction, flag, text and path functions directly with tables of inputs and expected results. The
 * index tests load a SAF text into a feature array, and those that go through index_of also sort
 * it into the context's start and block tables; each hands both objects to release at the end. The
 * last three tests start the counter as a separate process and judge it by its console text, exit
 * status or output files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "summarise/corvani-core.h"
#include "testkit.h"

namespace {

// One whole count is 65536 units, and a read with nh hits gets 65536 / nh rounded down: for 3 that
// is 21845.33, so 21845. Zero and negative values give a full count instead of a division.
TEST(CorvaniCounts, FixedFractions) {
  struct {
    int nh;
    unsigned int expected;
  } cases[] = {{1, 65536}, {2, 32768}, {3, 21845}, {7, 9362}, {0, 65536}, {-2, 65536}};
  for (auto c : cases) EXPECT_EQ(calc_fixed_fraction(c.nh), c.expected) << c.nh;
}

// The way back from 65536ths to a printable number: 98304 / 65536 = 1.5. The return value says
// which output to read, the fraction for 1 or the whole number for 0.
TEST(CorvaniCounts, PrintedFractions) {
  struct {
    read_count_type_t count;
    bool fractional;
    double value;
  } cases[] = {{2 * 65536ULL, false, 2}, {98304, true, 1.5}, {21845, true, 0.33333}};
  for (auto c : cases) {
    unsigned long long whole = 0;
    double fraction = 0;
    EXPECT_EQ(calc_float_fraction(c.count, &whole, &fraction), c.fractional ? 1 : 0);
    if (c.fractional) {
      // The tolerance is needed because units are rounded down: 21845 / 65536 is 0.333328, not
      // exactly a third.
      EXPECT_NEAR(fraction, c.value, 1e-4);
    } else {
      EXPECT_EQ(whole, static_cast<unsigned long long>(c.value));
    }
  }
}

TEST(CorvaniCounts, MissingMateFlag) {
  // 0x1, 0x2 kept; 0x4/0x8, 0x10/0x20, 0x40/0x80 swapped; the rest dropped.
  EXPECT_EQ(reverse_flag(0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x400), 0x1 | 0x2 | 0x4 | 0x10 | 0x80);
  // Traced: 0x4 becomes 0x8, 0x10 becomes 0x20, 0x80 becomes 0x40, and 0x100 disappears.
  EXPECT_EQ(reverse_flag(0x4 | 0x10 | 0x80 | 0x100), 0x8 | 0x20 | 0x40);
}

// Values are expected with a separator in front of each one. A list that repeats one value shrinks
// to a single copy, different values stay, and "a;a" without the leading separator is left as it
// is.
TEST(CorvaniWriters, RepeatedExtraValues) {
  struct {
    std::string in, out;
  } cases[] = {{";a;a;a", ";a"}, {";a;b", ";a;b"}, {"a;a", "a;a"}, {";x", ";x"}};
  for (auto& c : cases) {
    // The function edits the text in place, so it needs a writable copy with its own terminator.
    std::vector<char> text(c.in.begin(), c.in.end());
    text.push_back(0);
    merge_repeated_extra_columns(text.data());
    EXPECT_EQ(std::string(text.data()), c.out);
  }
}

// Files are separated by semicolons and modes by dots. The function returns 0 for success, while
// ok is 1 in the table, hence the comparison of two truth values below.
TEST(CorvaniContext, StrandModeLists) {
  struct {
    const char* inputs;
    const char* modes;
    int ok;
    const char* message;
  } cases[] = {
      {"a.bam;b.bam", "1.2", 1, ""},
      {"a.bam", "1.2", 0, "Error: The length of strand mode list differs from the length of input file list\n"},
      {"a.bam;b.bam", "1.x", 0, "Error: The strand mode list has a wrong format.\n"},
      {"a.bam", "12", 1, ""},
      {"a.bam", "3", 0, "Error: The strand mode list has a wrong format.\n"},
  };
  for (auto& c : cases) {
    testkit::ConsoleCapture console;
    EXPECT_EQ(Input_Files_And_Strand_Mode_Pair(c.inputs, c.modes) == 0, c.ok != 0) << c.modes;
    // The whole console text is compared, so an accepted list must also print nothing.
    EXPECT_EQ(console.text(), c.message) << c.modes;
  }
}

// The result is the part before the last slash, without that slash. A bare file name gives the
// current directory, and a file directly under the root gives an empty string.
TEST(CorvaniContext, TemporaryDirectoryFromOutput) {
  char tmp[CV_NAME_FIELD];
  get_temp_dir_from_out(tmp, "counts.txt");
  EXPECT_STREQ(tmp, "./");
  get_temp_dir_from_out(tmp, "/counts.txt");
  EXPECT_STREQ(tmp, "");
  get_temp_dir_from_out(tmp, "out/dir/counts.txt");
  EXPECT_STREQ(tmp, "out/dir");
}

// Builds the index of a SAF text and returns the global context.
std::unique_ptr<cv_thread_global_context_t> index_of(const std::string& saf, cv_feature_info_t** features, int* loaded,
                                                     testkit::TempDir& dir) {
  auto gc = std::make_unique<cv_thread_global_context_t>();
  gc->unistr_buffer_size = CV_POOL_INITIAL;
  // The pool has to come from malloc because release gives it back with free, and the size stored
  // above must match this allocation.
  gc->unistr_buffer_space = static_cast<char*>(malloc(CV_POOL_INITIAL));
  snprintf(gc->feature_name_column, sizeof(gc->feature_name_column), "exon");
  snprintf(gc->gene_id_column, sizeof(gc->gene_id_column), "gene_id");
  testkit::write_file(dir.file("a.saf"), saf);
  // Keeps the loader's messages out of the test output; they are dropped on return, so a test that
  // checks them cannot use this helper.
  testkit::ConsoleCapture console;
  *loaded = load_feature_info(gc.get(), dir.file("a.saf").c_str(), 10, features);
  // Load errors are negative and would turn into a huge count in the cast, so only a positive
  // result is sorted.
  if (*loaded > 0) sort_feature_info(gc.get(), static_cast<unsigned int>(*loaded), *features);
  return gc;
}

// Frees what the context and the loader hold; the context object itself stays with the caller's
// unique_ptr. The features pointer may be null, since free ignores that.
void release(cv_thread_global_context_t* gc, cv_feature_info_t* features) {
  free(features);
  cv_free_feature_index(gc);
  free(gc->unistr_buffer_space);
}

TEST(CorvaniFeatureIndex, BlocksFollowSquareRootLimits) {
  // n features starting in one bin give blocks of at most ceil(sqrt(n)) + 1.
  struct {
    int features;
    int blocks;
  } cases[] = {{1, 1}, {4, 2}, {5, 2}, {9, 3}, {10, 2}};
  // The limit explains why 10 features need fewer blocks than 9. For 9 it is 3 + 1 = 4, which
  // splits them 4, 4, 1; for 10 it is 4 + 1 = 5, which splits them 5, 5.
  for (auto c : cases) {
    std::string saf;
    // Starts run from 100 to at most 190, close enough to share a bin.
    for (int i = 0; i < c.features; i++)
      saf += testkit::cat("g", i, "\tchr1\t", 100 + 10 * i, "\t", 105 + 10 * i, "\t+\n");
    testkit::TempDir dir;
    cv_feature_info_t* features = nullptr;
    int loaded = 0;
    auto gc = index_of(saf, &features, &loaded, dir);
    ASSERT_EQ(loaded, c.features);
    EXPECT_EQ(gc->exontable_nblocks, c.blocks) << c.features;
    release(gc.get(), features);
  }
}

// Guards the order of equal starts, which is not the input order. The features array keeps its
// loading order, and sorted_order gives each feature's place in the sorted table.
TEST(CorvaniFeatureIndex, SortedByStartWithSecondRunFirstOnTies) {
  std::string saf;
  // Twelve features force a merge; two share start 500, one in each half.
  const int starts[] = {900, 800, 500, 700, 600, 400, 1000, 1100, 1200, 500, 1300, 1400};
  for (int i = 0; i < 12; i++)
    saf += testkit::cat("g", i, "\tchr1\t", starts[i], "\t", starts[i] + 5, "\t+\n");
  testkit::TempDir dir;
  cv_feature_info_t* features = nullptr;
  int loaded = 0;
  auto gc = index_of(saf, &features, &loaded, dir);
  ASSERT_EQ(loaded, 12);
  for (int i = 1; i < 12; i++) EXPECT_LE(gc->exontable_start[i - 1], gc->exontable_start[i]);
  // Start 400 takes place 0. Of the two features at 500, index 9 from the second half takes place
  // 1 and index 2 from the first half takes place 2.
  EXPECT_EQ(features[9].sorted_order, 1u) << "the second run's equal start comes first";
  EXPECT_EQ(features[2].sorted_order, 2u);
  release(gc.get(), features);
}

// The start 0 is accepted and counted as a feature, while 2147483648, exactly 2^31, is already
// refused.
TEST(CorvaniFeatureIndex, FormatErrors) {
  struct {
    const char* saf;
    int result;
    const char* message;
  } cases[] = {
      {"g\tchr1\tx10\t20\t+\n", -2, "contains a format error. The expected annotation format is SAF."},
      {"g\tchr1\t10\t2147483648\t+\n", -2, "contains a coordinate greater than 2^31!"},
      {"g\tchr1\t30\t20\t+\n", -2, "do not have a positive length"},
      {"g\tchr1\t0\t20\t+\n", 1, "Features : 1"},
  };
  for (auto& c : cases) {
    testkit::TempDir dir;
    // The context is built by hand here because the console text is needed and nothing is to be
    // sorted.
    auto gc = std::make_unique<cv_thread_global_context_t>();
    gc->unistr_buffer_size = CV_POOL_INITIAL;
    gc->unistr_buffer_space = static_cast<char*>(malloc(CV_POOL_INITIAL));
    testkit::write_file(dir.file("a.saf"), c.saf);
    cv_feature_info_t* features = nullptr;
    testkit::ConsoleCapture console;
    EXPECT_EQ(load_feature_info(gc.get(), dir.file("a.saf").c_str(), 10, &features), c.result) << c.saf;
    // Three different errors share the result -2, so only the message tells them apart.
    EXPECT_NE(console.text().find(c.message), std::string::npos) << c.saf;
    // No index was built in this test, so cv_free_feature_index has to cope with a context that
    // was never sorted.
    release(gc.get(), features);
  }
}

}  // namespace

namespace {

// End to end: a BAM whose record claims a read name longer than the record
// is refused as a format error instead of being decoded from beyond it.
TEST(CorvaniCounts, BamWithBrokenRecordIsAFormatError) {
  testkit::TempDir d;
  std::string text = "@SQ\tSN:c1\tLN:100000\n";
  // The record named "bad" has index 10, which is why the message below counts it as record 11.
  for (int i = 0; i < 20; i++)
    text += testkit::cat(i == 10 ? std::string("bad") : testkit::cat("r", i), "\t0\tc1\t", 100 + i,
                        "\t1\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n");
  testkit::write_file(d.file("in.sam"), text);
  testkit::write_file(d.file("a.saf"), "GeneID\tChr\tStart\tEnd\tStrand\ng1\tc1\t1\t1000\t+\n");
  ASSERT_EQ(testkit::run_command("samtools view -b -o " + d.file("in.bam") + " " + d.file("in.sam")), 0);
  // Byte 12, counted from the record's length field, holds the length of the read name. The value
  // 255 exceeds the whole record, which has only 10 bases and a short name.
  ASSERT_EQ(testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/bam_patch_record.py " +
                                 d.file("in.bam") + " " + d.file("bad.bam") + " bad 12 255"),
            0);
  // The largest position a record can hold is counted, not overflowed.
  ASSERT_EQ(testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/bam_patch_record.py " +
                                 d.file("in.bam") + " " + d.file("far.bam") + " r3 8 255 9 255 10 255 11 127"),
            0);
  // The unpatched file is the control: it must be counted without the message, just like the one
  // with the far position.
  for (const char* input : {"in.bam", "bad.bam", "far.bam"}) {
    std::string out;
    testkit::run_command(std::string(ZANDREL_HARNESS) + " corvani -F SAF -a " + d.file("a.saf") + " -o " +
                             d.file(std::string(input) + ".counts") + " " + d.file(input) + " 2>&1",
                         &out);
    const bool broken = std::string(input) == "bad.bam";
    EXPECT_EQ(out.find("holds a broken alignment record (record 11)") != std::string::npos, broken) << out;
    EXPECT_EQ(testkit::file_exists(d.file(std::string(input) + ".counts")), !broken) << input;
  }
}

// A SAM input the peers refuse fails the run, naming the line; one they take
// is counted.
TEST(CorvaniCounts, MalformedSamIsAFormatErrorNamingItsLine) {
  testkit::TempDir d;
  testkit::write_file(d.file("a.saf"), "GeneID\tChr\tStart\tEnd\tStrand\ng1\tc1\t1\t1000\t+\n");
  const std::string sq = "@SQ\tSN:c1\tLN:100000\n";
  // Five lines first: a control byte in the first 200 bytes of a chunk
  // makes the text "not SAM" as a whole.
  std::string good;
  for (int i = 0; i < 5; i++) good += "r1\t1\tc1\t100\t1\t5M\t*\t0\t0\tACGTA\tIIIII\n";
  auto line = [](const std::string& cigar, const std::string& seq, const std::string& qual) {
    return "r2\t1\tc1\t200\t1\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\n";
  };
  struct {
    const char* what;
    std::string text;
    const char* message;  // nullptr: counted
  } cases[] = {
      {"valid", sq + good + line("5M", "ACGTA", "IIIII"), nullptr},
      {"QUAL star", sq + good + line("5M", "ACGTA", "*"), nullptr},
      {"control byte in SEQ", sq + good + line("5M", "AC\1TA", "IIIII"), nullptr},
      {"LN of 0", "@SQ\tSN:c1\tLN:0\n" + good, nullptr},
      {"@SQ without LN", "@HD\tVN:1.6\n@SQ\tSN:c1\n" + good,
       "ERROR: the @SQ line on line 2 of the SAM header lacks its SN or LN field."},
      {"@SQ without SN", "@SQ\tLN:100000\n" + good,
       "ERROR: the @SQ line on line 1 of the SAM header lacks its SN or LN field."},
      {"CIGAR ends in a length", sq + good + line("5M5", "ACGTA", "IIIII"), "ERROR: the SAM line 7 cannot be parsed"},
      {"CIGAR with a sign", sq + good + line("-5M", "ACGTA", "IIIII"), "ERROR: the SAM line 7 cannot be parsed"},
      {"CIGAR with a fraction", sq + good + line("3.5M", "ACGTA", "IIIII"), "ERROR: the SAM line 7 cannot be parsed"},
      {"CIGAR of a length only", sq + good + line("10", "ACGTA", "IIIII"), "ERROR: the SAM line 7 cannot be parsed"},
      {"QUAL longer than SEQ", sq + good + line("5M", "ACGTA", "IIIIII"), "ERROR: the SAM line 7 cannot be parsed"},
      {"QUAL without SEQ", sq + good + line("5M", "*", "IIIII"), "ERROR: the SAM line 7 cannot be parsed"},
      {"control byte in QUAL", sq + good + line("5M", "ACGTA", "II\1II"), "ERROR: the SAM line 7 cannot be parsed"},
      {"high byte in QUAL", sq + good + line("5M", "ACGTA", "II\xc3II"), "ERROR: the SAM line 7 cannot be parsed"},
  };
  // Counts runs, not cases. It advances twice for each case, so input names skip numbers but stay
  // unique.
  int n = 0;
  for (const auto& c : cases) {
    const std::string in = d.file("in" + std::to_string(n) + ".sam");
    testkit::write_file(in, c.text);
    // The peer's verdict on the same text.
    EXPECT_EQ(testkit::run_command("samtools view " + in + " >/dev/null 2>&1") == 0, c.message == nullptr) << c.what;
    // Adjacent mates taken as they come read the lines by another path.
    for (const std::string mode : {"", "-p --donotsort "}) {
      // A fresh name for each run matters, since a file left by an earlier run would upset the
      // check that a refused input leaves no counts.
      const std::string counts = d.file("out" + std::to_string(n++) + ".counts");
      std::string out;
      const int status = testkit::run_command(std::string(ZANDREL_HARNESS) + " corvani " + mode + "-F SAF -a " +
                                                  d.file("a.saf") + " -o " + counts + " " + in + " 2>&1",
                                              &out);
      if (c.message) {
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << " " << mode << "\n" << out;
        EXPECT_NE(status, 0) << c.what << " " << mode;
        EXPECT_FALSE(testkit::file_exists(counts)) << c.what << " " << mode;
      } else {
        EXPECT_EQ(status, 0) << c.what << " " << mode << "\n" << out;
        EXPECT_TRUE(testkit::file_exists(counts)) << c.what << " " << mode;
      }
    }
  }
}

// Overlap fractions beyond any length, negative or not a number (R passes
// its slots unchecked) give thresholds, not overflowing conversions.
TEST(CorvaniCounts, OverlapFractionsOfAnySize) {
  testkit::TempDir d;
  testkit::write_file(d.file("a.saf"), "GeneID\tChr\tStart\tEnd\tStrand\ng1\tc1\t1\t1000\t+\n");
  testkit::write_file(d.file("in.sam"), "@SQ\tSN:c1\tLN:100000\nr1\t0\tc1\t100\t1\t5M\t*\t0\t0\tACGTA\tIIIII\n");
  // The read's 5 bases lie fully inside the 1000-base gene, so a fraction of 1 asks for 5 and is
  // met. A huge fraction can't be met, and a minimum of 3 doesn't lower it. With a fraction of -1
  // that minimum decides, and 5 is enough.
  struct {
    const char* options;
    const char* status;  // of the one read in the summary
  } cases[] = {
      {"--fracOverlap 1", "Assigned"},
      {"--fracOverlap 1000000000000000000000000000000", "Unassigned_Overlapping_Length"},
      {"--fracOverlap 1000000000000000000000000000000 --minOverlap 3", "Unassigned_Overlapping_Length"},
      {"--fracOverlap -1 --minOverlap 3", "Assigned"},
      {"--fracOverlapFeature 1000000000000000000000000000000", "Unassigned_NoFeatures"},
      {"--fracOverlapFeature -1", "Assigned"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string counts = d.file("out" + std::to_string(n++) + ".counts");
    std::string out;
    // The run must succeed even when the read stays unassigned, because an unreachable threshold
    // is a counting result and not an error.
    ASSERT_EQ(testkit::run_command(std::string(ZANDREL_HARNESS) + " corvani -F SAF " + c.options + " -a " +
                                       d.file("a.saf") + " -o " + counts + " " + d.file("in.sam") + " 2>&1",
                                   &out),
              0)
        << c.options << "\n" << out;
    // The summary line must show exactly one read under the expected status.
    EXPECT_NE(testkit::read_file(counts + ".summary").find(std::string(c.status) + "\t1\n"), std::string::npos)
        << c.options << "\n" << testkit::read_file(counts + ".summary");
  }
}

}  // namespace
