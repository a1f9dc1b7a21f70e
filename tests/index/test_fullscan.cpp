#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/fullscan.h"
#include "index/gene-value-index.h"
#include "index_fixtures.h"
#include "testkit.h"

namespace {

using index_fixtures::build_block;
using index_fixtures::random_bases;

// A packed block that begins far beyond position 0 cannot belong to a real
// index; scanning up to it would take minutes over nothing but padding.
TEST(FullScan, RefusesBlockThatLeavesAGap) {
  testkit::TempDir dir;
  const std::string reference = random_bases(200, 3);
  const std::string cases[][2] = {{"gap", "3000000000"}, {"ok", "0"}};
  for (const auto& c : cases) {
    gene_value_index_t block{};
    const unsigned start = static_cast<unsigned>(std::stoul(c[1]));
    ASSERT_TRUE(build_block(&block, dir.file(c[0] + ".00.b.array"), start, start + 10, reference));
    gvindex_destory(&block);
    testkit::ConsoleCapture console;
    const int result = full_scan_read(dir.file(c[0]).c_str(), reference.substr(50, 30).c_str());
    const std::string text = console.text();
    if (start) {
      EXPECT_EQ(result, 1);
      EXPECT_NE(text.find("is damaged: it begins at position 3000000000"), std::string::npos) << text;
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_NE(text.find("Found on positive strand (100.00%)"), std::string::npos) << text;
    }
  }
}

}  // namespace

namespace {

int run_fullscan(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return fullscan_main(static_cast<int>(args.size()), argv.data());
}

// A fraction that is not a number from 0 to 1 is refused before anything is
// loaded (NaN would make the match threshold undefined).
TEST(FullScan, RefusesFractionOutsideZeroToOne) {
  for (const char* m : {"nan", "inf", "-0.5", "1.5", "1e30"}) {
    testkit::ConsoleCapture console;
    EXPECT_EQ(run_fullscan({"fullscan", "-i", "no-such-index", "-m", m, "ACGTACGT"}), -1) << m;
    EXPECT_NE(console.text().find("must be a number from 0 to 1"), std::string::npos) << m;
  }
  testkit::ConsoleCapture console;
  EXPECT_EQ(run_fullscan({"fullscan", "-i", "no-such-index", "-m", "1", "ACGTACGT"}), 1);
  EXPECT_NE(console.text().find("cannot be loaded"), std::string::npos);
}

}  // namespace
