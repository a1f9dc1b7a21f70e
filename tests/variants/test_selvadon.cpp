/*
 * Tests findCommonVariants, which intersects VCF files and writes the variants they share. A
 * helper writes the inputs into a temporary directory, runs the command through an argv array, and
 * splits the output file into header lines and data rows. One table-driven test checks which rows
 * survive and in what order, another checks the messages and generated header lines, and the last
 * covers usage errors and a write that fails part way. The last test changes process-wide limits,
 * so it puts them back before it checks results.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "variants/variants.h"

namespace {

const char* const COLUMNS = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Outcome of one run: rows holds the output lines that neither start with "##" nor equal COLUMNS,
// so a malformed column line would show up as an extra row and fail the comparison.
struct common_run_t {
  int result;
  std::string console;
  std::vector<std::string> meta, rows;
};

// Input i becomes in<i>.vcf. An index listed in missing is still passed on the command line but
// its file is not created, which is how a test gets an input that cannot be opened.
common_run_t run_selvadon(testkit::TempDir& dir, const std::vector<std::string>& contents,
                          const std::vector<int>& missing = {}) {
  std::vector<std::string> args = {"R_selvadon", "-o", dir.file("common.vcf")};
  for (size_t i = 0; i < contents.size(); i++) {
    std::string name = dir.file("in" + std::to_string(i) + ".vcf");
    bool skip = false;
    for (int m : missing) skip = skip || m == static_cast<int>(i);
    if (!skip) testkit::write_file(name, contents[i]);
    args.push_back(name);
  }
  // The pointers refer into the strings of args, so this starts only after the last push_back;
  // growing args later could leave them dangling. The closing null is not counted in argc, which
  // comes from args.size().
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  common_run_t run;
  testkit::ConsoleCapture cap;
  run.result = findCommonVariants(static_cast<int>(args.size()), argv.data());
  run.console = cap.text();
  // An absent output file reads as empty text, leaving meta and rows empty, so callers must check
  // meta before they index it.
  std::istringstream in(testkit::file_exists(dir.file("common.vcf")) ? testkit::read_file(dir.file("common.vcf")) : "");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("##", 0) == 0)
      run.meta.push_back(line);
    else if (line != COLUMNS)
      run.rows.push_back(line);
  }
  return run;
}

std::string vcf(const std::vector<std::string>& rows) {
  std::string s = "##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n" +
                  std::string(COLUMNS) + "\n";
  for (const auto& r : rows) s += r + "\n";
  return s;
}

TEST(Selvadon, IntersectionTable) {
  struct common_case {
    const char* what;
    std::vector<std::string> files;
    std::vector<int> missing;
    std::vector<std::string> rows;
  };
  // Some expectations need tracing. In the repeated-row case chr1:5 occurs once in the first file,
  // twice in the second and not in the third: three occurrences for three files, yet it must not
  // be reported. With the over-long POS, the 11-digit number stops the first file there, so its
  // later position 6 is lost and only 5 is shared. In the ordering case chr2 comes before chr10,
  // which plain text order would reverse.
  std::vector<common_case> cases = {
      {"lower QUAL supplies ID, QUAL, FILTER and INFO",
       {vcf({"chr1\t100\tidA\tA\tG\t30.5\tPASS\tDP=3"}), vcf({"chr1\t100\tidB\tA\tG\t20\tq10\tDP=9"})},
       {},
       {"chr1\t100\tidB\tA\tG\t20\tq10\tDP=9"}},
      {"a QUAL tie keeps the first file's record",
       {vcf({"chr1\t100\tidA\tA\tG\t20\t.\tDP=3"}), vcf({"chr1\t100\tidB\tA\tG\t20.9\t.\tDP=9"})},
       {},
       {"chr1\t100\tidA\tA\tG\t20\t.\tDP=3"}},
      {"multi-allelic ALT matches one allele",
       {vcf({"chr1\t100\t.\tA\tG,T\t9\t.\tDP=3"}), vcf({"chr1\t100\t.\tA\tG\t9\t.\tDP=2"})},
       {},
       {"chr1\t100\t.\tA\tG\t9\t.\tDP=3"}},
      {"SNP and indel of the same text differ",
       {vcf({"chr1\t100\t.\tAC\tGT\t9\t.\tDP=3"}), vcf({"chr1\t100\t.\tAC\tGT\t9\t.\tINDEL;DP=2"})},
       {},
       {}},
      {"an unreadable middle file is left out",
       {vcf({"chr1\t5\t.\tA\tG\t9\t.\t.", "chr1\t6\t.\tA\tT\t9\t.\t."}), "", vcf({"chr1\t6\t.\tA\tT\t9\t.\t."})},
       {1},
       {"chr1\t6\t.\tA\tT\t9\t.\t."}},
      {"a row repeated in one file counts once",
       {vcf({"chr1\t5\t.\tA\tG\t9\t.\t.", "chr1\t7\t.\tC\tG\t9\t.\t."}),
        vcf({"chr1\t5\t.\tA\tG\t9\t.\t.", "chr1\t5\t.\tA\tG\t8\t.\t.", "chr1\t7\t.\tC\tG\t9\t.\t."}),
        vcf({"chr1\t7\t.\tC\tG\t9\t.\t."})},
       {},
       {"chr1\t7\t.\tC\tG\t9\t.\t."}},
      {"chromosomes by number, then positions",
       {vcf({"chr10\t5\t.\tA\tG\t1\t.\t.", "chr2\t50\t.\tA\tG\t1\t.\t.", "chr2\t7\t.\tA\tG\t1\t.\t."}),
        vcf({"chr2\t7\t.\tA\tG\t1\t.\t.", "chr10\t5\t.\tA\tG\t1\t.\t.", "chr2\t50\t.\tA\tG\t1\t.\t."})},
       {},
       {"chr2\t7\t.\tA\tG\t1\t.\t.", "chr2\t50\t.\tA\tG\t1\t.\t.", "chr10\t5\t.\tA\tG\t1\t.\t."}},
      {"nothing shared", {vcf({"chr1\t5\t.\tA\tG\t1\t.\t."}), vcf({"chr1\t6\t.\tA\tG\t1\t.\t."})}, {}, {}},
      {"an over-long POS ends its file",
       {vcf({"chr1\t5\t.\tA\tG\t1\t.\t.", "chr1\t12345678901\t.\tA\tG\t1\t.\t.", "chr1\t6\t.\tA\tG\t1\t.\t."}),
        vcf({"chr1\t5\t.\tA\tG\t1\t.\t.", "chr1\t6\t.\tA\tG\t1\t.\t."})},
       {},
       {"chr1\t5\t.\tA\tG\t1\t.\t."}},
      {"runs of tabs and a long INFO",
       {vcf({"\tchr1\t\t5\t.\tA\tG\t1\t.\tDP=1;X=" + std::string(5000, 'x') + "\tGT\t0/1"}),
        vcf({"chr1\t5\t.\tA\tG\t2\t.\tDP=2"})},
       {},
       {"chr1\t5\t.\tA\tG\t1\t.\tDP=1;X=" + std::string(5000, 'x')}},
  };
  // A new directory per case keeps one case's common.vcf from being read as the result of the
  // next.
  for (const auto& c : cases) {
    testkit::TempDir dir;
    common_run_t run = run_selvadon(dir, c.files, c.missing);
    EXPECT_EQ(run.result, 0) << c.what;
    EXPECT_EQ(run.rows, c.rows) << c.what << "\n" << run.console;
    // Must stop the test here on failure, because the next line reads meta[0].
    ASSERT_FALSE(run.meta.empty()) << c.what;
    EXPECT_EQ(run.meta[0].rfind("##fileformat=", 0), 0u) << c.what;
  }
}

TEST(Selvadon, MessagesAndHeader) {
  testkit::TempDir dir;
  common_run_t run = run_selvadon(
      dir, {vcf({"chr1\t5\t.\tA\tG\t1\tlowq\tDP=1;NEW=2;FLAGGED", "chr1\t5\t.\tA\tG\t1\t.\t.", "chr1\t9\t.\tA\tG\t1\t.\t."}),
            vcf({"chr1\t5\t.\tA\tG\t1\t.\t.", "chr1\t9\t.\tA\tG,C\t1\t.\t."}), ""},
      {2});
  EXPECT_NE(run.console.find("Warning: repeated rows are found in the first input file!\n"), std::string::npos);
  EXPECT_NE(run.console.find("There are 3 variants found in this file.\n\n"), std::string::npos);
  EXPECT_NE(run.console.find("Error: unable to open file '"), std::string::npos);
  // Only two of the three paths can be opened, so the count of inputs is 2. The shared variants
  // are chr1:5 A>G and chr1:9 A>G, the latter matched through one allele of "G,C".
  EXPECT_NE(run.console.find("Finished! There are 2 common variants from the 2 input files.\n\n"), std::string::npos);
  // Everything the rows use is declared: the inputs' INFO lines, and the
  // contig, INFO and FILTER names no input defined.
  std::vector<std::string> want = {
      "##fileformat=VCFv4.2",
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">",
      "##contig=<ID=chr1>",
      "##FILTER=<ID=lowq,Description=\"Filter of the input files\">",
      "##INFO=<ID=NEW,Number=.,Type=String,Description=\"Field of the input files\">",
      "##INFO=<ID=FLAGGED,Number=0,Type=Flag,Description=\"Flag of the input files\">",
  };
  // Order matters in this comparison. DP is declared by both inputs but appears once; NEW has a
  // value and becomes a String, while FLAGGED has none and becomes a Flag.
  EXPECT_EQ(run.meta, want);
}

TEST(Selvadon, UsageAndOutputFailures) {
  testkit::TempDir dir;
  // Takes args by value, so inserting the program name at the front leaves the caller's list
  // alone.
  auto call = [&](std::vector<std::string> args, std::string* console) {
    args.insert(args.begin(), "R_selvadon");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testkit::ConsoleCapture cap;
    int r = findCommonVariants(static_cast<int>(argv.size()), argv.data());
    *console = cap.text();
    return r;
  };
  std::string text;
  EXPECT_EQ(call({dir.file("a.vcf")}, &text), -1);
  EXPECT_NE(text.find("selvadon v"), std::string::npos);
  EXPECT_EQ(call({"-h"}, &text), -1);
  EXPECT_EQ(call({"--out", dir.file("none/x.vcf"), dir.file("a.vcf")}, &text), -1);
  EXPECT_NE(text.find("Unable to open the output file: '"), std::string::npos);
  // Having no input files is not an error: the result is 0 and the output file exists but is
  // empty.
  EXPECT_EQ(call({"-o", dir.file("empty.vcf")}, &text), 0);
  EXPECT_NE(text.find("At least one input file is needed.\n\n"), std::string::npos);
  EXPECT_EQ(testkit::read_file(dir.file("empty.vcf")), "");

  // A full disk fails the run and leaves no partial output.
  std::string rows;
  // Each row takes at least 22 bytes, so 3000 rows come to over 66,000 bytes, far beyond the
  // 10,000-byte limit set below. Passing the same file twice makes every row common.
  for (int i = 1; i <= 3000; i++) rows += "chr1\t" + std::to_string(i) + "\t.\tA\tG\t1\t.\tDP=1\n";
  testkit::write_file(dir.file("big.vcf"), "#CHROM\n" + rows);
  struct rlimit saved, lim;
  getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; when it is ignored, the
  // write fails with an error that the code under test can report.
  auto old = signal(SIGXFSZ, SIG_IGN);
  lim = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  lim.rlim_cur = 10000;
  setrlimit(RLIMIT_FSIZE, &lim);
  int r = call({"-o", dir.file("full.vcf"), dir.file("big.vcf"), dir.file("big.vcf")}, &text);
  // Restored before the checks, since the limit also applies to anything the test program itself
  // writes.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old);
  EXPECT_EQ(r, -1);
  EXPECT_NE(text.find("ERROR: cannot write the output file"), std::string::npos);
  EXPECT_FALSE(testkit::file_exists(dir.file("full.vcf")));
}

}  // namespace
