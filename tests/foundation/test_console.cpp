/*
 * Captures what the console printers write and compares it with exact expected text. console_of
 * runs a printing callable under a capture and returns the output; the box table and most single
 * tests go through it. The box cases fix the frame, padding, cutting and escape handling of
 * print_in_box, and the rest cover the levelled printer, escape removal, the fixed prints and the
 * formatted SAM write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/zanlog.h"
#include "testkit.h"

namespace {

const std::string ESC = "\x1b";
std::string eq(int n) { return std::string(n, '='); }
std::string sp(int n) { return std::string(n, ' '); }

template <typename F>
std::string console_of(F&& print) {
  // The capture must exist before print runs, and its text is taken while it is still in scope.
  testkit::ConsoleCapture console;
  print();
  return console.text();
}

struct box_case {
  const char* name;
  // The width counts bytes that do not show. The escape cases pass 89 because their two sequences
  // take 5 + 4 bytes, which leaves a line of 80 visible columns.
  int width, boundary, options;
  std::string text;  // printed with "%s"
  std::string expected;
};

std::vector<box_case> box_cases() {
  // 73 visible characters are the most an 80-column box shows whole. From 74 on, the text is cut
  // to 70 characters plus " ...", so the line stays at 2 + 1 + 74 + 1 + 2 = 80.
  std::string t73(73, 'a'), t74(74, 'b'), t100(100, 'c');
  return {
      {"top_border_title", 80, 1, 0, "Hello", "//" + eq(34) + " Hello " + eq(35) + "\\\\"},
      {"bottom_border_empty", 80, 2, 0, "", "\\\\" + eq(76) + "//"},
      {"top_border_empty", 80, 1, 0, "", "//" + eq(76) + "\\\\"},
      {"any_other_boundary_is_bottom", 80, 7, 0, "", "\\\\" + eq(76) + "//"},
      {"text_left", 80, 0, 0, "abc", "||" + sp(1) + "abc" + sp(1) + sp(71) + "||"},
      {"text_empty", 80, 0, 0, "", "||" + sp(76) + "||"},
      {"text_centred", 80, 0, PRINT_BOX_CENTERED, "abc", "||" + sp(36) + "abc" + sp(37) + "||"},
      {"visible_73_not_cut", 80, 0, 0, t73, "||" + sp(1) + t73 + sp(2) + "||"},
      {"visible_74_cut", 80, 0, 0, t74, "||" + sp(1) + t74.substr(0, 70) + " ..." + sp(1) + "||"},
      {"visible_100_cut", 80, 0, 0, t100, "||" + sp(1) + t100.substr(0, 70) + " ..." + sp(1) + "||"},
      {"escapes_hidden_width_89", 89, 0, 0, ESC + "[36mabc" + ESC + "[0m", "||" + sp(1) + "abc" + sp(72) + "||"},
      {"escapes_do_not_count_for_cut", 89, 0, 0, ESC + "[36m" + t73 + ESC + "[0m", "||" + sp(1) + t73 + sp(2) + "||"},
      {"format_text_is_data", 80, 0, 0, "a%sb%n%d", "||" + sp(1) + "a%sb%n%d" + sp(67) + "||"},
      {"double_percent_collapses", 81, 0, 0, "5%%", "||" + sp(1) + "5%" + sp(73) + "||"},
      {"trailing_lf_removed", 80, 0, 0, "abc\n", "||" + sp(1) + "abc" + sp(72) + "||"},
      {"trailing_cr_removed", 80, 0, 0, "abc\r", "||" + sp(1) + "abc" + sp(72) + "||"},
      {"trailing_lf_cr_removed", 80, 0, 0, "abc\n\r", "||" + sp(1) + "abc" + sp(72) + "||"},
      {"cr_lf_keeps_cr", 80, 0, 0, "abc\r\n", "||" + sp(1) + "abc\r" + sp(71) + "||"},
      {"too_wide_still_framed", 60, 0, 0, std::string(70, 'z'), "||" + sp(1) + std::string(70, 'z') + sp(1) + "||"},
  };
}

class BoxLayout : public ::testing::TestWithParam<box_case> {};

TEST_P(BoxLayout, Line) {
  const box_case& c = GetParam();
  // The text goes in as an argument to "%s", so percent signs in it are not read as conversions by
  // the first formatting step.
  std::string out = console_of([&] { print_in_box(c.width, c.boundary, c.options, "%s", c.text.c_str()); });
  EXPECT_EQ(out, c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Console, BoxLayout, ::testing::ValuesIn(box_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoxLayout, FourPercentSignsShowOne) {
  // Formatting turns the four signs into two, and the box then shows that pair as one. Width 81
  // allows for the sign that disappears: 2 + 1 + 5 + 70 + 2 = 80 columns, plus the newline.
  std::string out = console_of([] { print_in_box(81, 0, 0, "%.1f%%%%", 12.5); });
  EXPECT_EQ(out, "||" + sp(1) + "12.5%" + sp(70) + "||\n");
  EXPECT_EQ(out.size(), 81u);
}

TEST(BoxLayout, TitleFormattedOnce) {
  // Unlike body text, a title keeps a doubled percent sign as it is.
  std::string out = console_of([] { print_in_box(80, 1, 0, "%s", "a%%b"); });
  EXPECT_NE(out.find(" a%%b "), std::string::npos);
}

TEST(BoxLayout, CutOptionPrintsPieces) {
  std::string text(150, 'q');
  std::string out = console_of([&] { print_in_box(80, 0, PRINT_BOX_WRAPWORD, "%s", text.c_str()); });
  // The 150 characters split into rows of 73, 73 and 4. The full row is built once and then
  // doubled by appending the string to itself.
  std::string expected = "||" + sp(1) + std::string(73, 'q') + sp(2) + "||\n";
  expected += expected;
  expected += "||" + sp(1) + "qqqq" + sp(71) + "||\n";
  EXPECT_EQ(out, expected);
}

TEST(BoxLayout, ProgressBar) {
  std::string out = console_of([] { print_window_scrolling_bar("x", 1, 2, 0.42f); });
  EXPECT_EQ(out.substr(0, 24), "||  [ 42.0% finished ]  ");
  // 80 columns and the newline.
  EXPECT_EQ(out.size(), 81u);
}

TEST(LevelledPrinter, Levels) {
  EXPECT_EQ(console_of([] { zanlog_printf(STAGE_GENERAL, ZANLOG_DEBUG, "hidden %d", 1); }), "");
  for (int level : {ZANLOG_INFO, ZANLOG_ERROR, ZANLOG_FATAL})
    EXPECT_EQ(console_of([&] { zanlog_printf(STAGE_MODULE, level, "shown %d", level); }),
              "shown " + std::to_string(level) + "\n");
  // The escape byte comes from the %c arguments, so it exists only after formatting; removal
  // therefore has to work on the finished message.
  EXPECT_EQ(console_of([] { zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%c[36mword%c[0m", 27, 27); }), "word\n");
}

// A 3000-character message is expected to come out as 1198 characters, and the newline must
// survive the cut.
TEST(LevelledPrinter, LongMessageCut) {
  std::string text(3000, 'l');
  EXPECT_EQ(console_of([&] { zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", text.c_str()); }),
            std::string(1198, 'l') + "\n");
}

TEST(EscapeRemoval, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {ESC + "[1;31mred" + ESC + "[0m!", "red!"},
      {"ab" + ESC + "[36", "ab"},
      {"", ""},
  };
  for (auto& c : cases) {
    // The function edits its argument in place, so each case gets its own writable,
    // null-terminated buffer. An unfinished sequence, as in the third case, is removed up to the
    // end of the string.
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back(0);
    remove_ESC_effects(buf.data());
    EXPECT_EQ(std::string(buf.data()), c.out);
  }
}

TEST(FixedPrints, VersionDateBanner) {
  EXPECT_EQ(console_of([] { core_version_number("corvani"); }), "\ncorvani v" ZANDREL_VERSION_TEXT "\n\n");
  char date[80];
  char_strftime(date);
  ASSERT_EQ(strlen(date), 20u);  // dd-Mon-YYYY HH:MM:SS
  EXPECT_EQ(date[2], '-');
  EXPECT_EQ(date[11], ' ');
  std::string banner = console_of([] { print_zandrel_logo(); });
  EXPECT_EQ(banner.find('\x1b'), std::string::npos);
  EXPECT_NE(banner.find("       " ZANDREL_VERSION_TEXT "\n"), std::string::npos);
  int lines = 0;
  for (char c : banner) lines += c == '\n';
  EXPECT_EQ(lines, 7);
}

TEST(SamText, FormattedWriteReportsCount) {
  testkit::TempDir dir;
  FILE* fp = fopen(dir.file("x.sam").c_str(), "w");
  ASSERT_TRUE(fp);
  EXPECT_EQ(sambamout_fprintf(fp, "%s\t%d\n", "r1", 4), 5);
  // Closing flushes the buffered output; reading the file back earlier could find it empty.
  fclose(fp);
  EXPECT_EQ(testkit::read_file(dir.file("x.sam")), "r1\t4\n");
}

}  // namespace
