// The index builder's front: options, usage, settings box, refused inputs
// and the FASTA normaliser with its notes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "builder_fixtures.h"
#include "index/index-builder-normaliser.h"
#include "index/index-builder.h"
#include "testkit.h"

using builder_test::fasta_of;
using builder_test::random_bases;
using builder_test::run_buildindex;
using testkit::TempDir;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The ASSERT macros return only from this helper, so a failed write is reported but the calling
// test carries on. gzwrite gives the uncompressed byte count, hence the comparison with
// content.size(); gzclose is checked because it flushes the remaining data.
void write_gzip(const std::string& path, const std::string& content) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

TEST(BuilderOptions, UsageVersionAndRefusedOptions) {
  auto usage = run_buildindex({});
  EXPECT_EQ(usage.status, -1);
  EXPECT_TRUE(has(usage.console, "Version " ZANDREL_VERSION_TEXT "\n\nUsage:\n\n ./zandrel-buildindex [options] -o "
                                 "<basename> {FASTA file1} [FASTA file2] ...\n"));
  EXPECT_TRUE(has(usage.console, "    -M <int>        size of requested memory(RAM) in megabytes, 8000 by default.\n"));
  EXPECT_TRUE(has(usage.console, "refer to the User Manual.\n\n"));
  // The block tests run the builder with -k, so the option works although the usage text leaves it
  // out.
  EXPECT_FALSE(has(usage.console, "-k"));

  EXPECT_EQ(run_buildindex({"-o", "x"}).status, -1);  // no FASTA file

  // No y.fa is created here: -v has to answer with status 0 before any input is needed.
  auto version = run_buildindex({"-v", "-o", "x", "y.fa"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(has(version.console, "\nZandrel-buildindex v" ZANDREL_VERSION_TEXT "\n\n"));

  EXPECT_EQ(run_buildindex({"-Q", "-o", "x", "y.fa"}).status, -1);
  // Zero, negative, non-numeric, empty and too large values must all be refused before the
  // settings box is printed.
  for (const char* bad : {"0", "-5", "abc", "", "1000001"}) {
    auto r = run_buildindex({"-M", bad, "-o", "x", "y.fa"});
    EXPECT_EQ(r.status, -1) << bad;
    EXPECT_TRUE(has(r.console, "Value for argumant -M")) << bad;
    EXPECT_FALSE(has(r.console, "indexBuilder setting")) << bad;
  }
}

// A gzip input is refused after the settings box, so the box can be read
// without building anything.
struct box_case {
  std::vector<std::string> options;
  // Text the box must contain; the -B row expects its one-block line here instead of a memory
  // line.
  const char* memory_line;
};

TEST(BuilderOptions, SettingsBoxMemoryLinesAndGzipRefusal) {
  TempDir dir;
  const std::string gz = dir.file("ref.fa.gz");
  write_gzip(gz, fasta_of({{"chr1", random_bases(200, 1)}}));
  // Without -F a request of 20000 is lowered to 12000, with -F it stands, and with no option the
  // box shows the default of 8000 that the usage text gives.
  const std::vector<box_case> cases = {
      {{"-M", "20000"}, "                   Memory : 20000 -> 12000 Mbytes"},
      {{"-M", "20000", "-F"}, "                   Memory : 20000 Mbytes"},
      {{"-B", "-M", "300"}, "          One block index : yes"},
      {{}, "                   Memory : 8000 Mbytes"},
  };
  // The runs share one directory, which works because each must leave nothing but the gzip file
  // behind.
  for (const box_case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", dir.file("idx"), gz});
    auto r = run_buildindex(args);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(has(r.console, c.memory_line)) << c.memory_line << "\n" << r.console;
    // The box shows only the last part of the -o path, and marks the gzip input with a question
    // mark where a plain FASTA file gets an o.
    EXPECT_TRUE(has(r.console, "                Index name : idx "));
    EXPECT_TRUE(has(r.console, "                             ? ref.fa.gz"));
    EXPECT_TRUE(has(r.console, "ERROR: '" + gz + "' is not a Fasta file.\n"));
    EXPECT_TRUE(has(r.console, "The index builder does not accept gzipped Fasta files.\n"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"ref.fa.gz"});  // no .tab, no log, no temporary file
  }
}

TEST(BuilderOptions, SettingsBoxLinesOfAPlainRun) {
  TempDir dir;
  testkit::write_file(dir.file("a.fa"), fasta_of({{"chr1", random_bases(300, 2)}}));
  testkit::write_file(dir.file("b.fa"), fasta_of({{"chr2", random_bases(300, 3)}}));
  // The -f value comes back as the repeat threshold. With -F the distance is 1, while the block
  // tests, which run without it, count windows every 3 bases.
  auto r = run_buildindex({"-M", "10", "-f", "7", "-F", "-o", dir.file("idx"), dir.file("a.fa"), dir.file("b.fa")});
  ASSERT_EQ(r.status, 0) << r.console;
  for (const char* line : {"||               Index space : base-space ", "||          Repeat threshold : 7 repeats ",
                           "||  Distance to next zandrel : 1 ", "||               Input files : 2 files in total ",
                           "||                             o a.fa ", "|| No format issues were found "}) {
    EXPECT_TRUE(has(r.console, line)) << line;
  }
  EXPECT_TRUE(has(r.console, "Index " + dir.file("idx") + " was successfully built!"));
  EXPECT_TRUE(builder_test::temporary_files(dir).empty());
}

TEST(BuilderOptions, MissingInputFailsWithoutLeavingTemporaryFiles) {
  TempDir dir;
  auto r = run_buildindex({"-M", "10", "-o", dir.file("idx"), dir.file("absent.fa")});
  // An unreadable input gives -1 like a bad option, whereas the block tests expect 1 from a build
  // that fails later.
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(has(r.console, "ERROR: Input file '" + dir.file("absent.fa") + "' is not found or is not accessible."));
  EXPECT_TRUE(builder_test::temporary_files(dir).empty());
  EXPECT_FALSE(testkit::file_exists(dir.file("idx.00.b.tab")));
}

// The normaliser on its own: output FASTA, notes and console.
struct normalised {
  int status;
  std::string output;
  std::string log;
  std::string console;
};

// Writes each content to in0.fa, in1.fa and so on, in order, runs the normaliser over them and
// reads its files back. NoteLayout relies on the name in0.fa.
normalised normalise(const TempDir& dir, const std::vector<std::string>& contents) {
  std::vector<std::string> inputs;
  for (size_t i = 0; i < contents.size(); i++) {
    inputs.push_back(dir.file("in" + std::to_string(i) + ".fa"));
    testkit::write_file(inputs.back(), contents[i]);
  }
  const std::string out = dir.file("normalised.fa"), log_name = dir.file("run.log");
  // O_EXCL makes open fail on an existing file, so the output of an earlier call in the same
  // directory has to go first.
  unlink(out.c_str());
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  FILE* log = fopen(log_name.c_str(), "w");
  // The note count is a global, so without this reset the notes of one case would add to those of
  // the next.
  ERROR_FOUND_IN_FASTA = 0;
  testkit::ConsoleCapture capture;
  int status = check_and_convert_FastA(inputs, fd, log, log_name.c_str());
  std::string console = capture.text();
  // The log is buffered by stdio and must be closed before the return statement reads it back from
  // disk.
  fclose(log);
  return {status, testkit::read_file(out), testkit::read_file(log_name), console};
}

struct normaliser_case {
  const char* name;
  // One string for each input file, so two strings test a name repeated across files.
  std::vector<std::string> inputs;
  int status;
  std::string output;  // checked when status is 0
  // Expected value of ERROR_FOUND_IN_FASTA, compared only when status is 0.
  int notes;
  // A null pointer skips the console check.
  const char* console_has;
};

// A name ends at the first space or pipe, so "chr1|x" and "chr1 y" collide on chr1, and ">
// described" has no name at all.
TEST(FastaNormaliser, Cases) {
  // Lengths 16 and 15 sit on either side of the shortest sequence that is kept.
  const std::string b20 = random_bases(20, 4), b16 = random_bases(16, 5), b15 = random_bases(15, 6);
  const std::string long_header = testkit::cat(">", std::string(3000, 'h'));
  // Followed by A or B this gives names that differ only in their 100th character, which must
  // still count as repeated.
  const std::string name99(99, 'n');
  // The note count is not a count of changes. Two 15-base records are dropped with 1 note, and
  // three CRLF lines give 1. In "acgtnRY-." the first four letters are only raised to upper case
  // and the other five become A, yet 2 notes are expected.
  const std::vector<normaliser_case> cases = {
      {"ten_base_lines_kept", {">s1\nACGTACGTAC\nACGTACGTAC\nACGTACGTAC\nACGTACGTAC\n"}, 0,
       ">s1\nACGTACGTAC\nACGTACGTAC\nACGTACGTAC\nACGTACGTAC\n", 0, "No format issues were found"},
      {"sixteen_kept_fifteen_dropped", {">a\n" + b16 + "\n>b\n" + b15 + "\n>c desc\n" + b20 + "\n>d\n" + b15 + "\n"}, 0,
       ">a\n" + b16 + "\n>c desc\n" + b20 + "\n", 1, "There were 1 notes for reference sequences."},
      {"letters_converted", {">x\nacgtnRY-.ACGTACGTAC\n"}, 0, ">x\nACGTAAAAAACGTACGTAC\n", 2, nullptr},
      {"crlf_noted_once", {">x\r\nACGTACGTAC\r\nACGTACGTAC\r\n"}, 0, ">x\nACGTACGTAC\nACGTACGTAC\n", 1, nullptr},
      {"empty_line_dropped", {">x\nACGTACGTAC\n\nACGTACGTAC\n"}, 0, ">x\nACGTACGTAC\nACGTACGTAC\n", 1, nullptr},
      {"header_longer_than_a_piece", {long_header + "\n" + b20 + "\n"}, 0,
       long_header.substr(0, NORMALISER_PIECE_LENGTH) + "\n" + b20 + "\n", 0, nullptr},
      {"repeated_across_files", {">chr1\n" + b20 + "\n", ">chr1 again\n" + b20 + "\n"}, 1, "", 0,
       "ERROR: repeated chromosome name 'chr1' is observed in the FASTA file(s).\nThe index was NOT built.\n"},
      {"repeated_through_pipe_and_space", {">chr1|x\n" + b20 + "\n>chr1 y\n" + b20 + "\n"}, 1, "", 0,
       "repeated chromosome name 'chr1'"},
      {"repeated_in_stored_name", {">" + name99 + "A\n" + b20 + "\n>" + name99 + "B\n" + b20 + "\n"}, 1, "", 0,
       "repeated chromosome name"},
      {"empty_name", {">\n" + b20 + "\n"}, 1, "", 0, "sequence without a name"},
      {"empty_name_before_space", {"> described\n" + b20 + "\n"}, 1, "", 0, "sequence without a name"},
      {"nothing_long_enough", {">x\nACGT\n"}, 1, "", 0,
       "ERROR: No index was built because there were no zandrels extracted."},
  };
  for (const normaliser_case& c : cases) {
    TempDir dir;
    normalised r = normalise(dir, c.inputs);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.console;
    // For a refused input only the status and the console text are checked, not what was written
    // before the refusal.
    if (c.status == 0) {
      EXPECT_EQ(r.output, c.output) << c.name;
      EXPECT_EQ(ERROR_FOUND_IN_FASTA, c.notes) << c.name << "\n" << r.log;
    }
    if (c.console_has) {
      EXPECT_TRUE(has(r.console, c.console_has)) << c.name << "\n" << r.console;
    }
  }
}

TEST(FastaNormaliser, NoteLayout) {
  TempDir dir;
  normalised r = normalise(dir, {">x\nACGTACGTAC\nacgtnRY-.ACGTACGTAC\nGGGG\nTTTT\nCCCC\n"});
  ASSERT_EQ(r.status, 0);
  const std::string eq(81, '='), dots(81, '.');
  const std::string expected_first = "\n" + eq + "\nInput file '" + dir.file("in0.fa") +
                                     "':\nThe pointed base was converted to an 'A'.\n" + dots +
                                     "\n         1 >x              \n         2 ACGTACGTAC              \n"
                                     "         3 acgtnRY-.ACGTACGTAC\n" +
                                     std::string(16, ' ') + "^\n         4 GGGG\n         5 TTTT\n" + eq + "\n\n";
  // Only the start of the log is compared, since a second note follows the first.
  EXPECT_EQ(r.log.substr(0, expected_first.size()), expected_first);
  EXPECT_TRUE(has(r.console, "|| There were 2 notes for reference sequences. "));
  // The match stops at the opening quote, so the log path after it is not checked.
  EXPECT_TRUE(has(r.console, "|| The notes can be found in the log file, '"));
}

TEST(FastaNormaliser, ShortSequenceNotePointsAtItsHeader) {
  TempDir dir;
  normalised r = normalise(dir, {">a\n" + random_bases(20, 7) + "\n>short\nACGT\n>b\n" + random_bases(20, 8) + "\n"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.log, "This sequence has less than 16 bases."));
  EXPECT_TRUE(has(r.log, "         3 >short              \n" + std::string(11, ' ') + "^\n         4 ACGT\n"));
}

}  // namespace
