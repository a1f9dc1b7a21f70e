#include <gtest/gtest.h>

#include <string>

#include "index/zandrel-keys.h"

namespace {

unsigned key_of(const std::string& text, int space_type = 1) {
  return static_cast<unsigned>(genekey2int(text.c_str(), space_type));
}

TEST(ZandrelKeys, BaseSpacePacking) {
  struct Case {
    std::string bases;
    unsigned key;
  } cases[] = {
      {std::string(16, 'A'), 0u},
      {std::string(16, 'T'), 0xFFFFFFFFu},
      {std::string(16, 'N'), 0xFFFFFFFFu},
      {"G" + std::string(15, 'A'), 0x40000000u},
      {"C" + std::string(15, 'A'), 0x80000000u},
      {std::string(15, 'A') + "T", 3u},
      {std::string(15, 'A') + "g", 3u},   // lower case is not G
      {std::string(15, 'A') + "1", 2u},   // digits and '.' pack as C
      {std::string(15, 'A') + ".", 2u},
      {std::string(15, 'A') + "\xC1", 2u},  // high bytes are negative chars
      {"AGCTAGCTAGCTAGCT", 0x1B1B1B1Bu},
  };
  for (const auto& c : cases) EXPECT_EQ(key_of(c.bases), c.key) << c.bases;
}

TEST(ZandrelKeys, ColourDigitsAndColourKeys) {
  EXPECT_EQ(key_of("0123012301230123", 2), 0x1B1B1B1Bu);
  EXPECT_EQ(key_of(std::string(16, '3'), 2), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<unsigned>(genekey2color('A', std::string(16, 'A').c_str())), 0u);
  std::string ca;
  for (int i = 0; i < 8; i++) ca += "CA";
  EXPECT_EQ(static_cast<unsigned>(genekey2color('A', ca.c_str())), 0x55555555u);
  // The colour key equals the digit key of the colours.
  const std::string bases = "ACGTTGCAAGCTTCGA";
  std::string colours;
  char last = 'G';
  for (char b : bases) {
    colours += static_cast<char>('0' + chars2color(last, b));
    last = b;
  }
  EXPECT_EQ(genekey2color('G', bases.c_str()), genekey2int(colours.c_str(), 2));
}

TEST(ZandrelKeys, ColourTable) {
  const char* order = "ACGT";
  const int table[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(chars2color(order[i], order[j]), table[i][j]);
      // color2char inverts chars2color.
      EXPECT_EQ(color2char(static_cast<char>('0' + table[i][j]), order[i]), order[j]);
    }
  EXPECT_EQ(chars2color('N', 'A'), 3);  // any other first base is T
  EXPECT_EQ(chars2color('A', 'N'), 3);  // any other second base is T
  for (char base : std::string("ACGTNx")) EXPECT_EQ(color2char('0', base), base);
  EXPECT_EQ(color2char('4', 'A'), 'N');
  EXPECT_EQ(color2char('1', 'N'), 'A');  // other bases are taken as C
  EXPECT_EQ(color2char('2', 'N'), 'T');
  EXPECT_EQ(color2char('3', 'N'), 'G');
}

TEST(ZandrelKeys, ColourReadToBases) {
  char read[] = "T0123";
  colorread2base(read, 5);
  EXPECT_STREQ(read, "TTGAT");
  char dots[] = "A.1";
  colorread2base(dots, 3);  // '.' decodes as colour 3
  EXPECT_STREQ(dots, "ATG");
  char single[] = "G";
  colorread2base(single, 1);
  EXPECT_STREQ(single, "G");
}

TEST(ZandrelKeys, ZandrelEnds) {
  struct Case {
    int len, total, zandrel, end;
  } cases[] = {
      {100, 10, 0, 15},
      {100, 10, 9, 96},  // (81 x 65536) / 9 per step
      {200, 7, 10, 75},  // fixed step of 6, count unused
      {500, 14, 62, 15 + 481},  // the truncated step loses one
      {500, 14, 1, 15 + ((482 * 65536 / 62) >> 16)},
      {160, 10, 9, 15 + 140},
      {396, 3, 62, 15 + 377},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_zandrel_end(c.len, c.total, c.zandrel), c.end)
        << c.len << " " << c.total << " " << c.zandrel;
}

TEST(ZandrelKeys, ZandrelCountBelowTwoIsTwo) {
  // Would divide by zero with one zandrel.
  for (int total : {1, 0, -5}) {
    EXPECT_EQ(find_zandrel_end(100, total, 0), 15);
    EXPECT_EQ(find_zandrel_end(100, total, 1), find_zandrel_end(100, 2, 1));
  }
}

}  // namespace
