/*
 * Tests the calling of one block by feeding process_snp_votes block files written record by
 * record, without a SAM file or the command line. A test writes its reads, lets the writer close
 * the file, and passes the reference and the parameters to call_block, which returns the rows and
 * the console text. Calling deletes the block file, so it is written anew before every call that
 * needs reads. The parameters also hold running counters, which add up over all calls within a
 * test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "files/block-files.h"
#include "testkit.h"
#include "variants/fisher-test.h"
#include "variants/indel-events.h"
#include "variants/snp-calling.h"
#include "variants/variants.h"

namespace {

// Builds one block file record by record.
class block_file_writer {
 public:
  // The file is complete only after close or the destructor, so tests put the writer in a scope of
  // its own that ends before call_block.
  explicit block_file_writer(const std::string& path) : fp_(fopen(path.c_str(), "wb")) {}
  ~block_file_writer() { close(); }
  // Clearing the pointer lets the destructor run after an explicit close without closing the file
  // twice.
  void close() {
    if (fp_) fclose(fp_);
    fp_ = nullptr;
  }
  // Reads sharing a number are the mates of one pair. Qualities are characters with offset 33, so
  // the default 'I' (73) stands for 40.
  void read(unsigned number, int flags, unsigned pos, const std::string& bases, const std::string& quals = "") {
    std::string q = quals.empty() ? std::string(bases.size(), 'I') : quals;
    ASSERT_EQ(write_read_block_file(fp_, number, "r", flags, "c", pos, "*", 60, bases.c_str(), q.c_str(),
                                    static_cast<int>(bases.size()), 1, 0, 0, static_cast<unsigned short>(bases.size())),
              0);
  }
  // The structure is written as raw memory, so it is zeroed first to give padding and unused
  // fields a fixed value.
  void known(unsigned pos) {
    VCF_temp_read_t v;
    memset(&v, 0, sizeof(v));
    v.record_type = BLOCK_RECORD_VCF;
    v.pos = pos;
    v.type = 256;
    fwrite(&v, sizeof(v), 1, fp_);
  }
  // Adds bytes without any record structure, for files that are damaged on purpose.
  void raw(const std::string& bytes) { fwrite(bytes.data(), 1, bytes.size(), fp_); }

 private:
  FILE* fp_;
};

// The rows are kept in the order they were written, and tests compare them in that order.
struct block_run_t {
  int result;
  std::vector<std::string> rows;
  std::string console;
};

// Calls the first block of chromosome "c" (ref is its whole sequence).
block_run_t call_block(testkit::TempDir& dir, const std::string& ref, SNP_Calling_Parameters& p) {
  block_run_t run;
  FILE* out = fopen(dir.file("out.vcf").c_str(), "w");
  testkit::ConsoleCapture cap;
  // The reference length is passed both as the end position and as the block length, which makes
  // the whole sequence block 0.
  run.result = process_snp_votes(out, static_cast<unsigned>(ref.size()), static_cast<int>(ref.size()), ref.c_str(), "c",
                                 dir.file("p-").c_str(), &p);
  run.console = cap.text();
  // Rows may still sit in the stream's buffer, so the file must be closed before it is read back.
  fclose(out);
  std::istringstream in(testkit::read_file(dir.file("out.vcf")));
  for (std::string line; std::getline(in, line);) run.rows.push_back(line);
  return run;
}

// The Fisher cache is prepared once for the suite, while dir and p are new for each test. block()
// must agree with the prefix "p-" in call_block, the chromosome name and the four-digit block
// number.
class PileupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(fisher_cache_prepare(), 0); }
  static void TearDownTestSuite() { fisher_cache_release(); }
  std::string block() { return dir.file("p-c-0000.bin"); }
  testkit::TempDir dir;
  SNP_Calling_Parameters p;
};

// Ten A, three C and two T count at position 11, giving DP=15. The G does not, as '-' means
// quality 12. A minimum of 3 drops the T from both ALT and MM, yet its two reads still enter the
// rate: 5/15 is 0.333, which passes 0.33 and fails 0.34.
TEST_F(PileupTest, AlternativeBasesAndUntestedQuality) {
  struct alt_case {
    int min_alt;
    float rate;
    std::vector<std::string> rows;
  };
  std::vector<alt_case> cases = {
      {1, 0, {"c\t11\t.\tA\tC,T\t40.0000\t.\tDP=15;MM=3,2;BGTOTAL=0;BGMM=0"}},
      {3, 0, {"c\t11\t.\tA\tC\t40.0000\t.\tDP=15;MM=3;BGTOTAL=0;BGMM=0"}},
      // the rate counts every non-reference base: 5 of 15
      {3, 0.33f, {"c\t11\t.\tA\tC\t40.0000\t.\tDP=15;MM=3;BGTOTAL=0;BGMM=0"}},
      {3, 0.34f, {}},
      {4, 0, {}},
  };
  for (const auto& c : cases) {
    {
      block_file_writer w(block());
      unsigned n = 0;
      for (int i = 0; i < 10; i++) w.read(n++, 0, 11, "A");
      for (int i = 0; i < 3; i++) w.read(n++, 0, 11, "C");
      for (int i = 0; i < 2; i++) w.read(n++, 0, 11, "T");
      w.read(n++, 0, 11, "G", "-");  // below the quality threshold
      w.read(n++, 0, 12, "n");       // not an upper-case base
    }
    // With a window of 0 no flanking positions are gathered, hence BGTOTAL=0 and BGMM=0 in the
    // rows.
    p.fisher_exact_testlen = 0;
    p.min_alternative_read_number = c.min_alt;
    p.supporting_read_rate = c.rate;
    block_run_t run = call_block(dir, std::string(30, 'A'), p);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.rows, c.rows) << c.min_alt << " " << c.rate;
    EXPECT_FALSE(testkit::file_exists(block()));  // deleted once read
  }
}

TEST_F(PileupTest, OverlappingMatesCountOnce) {
  {
    block_file_writer w(block());
    w.read(4, 1, 11, "C", "5");  // pair 4: same base twice
    w.read(4, 1, 11, "C", "5");
    // '5' is quality 20 and 'I' is 40, so the T replaces the G seen first and the depth stays 1.
    w.read(6, 1, 12, "G", "5");  // pair 6: the better quality wins
    w.read(6, 1, 12, "T", "I");
    w.read(8, 1, 13, "G", "I");  // pair 8: a tie keeps the earlier mate
    w.read(8, 1, 13, "T", "I");
    w.read(9, 1, 14, "C");  // unrelated reads on adjacent records
    w.read(10, 1, 14, "C");
  }
  p.fisher_exact_testlen = 0;
  block_run_t run = call_block(dir, std::string(30, 'A'), p);
  ASSERT_EQ(run.rows.size(), 4u);
  // QUAL reads 40.0000 although both bases of this pair have quality 20, so without the Fisher
  // test it does not follow the base quality.
  EXPECT_NE(run.rows[0].find("\tC\t40.0000\t.\tDP=1;MM=1;"), std::string::npos) << run.rows[0];
  EXPECT_NE(run.rows[1].find("\tT\t40.0000\t.\tDP=1;MM=1;"), std::string::npos) << run.rows[1];
  EXPECT_NE(run.rows[2].find("\tG\t40.0000\t.\tDP=1;MM=1;"), std::string::npos) << run.rows[2];
  EXPECT_NE(run.rows[3].find("\tC\t40.0000\t.\tDP=2;MM=2;"), std::string::npos) << run.rows[3];
}

TEST_F(PileupTest, RecordsOutsideTheBlockAndBrokenFiles) {
  {
    block_file_writer w(block());
    w.read(0, 0, 11, "C");
    // The read would cover 28 to 32 in a block of 30. It is left out whole: even its bases at 28
    // to 30 give no row.
    w.read(1, 0, 28, "CCCCC");  // its last base lies past the block
    w.raw("\x07garbage");
  }
  p.fisher_exact_testlen = 0;
  block_run_t run = call_block(dir, std::string(30, 'A'), p);
  EXPECT_EQ(run.result, 1);
  ASSERT_EQ(run.rows.size(), 1u);  // what was counted is still called
  EXPECT_NE(run.console.find("WARNING: read length 28+5 out of boundary: 30 at the 0-th block.\n"), std::string::npos);
  EXPECT_NE(run.console.find("ERROR: the temporary file is broken.\n"), std::string::npos);

  // A record cut short is broken too.
  {
    block_file_writer w(block());
    // The length is given explicitly, because a plain C string would end at the first zero byte.
    w.raw(std::string("\x64\0\0", 3));
  }
  EXPECT_EQ(call_block(dir, std::string(30, 'A'), p).result, 1);

  // No block file: an empty block.
  block_run_t empty = call_block(dir, std::string(30, 'A'), p);
  // This also shows that the broken file was deleted by the call before; had it stayed, the result
  // would be 1 again.
  EXPECT_EQ(empty.result, 0);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(p.empty_blocks.load(), 1);
}

TEST_F(PileupTest, IndelRows) {
  HashTable* events = create_cigar_event_table();
  //                     1234567890
  const std::string ref = "GGGGACGTACCCCCCCCCCNGGGGGGGGAC";
  add_cigar_indel_event(events, "c", 5, 2, nullptr);    // 2 bases deleted after the A at 5
  add_cigar_indel_event(events, "c", 5, 2, nullptr);
  add_cigar_indel_event(events, "c", 9, -2, "GG");      // GG inserted after the A at 9
  add_cigar_indel_event(events, "c", 20, 1, nullptr);   // anchored on an N: no row
  add_cigar_indel_event(events, "c", 29, 3, nullptr);   // would reach past the chromosome end
  p.cigar_event_table = events;
  p.fisher_exact_testlen = 0;
  {
    block_file_writer w(block());
    // The reads match the reference and leave out position 20, so there are no SNP rows and only
    // the indel rows remain.
    w.read(0, 0, 1, ref.substr(0, 19));
    w.read(1, 0, 21, ref.substr(20));
  }
  block_run_t run = call_block(dir, ref, p);
  // Each row spans from the anchor base to the base after the change. The deletion at 5 takes C
  // and G out of ACGT and leaves AT; the insertion at 9 turns AC into AGGC. SR counts how often
  // the event was added, DP the reads at the anchor.
  std::vector<std::string> want = {"c\t5\t.\tACGT\tAT\t1.0\t.\tINDEL;DP=1;SR=2",
                                   "c\t9\t.\tAC\tAGGC\t1.0\t.\tINDEL;DP=1;SR=1"};
  EXPECT_EQ(run.rows, want);
  EXPECT_EQ(p.reported_indels.load(), 2u);
  destroy_cigar_event_table(events);
}

TEST_F(PileupTest, DepthWarningsStopAtAHundred) {
  {
    block_file_writer w(block());
    // With a limit of 1 the first read counts and the other 102 are refused, two more than the
    // number of warnings printed.
    for (unsigned i = 0; i < 103; i++) w.read(i, 0, 11, "C");
  }
  p.max_supporting_read_number = 1;
  p.fisher_exact_testlen = 0;
  block_run_t run = call_block(dir, std::string(30, 'A'), p);
  size_t warnings = 0;
  for (size_t at = 0; (at = run.console.find("Warning: the depth exceeded the limit of 1 at c : 11\n", at)) !=
                      std::string::npos;
       at++)
    warnings++;
  EXPECT_EQ(warnings, 100u);
  EXPECT_NE(run.console.find("Too many warnings.\nNo more warning messages are reported.\n"), std::string::npos);
  // The first and the last match are the same place, so the closing message appears once.
  EXPECT_EQ(run.console.find("Too many warnings."), run.console.rfind("Too many warnings."));
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_NE(run.rows[0].find("DP=1;"), std::string::npos);
}

// The flanks of position 20 (1-based 21): ten positions of depth 10 each,
// unless a masked known SNP leaves the window and the next position enters.
TEST_F(PileupTest, FlankingWindowAndKnownSnps) {
  for (bool known : {false, true}) {
    {
      block_file_writer w(block());
      // Marks position 23, which carries alternative bases of its own inside the window of 21.
      if (known) w.known(23);
      unsigned n = 0;
      for (unsigned pos = 1; pos <= 40; pos++) {
        int alt = (pos == 21 || pos == 23) ? 5 : 0;
        for (int k = 0; k < 10; k++) w.read(n++, 0, pos, k < alt ? "C" : "A");
      }
    }
    block_run_t run = call_block(dir, std::string(40, 'A'), p);
    std::string row21, row23;
    for (const auto& r : run.rows) {
      if (r.rfind("c\t21\t", 0) == 0) row21 = r;
      if (r.rfind("c\t23\t", 0) == 0) row23 = r;
    }
    if (known) {
      // The window is normally 16 to 20 and 22 to 26, and the five C at 23 give BGMM=5. With 23
      // masked, 27 takes its place, so the total stays 100 while the mismatches drop to 0.
      EXPECT_NE(row21.find(";BGTOTAL=100;BGMM=0"), std::string::npos) << row21;
    } else {
      EXPECT_NE(row21.find(";BGTOTAL=100;BGMM=5"), std::string::npos) << row21;
    }
    EXPECT_FALSE(row21.empty());
  }
  EXPECT_EQ(p.known_SNPs_number.load(), 1u);
}

// Deep coverage: the flank counts go past 16 bits.
TEST_F(PileupTest, BackgroundCountsAreNotCutTo16Bits) {
  {
    block_file_writer w(block());
    unsigned n = 0;
    for (unsigned pos = 1; pos <= 30; pos++)
      for (int k = 0; k < 10000; k++) w.read(n++, 0, pos, (pos == 15 && k < 1000) ? "G" : "A");
  }
  // Ten flanking positions of depth 10000 make 100000; cut to 16 bits this would read 34464. The
  // 1000 G at position 15 itself are not part of its background.
  block_run_t run = call_block(dir, std::string(30, 'A'), p);
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_NE(run.rows[0].find("DP=10000;MM=1000;BGTOTAL=100000;BGMM=0"), std::string::npos) << run.rows[0];
}

TEST_F(PileupTest, ControlSample) {
  // A name that is set turns the control on. No such file is made here: the control's counts come
  // from the block file with BGC in its name.
  snprintf(p.background_input_file, sizeof(p.background_input_file), "control.sam");
  {
    block_file_writer w(block());
    unsigned n = 0;
    for (unsigned pos = 1; pos <= 30; pos++)
      for (unsigned k = 0; k < 20; k++) w.read(n++, 0, pos, pos == 11 && k < 10 ? "C" : "A");
    block_file_writer c(dir.file("p-BGC-c-0000.bin"));
    for (unsigned k = 0; k < 20; k++) c.read(k, 0, 11, "A", k < 10 ? "+" : "I");  // '+' (10) passes the control's 10
  }
  block_run_t run = call_block(dir, std::string(30, 'A'), p);
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_NE(run.rows[0].find("DP=20;MM=10;"), std::string::npos) << run.rows[0];
  // All 20 control reads count, including the ten of quality 10. The value -0.0414 is -log10(1.1),
  // and 1.1 is what fisher_exact_test returns when the mismatch rate is higher on the other side.
  EXPECT_NE(run.rows[0].find(";CTRL_DP=20;CTRL_MM=0;CTRL_QV=-0.0414;VS_QV="), std::string::npos) << run.rows[0];
  EXPECT_FALSE(testkit::file_exists(dir.file("p-BGC-c-0000.bin")));
}

}  // namespace
