// File-type probing: codes for a table of files, the BAM test and the boxed
// format warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "files/files.h"
#include "testkit.h"

namespace {

// The interpreter and the fixture script joined as one shell command prefix. It has no trailing
// space, so a user starts what it appends with one, as in " emptyheader ".
const std::string PY = std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/sambam_fixtures.py";

// Writes the content as a single gzip member. The ASSERT macros leave only this helper, so after a
// failure here the calling test carries on with the failure recorded. Empty content skips the
// write, but gzclose still finishes the stream with a header and trailer. The file is therefore
// not zero bytes long, which fits "gzip_empty" expecting 999 where the plain "empty" expects
// 999990.
void write_gzip(const std::string& path, const std::string& content) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  if (!content.empty()) {
    ASSERT_EQ(gzwrite(gz, content.data(), (unsigned)content.size()), (int)content.size());
  }
  // Buffered data is compressed and written out here, so a write error may show only in this
  // result.
  ASSERT_EQ(gzclose(gz), Z_OK);
}

// The text is 58 bytes long and names two references of two characters each. The header length
// tests below compute their expected values from these sizes, so a changed name or an added
// reference changes them too.
const std::string SAM_HEADER = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:900\n";
// Both flags carry the paired bit: 99 is 1+2+32+64 and 147 is 1+2+16+128. The template length of
// 14 runs from position 10 to 23, the last base of the mate at 20.
const std::string SAM_PAIRED = "r1\t99\tc1\t10\t30\t4M\t=\t20\t14\tACGT\tIIII\tNM:i:0\n"
                               "r1\t147\tc1\t20\t30\t4M\t=\t10\t-14\tACGT\tIIII\n";
// Flag 0 has no paired bit, so this record is the counterpart that must be reported as unpaired.
const std::string SAM_SINGLE = "r1\t0\tc1\t10\t30\t4M\t*\t0\t0\tACGT\tIIII\n";
const std::string FASTQ = "@read1 extra\nACGTNACGTA\n+\nIIIIIIIIII\n@read2\nACGT\n+\nIIII\n";
const std::string FASTA = ">chr1 some description\nACGTNNacgtn.\nACGT\n>chr2\nGGGG\n";

// One file to write and the codes both probes must give for it. In the table a recognised gzip
// file has the code of its plain form plus 1000, as 105 and 1105 for FASTQ, while unrecognised
// content is 999 with or without gzip.
struct probe_case {
  const char* name;
  std::string content;
  int code;       // probe_file_type
  int fast_code;  // probe_file_type_fast
  bool gzip = false;
};

// The two codes differ only in three FASTA rows: IUPAC letters, a control character in the name
// and an empty sequence line. The full probe rejects these with 999 while the fast one still
// answers 110. Rows without a fifth value are written as plain text through the default of the
// gzip field.
std::vector<probe_case> probe_cases() {
  std::string long_read(10000, 'A');
  return {
      {"sam_with_header", SAM_HEADER + SAM_PAIRED, 50, 50},
      {"sam_header_then_alignment", "@HD\tVN:1.6\n" + SAM_SINGLE, 50, 50},
      {"sam_headerless", SAM_SINGLE, 50, 50},
      {"sam_headerless_flag_with_letter", "r1\t0x4\tc1\t10\t30\t4M\t*\t0\t0\tACGT\tIIII\n", 999, 999},
      {"sam_headerless_too_few_fields", "r1\t0\tc1\t10\t30\t4M\t*\n", 999, 999},
      {"sam_single_header_line", "@HD\tVN:1.6\n", 999, 999},
      {"fastq", FASTQ, 105, 105},
      {"fastq_quality_one_short", "@r\nACGTA\n+\nIIII\n", 999, 999},
      {"fastq_no_final_line_feed", "@r\nACGTA\n+\nIIIII", 105, 105},
      {"fastq_crlf", "@r\r\nACGTA\r\n+\r\nIIIII\r\n", 105, 105},
      {"fastq_empty_lines_skipped", "@r\n\nACGTA\n\n+\nIIIII\n", 105, 105},
      {"fastq_read_longer_than_a_probe_line", "@r\n" + long_read + "\n+\n" + std::string(10000, 'I') + "\n", 105, 105},
      {"fastq_without_plus", "@r\nACGTA\nIIIII\nIIIII\n", 999, 999},
      {"fasta", FASTA, 110, 110},
      {"fasta_header_only", ">chr1\n", 110, 110},
      {"fasta_colour_space", ">r1\nT0123.0123\n", 110, 110},
      {"fasta_crlf", ">chr1\r\nACGT\r\n", 110, 110},
      {"fasta_iupac", ">chr1\nACGTRY\n", 999, 110},
      {"fasta_control_character_in_name", ">chr\x01\nACGT\n", 999, 110},
      {"fasta_empty_sequence_line", ">chr1\n\r\n", 999, 110},
      {"binary", std::string("\x01\x02\x03\x04", 4), 999, 999},
      {"empty", "", 999990, 999990},
      {"gzip_fastq", FASTQ, 1105, 1105, true},
      {"gzip_fasta", FASTA, 1110, 1110, true},
      {"gzip_text", "hello world\n", 999, 999, true},
      {"gzip_short", "@r", 999, 999, true},
      {"gzip_empty", "", 999, 999, true},
  };
}

// Each row becomes a file of its own, named after the row, and goes through both probes and the
// BAM test. The calls after the loop cover paths that give no content to judge.
TEST(Probe, CodesForATableOfFiles) {
  testkit::TempDir dir;
  for (const probe_case& c : probe_cases()) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    if (c.gzip)
      write_gzip(path, c.content);
    else
      testkit::write_file(path, c.content);
    EXPECT_EQ(probe_file_type(path.c_str(), nullptr), c.code);
    EXPECT_EQ(probe_file_type_fast(path.c_str()), c.fast_code);
    // The BAM test separates "some other known format" (0) from "cannot tell" (-1), so unknown and
    // empty files expect -1, and FASTQ, FASTA or SAM expect 0.
    int expected_bam = c.code == 999 || c.code == 999990 ? -1 : 0;
    EXPECT_EQ(is_certainly_bam_file(path.c_str(), nullptr, nullptr), expected_bam);
  }
  EXPECT_EQ(probe_file_type(dir.file("missing").c_str(), nullptr), 999999);
  EXPECT_EQ(probe_file_type_fast(dir.file("missing").c_str()), 999999);
  EXPECT_EQ(is_certainly_bam_file(dir.file("missing").c_str(), nullptr, nullptr), -1);
  // A directory exists, yet must get the same code as a missing file and not the code for empty or
  // unknown content.
  EXPECT_EQ(probe_file_type(dir.path().c_str(), nullptr), 999999);
}

// googletest builds a new fixture object for every test, so each one has its own directory and the
// name "paired" can be used in both without a clash.
class ProbeBam : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // Writes the SAM text and lets samtools convert it, so the BAM under test comes from an
  // independent writer. The function returns a value and so cannot use ASSERT; if the conversion
  // fails, the path is returned all the same and the later checks fail too.
  std::string make(const std::string& name, const std::string& sam) {
    testkit::write_file(dir.file(name + ".sam"), sam);
    std::string bam = dir.file(name + ".bam");
    // Without --no-PG samtools would add a @PG line to the header text, and the header length
    // would no longer follow from SAM_HEADER.
    EXPECT_EQ(testkit::run_command("samtools view -b --no-PG -o " + bam + " " + dir.file(name + ".sam")), 0);
    return bam;
  }
};

// The same is_paired variable is passed on from call to call, and the expected value alternates 1,
// 0, 1, 0. A call that left it untouched would therefore fail the check that follows it.
TEST_F(ProbeBam, BamIsCertainlyBamWithPairedStateAndHeaderLength) {
  std::string paired = make("paired", SAM_HEADER + SAM_PAIRED);
  std::string single = make("single", SAM_HEADER + SAM_SINGLE);
  EXPECT_EQ(probe_file_type(paired.c_str(), nullptr), 500);
  EXPECT_EQ(probe_file_type_fast(paired.c_str()), 500);

  // Starting at -1 keeps an unwritten result from passing for a valid one. For the paired file the
  // expected header length is 8 + 58 + 4 + 2 * 11 = 92.
  int is_paired = -1;
  long long header_length = -1;
  EXPECT_EQ(is_certainly_bam_file(paired.c_str(), &is_paired, &header_length), 1);
  EXPECT_EQ(is_paired, 1);
  // magic, l_text, the text, n_ref and two references of 3-byte names.
  EXPECT_EQ(header_length, (long long)(8 + SAM_HEADER.size() + 4 + 2 * (4 + 3 + 4)));
  EXPECT_EQ(is_certainly_bam_file(single.c_str(), &is_paired, nullptr), 1);
  EXPECT_EQ(is_paired, 0);

  // SAM inputs answer 0 and still report the first alignment's state.
  EXPECT_EQ(is_certainly_bam_file(dir.file("paired.sam").c_str(), &is_paired, &header_length), 0);
  EXPECT_EQ(is_paired, 1);
  EXPECT_EQ(probe_file_type(dir.file("single.sam").c_str(), &is_paired), 50);
  EXPECT_EQ(is_paired, 0);
}

// With the header text gone, the paired state has to come from the records, which start right
// after the binary reference list. The expected length is 8 + 4 + 22 + 48 = 82.
TEST_F(ProbeBam, PairedStateOfBamWithEmptyHeaderText) {
  std::string paired = make("paired", SAM_HEADER + SAM_PAIRED);
  std::string empty = dir.file("empty_header.bam");
  ASSERT_EQ(testkit::run_command(PY + " emptyheader " + paired + " " + empty), 0);
  int is_paired = -1;
  long long header_length = -1;
  EXPECT_EQ(is_certainly_bam_file(empty.c_str(), &is_paired, &header_length), 1);
  EXPECT_EQ(is_paired, 1);
  // The offset of the first record, plus room for the two @SQ lines made
  // from the reference list for the text that has none.
  EXPECT_EQ(header_length, 8 + 4 + 2 * (4 + 3 + 4) + 2 * (2 + 22));
}

// The inner text of every boxed line, trailing blanks removed.
std::vector<std::string> box_texts(const std::string& console) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < console.size()) {
    // When the last line has no line feed, nl is npos: substr then takes the rest of the text and
    // the position moves to the end, which stops the loop.
    size_t nl = console.find('\n', at);
    std::string line = console.substr(at, nl - at);
    at = nl == std::string::npos ? console.size() : nl + 1;
    EXPECT_EQ(line.substr(0, 3), "|| ") << line;
    EXPECT_EQ(line.substr(line.size() - 2), "||") << line;
    // The five characters taken off are the "|| " in front and the "||" behind. "|| abc   ||" has
    // 11 characters, so 6 are kept, and the trimming leaves "abc". Leading blanks stay, because
    // the expected texts begin with eight of them.
    std::string inner = line.substr(3, line.size() - 5);
    while (!inner.empty() && inner.back() == ' ') inner.pop_back();
    texts.push_back(inner);
  }
  return texts;
}

// One call of warning_file_type with the message it should print. A null "required" marks a row
// that must print nothing; only when it is set does "real" matter.
struct warning_case {
  const char* name;
  std::string content;
  bool gzip;
  int expected_type;
  int result;
  const char* required;  // null when no warning
  const char* real;      // null for an unknown format
};

// The expected type can stand for a group of formats. In these rows 1000 accepts gzip FASTQ and
// gzip FASTA, while 100 accepts FASTQ, FASTA and gzip FASTQ but warns about gzip FASTA.
TEST(WarningFileType, WarnsWhenTheFormatDiffers) {
  std::vector<warning_case> cases = {
      {"gz_fastq_for_1000", FASTQ, true, 1000, 0, nullptr, nullptr},
      {"gz_fasta_for_1000", FASTA, true, 1000, 0, nullptr, nullptr},
      {"fastq_for_1000", FASTQ, false, 1000, 1, "gzip FASTQ or FASTA", "FASTQ"},
      {"fastq_for_100", FASTQ, false, 100, 0, nullptr, nullptr},
      {"fasta_for_100", FASTA, false, 100, 0, nullptr, nullptr},
      {"gz_fastq_for_100", FASTQ, true, 100, 0, nullptr, nullptr},
      {"gz_fasta_for_100", FASTA, true, 100, 1, "FASTQ or FASTA", "gzip FASTA"},
      {"sam_for_100", SAM_HEADER + SAM_SINGLE, false, 100, 1, "FASTQ or FASTA", "SAM"},
      {"sam_for_50", SAM_HEADER + SAM_SINGLE, false, 50, 0, nullptr, nullptr},
      {"fastq_for_50", FASTQ, false, 50, 1, "SAM", "FASTQ"},
      {"fasta_for_110", FASTA, false, 110, 0, nullptr, nullptr},
      {"fastq_for_110", FASTQ, false, 110, 1, "FASTA", "FASTQ"},
      {"unknown_for_500", "hello\n", false, 500, 1, "BAM", nullptr},
      {"gz_fastq_for_500", FASTQ, true, 500, 1, "BAM", "gzip FASTQ"},
  };
  testkit::TempDir dir;
  for (const warning_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    if (c.gzip)
      write_gzip(path, c.content);
    else
      testkit::write_file(path, c.content);
    // Created anew for each row, so that the text compared below holds the output of this one
    // call.
    testkit::ConsoleCapture console;
    EXPECT_EQ(warning_file_type(path.c_str(), c.expected_type), c.result);
    std::string text = console.text();
    if (!c.required) {
      EXPECT_EQ(text, "");
      continue;
    }
    std::vector<std::string> lines = box_texts(text);
    // Fatal on purpose, since the checks below index up to lines[6].
    ASSERT_EQ(lines.size(), 7u);
    // Only the fixed 30 characters are compared, because the path of the temporary directory
    // follows them.
    EXPECT_EQ(lines[0].substr(0, 30), "WARNING format issue in file '");
    EXPECT_EQ(lines[1], std::string("        The required format is : ") + c.required);
    EXPECT_EQ(lines[2], c.real ? std::string("        The real format seems to be : ") + c.real
                               : std::string("        The file format is unknown."));
    EXPECT_EQ(lines[3], "A wrong format may result in wrong results or crash the program.");
    EXPECT_EQ(lines[4], "Please refer to the manual for file format options.");
    EXPECT_EQ(lines[5], "If the file is in the correct format, please ignore this message.");
    EXPECT_EQ(lines[6], "");
  }
}

// One BAM file is accepted where 500 is expected and reported where 50 is. The inner block ends
// the first capture before the second one starts.
TEST(WarningFileType, BamExpectedAndGiven) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("x.sam"), SAM_HEADER + SAM_SINGLE);
  ASSERT_EQ(testkit::run_command("samtools view -b --no-PG -o " + dir.file("x.bam") + " " + dir.file("x.sam")), 0);
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(warning_file_type(dir.file("x.bam").c_str(), 500), 0);
    EXPECT_EQ(console.text(), "");
  }
  testkit::ConsoleCapture console;
  EXPECT_EQ(warning_file_type(dir.file("x.bam").c_str(), 50), 1);
  std::vector<std::string> lines = box_texts(console.text());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "        The required format is : SAM");
  EXPECT_EQ(lines[2], "        The real format seems to be : BAM");
}

// An input that cannot be used gives -1 with an error line, whereas a pipe gives 1 with a boxed
// warning of its own, four lines long instead of seven.
TEST(WarningFileType, MissingEmptyAndPipe) {
  testkit::TempDir dir;
  std::string missing = dir.file("no_such.fq");
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(warning_file_type(missing.c_str(), 100), -1);
    EXPECT_EQ(console.text(), "ERROR: unable to open file '" + missing +
                                  "'. File name might be incorrect, or you do not have the permission to read the "
                                  "file.\n");
  }
  std::string empty = dir.file("empty.fq");
  testkit::write_file(empty, "");
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(warning_file_type(empty.c_str(), 100), -1);
    EXPECT_EQ(console.text(), "\nERROR: file '" + empty + "' is empty.\n\n");
  }
  std::string fifo = dir.file("pipe.fq");
  // Nothing ever writes to this pipe. A blocking open for reading would wait for a writer and hang
  // the test, so the calls below have to recognise the pipe without one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(is_pipe_file(fifo.c_str()), 1);
  EXPECT_EQ(is_pipe_file(empty.c_str()), 0);
  EXPECT_EQ(is_pipe_file(missing.c_str()), 0);
  testkit::ConsoleCapture console;
  EXPECT_EQ(warning_file_type(fifo.c_str(), 100), 1);
  std::vector<std::string> lines = box_texts(console.text());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 14), "WARNING file '");
  EXPECT_EQ(lines[1], "        No alignment can be done on a pipe file.");
  EXPECT_EQ(lines[2], "        If the FASTQ file is gzipped, please use gzFASTQinput option.");
  EXPECT_EQ(lines[3], "");
}

}  // namespace
