// The repeat scan and the block-wise build: repeatable output, block cuts
// that always move forward, refused oversize references, and no partial
// index left behind by a failed build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "builder_fixtures.h"
#include "index/block-build.h"
#include "index/gene-value-index.h"
#include "index/index-builder.h"
#include "index/repeat-scan.h"
#include "index/sorted-hashtable.h"
#include "index/zandrel-keys.h"
#include "testkit.h"

using builder_test::fasta_of;
using builder_test::random_bases;
using builder_test::run_buildindex;
using testkit::TempDir;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> index_files(const TempDir& dir, const std::string& base) {
  std::vector<std::string> found;
  for (const std::string& name : dir.entries())
    if (name.rfind(base + ".", 0) == 0 && name != base + ".log") found.push_back(name);
  return found;
}

void reset_switches(int step = 3) {
  GENE_SLIDING_STEP = step;
  IS_COLOR_SPACE = 0;
  IS_FORCED_ONE_BLOCK = 0;
  MARK_NONINFORMATIVE_ZANDRELS = 0;
}

class classic_table {
 public:
  classic_table() { gehash_create(&table_, 50000, 0); }
  ~classic_table() { gehash_destory(&table_); }
  gehash_t* get() { return &table_; }

 private:
  gehash_t table_{};
};

// Three chromosomes; at -M 1 (131,072 entries a block) each fills a block.
std::string three_block_reference() {
  return fasta_of({{"chrA", random_bases(400000, 11)}, {"chrB", random_bases(400000, 12)},
                   {"chrC", random_bases(1000, 13)}});
}

TEST(BlockBuild, RepeatableAndStaleBlocksRemoved) {
  TempDir dir;
  testkit::write_file(dir.file("ref.fa"), three_block_reference());
  const std::vector<std::string> args = {"-M", "1", "-o", dir.file("idx"), dir.file("ref.fa")};
  auto first = run_buildindex(args);
  ASSERT_EQ(first.status, 0) << first.console;
  const std::vector<std::string> files = index_files(dir, "idx");
  EXPECT_EQ(files, (std::vector<std::string>{"idx.00.b.array", "idx.00.b.tab", "idx.01.b.array", "idx.01.b.tab",
                                             "idx.02.b.array", "idx.02.b.tab", "idx.files", "idx.reads"}));
  std::vector<std::string> bytes;
  for (const std::string& f : files) {
    if (f != "idx.files") bytes.push_back(testkit::read_file(dir.file(f)));
  }
  ASSERT_EQ(run_buildindex(args).status, 0);
  size_t k = 0;
  for (const std::string& f : files) {
    if (f == "idx.files") continue;
    EXPECT_EQ(testkit::read_file(dir.file(f)), bytes[k++]) << f << " differs between runs";
  }
  EXPECT_TRUE(builder_test::temporary_files(dir).empty());

  // A smaller index under the same name leaves no block of the larger one.
  testkit::write_file(dir.file("small.fa"), fasta_of({{"chrS", random_bases(5000, 14)}}));
  ASSERT_EQ(run_buildindex({"-M", "1", "-o", dir.file("idx"), dir.file("small.fa")}).status, 0);
  EXPECT_EQ(index_files(dir, "idx"),
            (std::vector<std::string>{"idx.00.b.array", "idx.00.b.tab", "idx.files", "idx.reads"}));
}

TEST(BlockBuild, OneBlockOptionNeverCuts) {
  TempDir dir;
  testkit::write_file(dir.file("ref.fa"), three_block_reference());
  // -B turns the memory into 11,500 MB, whose table would be large; the
  // cut rule is what matters, so drive the build directly at -M 1.
  reset_switches();
  IS_FORCED_ONE_BLOCK = 1;
  classic_table huge;
  testkit::ConsoleCapture capture;
  EXPECT_EQ(build_gene_index(dir.file("idx").c_str(), {dir.file("ref.fa")}, 1, huge.get()), 0);
  capture.text();
  reset_switches();
  EXPECT_FALSE(testkit::file_exists(dir.file("idx.01.b.tab")));
  EXPECT_TRUE(testkit::file_exists(dir.file("idx.00.b.tab")));
}

TEST(BlockBuild, BlockWithoutZandrelsFailsAndLeavesNothing) {
  TempDir dir;
  // Every window of a run of A's has the key 0, found far more than 100 times.
  testkit::write_file(dir.file("ref.fa"), fasta_of({{"polyA", std::string(1000, 'A')}}));
  auto r = run_buildindex({"-M", "1", "-o", dir.file("idx"), dir.file("ref.fa")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.console, "ERROR: index block 00 would hold no zandrels"));
  EXPECT_TRUE(has(r.console, "No index was built.\n"));
  EXPECT_FALSE(has(r.console, "successfully built"));
  EXPECT_TRUE(index_files(dir, "idx").empty());
  EXPECT_TRUE(builder_test::temporary_files(dir).empty());

  // With -k the repeated zandrel is kept as a mark, so the block is usable.
  auto marked = run_buildindex({"-k", "-M", "1", "-o", dir.file("idx"), dir.file("ref.fa")});
  EXPECT_EQ(marked.status, 0) << marked.console;
  // Switches do not outlive their run: without -k the block is empty again.
  // That build fails before writing a block, so the complete index of the
  // run before stays as it was.
  const std::string marked_table = testkit::read_file(dir.file("idx.00.b.tab"));
  EXPECT_EQ(run_buildindex({"-M", "1", "-o", dir.file("idx"), dir.file("ref.fa")}).status, 1);
  EXPECT_EQ(testkit::read_file(dir.file("idx.00.b.tab")), marked_table);
}

TEST(BlockBuild, FailureAfterAFirstBlockRemovesThePartialIndex) {
  TempDir dir;
  testkit::write_file(dir.file("ref.fa"), three_block_reference());
  // Block 01's table cannot be created: a directory holds its name.
  ASSERT_EQ(mkdir(dir.file("idx.01.b.tab").c_str(), 0700), 0);
  auto r = run_buildindex({"-M", "1", "-o", dir.file("idx"), dir.file("ref.fa")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.console, "No index was built.\n"));
  EXPECT_EQ(index_files(dir, "idx"), std::vector<std::string>{"idx.01.b.tab"});  // only the directory remains
  EXPECT_TRUE(builder_test::temporary_files(dir).empty());
}

struct limit_case {
  unsigned long long max_linear;
  int status;
};

TEST(BlockBuild, LinearPositionsPastTheLimitAreRefused) {
  // chr1 starts at 1,210, its last window at 1,294 reaches 1,294 + 1,226 =
  // 2,520; chr2 starts at 1,294 + 2,420 = 3,714, its last window at 3,798
  // reaches 5,024.
  const std::vector<limit_case> cases = {{5024, 0}, {5023, -1}, {4939, -1}, {2520, -1}, {2519, -1}};
  for (const limit_case& c : cases) {
    TempDir dir;
    testkit::write_file(dir.file("ref.fa"), fasta_of({{"chr1", random_bases(100, 21)}, {"chr2", random_bases(100, 22)}}));
    reset_switches();
    classic_table huge;
    testkit::ConsoleCapture capture;
    int status = build_gene_index_limited(dir.file("idx").c_str(), {dir.file("ref.fa")}, 1, huge.get(), c.max_linear);
    std::string console = capture.text();
    EXPECT_EQ(status, c.status) << c.max_linear;
    if (c.status == 0) {
      EXPECT_EQ(testkit::read_file(dir.file("idx.reads")), "2504\tchr1\n5008\tchr2\n");
      continue;
    }
    EXPECT_TRUE(has(console, "ERROR: The chromosome data contains too many bases.")) << c.max_linear;
    EXPECT_TRUE(index_files(dir, "idx").empty()) << c.max_linear;
  }
}

TEST(RepeatScan, BasesPastTheLimitAreRefused) {
  TempDir dir;
  testkit::write_file(dir.file("ref.fa"), fasta_of({{"chr1", random_bases(200, 23)}}));
  reset_switches();
  classic_table huge;
  testkit::ConsoleCapture capture;
  EXPECT_EQ(scan_gene_index_limited(dir.file("idx").c_str(), {dir.file("ref.fa")}, 100, huge.get(), 150), -1);
  EXPECT_TRUE(has(capture.text(), "ERROR: The chromosome data contains too many bases."));
}

TEST(RepeatScan, ExactCountsStartAtTheFourthOccurrence) {
  TempDir dir;
  // Unit of 30 bases: with step 3 each window key recurs once per copy.
  const std::string unit = random_bases(30, 24);
  std::string three, five;
  for (int i = 0; i < 3; i++) three += unit;
  for (int i = 0; i < 5; i++) five += unit;
  for (const auto& [seq, expected] : std::vector<std::pair<std::string, unsigned long long>>{{three, 0}, {five, 10}}) {
    testkit::write_file(dir.file("ref.fa"), fasta_of({{"chr1", seq + random_bases(15, 25)}}));
    reset_switches();
    classic_table huge;
    testkit::ConsoleCapture capture;
    ASSERT_EQ(scan_gene_index(dir.file("idx").c_str(), {dir.file("ref.fa")}, 1, huge.get()), 0);
    capture.text();
    EXPECT_EQ(huge.get()->current_items, expected) << seq.size();
  }
}

// Marks copied into every block can fill a table on their own: the build
// must still end, cutting only where it moves forward.
TEST(BlockBuild, TablesFullOfMarksStillFinish) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 3; i++) records.push_back({testkit::cat("c", i), random_bases(200, 100 + i)});
  testkit::write_file(dir.file("ref.fa"), fasta_of(records));
  reset_switches();
  MARK_NONINFORMATIVE_ZANDRELS = 1;
  classic_table huge;
  // More marks than the 131,072 entries after which -M 1 cuts a block.
  for (unsigned k = 0; k < 140000; k++) gehash_insert(huge.get(), k * 2654435761u, 1);
  testkit::ConsoleCapture capture;
  int status = build_gene_index(dir.file("idx").c_str(), {dir.file("ref.fa")}, 1, huge.get());
  std::string console = capture.text();
  reset_switches();
  ASSERT_EQ(status, 0) << console;
  // One block a chromosome: each cut happened where a chromosome began.
  EXPECT_TRUE(testkit::file_exists(dir.file("idx.02.b.tab")));
  EXPECT_FALSE(testkit::file_exists(dir.file("idx.03.b.tab")));
  gehash_t table;
  ASSERT_EQ(gehash_load(&table, dir.file("idx.01.b.tab").c_str()), 0);
  // The marks, chromosome c1's 62 windows and the first window of c2,
  // stored before the cut that begins block 02.
  EXPECT_EQ(table.current_items, 140000u + 62u + 1u);
  gehash_destory(&table);
}

TEST(BlockBuild, ColourSpaceKeysAndSeedValues) {
  TempDir dir;
  const std::string seq = random_bases(3000, 31);
  testkit::write_file(dir.file("ref.fa"), fasta_of({{"chr1", seq}}));
  auto r = run_buildindex({"-c", "-M", "1", "-o", dir.file("idx"), dir.file("ref.fa")});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(has(r.console, "Index space : color-space"));
  gehash_t table;
  ASSERT_EQ(gehash_load(&table, dir.file("idx.00.c.tab").c_str()), 0);
  // Windows every 3 bases from the chromosome start, the first left out.
  EXPECT_EQ(table.current_items, (3000u - 16u) / 3u);
  for (int b = 0; b < table.buckets_number; b++) {
    const gehash_bucket& bucket = table.buckets[b];
    for (int i = 0; i < bucket.current_items; i++) {
      const unsigned window = bucket.item_values[i] + 1 - 1210;  // seed value is the window start - 1
      ASSERT_LE(window + 16, seq.size());
      const unsigned key = static_cast<unsigned>(b) + static_cast<unsigned>(table.buckets_number) *
                                                          static_cast<unsigned>(bucket.new_item_keys[i]);
      EXPECT_EQ(key, static_cast<unsigned>(genekey2color(seq[window - 1], seq.c_str() + window))) << window;
    }
  }
  gehash_destory(&table);
  gene_value_index_t packed;
  ASSERT_EQ(gvindex_load(&packed, dir.file("idx.00.c.array").c_str()), 0);
  for (unsigned p = 3; p < seq.size(); p++) ASSERT_EQ(gvindex_get(&packed, 1210 + p), seq[p]) << p;
  gvindex_destory(&packed);
}

}  // namespace
