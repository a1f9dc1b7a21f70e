/*
 * Tests the sorter that brings the two mates of each read pair together, and the small helpers for
 * adjacency, hashing and tags. Lines go in one at a time after sort_SAM_create, are spread over
 * temporary files, and reach the output at sort_SAM_finalise, or are dropped by sort_SAM_abandon.
 * A line whose mate never came is given a dummy mate, so output lines come in pairs with the first
 * mate on top. The tests also check that no temporary file outlives the writer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "testkit.h"

namespace {

// A final newline does not produce an extra empty line, so line counts match the number of
// records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

class NameSorter : public ::testing::Test {
 protected:
  // The chunk size is set apart from any writer and would carry over into the next test, so it is
  // reset after each one.
  void TearDown() override { sort_SAM_set_chunk_size_for_tests(0); }

  // Sorts the lines into out.sam; returns its lines.
  std::vector<std::string> sort_lines(const std::vector<std::string>& in, SAM_sort_writer* writer_out = nullptr) {
    SAM_sort_writer writer;
    std::string out = dir_.file("out.sam");
    EXPECT_EQ(sort_SAM_create(&writer, out.c_str(), nullptr), 0);
    for (const auto& l : in) {
      std::string line = l + "\n";
      EXPECT_EQ(sort_SAM_add_line(&writer, line.c_str(), static_cast<int>(line.size())), 0) << l;
    }
    EXPECT_EQ(sort_SAM_finalise(&writer), 0);
    // Copied after finalising, when the count of unpaired reads is complete.
    if (writer_out) *writer_out = writer;
    auto result = lines_of(testkit::read_file(out));
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.sam"}) << "temporary files left behind";
    // Creating a sorter on an existing output fails, so the file has to go before a test can call
    // this again.
    unlink(out.c_str());
    return result;
  }
  testkit::TempDir dir_;
};

TEST_F(NameSorter, MatesFarApartEndUpAdjacent) {
  std::string in = dir_.file("in.sam");
  std::string out = dir_.file("out.sam");
  std::string tools = ZANDREL_TEST_TOOLS;
  std::string python = ZANDREL_PYTHON;
  ASSERT_EQ(testkit::run_command(python + " " + tools + "/make_unsorted_pairs.py " + in + " 10000"), 0);
  sort_SAM_set_chunk_size_for_tests(300000);  // several chunks of bucket files

  SAM_sort_writer writer;
  ASSERT_EQ(sort_SAM_create(&writer, out.c_str(), dir_.path().c_str()), 0);
  std::ifstream input(in);
  std::string line;
  while (std::getline(input, line)) {
    line += "\n";
    ASSERT_EQ(sort_SAM_add_line(&writer, line.c_str(), static_cast<int>(line.size())), 0);
  }
  // Makes sure that the small chunk size took effect. Otherwise mates would never lie in different
  // chunks and the test would prove little.
  EXPECT_GT(writer.current_chunk, 2u);
  ASSERT_EQ(sort_SAM_finalise(&writer), 0);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"in.sam", "out.sam"}));

  std::string report;
  ASSERT_EQ(testkit::run_command(python + " " + tools + "/check_name_sorted.py " + in + " " + out, &report), 0)
      << report;
  // 10,000 pairs, 1,000 of them with a secondary pair too, and farpair;
  // every 50th pair lost its second mate and every 70th its first.
  EXPECT_EQ(report, "pairs=11001 dummies=" + std::to_string(writer.unpaired_reads) + "\n");
  // 10000 / 50 is 200, and 10000 / 70 rounded up is 143.
  EXPECT_EQ(writer.unpaired_reads, 200u + 143u);
  auto out_lines = lines_of(testkit::read_file(out));
  ASSERT_GE(out_lines.size(), 4u);
  EXPECT_EQ(out_lines[0], "@HD\tVN:1.6\tSO:unsorted");
  bool found = false;
  // The upper bound leaves room for reading the line after the match.
  for (size_t i = 2; i + 1 < out_lines.size(); i++) {
    if (out_lines[i].rfind("farpair\t67\t", 0) == 0) {
      EXPECT_EQ(out_lines[i + 1], "farpair\t131\tchr1\t900\t60\t4M\t=\t500\t-404\tTTTT\tIIII");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  std::string count;
  // samtools is optional here; without it this count is skipped. Dummies complete the broken
  // pairs, so there are two records for each of the 11001 pairs.
  if (testkit::run_command("command -v samtools >/dev/null") == 0) {
    ASSERT_EQ(testkit::run_command("samtools view -c " + out, &count), 0);
    EXPECT_EQ(count, std::to_string(2 * 11001) + "\n");
  }
}

TEST_F(NameSorter, DummyMateFlags) {
  struct dummy_case {
    const char* what;
    std::string line;
    std::vector<std::string> expected;
  };
  // The dummy's flag is built from the present line. For 147 (1+2+16+128) it is 101: paired 1,
  // unmapped 4, mate reverse 32 because the line itself is reverse, and first mate 64. An unmapped
  // line adds 8, as in 77, and a line whose mate is reverse makes the dummy reverse, as in 85. The
  // dummy's mate position is the line's own position, NH and HI tags are copied, and a /1 or /2
  // ending is cut from the name.
  std::vector<dummy_case> cases = {
      {"second_mate_alone", "r1/2\t147\tchr1\t200\t60\t4M\t=\t100\t-104\tACGT\tIIII\tNH:i:2\tHI:i:1",
       {"r1\t101\t*\t0\t0\t*\tchr1\t200\t0\tN\tI\tNH:i:2\tHI:i:1",
        "r1\t147\tchr1\t200\t60\t4M\t=\t100\t-104\tACGT\tIIII\tNH:i:2\tHI:i:1"}},
      {"unmapped_second_mate_alone", "r2\t133\t*\t0\t0\t*\tchr1\t100\t0\tACGT\tIIII",
       {"r2\t77\t*\t0\t0\t*\t*\t0\t0\tN\tI", "r2\t133\t*\t0\t0\t*\tchr1\t100\t0\tACGT\tIIII"}},
      {"second_mate_with_reverse_mate", "r3\t163\tchr1\t100\t60\t4M\t=\t200\t104\tACGT\tIIII",
       {"r3\t85\t*\t0\t0\t*\tchr1\t100\t0\tN\tI", "r3\t163\tchr1\t100\t60\t4M\t=\t200\t104\tACGT\tIIII"}},
      {"first_mate_alone", "r4\t99\tchr1\t100\t60\t4M\t=\t200\t104\tACGT\tIIII\tHI:i:3",
       {"r4\t99\tchr1\t100\t60\t4M\t=\t200\t104\tACGT\tIIII\tHI:i:3", "r4\t149\t*\t0\t0\t*\tchr1\t100\t0\tN\tI\tHI:i:3"}},
      {"unmapped_first_mate_alone", "r5\t77\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII",
       {"r5\t77\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII", "r5\t141\t*\t0\t0\t*\t*\t0\t0\tN\tI"}},
  };
  for (const auto& c : cases) {
    SAM_sort_writer writer;
    auto out = sort_lines({c.line}, &writer);
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_EQ(writer.unpaired_reads, 1u) << c.what;
  }
}

TEST_F(NameSorter, SecondaryPairsArePairedByHi) {
  // All four lines share name and positions, so only the HI tag tells which first mate belongs to
  // which second. 355 and 403 are 99 and 147 with the secondary bit 256 added.
  std::vector<std::string> in = {
      "q1\t355\tchr1\t100\t0\t4M\t=\t300\t204\tACGT\tIIII\tNH:i:2\tHI:i:2",
      "q1\t99\tchr1\t100\t0\t4M\t=\t300\t204\tACGT\tIIII\tNH:i:2\tHI:i:1",
      "q1\t147\tchr1\t300\t0\t4M\t=\t100\t-204\tTTTT\t5555\tNH:i:2\tHI:i:1",
      "q1\t403\tchr1\t300\t0\t4M\t=\t100\t-204\tTTTT\t5555\tNH:i:2\tHI:i:2",
  };
  SAM_sort_writer writer;
  auto out = sort_lines(in, &writer);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(writer.unpaired_reads, 0u);
  for (int i = 0; i < 4; i += 2) {
    // The last seven characters are the tab and a tag such as HI:i:2, which works while HI is the
    // last tag and has one digit.
    std::string hi = out[i].substr(out[i].size() - 7);
    EXPECT_EQ(out[i + 1].substr(out[i + 1].size() - 7), hi);
    // The flag follows "q1" and a tab, so it starts at index 3. Bit 0x40 marks the first mate,
    // which must be the upper line.
    EXPECT_NE(std::stoi(out[i].substr(3, 3)) & 0x40, 0);
  }
}

TEST_F(NameSorter, RepeatedFirstMatesAreDropped) {
  std::vector<std::string> in = {
      "d1\t99\tchr1\t100\t0\t4M\t=\t300\t204\tACGT\tIIII",
      "d1\t99\tchr1\t100\t0\t4M\t=\t300\t204\tAAAA\tIIII",
      "d1\t147\tchr1\t300\t0\t4M\t=\t100\t-204\tTTTT\t5555",
  };
  SAM_sort_writer writer;
  auto out = sort_lines(in, &writer);
  ASSERT_EQ(out.size(), 2u);
  // Neither copy of the first mate is kept, so the second mate is paired with a dummy as if it had
  // come alone.
  EXPECT_EQ(out[0], "d1\t101\t*\t0\t0\t*\tchr1\t300\t0\tN\tI");
  EXPECT_EQ(out[1], in[2]);
  // The count is 2 although the output holds one dummy, so it does not equal the number of dummies
  // when mates repeat.
  EXPECT_EQ(writer.unpaired_reads, 2u);
}

TEST_F(NameSorter, UnmappedMateKeysMatch) {
  // The unmapped mate carries the position of its mapped partner. Both lines must lead to the same
  // key although one of them is unmapped, and the unrelated line keeps them from being neighbours
  // already.
  std::vector<std::string> in = {
      "u1\t73\tchr1\t100\t60\t4M\t=\t100\t0\tACGT\tIIII",
      "x\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII",
      "u1\t133\tchr1\t100\t0\t*\t=\t100\t0\tTTTT\tIIII",
  };
  SAM_sort_writer writer;
  auto out = sort_lines(in, &writer);
  ASSERT_EQ(out.size(), 4u);
  size_t at = 0;
  while (at < out.size() && out[at] != in[0]) at++;
  ASSERT_LT(at + 1, out.size());
  // There is no header here, so each pair starts at an even index.
  EXPECT_EQ(at % 2, 0u);
  EXPECT_EQ(out[at + 1], in[2]);
  EXPECT_EQ(writer.unpaired_reads, 1u) << "the single-end line gets a dummy mate";
}

// The accepted sizes are tested at their edges: a read name may have 99 characters but not 100,
// while a chromosome name of 99 is already refused in both the read's and the mate's column. A
// blank line is skipped without an error. Refused lines must not spoil the writer, which is still
// finalised.
TEST_F(NameSorter, MalformedAndOverlongLines) {
  SAM_sort_writer writer;
  std::string out = dir_.file("out.sam");
  ASSERT_EQ(sort_SAM_create(&writer, out.c_str(), nullptr), 0);
  auto add = [&](const std::string& line) {
    return sort_SAM_add_line(&writer, line.c_str(), static_cast<int>(line.size()));
  };
  EXPECT_EQ(add("\n"), 0);
  EXPECT_EQ(add("r1\t0\tchr1\t1\t60\t4M\t*\t0\n"), -1);
  EXPECT_EQ(add(std::string(100, 'n') + "\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n"), -1);
  EXPECT_EQ(add(std::string(99, 'n') + "\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n"), 0);
  EXPECT_EQ(add("r2\t0\t" + std::string(99, 'c') + "\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n"), -1);
  EXPECT_EQ(add("r2\t0\tchr1\t1\t60\t4M\t" + std::string(99, 'c') + "\t0\t0\tACGT\tIIII\n"), -1);
  EXPECT_EQ(add("r3\t0\tchr1\t1\t60\t4M\t*\t0\t0\t" + std::string(70000, 'A') + "\t*\n"), -1);
  EXPECT_EQ(sort_SAM_finalise(&writer), 0);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.sam"});
}

TEST_F(NameSorter, CreateRefusesExistingOutputAndCleansUpWhenAbandoned) {
  std::string out = dir_.file("out.sam");
  testkit::write_file(out, "keep me");
  SAM_sort_writer writer;
  EXPECT_EQ(sort_SAM_create(&writer, out.c_str(), nullptr), -1);
  EXPECT_EQ(testkit::read_file(out), "keep me");
  // The output name is free this time, so the failure comes from the temporary directory. No
  // o2.sam may remain, as the directory listing further down shows.
  EXPECT_EQ(sort_SAM_create(&writer, dir_.file("o2.sam").c_str(), "/nonexistent/dir"), -1);
  unlink(out.c_str());

  // The sorter installs its own SIGINT handler while it is active and must put the earlier one
  // back, so the handler is read before, during and after.
  struct sigaction before;
  sigaction(SIGINT, nullptr, &before);
  ASSERT_EQ(sort_SAM_create(&writer, out.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(writer.tmp_path).rfind(dir_.path() + "/temp-sort-", 0), 0u) << writer.tmp_path;
  struct sigaction during;
  sigaction(SIGINT, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SAM_SORT_SIGINT_hook);
  for (int i = 0; i < 50; i++) {
    std::string line = testkit::cat("a", i) + "\t99\tchr1\t1\t60\t4M\t=\t9\t0\tACGT\tIIII\n";
    ASSERT_EQ(sort_SAM_add_line(&writer, line.c_str(), static_cast<int>(line.size())), 0);
  }
  // Temporary files must exist at this point, or the check after abandoning would pass without any
  // cleanup.
  EXPECT_GT(dir_.entries().size(), 10u);
  sort_SAM_abandon(&writer);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.sam"});
  struct sigaction after;
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(NameSorterAdjacency, IsSamUnsorted) {
  struct adj_case {
    std::vector<std::string> lines;
    std::vector<int> expected;
  };
  // A result of 1 means the file is not grouped by pairs: a first mate followed by another read or
  // by a second first mate, or a second mate with nothing before it. Single-end lines always pass,
  // and /1 and /2 endings are ignored when names are compared.
  std::vector<adj_case> cases = {
      {{"r1\t99\tc", "r1\t147\tc", "r2\t83\tc"}, {0, 0, 0}},
      {{"r1\t99\tc", "r2\t99\tc"}, {0, 1}},
      {{"r1/1\t99\tc", "r1/2\t147\tc"}, {0, 0}},
      {{"r1\t131\tc"}, {1}},
      {{"r1\t0\tc", "r2\t0\tc"}, {0, 0}},
      {{"r1\t67\tc", "r1\t67\tc"}, {0, 1}},
  };
  for (const auto& c : cases) {
    // The buffer carries the last read name from call to call, so each case needs a fresh one and
    // its lines must be passed in order.
    char name[120] = "";
    for (size_t i = 0; i < c.lines.size(); i++) {
      short flag = -1;
      EXPECT_EQ(is_SAM_unsorted(c.lines[i].c_str(), name, &flag, static_cast<long long>(i)), c.expected[i])
          << c.lines[i] << " at " << i;
      EXPECT_EQ(flag, std::stoi(c.lines[i].substr(c.lines[i].find('\t') + 1)));
    }
  }
}

TEST(NameSorterHelpers, HashAndTags) {
  // The hash starts at 5381 and computes hash * 33 + character. Bytes count as signed, so 0xff
  // subtracts 1.
  EXPECT_EQ(sort_SAM_hash(""), 5381u);
  EXPECT_EQ(sort_SAM_hash("a"), 5381u * 33 + 'a');
  EXPECT_EQ(sort_SAM_hash("\xff"), 5381u * 33 - 1);
  char out[40];
  // The result keeps its leading tab, ready to be appended to a record. A tag of another type, or
  // one that merely ends in the wanted letters such as XNH, gives an empty string.
  find_tag_out("r\t0\tc\tNH:i:12\tHI:i:3", "HI", out);
  EXPECT_STREQ(out, "\tHI:i:3");
  find_tag_out("r\t0\tc\tNH:i:12\tHI:i:3", "NH", out);
  EXPECT_STREQ(out, "\tNH:i:12");
  find_tag_out("r\t0\tc\tNH:Z:x", "NH", out);
  EXPECT_STREQ(out, "");
  find_tag_out("r\t0\tc\tXNH:i:4", "NH", out);
  EXPECT_STREQ(out, "");
}

}  // namespace
