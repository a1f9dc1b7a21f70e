// matefix run in-process with several workers (the threaded path the
// ThreadSanitizer build checks), and its clean-up on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "entries/tool-mains.h"
#include "pairer/pairer.h"
#include "testkit.h"

namespace {

int run_matefix(std::vector<std::string> args, std::string* console) {
  args.insert(args.begin(), "matefix");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testkit::ConsoleCapture capture;
  int status = main_read_matefix(static_cast<int>(args.size()), argv.data());
  *console = capture.text();
  return status;
}

TEST(MatefixThreaded, PairsFromSeveralWorkers) {
  testkit::TempDir dir;
  std::string sam = dir.file("in.sam"), bam = dir.file("out.bam");
  std::string command = std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS +
                        "/pairer_make_sam.py --pairs 4000 --orphans 25 --order shuffle > " + sam;
  ASSERT_EQ(testkit::run_command(command), 0);
  std::string console;
  ASSERT_EQ(run_matefix({"-i", sam, "-o", bam, "-S", "-T", "4", "-M", "1"}, &console), 0) << console;
  EXPECT_NE(console.find("Total input reads: 8025 ; Unpaired reads: 25"), std::string::npos) << console;
  // Only the output stays beside the input: no engine file is left.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.sam", "out.bam"}));
}

TEST(MatefixThreaded, FailedRunLeavesNoOutput) {
  testkit::TempDir dir;
  std::string sam = dir.file("in.sam"), bam = dir.file("out.bam");
  // A record on a contig the header does not list cannot be written to BAM.
  testkit::write_file(sam, "@SQ\tSN:chr1\tLN:1000\n"
                           "a\t99\tchr1\t10\t60\t5M\t=\t50\t45\tACGTA\tIIIII\n"
                           "a\t147\tchr1\t50\t60\t5M\t=\t10\t-45\tACGTA\tIIIII\n"
                           "b\t99\tchrZ\t10\t60\t5M\t=\t50\t45\tACGTA\tIIIII\n"
                           "b\t147\tchrZ\t50\t60\t5M\t=\t10\t-45\tACGTA\tIIIII\n");
  std::string console;
  EXPECT_NE(run_matefix({"-i", sam, "-o", bam, "-S", "-T", "2"}, &console), 0);
  EXPECT_NE(console.find("No output file was generated!!!"), std::string::npos) << console;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.sam"}));
}

}  // namespace

namespace {

// The re-run after a BAM fix-up reopens the output; when that fails the
// writer reports every later block as failed instead of writing to nothing.
TEST(MatefixWriter, ResetThatCannotReopen) {
  testkit::TempDir dir;
  const std::string sub = dir.file("sub"), out = sub + "/out.bam";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  SAM_pairer_writer_main_t writer;
  ASSERT_EQ(SAM_pairer_writer_create(&writer, 1, 1, 1, 0, out.c_str()), 0);
  SAM_pairer_context_t pairer{};
  pairer.appendix1 = &writer;
  ASSERT_EQ(unlink(out.c_str()), 0);
  ASSERT_EQ(rmdir(sub.c_str()), 0);
  testkit::ConsoleCapture capture;
  SAM_pairer_writer_reset(&pairer);
  char header[4] = {0, 0, 0, 0};
  EXPECT_NE(SAM_pairer_multi_thread_header(&pairer, 0, 1, 0, header, 0), 0);
  EXPECT_NE(SAM_pairer_writer_destroy(&writer), 0);
  EXPECT_NE(capture.text().find("ERROR: cannot write into the output file"), std::string::npos);
}

}  // namespace
