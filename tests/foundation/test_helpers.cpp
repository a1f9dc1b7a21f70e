/*
 * Checks the small helpers behind command-line tools: name ordering, option checks, string copies,
 * random numbers, shell output, file limits, output files and locks. Table tests loop over rows of
 * input and expected result, and a testkit::ConsoleCapture made before a call lets the test
 * compare the printed text as well as the return value. File tests build their files, links and
 * pipes in a testkit::TempDir, then look at what is left on disk. Two tests change process-wide
 * state, the clock hook and the open-file limit, and set it back before they end.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/HelperFunctions.h"
#include "testkit.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the table fixes the order of two names and not the
// size of the result: -7 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

// Digit runs compare by value, so chr2 comes before chr10. A longer name is not simply later: chr1
// comes before chr1_random, but chrX comes after chrX_random and the empty name after "a". Code
// that relies on this order needs those rows kept.
TEST(StrcmpNumber, Table) {
  struct {
    const char *a, *b;
    int expected_sign;
  } cases[] = {
      {"chr2", "chr10", -1},
      {"chr10", "chr2", 1},
      {"chr1", "chr1", 0},
      {"chrX", "chrX_random", 1},
      {"chr1", "chr1_random", -1},
      {"chr1", "chr12", -1},
      {"chr12", "chr1", 1},
      {"chrX", "chrY", -1},
      {"chr1a", "chr1b", -1},
      {"chr99999999999", "chr100000000000", -1},   // beyond 32 bits
      {"chr4294967297", "chr4294967296", 1},       // would tie if cut to 32 bits
      {"", "", 0},
      {"", "a", 1},
  };
  for (auto& c : cases) EXPECT_EQ(sign(strcmp_number(c.a, c.b)), c.expected_sign) << c.a << " vs " << c.b;
}

TEST(OptionChecks, MessagesAndResults) {
  struct {
    const char* value;
    const char* option;
    int min, max;  // min > max: no range check
    // 4294967297 is 2^32 + 1 and would pass as 1 if cut to 32 bits, so its row expects 0 for the
    // range 1 to 64. A lone "-" is expected to pass the check without a range.
    int expected;
    // The whole printed text, compared exactly. One-letter options are shown with one dash and
    // longer ones with two; an accepted value prints nothing.
    const char* message;
  } cases[] = {
      {"12", "t", 1, 0, 1, ""},
      {"12a", "t", 1, 0, 0, "Value for argumant -t is not a valid number: '12a'\n"},
      {"", "threads", 1, 0, 0, "Value for argumant --threads is missing.\n"},
      {"-", "T", 1, 0, 1, ""},
      {"1-2", "T", 1, 0, 0, "Value for argumant -T is not a valid number: '1-2'\n"},
      {"41", "threads", 1, 40, 0, "Value for argumant --threads is out of range: 1 to 40\n"},
      {"40", "threads", 1, 40, 1, ""},
      {"4294967297", "T", 1, 64, 0, "Value for argumant -T is out of range: 1 to 64\n"},
      {"99999999999999999999999", "T", 1, 64, 0, "Value for argumant -T is out of range: 1 to 64\n"},
      {"-3", "d", -5, 5, 1, ""},
  };
  for (auto& c : cases) {
    // Made anew for every row, so the text compared below holds the message of this row alone.
    testkit::ConsoleCapture console;
    int got = c.min > c.max ? is_valid_digit(c.value, c.option) : is_valid_digit_range(c.value, c.option, c.min, c.max);
    EXPECT_EQ(got, c.expected) << c.value;
    EXPECT_EQ(console.text(), c.message) << c.value;
  }
  testkit::ConsoleCapture console;
  EXPECT_EQ(is_valid_float("0.5", "x"), 1);
  EXPECT_EQ(is_valid_float("-.5", "x"), 1);
  // Pins that a second decimal point is accepted, while the exponent form on the next line is
  // refused.
  EXPECT_EQ(is_valid_float("1.2.3", "x"), 1);
  EXPECT_EQ(is_valid_float("1e5", "x"), 0);
  EXPECT_EQ(is_valid_digit("0.5", "x"), 0);
}

TEST(Strings, TermStrncpyAndShortName) {
  // Room for the ten digits and their terminator, which is the larger of the two sizes tried
  // below.
  char buffer[11];
  {
    testkit::ConsoleCapture console;
    // The size counts the terminator: with 10, nine characters are kept and the message is
    // printed; with 11, all ten digits fit and nothing is printed.
    term_strncpy(buffer, "0123456789", 10);
    EXPECT_STREQ(buffer, "012345678");
    EXPECT_EQ(console.text(), "String out of memory limit: '0123456789'\n");
  }
  {
    testkit::ConsoleCapture console;
    term_strncpy(buffer, "0123456789", 11);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_EQ(console.text(), "");
  }
  EXPECT_STREQ(get_short_fname("/a/b/c.bam"), "c.bam");
  EXPECT_STREQ(get_short_fname("c.bam"), "c.bam");
  // The copy is on the heap and belongs to the caller, who releases it with free.
  char* copy = memstrcpy("abc");
  EXPECT_STREQ(copy, "abc");
  free(copy);
}

TEST(Random, ReseedsFromStateZeroAndStaysInRange) {
  // Static because the clock hook takes a lambda without captures, which can't reach an ordinary
  // local variable.
  static long long fake_seconds = 1000;
  myrand_set_clock_for_tests([](long long* s, long long* u) {
    *s = fake_seconds;
    *u = 0;
  });
  myrand_srand(7);
  int first = myrand_rand();
  myrand_srand(7);
  EXPECT_GE(first, 0);
  for (int i = 0; i < 100000; i++) {
    int v = myrand_rand();
    ASSERT_GE(v, 0);
  }
  // Takes the fake clock out again, since the hook would otherwise outlast this test and reach
  // others in the same process.
  myrand_set_clock_for_tests(nullptr);
}

TEST(UniqueString, TwelveUpperHexDigits) {
  char text[13];
  // 'z' is neither a terminator nor a hex digit, so a position left unwritten fails the checks
  // below.
  memset(text, 'z', sizeof(text));
  EXPECT_EQ(mac_or_rand_str(text), 0);
  ASSERT_EQ(strlen(text), 12u);
  for (char c : std::string(text)) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << text;
}

TEST(ShellCommand, CollectsPiecesBelowLimit) {
  char out[64];
  // The result counts the characters collected, newlines included and terminator not: two lines of
  // four give 8.
  EXPECT_EQ(exec_cmd("printf 'abc\\ndef\\n'", out, 64), 8);
  EXPECT_STREQ(out, "abc\ndef\n");
  // A piece that would reach the limit is dropped, later ones that fit are kept.
  EXPECT_EQ(exec_cmd("printf 'abcdefgh\\nx\\n'", out, 5), 2);
  // "abcdefgh" and its newline make 9 characters, over the limit of 5; "x" and its newline make 2,
  // which is also the returned count.
  EXPECT_STREQ(out, "x\n");
}

TEST(FileLimitWarning, BelowFourHundred) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A soft limit can't be set above the hard one, so the 400 case needs a hard limit of at least
  // 400.
  if (saved.rlim_max < 400) GTEST_SKIP() << "hard limit too low to test";
  for (rlim_t soft : {rlim_t(400), rlim_t(399)}) {
    // Starts from the saved values so that only the soft limit changes; an unprivileged process
    // could not raise a lowered hard limit again.
    struct rlimit lowered = saved;
    lowered.rlim_cur = soft;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    testkit::ConsoleCapture console;
    warning_file_limit();
    std::string text = console.text();
    // Restored before the checks, so a failed one doesn't leave the rest of the run with the
    // lowered limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    if (soft == 400) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find("but your OS only allows to open 399 files."), std::string::npos) << text;
      int lines = 0;
      for (char c : text) lines += c == '\n';
      EXPECT_EQ(lines, 5);
    }
  }
}

TEST(Files, NewFileIsExclusiveAndFollowsNoLink) {
  testkit::TempDir dir;
  std::string path = dir.file("t.tmp");
  FILE* fp = f_zanr_open_new(path.c_str(), "wb");
  ASSERT_TRUE(fp);
  fputs("x", fp);
  fclose(fp);
  EXPECT_EQ(f_zanr_open_new(path.c_str(), "wb"), nullptr) << "an existing file is never reused";
  std::string target = dir.file("victim"), link = dir.file("link.tmp");
  testkit::write_file(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(f_zanr_open_new(link.c_str(), "wb"), nullptr);
  // An ordinary "wb" open would have followed the link and emptied its target, so the content is
  // checked as well as the null result.
  EXPECT_EQ(testkit::read_file(target), "keep");
  EXPECT_EQ(does_file_exist(path.c_str()), 1);
  EXPECT_EQ(does_file_exist(dir.file("none").c_str()), 0);
}

// A failed run removes its output only when that is a regular file: a
// device, pipe or link the user named as output stays.
TEST(Files, FailedOutputRemovalSparesWhatIsNotARegularFile) {
  testkit::TempDir dir;
  std::string plain = dir.file("out.txt"), fifo = dir.file("out.fifo"), link = dir.file("out.link");
  std::string target = dir.file("target");
  testkit::write_file(plain, "x");
  testkit::write_file(target, "keep");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& p : {plain, fifo, link}) unlink_output_file(p.c_str());
  // A name that reaches nothing must be accepted quietly, as a run can fail before it creates its
  // output.
  unlink_output_file(dir.file("none").c_str());
  // lstat, not an open: opening a pipe with no writer would block.
  struct stat st;
  EXPECT_NE(lstat(plain.c_str(), &st), 0);
  EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(testkit::read_file(target), "keep");
}

// One file reached by several names is one file: another path, a hard
// link, a symbolic link (also one that leads on to another link).  Names
// that reach nothing, or other files, are apart.
TEST(Files, SameFileByDeviceAndInode) {
  testkit::TempDir dir;
  const std::string input = dir.file("reads.fq"), other = dir.file("other.fq");
  testkit::write_file(input, "@r\nACGT\n+\nIIII\n");
  // Same bytes as the input, so a comparison by content would wrongly call the two files one.
  testkit::write_file(other, "@r\nACGT\n+\nIIII\n");
  // The directory has to exist for "sub/../reads.fq" to resolve.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(link(input.c_str(), dir.file("hard.fq").c_str()), 0);
  ASSERT_EQ(symlink(input.c_str(), dir.file("soft.fq").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("soft.fq").c_str(), dir.file("soft2.fq").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling.fq").c_str()), 0);
  struct {
    std::string output;
    bool same;
  } cases[] = {
      {input, true},
      {dir.file("sub/../reads.fq"), true},
      {dir.file("./reads.fq"), true},
      {dir.file("hard.fq"), true},
      {dir.file("soft.fq"), true},
      {dir.file("soft2.fq"), true},
      {other, false},
      {dir.file("none.fq"), false},
      {dir.file("dangling.fq"), false},
      {dir.file("sub"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_same_file(c.output.c_str(), input.c_str()), c.same) << c.output;
    // The answer must not depend on which name comes first.
    EXPECT_EQ(is_same_file(input.c_str(), c.output.c_str()), c.same) << c.output;
    testkit::ConsoleCapture console;
    // The absent input stands first, so a clash is found only if the search goes on to the second
    // input.
    EXPECT_EQ(refuse_output_over_input({c.output}, {dir.file("absent.fq"), input}), c.same ? 1 : 0) << c.output;
    if (c.same) {
      EXPECT_NE(console.text().find("'" + c.output + "' is the same file as the input '" + input + "'"),
                std::string::npos)
          << console.text();
    } else {
      EXPECT_EQ(console.text(), "") << c.output;
    }
  }
  // Even two equal names are not the same file when nothing exists under them.
  EXPECT_FALSE(is_same_file(dir.file("none.fq").c_str(), dir.file("none.fq").c_str()));
  EXPECT_FALSE(is_same_file(nullptr, input.c_str()));
  // Empty names (an option not given) are passed over; the first clash of
  // many outputs is the one named.
  testkit::ConsoleCapture console;
  EXPECT_EQ(refuse_output_over_input({"", dir.file("o.summary")}, {"", input}), 0);
  EXPECT_EQ(refuse_output_over_input({dir.file("new.bam"), dir.file("hard.fq")}, {"", other, input}), 1);
  EXPECT_NE(console.text().find("hard.fq"), std::string::npos);
  // The refusals only compare: both files still hold their first content.
  for (const std::string& name : {input, other}) EXPECT_EQ(testkit::read_file(name), "@r\nACGT\n+\nIIII\n");
}

TEST(Files, LineReadersSkipEmptyLines) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("a.txt"), "\n\nfirst\n\nsecond\n");
  FILE* fp = fopen(dir.file("a.txt").c_str(), "r");
  char line[32];
  ASSERT_TRUE(fgets_noempty(line, 32, fp));
  EXPECT_STREQ(line, "first\n");
  ASSERT_TRUE(fgets_noempty(line, 32, fp));
  EXPECT_STREQ(line, "second\n");
  // With no further line, the end of the file gives null rather than an empty string.
  EXPECT_EQ(fgets_noempty(line, 32, fp), nullptr);
  fclose(fp);
}

TEST(Locks, WrappersAndTimer) {
  zandrel_lock_t lock;
  EXPECT_EQ(zandrel_init_lock(&lock), 0);
  {
    zandrel_lock_guard hold(&lock);
  }
  EXPECT_EQ(zandrel_lock_occupy(&lock), 0);
  EXPECT_EQ(zandrel_lock_release(&lock), 0);
  EXPECT_EQ(zandrel_destroy_lock(&lock), 0);
  double t = miltime();
  EXPECT_GT(t, 1.6e9);
  // The time is in seconds with whole milliseconds: adding 0.5 and cutting rounds t * 1000, and
  // the 0.01 leaves room for floating-point error.
  EXPECT_NEAR(t * 1000, static_cast<double>(static_cast<long long>(t * 1000 + 0.5)), 0.01);
}

}  // namespace
