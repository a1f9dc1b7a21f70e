/*
 * Checks mergeIntervals with hand-written examples and with random sets whose expected result
 * comes from the bedtools program. Both tests go through the local merge wrapper, which turns
 * vectors of pairs into the start and end arrays the function takes, and turns the first n output
 * rows back. The wrapper also checks that the call leaves its input array sorted by start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/interval_merge.h"
#include "testkit.h"

namespace {

using pairs = std::vector<std::pair<unsigned, unsigned>>;

pairs merge(const pairs& input) {
  // Merging never yields more intervals than it is given, so the output needs no more rows than
  // the input.
  std::vector<unsigned int[2]> in(input.size()), out(input.size());
  for (size_t i = 0; i < input.size(); i++) {
    in[i][0] = input[i].first;
    in[i][1] = input[i].second;
  }
  int n = mergeIntervals(in.data(), out.data(), static_cast<int>(input.size()));
  pairs result;
  for (int i = 0; i < n; i++) result.push_back({out[i][0], out[i][1]});
  for (size_t i = 1; i < in.size(); i++) EXPECT_LE(in[i - 1][0], in[i][0]) << "input left sorted by start";
  return result;
}

TEST(IntervalMerge, Examples) {
  struct {
    pairs input, expected;
  } cases[] = {
      {{{10, 20}, {1, 5}, {5, 8}, {21, 30}}, {{1, 8}, {10, 20}, {21, 30}}},
      {{{7, 9}}, {{7, 9}}},
      {{{1, 5}, {6, 9}}, {{1, 5}, {6, 9}}},  // a gap of one is kept
      {{{1, 5}, {5, 9}}, {{1, 9}}},          // touching merges
      {{{1, 100}, {10, 20}, {30, 40}}, {{1, 100}}},
      {{{5, 6}, {5, 9}, {5, 7}}, {{5, 9}}},
      {{{4000000000u, 4294967295u}, {0, 1}, {4294967295u, 4294967295u}}, {{0, 1}, {4000000000u, 4294967295u}}},
  };
  for (auto& c : cases) EXPECT_EQ(merge(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(IntervalMerge, AgreesWithBedtoolsMerge) {
  testkit::TempDir dir;
  // The fixed seed repeats the same draws on a rerun, so a failing round can be reproduced.
  std::mt19937 rng(20261221);
  struct {
    int count;
    unsigned span, max_length;
  } shapes[] = {{2, 20, 5}, {50, 400, 12}, {500, 3000, 20}, {3000, 200000, 300}, {2000, 2000000000u, 5000000}};
  for (auto& s : shapes) {
    for (int round = 0; round < 3; round++) {
      pairs input;
      for (int i = 0; i < s.count; i++) {
        unsigned start = std::uniform_int_distribution<unsigned>(0, s.span)(rng);
        unsigned length = std::uniform_int_distribution<unsigned>(1, s.max_length)(rng);
        input.push_back({start, start + length});
      }
      // Exact touches and gaps of one, which random starts rarely give.
      for (int i = 0; i + 1 < s.count && i < 20; i += 2) input[i + 1].first = input[i].second + (i % 4 == 0 ? 0 : 1);
      // The line above may move a start past its own end: 40 to 45 after an interval ending at 100
      // becomes 100 to 45, and this makes it 100 to 101.
      for (auto& p : input) p.second = std::max(p.second, p.first + 1);
      pairs sorted = input;
      // bedtools merge needs sorted input; mergeIntervals gets the unsorted list and has to order
      // it itself.
      std::sort(sorted.begin(), sorted.end());
      std::ostringstream bed;
      for (auto& p : sorted) bed << "c\t" << p.first << "\t" << p.second << "\n";
      testkit::write_file(dir.file("in.bed"), bed.str());
      std::string out;
      ASSERT_EQ(testkit::run_command("bedtools merge -i " + dir.file("in.bed"), &out), 0);
      pairs expected;
      std::istringstream lines(out);
      std::string chro;
      unsigned a, b;
      while (lines >> chro >> a >> b) expected.push_back({a, b});
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(merge(input), expected) << "count " << s.count << " round " << round;
    }
  }
}

}  // namespace
