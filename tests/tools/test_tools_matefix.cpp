// matefix run in-process with several workers (the threaded path the
// ThreadSanitizer build checks), and its clean-up on failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries/tool-mains.h"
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
