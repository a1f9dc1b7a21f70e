#include <gtest/gtest.h>

#include <string>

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
