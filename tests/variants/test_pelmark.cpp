/*
 * Runs the SNP caller in-process through main_snp_calling_test on small FASTA and SAM files, then
 * checks its result, console text and VCF rows. The usual path is a generated reference, reads
 * tiled over it with substitutions planted at chosen positions, one call of run_pelmark, and a
 * comparison of the reported positions with the planted ones. Several tests change state of the
 * whole process, namely the block length, the working directory, signal handlers or the file size
 * limit, and must put it back before the next test runs.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "files/block-files.h"
#include "testkit.h"
#include "variants/variants.h"

namespace {

// What one run left behind. The VCF lines are split by their first character: those starting with
// '#' go to header, the others to rows, both in file order.
struct pelmark_run_t {
  int result;
  std::string console;
  std::vector<std::string> header, rows;
};

// Takes args by value because it puts the program name in front and hands out writable pointers
// into the strings. With no vcf name, or when the run left no such file, header and rows stay
// empty, so a caller should look at result first.
pelmark_run_t run_pelmark(std::vector<std::string> args, const std::string& vcf = "") {
  args.insert(args.begin(), "pelmark");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pelmark_run_t run;
  testkit::ConsoleCapture cap;
  run.result = main_snp_calling_test(static_cast<int>(args.size()), argv.data());
  run.console = cap.text();
  if (!vcf.empty() && testkit::file_exists(vcf)) {
    std::istringstream in(testkit::read_file(vcf));
    for (std::string line; std::getline(in, line);) (line[0] == '#' ? run.header : run.rows).push_back(line);
  }
  return run;
}

// A linear congruential generator, so the same seed gives the same sequence on every run. Unsigned
// arithmetic wraps by definition, and bits 16 and 17 pick the base because the lowest bits of such
// a generator repeat after a few steps. Seed 3 becomes 3310558080, which shifted right by 16 is
// 50515; its low two bits are 3, so the first base is T.
std::string reference_bases(int n, unsigned seed) {
  std::string s;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s.push_back("ACGT"[(seed >> 16) & 3]);
  }
  return s;
}

// The header is copied whole, so a test can put a description or other text after the name. Bases
// are wrapped at 60 per line; the last line may be shorter, and an empty sequence gives a header
// alone.
std::string fasta(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out;
  for (const auto& [header, seq] : records) {
    out += ">" + header + "\n";
    for (size_t i = 0; i < seq.size(); i += 60) out += seq.substr(i, 60) + "\n";
  }
  return out;
}

// Cycles A to G to T to C to A, so an upper-case base never maps to itself. Tests also call it to
// work out the ALT base that tiled_reads planted.
char other_base(char c) { return c == 'A' ? 'G' : (c == 'G' ? 'T' : (c == 'T' ? 'C' : 'A')); }

// Single-end 50-base reads every 3 bases, every read carrying the given
// substitutions (1-based positions).
std::string tiled_reads(const std::string& chro, const std::string& seq, const std::vector<int>& snps,
                        const std::string& name_prefix = "r") {
  // The reads are cut from the changed copy, while seq stays as the reference. Positions are
  // 1-based, hence the index s - 1.
  std::string mutated = seq;
  for (int s : snps) mutated[s - 1] = other_base(seq[s - 1]);
  std::string out;
  int n = 0;
  // Only reads that fit whole are made, so the last bases may stay uncovered. For 2001 bases the
  // starts run 1, 4, 7 up to 1951, whose read ends at 2000. Away from the ends a position is
  // covered by 16 or 17 reads. Flags alternate between 0 and 16, but the bases are not
  // complemented, since SAM stores them in reference direction for both strands.
  for (size_t pos = 1; pos + 49 <= seq.size(); pos += 3) {
    out += name_prefix + std::to_string(n) + "\t" + std::to_string(n % 2 ? 16 : 0) + "\t" + chro + "\t" +
           std::to_string(pos) + "\t60\t50M\t*\t0\t0\t" + mutated.substr(pos - 1, 50) + "\t" + std::string(50, 'I') +
           "\n";
    n++;
  }
  return out;
}

// The lengths are given apart from the sequences, so a test can declare a chromosome longer or
// shorter than its FASTA record.
std::string sam_header(const std::vector<std::pair<std::string, size_t>>& chros) {
  std::string h = "@HD\tVN:1.6\tSO:coordinate\n";
  for (const auto& [name, len] : chros) h += "@SQ\tSN:" + name + "\tLN:" + std::to_string(len) + "\n";
  return h;
}

// Cuts each row before its second tab, leaving "name, tab, position", and sorts as text, so the
// result does not depend on the order of the rows. Expected lists must follow text order too: chrL
// 1450 comes before chrL 500.
std::vector<std::string> positions_of(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.substr(0, r.find('\t', r.find('\t') + 1)));
  std::sort(out.begin(), out.end());
  return out;
}

// Each case ends without calling SNPs: either it asks for help or the version, or one thing in it
// is wrong.
TEST(Pelmark, UsageAndRefusedOptions) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("in.sam"), sam_header({{"c", 100}}));
  testkit::write_file(dir.file("ref.fa"), ">c\nACGT\n");
  const std::string io[] = {"-i", dir.file("in.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("out.vcf")};
  // Puts the extra options behind a complete set of valid -i, -g and -o options, so that the extra
  // ones alone can cause the refusal.
  auto with_io = [&](std::vector<std::string> extra) {
    std::vector<std::string> a(std::begin(io), std::end(io));
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct usage_case {
    const char* what;
    std::vector<std::string> args;
    int result;
    const char* text;
  };
  // The text is matched as a substring of the console output, so a case needs only the part that
  // tells its message from the others. The 300-character name is one more than the longest
  // accepted.
  std::vector<usage_case> cases = {
      {"no arguments", {}, 0, "  ./pelmark [options] -i input -g reference_genome -o output \n"},
      {"unknown option", with_io({"-Z"}), -1, "Usage:\n"},
      {"version", {"-v"}, 0, "pelmark v"},
      {"negative window", with_io({"-w", "-1"}), -1, "out of range"},
      {"too many threads", with_io({"-T", "201"}), -1, "out of range"},
      {"negative threads", with_io({"-T", "-2"}), -1, "out of range"},
      {"left-over argument", with_io({"extra"}), -1, "Invalid parameter 'extra'\n"},
      {"no reference", {"-i", dir.file("in.sam"), "-o", dir.file("out.vcf")}, -1,
       "The names of the input file, the output file and the reference sequence file must be specified using -i, -o "
       "and -g options.\n"},
      {"missing input", {"-i", dir.file("none.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("out.vcf")}, -1,
       "Cannot open the input file: "},
      {"missing reference", {"-i", dir.file("in.sam"), "-g", dir.file("none.fa"), "-o", dir.file("out.vcf")}, -1,
       "Cannot open the reference sequence file: "},
      {"output not writable", {"-i", dir.file("in.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("no/out.vcf")}, -1,
       "Cannot write the output file."},
      {"name too long", {"-i", std::string(300, 'x'), "-g", dir.file("ref.fa"), "-o", dir.file("out.vcf")}, -1,
       "longer than 299 characters"},
  };
  for (const auto& c : cases) {
    pelmark_run_t run = run_pelmark(c.args);
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_NE(run.console.find(c.text), std::string::npos) << c.what << "\n" << run.console;
  }
}

// A run with its output in the working directory: the temporary files go
// there and are all gone afterwards; the caller's signal handlers are back.
void host_handler(int) {}

// Relative names are used throughout, which makes the working directory the output directory.
TEST(Pelmark, RunInWorkingDirectoryRestoresSignals) {
  testkit::TempDir dir;
  const std::string seq = reference_bases(400, 3);
  testkit::write_file(dir.file("ref.fa"), fasta({{"c", seq}}));
  testkit::write_file(dir.file("in.sam"), sam_header({{"c", seq.size()}}) + tiled_reads("c", seq, {100, 250}));
  // Kept so that the process can leave the temporary directory before dir is destroyed and before
  // other tests run.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct sigaction mine = {}, old_int, old_term, now;
  // A handler of the test's own is installed first; otherwise a run that merely reset the signals
  // to their default would look the same as one that restores them.
  mine.sa_handler = host_handler;
  sigaction(SIGINT, &mine, &old_int);
  sigaction(SIGTERM, &mine, &old_term);
  pelmark_run_t run = run_pelmark({"-i", "in.sam", "-g", "ref.fa", "-o", "out.vcf", "-T", "0"}, "out.vcf");
  // With a null new action sigaction only reports the current one, so the check itself changes
  // nothing.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, host_handler);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, host_handler);
  // The handlers and the directory are put back before the fatal assertions on the run's output,
  // which would return early and leave them changed.
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  ASSERT_EQ(chdir(cwd), 0);

  EXPECT_EQ(run.result, 0) << run.console;
  EXPECT_EQ(positions_of(run.rows), (std::vector<std::string>{"c\t100", "c\t250"}));
  ASSERT_EQ(run.header.size(), 9u);
  EXPECT_EQ(run.header[0], "##fileformat=VCFv4.0");
  EXPECT_EQ(run.header[8], "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO");
  // The run was given -T 0, so zero threads must be treated as one.
  EXPECT_NE(run.console.find("Threads : 1"), std::string::npos);
  EXPECT_NE(run.console.find("Reported SNPs : 2"), std::string::npos);
  // The full listing also catches any temporary file left behind, whatever its name.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.sam", "out.vcf", "ref.fa"}));
}

// Small blocks make the reference scan's block rules visible.
class SmallBlocks : public ::testing::Test {
 protected:
  // BASE_BLOCK_LENGTH is a global shared by all tests in the process. TearDown runs even when a
  // fatal assertion ends the test early, so the large value is always put back.
  void SetUp() override { BASE_BLOCK_LENGTH = 1000; }
  void TearDown() override { BASE_BLOCK_LENGTH = 15000000; }
};

// The same input is called with one and with three workers, and both must give the same rows. Each
// record of the reference bends one rule: chrU is not in the SAM header, chrE has extra text after
// its name, chrS is shorter than declared and chrG longer.
TEST_F(SmallBlocks, ReferenceScanAcrossWorkers) {
  testkit::TempDir dir;
  std::string chrL = reference_bases(2001, 5), chrE = reference_bases(2000, 6), chrS = reference_bases(600, 7),
              chrG = reference_bases(1500, 8);
  // Lower-case bases are called like upper-case ones; an IUPAC code reads as T.
  std::string chrL_text = chrL;
  // Indexes 1400 to 1499 include the planted SNP at 1450 (index 1449), so a row must still come
  // from a lower-case reference base.
  for (int i = 1400; i < 1500; i++) chrL_text[i] = static_cast<char>(tolower(chrL_text[i]));
  // The file gets the code R while the reads are cut from a copy with T. If R were read as
  // anything but T, position 1601 would show up as an extra row.
  chrL_text[1600] = 'R';
  chrL[1600] = 'T';
  testkit::write_file(dir.file("ref.fa"), fasta({{"chrU", reference_bases(300, 9)},
                                                 {"chrL described here", chrL_text},
                                                 {"chrE|x", chrE},
                                                 {"chrS", chrS},
                                                 {"chrG", chrG}}));
  std::string sam = sam_header({{"chrL", 2001}, {"chrE", 2000}, {"chrS", 700}, {"chrG", 1200}}) +
                    tiled_reads("chrL", chrL, {500, 1450, 1990}) + tiled_reads("chrE", chrE, {1000, 1001}) +
                    tiled_reads("chrS", chrS, {300}) + tiled_reads("chrG", chrG.substr(0, 1200), {700});
  testkit::write_file(dir.file("in.sam"), sam);
  std::vector<std::string> base_rows;
  for (int threads : {1, 3}) {
    pelmark_run_t run = run_pelmark(
        {"-i", dir.file("in.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("out.vcf"), "-T", std::to_string(threads)},
        dir.file("out.vcf"));
    ASSERT_EQ(run.result, 0) << run.console;
    EXPECT_EQ(positions_of(run.rows), (std::vector<std::string>{"chrE\t1000", "chrE\t1001", "chrG\t700",
                                                                 "chrL\t1450", "chrL\t1990", "chrL\t500", "chrS\t300"}))
        << threads;
    // Workers may finish in a different order, so whole rows, not only positions, are compared
    // after sorting.
    std::vector<std::string> sorted = run.rows;
    std::sort(sorted.begin(), sorted.end());
    if (threads == 1)
      base_rows = sorted;
    else
      EXPECT_EQ(sorted, base_rows);
    const std::string& text = run.console;
    size_t first = text.find("chrU"), last = text.rfind("chrU");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(first, last) << "one warning, from the first worker only";
    EXPECT_NE(text.find("WARNING chromosome "), std::string::npos);
    EXPECT_NE(text.find("WARNING: Chromosome is shorter than expected: chrS\n"), std::string::npos);
    // chrL: blocks 0, 1, 2 (the last of 1 base); chrE: 3, 4 and no empty block.
    const std::string T = std::to_string(threads);
    // Block k goes to worker k modulo the thread count, printed from 1. With three threads
    // chrE@2000 is block 4, and 4 % 3 + 1 gives "2/3".
    auto worker = [&](int k) { return std::to_string(k % threads + 1) + "/" + T; };
    // Blocks are named by the position where they end and are numbered through all chromosomes
    // without a restart. chrU takes no number, so chrL begins at 0.
    for (auto [block, k] : std::vector<std::pair<std::string, int>>{
             {"chrL@1000", 0}, {"chrL@2000", 1}, {"chrL@2001", 2}, {"chrE@1000", 3}, {"chrE@2000", 4}, {"chrS@600", 5}, {"chrG@1000", 6}}) {
      EXPECT_NE(text.find(block + " by thread " + worker(k)), std::string::npos) << block << " " << threads;
    }
    // chrE is exactly two blocks long; a second message for its end would mean that an empty third
    // block was handed out.
    EXPECT_EQ(text.find("chrE@2000 by thread", text.find("chrE@2000 by thread") + 1), std::string::npos);
    // chrG is declared with 1200 bases but has 1500, and its final piece is not called. It still
    // has number 7, and this message prints the worker from 0: 7 % 3 gives "1/3".
    EXPECT_NE(text.find("Ignored in: chrG@1500 by thr " + std::to_string(7 % threads) + "/" + T + " [tid=7]"),
              std::string::npos)
        << text;
  }
}

// The whole output is kept only when every row reached the disk: rows
// refused while written, and rows refused only when the file is closed
// (they all fit in the stream's buffer).
TEST_F(SmallBlocks, FullDiskFailsTheRunAndRemovesTheOutput) {
  // The first pair gives 1000 covered positions and far more output than 8000 bytes, so writing
  // fails during the run. The second gives 50 rows, just over 2000 bytes, which fail at the close.
  for (auto [read_length, limit] : {std::pair<int, rlim_t>{1000, 8000}, {50, 2000}}) {
    testkit::TempDir dir;
    const std::string seq(2000, 'A');
    testkit::write_file(dir.file("ref.fa"), fasta({{"c", seq}}));
    std::string sam = sam_header({{"c", 2000}});
    for (int i = 0; i < 2; i++)
      sam += testkit::cat("r", i, "\t0\tc\t1\t60\t", read_length, "M\t*\t0\t0\t", std::string(read_length, 'C'), "\t",
                       std::string(read_length, 'I'), "\n");
    testkit::write_file(dir.file("in.sam"), sam);
    struct rlimit saved, lim;
    getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
    // returns an error instead, much as on a full disk.
    auto old = signal(SIGXFSZ, SIG_IGN);
    lim = saved;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. The limit holds for each file the process writes, so it must leave room for the
    // temporary files too; the inputs are written before it is set.
    lim.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lim);
    pelmark_run_t run =
        run_pelmark({"-i", dir.file("in.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("out.vcf"), "-w", "0"});
    // Lifted before the checks, so that nothing after the run is written under the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
    EXPECT_EQ(run.result, -1) << read_length;
    EXPECT_NE(run.console.find("ERROR: cannot write into the output VCF file. Please check the disk space in the "
                               "output directory.\n"),
              std::string::npos)
        << run.console;
    EXPECT_FALSE(testkit::file_exists(dir.file("out.vcf")));
    EXPECT_EQ(run.console.find("Completed successfully"), std::string::npos);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.sam", "ref.fa"}));
  }
}

// Inputs joined by commas pile up together; a control and known SNPs add
// their fields; block files made earlier can be reused.
TEST(Pelmark, SeveralInputsControlKnownSnpsAndReusedBlocks) {
  // Position 120 is changed in both inputs and 300 only in a.sam, so the pile-up of 120 must add
  // the reads of two files.
  testkit::TempDir dir;
  const std::string seq = reference_bases(500, 11);
  testkit::write_file(dir.file("ref.fa"), fasta({{"c", seq}}));
  const std::string header = sam_header({{"c", seq.size()}});
  testkit::write_file(dir.file("a.sam"), header + tiled_reads("c", seq, {120, 300}, "a"));
  testkit::write_file(dir.file("b.sam"), header + tiled_reads("c", seq, {120}, "b"));
  // The same reads as a.sam and b.sam in one file. The rows must match to the last field, depths
  // included, so no read may be lost or counted twice when files are joined.
  testkit::write_file(dir.file("both.sam"), header + tiled_reads("c", seq, {120, 300}, "a") +
                                                tiled_reads("c", seq, {120}, "b"));
  // The control's reads carry no substitution, so neither SNP is explained away by it.
  testkit::write_file(dir.file("ctrl.sam"), header + tiled_reads("c", seq, {}, "n"));
  testkit::write_file(dir.file("known.vcf"), "#CHROM\tPOS\tID\tREF\tALT\n" + std::string("c\t300\t.\t") + seq[299] +
                                                 "\t" + other_base(seq[299]) + "\n");
  pelmark_run_t joined = run_pelmark(
      {"-i", dir.file("a.sam") + "," + dir.file("b.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("j.vcf")},
      dir.file("j.vcf"));
  pelmark_run_t merged =
      run_pelmark({"-i", dir.file("both.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("m.vcf")}, dir.file("m.vcf"));
  ASSERT_EQ(joined.result, 0) << joined.console;
  EXPECT_EQ(joined.rows, merged.rows);
  EXPECT_EQ(positions_of(joined.rows), (std::vector<std::string>{"c\t120", "c\t300"}));

  pelmark_run_t extra = run_pelmark({"-i", dir.file("a.sam"), "-g", dir.file("ref.fa"), "-o", dir.file("x.vcf"), "-N",
                                     dir.file("ctrl.sam"), "-a", dir.file("known.vcf")},
                                    dir.file("x.vcf"));
  ASSERT_EQ(extra.result, 0) << extra.console;
  ASSERT_EQ(extra.rows.size(), 2u);
  for (const auto& r : extra.rows) EXPECT_NE(r.find(";CTRL_DP="), std::string::npos) << r;
  EXPECT_NE(extra.console.find("Known SNPs : 1"), std::string::npos);

  std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
  table[0].chromosome_name[0] = 0;
  // Makes the block files ahead of the run, under a prefix that must be given to -7 unchanged.
  ASSERT_EQ(break_SAM_file(dir.file("a.sam").c_str(), 0, dir.file("kept-blocks-").c_str(), nullptr, nullptr,
                           table.data(), 1, 3, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  pelmark_run_t reused = run_pelmark({"-7", dir.file("kept-blocks-"), "-i", dir.file("a.sam"), "-g",
                                      dir.file("ref.fa"), "-o", dir.file("r.vcf")},
                                     dir.file("r.vcf"));
  ASSERT_EQ(reused.result, 0) << reused.console;
  EXPECT_EQ(positions_of(reused.rows), (std::vector<std::string>{"c\t120", "c\t300"}));
  // Calling deletes the block files it reads, reused ones too, so such a prefix serves one run
  // only.
  EXPECT_FALSE(testkit::file_exists(dir.file("kept-blocks-c-0000.bin")));
}

// A long output directory: the block-file names run past 299 characters
// and must still be found.
TEST(Pelmark, LongTemporaryPaths) {
  // The five directories add 5 * 51 = 255 characters and "/out.vcf" 8 more, on top of the
  // temporary directory's own path. The output name has to stay within the 299 characters the
  // options accept, while the longer block-file names in the same directory go beyond them.
  testkit::TempDir dir;
  std::string deep = dir.path();
  for (int i = 0; i < 5; i++) {
    deep += "/" + std::string(50, 'd' + i);
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::string seq = reference_bases(300, 13);
  testkit::write_file(dir.file("ref.fa"), fasta({{"c", seq}}));
  testkit::write_file(dir.file("in.sam"), sam_header({{"c", seq.size()}}) + tiled_reads("c", seq, {150}));
  const std::string out = deep + "/out.vcf";
  // Guards the setup: with a shorter path the test would pass without reaching the long names.
  ASSERT_GT(out.size(), 270u);
  pelmark_run_t run = run_pelmark({"-i", dir.file("in.sam"), "-g", dir.file("ref.fa"), "-o", out}, out);
  ASSERT_EQ(run.result, 0) << run.console;
  EXPECT_EQ(positions_of(run.rows), (std::vector<std::string>{"c\t150"}));
}

}  // namespace
