// The run driver and its passes: the packed-block choice for a location,
// the zandrel sampling of short and long reads, and whole runs on the
// shared small index at one and several threads.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "aligner/core-driver.h"
#include "aligner/core-options.h"
#include "entries/tool-mains.h"
#include "index_fixture.h"
#include "testkit.h"

namespace {

// Lets unique_ptr release the context through free_global_context, so a test that leaves early on
// a failed assertion still frees it.
struct context_deleter {
  void operator()(global_context_t* g) const { free_global_context(g); }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// Builds a context that knows its index blocks by start and length alone; no index is loaded. That
// is enough for the block choice, which is tested here on positions and lengths. The caller owns
// the returned context.
context_ptr blocks_context(const std::vector<std::pair<unsigned, unsigned>>& blocks) {
  context_ptr g(create_global_context());
  init_global_context(g.get());
  g->index_block_number = static_cast<int>(blocks.size());
  for (size_t b = 0; b < blocks.size(); b++) {
    g->all_value_indexes[b].start_point = blocks[b].first;
    g->all_value_indexes[b].length = blocks[b].second;
  }
  return g;
}

TEST(RunDriver, PackedBlockCoversTheWholeRead) {
  struct block_case {
    std::vector<std::pair<unsigned, unsigned>> blocks;
    unsigned pos;
    int len;
    int expected;  // block number, -1 none
  };
  // With one block of 10,000, a 100-base read at 9,900 ends exactly at 10,000 and fits, while one
  // at 9,901 ends at 10,001 and gets no block. Blocks 0 and 1 share 3,000,000 to 5,000,000 and the
  // choice flips at the middle: 3,999,999 goes to block 0 and 4,000,000 to block 1. The last block
  // ends at 9,000,000, so 8,999,900 fits and 8,999,950 does not.
  const block_case cases[] = {
      // One block: the read must end inside it.
      {{{0, 10000}}, 0, 100, 0},
      {{{0, 10000}}, 9900, 100, 0},
      {{{0, 10000}}, 9901, 100, -1},
      {{{500, 10000}}, 499, 100, -1},
      // Three blocks overlapping by 2,000,000: a position belongs to the inner
      // part, and a read there must also end inside the block.
      {{{0, 5000000}, {3000000, 5000000}, {6000000, 3000000}}, 100, 100, 0},
      {{{0, 5000000}, {3000000, 5000000}, {6000000, 3000000}}, 3999999, 100, 0},
      {{{0, 5000000}, {3000000, 5000000}, {6000000, 3000000}}, 4000000, 100, 1},
      {{{0, 5000000}, {3000000, 5000000}, {6000000, 3000000}}, 7000000, 100, 2},
      {{{0, 5000000}, {3000000, 5000000}, {6000000, 3000000}}, 8999900, 100, 2},
      {{{0, 5000000}, {3000000, 5000000}, {6000000, 3000000}}, 8999950, 100, -1},
  };
  for (const block_case& c : cases) {
    context_ptr g = blocks_context(c.blocks);
    gene_value_index_t* found = find_current_value_index(g.get(), c.pos, c.len);
    // The result points into all_value_indexes, so the pointer difference is the block number;
    // null stands for no block.
    const int got = found ? static_cast<int>(found - g->all_value_indexes) : -1;
    EXPECT_EQ(got, c.expected) << "pos " << c.pos << " len " << c.len;
    // The same choice through a mapping result: the call returns 0 and sets current_value_index
    // when a block fits, and returns 1 when none does. The pointer is therefore compared just for
    // the cases that expect a block.
    mapping_result_t location{};
    location.selected_position = c.pos;
    EXPECT_EQ(locate_current_value_index(g.get(), nullptr, &location, c.len), c.expected < 0 ? 1 : 0);
    if (c.expected >= 0) {
      EXPECT_EQ(g->current_value_index, &g->all_value_indexes[c.expected]);
    }
  }
}

TEST(VotingPass, SamplingPointsOfShortAndLongReads) {
  struct sampling_case {
    // The step is a 16.16 fixed-point distance between sampling points, so 65536 means one base.
    int len, gap, total_zandrels, points, step;
  };
  // A zandrel spans 16 bases, so a 100-base read has starts 0 to 84. Ten points leave nine gaps:
  // (84 << 16) / 9 = 611669, about 9.33 bases. Two points leave one gap of 84. A 15-base read has
  // no room for a zandrel and gets no points, and a 16-base read has room for one.
  const sampling_case cases[] = {
      {100, 1, 10, 10, 611669}, {200, 1, 10, 31, 6 * 65536}, {500, 1, 10, 63, (484 << 16) / 62},
      {15, 1, 10, 0, 0},        {16, 3, 10, 1, 3 * 65536},   {100, 1, 1, 2, 84 * 65536},  // one zandrel counts as two
  };
  for (const sampling_case& c : cases) {
    int step = 0;
    EXPECT_EQ(zandrel_sampling_points(c.len, c.gap, c.total_zandrels, &step), c.points) << c.len;
    // Without points the step has no meaning, so it is left unchecked.
    if (c.points) {
      EXPECT_EQ(step, c.step) << c.len;
    }
  }
  // Offsets of the 100-base read at gap 1.
  int step = 0;
  const int points = zandrel_sampling_points(100, 1, 10, &step);
  std::vector<int> offsets;
  // Each offset is the point number times the step, shifted down to whole bases. The product is
  // taken in 64 bits so that it cannot overflow an int before the shift. The step was rounded
  // down, so the last point is 9 * 611669 = 5505021, just under 84 * 65536 = 5505024, and gives
  // 83, not 84.
  for (int i = 0; i < points; i++) offsets.push_back(static_cast<int>((static_cast<long long>(i) * step) >> 16));
  EXPECT_EQ(offsets, (std::vector<int>{0, 9, 18, 27, 37, 46, 55, 65, 74, 83}));
}

// A lane's offset is the sampling offset plus the lane number, or -1 when 16 bases from there pass
// the read's end. In 17 bases lane 1 ends at 17 and fits, but lane 2 would end at 18. At offset 84
// of a 102-base read, lane 2 starts at 86 and ends exactly at 102.
TEST(VotingPass, LanesOfAShortReadStayInsideIt) {
  // Reads of 16 and 17 bases under gap 3: lanes whose 16 bases would pass
  // the read's end cast no vote.
  EXPECT_EQ(zandrel_lane_offset(0, 0, 3, 16), 0);
  EXPECT_EQ(zandrel_lane_offset(0, 1, 3, 16), -1);
  EXPECT_EQ(zandrel_lane_offset(0, 2, 3, 16), -1);
  EXPECT_EQ(zandrel_lane_offset(0, 1, 3, 17), 1);
  EXPECT_EQ(zandrel_lane_offset(0, 2, 3, 17), -1);
  EXPECT_EQ(zandrel_lane_offset(84, 2, 3, 102), 86);
  EXPECT_EQ(zandrel_lane_offset(83, 0, 1, 100), 83);
}

// Reads cut from the shared index's chromosomes, as one FASTQ per end.
void write_pairs(const aligner_test::small_index& index, const std::string& r1, const std::string& r2, int pairs) {
  std::string one, two;
  const std::string& seq = index.sequence(0);
  for (int k = 0; k < pairs; k++) {
    // The product is taken before the remainder, so starts advance by 37 and wrap. The largest
    // start is size - 501 and a pair spans 350 bases, so both ends stay inside the sequence. The
    // sequence must be longer than 700 bases, or the divisor is zero or wraps around.
    const size_t at = 200 + static_cast<size_t>(k) * 37 % (seq.size() - 700);
    const std::string name = "p" + std::to_string(k);
    const std::string a = seq.substr(at, 100);
    // The second end is cut 250 bases downstream and reverse-complemented, so the two ends face
    // each other across a 350-base fragment. Both files carry the same names in the same order.
    const std::string b = aligner_test::reverse_complement(seq.substr(at + 250, 100));
    one += "@" + name + "\n" + a + "\n+\n" + std::string(100, 'I') + "\n";
    two += "@" + name + "\n" + b + "\n+\n" + std::string(100, 'I') + "\n";
  }
  testkit::write_file(r1, one);
  testkit::write_file(r2, two);
}

// The arguments are taken by value because main_fn receives writable char pointers into them; the
// strings stay alive until it returns. The closing null follows the convention for argv and is not
// counted in argc.
int run_align(std::vector<std::string> args, int (*main_fn)(int, char**) = main_align) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testkit::ConsoleCapture quiet;
  return main_fn(static_cast<int>(args.size()), argv.data());
}

// Drops the SAM header, whose lines start with '@' and may differ between runs, so that
// comparisons see alignment records in file order. A last line without a newline is given one.
std::string records_of(const std::string& sam) {
  std::string out;
  std::string text = testkit::read_file(sam);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text[at] != '@') out += text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

TEST(RunDriverThreaded, WorkersWriteTheRecordsOfOneWorkerInInputOrder) {
  aligner_test::small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  testkit::TempDir dir;
  write_pairs(index, dir.file("r1.fq"), dir.file("r2.fq"), 300);
  std::string single;
  for (const char* threads : {"1", "4"}) {
    const std::string out = dir.file(std::string("t") + threads + ".sam");
    ASSERT_EQ(run_align({"align", "-t", "1", "-i", index.base(), "-r", dir.file("r1.fq"), "-R", dir.file("r2.fq"),
                         "-o", out, "--SAMoutput", "-T", threads}),
              0);
    std::string records = records_of(out);
    // An empty string means that no baseline exists yet, so the one-thread run must come first in
    // the list. Its own counts are checked too: 300 pairs give 600 records, one per end, and
    // without that check two equally empty outputs could agree.
    if (single.empty()) {
      single = records;
      size_t mapped = 0, lines = 0;
      for (size_t at = 0; (at = records.find('\n', at)) != std::string::npos; at++) lines++;
      for (size_t at = 0; (at = records.find("\tchrA\t", at)) != std::string::npos; at++) mapped++;
      EXPECT_EQ(lines, 600u);
      EXPECT_GT(mapped, 550u);
    } else {
      EXPECT_EQ(records, single);
    }
  }
  // Unordered threaded BAM and ordered BAM finish too.
  for (const char* order : {"--keepReadOrder", "--sortReadsByCoordinates"}) {
    // Just the exit status is checked here; both runs write to the same file name.
    EXPECT_EQ(run_align({"align", "-t", "1", "-i", index.base(), "-r", dir.file("r1.fq"), "-R", dir.file("r2.fq"),
                         "-o", dir.file("t.bam"), "-T", "3", order}),
              0);
  }
}

// Workers writing straight into their own BAM buffers take their reads in
// runs: both aligners' unordered BAM at 8 workers holds the records of one
// worker (compared in sorted order, as samtools reads them).
TEST(RunDriverThreaded, UnorderedBamHoldsTheRecordsOfOneWorker) {
  aligner_test::small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  testkit::TempDir dir;
  write_pairs(index, dir.file("r1.fq"), dir.file("r2.fq"), 700);
  // The two tools differ in entry point and in options: the junction tool is run without -t.
  struct {
    const char* tool;
    int (*main_fn)(int, char**);
    std::vector<std::string> options;
  } aligners[] = {{"align", main_align, {"-t", "1"}}, {"junction", main_junction, {}}};
  for (const auto& one : aligners) {
    SCOPED_TRACE(one.tool);
    std::string single;
    for (const char* threads : {"1", "8"}) {
      const std::string out = dir.file(std::string(one.tool) + threads + ".bam");
      std::vector<std::string> args = {one.tool, "-i", index.base(), "-r", dir.file("r1.fq"), "-R", dir.file("r2.fq"),
                                       "-o", out, "-T", threads};
      args.insert(args.end(), one.options.begin(), one.options.end());
      ASSERT_EQ(run_align(args, one.main_fn), 0);
      std::string records;
      // Record order may vary with the worker count, so both outputs are sorted bytewise,
      // independent of the user's locale. samtools view prints no header by default, which leaves
      // 700 * 2 = 1400 lines.
      ASSERT_EQ(testkit::run_command("samtools view '" + out + "' | LC_ALL=C sort", &records), 0);
      if (single.empty()) {
        single = records;
        EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1400);
      } else {
        // Compared as a plain condition so that a failure does not print two texts of 1400 records
        // each.
        EXPECT_TRUE(records == single) << threads << " workers";
      }
    }
  }
}

// The aligner's own options, then chunks of 37 pairs (the set-up halves
// the chunk for pairs and divides it by the 3 locations kept per end).
int parse_with_small_chunks(int argc, char** argv, global_context_t* global_context) {
  int result = parse_opts_aligner(argc, argv, global_context);
  // Set after parsing, so no option or parser default can replace it. The 222 becomes 111 for
  // pairs and then 37, so 200 pairs take five full chunks and a last one of 15.
  global_context->config.reads_per_chunk = 37 * 2 * 3;
  return result;
}

int parse_junction_with_small_chunks(int argc, char** argv, global_context_t* global_context) {
  int result = parse_opts_zanjunc(argc, argv, global_context);
  global_context->config.reads_per_chunk = 37 * 2 * 3;
  return result;
}

// Works like run_align but enters at core_main with a parser of the test's choice, which is how
// the chunk size gets changed without a command-line option.
int run_core(std::vector<std::string> args, core_option_parser_t parser) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testkit::ConsoleCapture quiet;
  return core_main(static_cast<int>(args.size()), argv.data(), parser);
}

TEST(RunDriverThreaded, ManyChunksGiveTheRecordsOfOne) {
  aligner_test::small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  testkit::TempDir dir;
  write_pairs(index, dir.file("r1.fq"), dir.file("r2.fq"), 200);
  // The reference run goes through main_align and so keeps the chunk size of the normal set-up.
  ASSERT_EQ(run_align({"align", "-t", "1", "-i", index.base(), "-r", dir.file("r1.fq"), "-R", dir.file("r2.fq"), "-o",
                       dir.file("one.sam"), "--SAMoutput"}),
            0);
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> args = {"align", "-t", "1", "-i", index.base(), "-r", dir.file("r1.fq"), "-R",
                                     dir.file("r2.fq"), "-o", dir.file("many.sam"), "--SAMoutput", "-T", threads};
    ASSERT_EQ(run_core(args, parse_with_small_chunks), 0);
    EXPECT_EQ(records_of(dir.file("many.sam")), records_of(dir.file("one.sam"))) << threads;
  }
  // The junction aligner's result table is cleared between chunks too:
  // workers and their runs of reads change nothing, chunk after chunk.
  std::string junction_single;
  // The baseline here is the junction aligner's own one-thread run with the same small chunks, so
  // this loop compares worker counts, not chunk sizes.
  for (const char* threads : {"1", "4"}) {
    const std::string out = dir.file(std::string("jmany") + threads + ".sam");
    ASSERT_EQ(run_core({"junction", "-i", index.base(), "-r", dir.file("r1.fq"), "-R", dir.file("r2.fq"), "-o", out,
                        "--SAMoutput", "-T", threads},
                       parse_junction_with_small_chunks),
              0);
    if (junction_single.empty())
      junction_single = records_of(out);
    else
      EXPECT_EQ(records_of(out), junction_single);
  }
}

TEST(RunDriverThreaded, UnequalMatesStopEveryWorkerWithAnError) {
  aligner_test::small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  testkit::TempDir dir;
  write_pairs(index, dir.file("r1.fq"), dir.file("r2.fq"), 200);
  std::string two = testkit::read_file(dir.file("r2.fq"));
  // Half of the bytes leave 100 whole records and cut the next, p100, after 49 of its bases, while
  // the first file still holds 200 reads. The mismatch thus shows up after many good pairs have
  // been read.
  testkit::write_file(dir.file("short.fq"), two.substr(0, two.size() / 2));
  for (const char* threads : {"1", "6"}) {
    EXPECT_EQ(run_align({"align", "-t", "1", "-i", index.base(), "-r", dir.file("r1.fq"), "-R", dir.file("short.fq"),
                         "-o", dir.file("u.sam"), "--SAMoutput", "-T", threads}),
              1);
    // The failed run must leave no output behind, so a partial file cannot be taken for a finished
    // one.
    EXPECT_FALSE(testkit::file_exists(dir.file("u.sam"))) << threads;
  }
}

}  // namespace
