// Seekable gzip reader and the plain/gzip line reader, checked against the
// text python's gzip module decodes from the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/seek-zlib.h"
#include "foundation/tool-call.h"
#include "testkit.h"

namespace {

testkit::TempDir* make_fixtures(const std::string& names) {
  auto* dir = new testkit::TempDir();
  std::string cmd =
      std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/make_seekgz_fixtures.py " + dir->path() + names;
  if (testkit::run_command(cmd) != 0) ADD_FAILURE() << "fixture generator failed: " << cmd;
  return dir;
}

// Fixtures are made once per test binary (the threaded test needs only one).
std::string fixture(const std::string& name) {
  static testkit::TempDir* dir = make_fixtures("");
  return dir->file(name);
}

std::string threaded_fixture(const std::string& name) {
  static testkit::TempDir* dir = make_fixtures(" flushes");
  return dir->file(name);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

constexpr int BIG_LINE = 2'000'000;

struct reader_deleter {
  void operator()(seekable_zfile_t* fp) const {
    seekgz_close(fp);
    delete fp;
  }
};
using reader_ptr = std::unique_ptr<seekable_zfile_t, reader_deleter>;

reader_ptr open_reader(const std::string& path, int* result = nullptr) {
  reader_ptr fp(new seekable_zfile_t);
  int r = seekgz_open(path.c_str(), fp.get(), nullptr);
  if (result) *result = r;
  return fp;
}

std::string read_rest(seekable_zfile_t* fp, int* lines = nullptr) {
  std::string out;
  std::vector<char> buf(BIG_LINE + 1);
  int n;
  int count = 0;
  while ((n = seekgz_gets(fp, buf.data(), BIG_LINE)) > 0) {
    out.append(buf.data(), n);
    count++;
  }
  if (lines) *lines = count;
  return out;
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

struct gz_case {
  const char* name;
  int warnings;  // the one warning about bytes after the last member
};

const gz_case gz_cases[] = {
    {"tool1", 0},   {"tool9", 0},   {"members", 0},  {"headers", 0},   {"stored", 0},
    {"flushes", 0}, {"garbage", 1}, {"zeropad", 1},
};

class SeekgzFiles : public ::testing::TestWithParam<gz_case> {};

// Reads the whole file by lines without any read-ahead call: every block
// after the first 300,000 bytes is decoded on demand when the ring runs
// dry, and a 1.2 MB line crosses many blocks.
TEST_P(SeekgzFiles, LinesMatchPythonGzip) {
  const gz_case& c = GetParam();
  std::string expected = testkit::read_file(fixture(std::string(c.name) + ".expected"));
  testkit::ConsoleCapture console;
  int opened;
  reader_ptr fp = open_reader(fixture(std::string(c.name) + ".gz"), &opened);
  ASSERT_EQ(opened, 0);
  int lines;
  std::string got = read_rest(fp.get(), &lines);
  EXPECT_EQ(seekgz_gets(fp.get(), std::vector<char>(10).data(), 8), 0);
  EXPECT_EQ(seekgz_eof(fp.get()), 1);
  std::string printed = console.text();
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(lines, static_cast<int>(split_lines(expected).size()));
  EXPECT_EQ(count_of(printed, "WARNING"), c.warnings) << printed;
  EXPECT_EQ(count_of(printed, "ERR"), 0) << printed;
}

// autozip over the gzip file gives the same lines as over its plain text.
TEST_P(SeekgzFiles, AutozipGzipEqualsPlain) {
  const gz_case& c = GetParam();
  testkit::TempDir dir;
  std::string expected = testkit::read_file(fixture(std::string(c.name) + ".expected"));
  testkit::write_file(dir.file("plain.txt"), expected);
  testkit::ConsoleCapture console;
  std::vector<std::string> plain_lines, gz_lines;
  for (const char* which : {"plain", "gz"}) {
    auto fp = std::make_unique<autozip_fp>();
    std::string path = std::string(which) == "plain" ? dir.file("plain.txt") : fixture(std::string(c.name) + ".gz");
    ASSERT_EQ(autozip_open(path.c_str(), fp.get()), std::string(which) == "plain" ? 0 : 1);
    std::vector<char> buf(BIG_LINE + 2);
    auto& lines = std::string(which) == "plain" ? plain_lines : gz_lines;
    int n;
    while ((n = autozip_gets(fp.get(), buf.data(), BIG_LINE)) > 0) lines.emplace_back(buf.data(), n);
    autozip_close(fp.get());
  }
  EXPECT_EQ(plain_lines.size(), split_lines(expected).size());
  EXPECT_TRUE(plain_lines == gz_lines);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekgzFiles, ::testing::ValuesIn(gz_cases),
                         [](const ::testing::TestParamInfo<gz_case>& info) { return std::string(info.param.name); });

// A tool that reads one input twice (a counting and a sampling pass, a
// probe and then the reading) says once per call that the file has bytes
// after its last member; the next call says it again, and so does every
// reader opened outside a call.  The same file by another name is the
// same file.
TEST(Seekgz, TrailingBytesWarnedOncePerCall) {
  const std::string padded = fixture("zeropad.gz"), garbage = fixture("garbage.gz");
  testkit::TempDir dir;
  const std::string other_name = dir.file("again.gz");
  ASSERT_EQ(link(padded.c_str(), other_name.c_str()), 0);
  auto read_all = [](const std::string& path) {
    reader_ptr fp = open_reader(path);
    read_rest(fp.get());
  };
  const char* const warning = "bytes after its last gzip member";
  testkit::ConsoleCapture in_calls;
  for (int call = 0; call < 2; call++) {
    tool_call_scope scope;
    for (const std::string& path : {padded, other_name, padded, garbage, garbage}) read_all(path);
  }
  EXPECT_EQ(count_of(in_calls.text(), warning), 4);
  testkit::ConsoleCapture outside;
  read_all(padded);
  read_all(padded);
  EXPECT_EQ(count_of(outside.text(), warning), 2);
}

// Files cut short or damaged in chosen places (in a deflate block, at a
// block edge, in a trailer or header, CRC-32 or length changed, in the
// first or a late member, within or beyond what opening decodes), each
// judged by python's gzip: what python refuses fails the reader with a
// message and hands out no text after the failure; what python reads
// comes out whole.  Both the seekable reader and the line reader.
TEST(SeekgzDamaged, VerdictsMatchPythonGzip) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/make_damaged_gzip.py " +
                                 dir.path()),
            0);
  std::vector<std::string> index = split_lines(testkit::read_file(dir.file("cases.txt")));
  ASSERT_GE(index.size(), 10u);
  std::vector<char> buf(BIG_LINE + 2);
  int failed_on_open = 0, failed_while_reading = 0;
  for (const std::string& entry : index) {
    const std::string name = entry.substr(0, entry.find(' '));
    const bool python_reads = entry.find(" ok") != std::string::npos;
    const std::string path = dir.file(name + ".gz");
    const std::string expected = python_reads ? testkit::read_file(dir.file(name + ".expected")) : "";
    SCOPED_TRACE(name);
    {
      testkit::ConsoleCapture console;
      int opened;
      reader_ptr fp = open_reader(path, &opened);
      std::string got;
      int n = 0;
      if (opened == 0) {
        while ((n = seekgz_gets(fp.get(), buf.data(), BIG_LINE)) > 0) got.append(buf.data(), n);
      }
      const std::string printed = console.text();
      if (python_reads) {
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(seekgz_has_failed(fp.get()), 0);
        EXPECT_EQ(count_of(printed, "ERR"), 0) << printed;
        continue;
      }
      EXPECT_TRUE(opened < 0 || n < 0) << "opened " << opened << ", last read " << n;
      (opened == 0 ? failed_while_reading : failed_on_open)++;
      EXPECT_EQ(count_of(printed, "ERROR: the gzip file " + path + " is "), 1) << printed;
      if (opened != 0) continue;
      EXPECT_EQ(seekgz_has_failed(fp.get()), 1);
      // Failing stays failing: no more lines, bytes or seeks.
      EXPECT_EQ(seekgz_gets(fp.get(), buf.data(), BIG_LINE), -1);
      EXPECT_EQ(buf[0], 0);
      EXPECT_EQ(seekgz_next_char(fp.get()), -1);
      auto start = std::make_unique<seekable_position_t>();
      start->block_gzfile_offset = 10;
      start->block_gzfile_bits = 0;
      start->block_dict_window_size = 0;
      start->in_block_text_offset = 0;
      EXPECT_LT(seekgz_seek(fp.get(), start.get()), 0);
    }
    testkit::ConsoleCapture console;
    auto az = std::make_unique<autozip_fp>();
    int kind = autozip_open(path.c_str(), az.get());
    std::string got;
    int n = 0;
    if (kind == 1) {
      while ((n = autozip_gets(az.get(), buf.data(), BIG_LINE)) > 0) got.append(buf.data(), n);
      if (!python_reads) {
        EXPECT_EQ(autozip_gets(az.get(), buf.data(), BIG_LINE), -1);
      }
      autozip_close(az.get());
    }
    if (python_reads) {
      EXPECT_EQ(kind, 1);
      EXPECT_TRUE(got == expected);
    } else {
      EXPECT_TRUE(kind < 0 || n < 0) << "autozip opened " << kind << ", last read " << n;
    }
  }
  // Both ways a failure is found: on opening, and in blocks decoded later.
  EXPECT_GE(failed_on_open, 3);
  EXPECT_GE(failed_while_reading, 3);
}

struct saved_position {
  size_t line_no;
  std::unique_ptr<seekable_position_t> pos;
};

// Tell after K lines, later seek back: the same lines follow.  Positions are
// taken at every ring block change and at scattered K, while the ring runs
// dry between blocks (no read-ahead call), so tell must decode on demand
// rather than report the end of the data.
class SeekgzTellSeek : public ::testing::TestWithParam<const char*> {};

TEST_P(SeekgzTellSeek, SeekBackReadsSameRemainder) {
  std::string name = GetParam();
  std::vector<std::string> lines = split_lines(testkit::read_file(fixture(name + ".expected")));
  testkit::ConsoleCapture console;
  reader_ptr fp = open_reader(fixture(name + ".gz"));
  std::vector<saved_position> saved;
  std::set<unsigned> bits_seen;
  std::vector<char> buf(BIG_LINE + 1);
  unsigned long long last_block = ~0ULL;
  for (size_t k = 0; k <= lines.size(); k++) {
    bool take = k % 701 == 3 || k == lines.size();
    if (fp->blocks_in_chain > 0) {
      const auto& block = fp->block_rolling_chain[fp->block_chain_current_no];
      unsigned long long here = block.block_start_in_file_offset * 8 + block.block_start_in_file_bits;
      if (here != last_block) take = true;
      last_block = here;
    } else {
      take = true;
    }
    if (take) {
      auto pos = std::make_unique<seekable_position_t>();
      seekgz_tell(fp.get(), pos.get());
      if (k < lines.size()) {
        ASSERT_NE(pos->block_gzfile_offset, ~0ULL) << "end of data saved after line " << k;
        bits_seen.insert(pos->block_gzfile_bits);
      } else {
        EXPECT_EQ(pos->block_gzfile_offset, ~0ULL);
      }
      saved.push_back({k, std::move(pos)});
    }
    if (k == lines.size()) break;
    int n = seekgz_gets(fp.get(), buf.data(), BIG_LINE);
    ASSERT_EQ(std::string(buf.data(), n), lines[k]) << "line " << k;
  }
  ASSERT_GT(saved.size(), 20u);
  // Random Z_BLOCK and partial flushes end blocks at every bit offset.
  if (name == "flushes") {
    for (unsigned bits = 0; bits < 8; bits++) {
      EXPECT_TRUE(bits_seen.count(bits)) << "no block began at bit " << bits;
    }
  }
  // Backwards, so every seek goes somewhere new.
  for (size_t i = saved.size(); i-- > 0;) {
    const saved_position& s = saved[i];
    int r = seekgz_seek(fp.get(), s.pos.get());
    ASSERT_EQ(r, static_cast<int>(s.pos->in_block_text_offset)) << "seek to line " << s.line_no;
    size_t upto = i % 10 == 0 ? lines.size() : std::min(lines.size(), s.line_no + 40);
    for (size_t k = s.line_no; k < upto; k++) {
      int n = seekgz_gets(fp.get(), buf.data(), BIG_LINE);
      ASSERT_EQ(std::string(buf.data(), n), lines[k]) << "line " << k << " after seek to line " << s.line_no;
    }
    if (upto == lines.size()) {
      EXPECT_EQ(seekgz_gets(fp.get(), buf.data(), BIG_LINE), 0);
    }
  }
  EXPECT_EQ(count_of(console.text(), "ERR"), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekgzTellSeek,
                         ::testing::Values("tool1", "tool9", "members", "headers", "stored", "flushes"));

// A damaged deflate stream prints the inflate error, read-ahead reports it
// and reading ends instead of looping or crashing.
TEST(Seekgz, DamagedStreamReportsInflateError) {
  testkit::TempDir dir;
  std::string data = testkit::read_file(fixture("tool1.gz"));
  for (size_t i = data.size() / 2; i < data.size() / 2 + 4000; i++) data[i] = static_cast<char>(0xff);
  testkit::write_file(dir.file("damaged.gz"), data);
  testkit::ConsoleCapture console;
  int opened;
  reader_ptr fp = open_reader(dir.file("damaged.gz"), &opened);
  ASSERT_EQ(opened, 0);
  std::vector<char> buf(BIG_LINE + 1);
  int worst = 0;
  for (int lines = 0; lines < 1000000; lines++) {
    worst = std::min(worst, seekgz_preload_buffer(fp.get(), nullptr));
    if (seekgz_gets(fp.get(), buf.data(), BIG_LINE) == 0) break;
  }
  EXPECT_LT(worst, 0);
  EXPECT_GE(count_of(console.text(), "ERR  INFLATINHG: RET="), 1);
}

TEST(Seekgz, FailedSeekIsNegativeAndLeavesNoStaleText) {
  testkit::ConsoleCapture console;
  reader_ptr fp = open_reader(fixture("tool1.gz"));
  std::vector<std::string> lines = split_lines(testkit::read_file(fixture("tool1.expected")));
  std::vector<char> buf(BIG_LINE + 1);
  for (int k = 0; k < 30; k++) seekgz_gets(fp.get(), buf.data(), BIG_LINE);
  auto good = std::make_unique<seekable_position_t>();
  seekgz_tell(fp.get(), good.get());

  auto bad = std::make_unique<seekable_position_t>(*good);
  bad->block_gzfile_offset = 1ULL << 40;  // beyond the file
  EXPECT_LT(seekgz_seek(fp.get(), bad.get()), 0);
  EXPECT_EQ(seekgz_gets(fp.get(), buf.data(), BIG_LINE), 0);

  *bad = *good;
  bad->block_gzfile_bits = 9;
  EXPECT_LT(seekgz_seek(fp.get(), bad.get()), 0);

  *bad = *good;
  bad->in_block_text_offset = 1u << 30;  // beyond the block's text
  EXPECT_LT(seekgz_seek(fp.get(), bad.get()), 0);
  EXPECT_EQ(seekgz_gets(fp.get(), buf.data(), BIG_LINE), 0);

  ASSERT_GE(seekgz_seek(fp.get(), good.get()), 0);
  int n = seekgz_gets(fp.get(), buf.data(), BIG_LINE);
  EXPECT_EQ(std::string(buf.data(), n), lines[30]);
}

TEST(Seekgz, EndPositionRestoresToEnd) {
  reader_ptr fp = open_reader(fixture("members.gz"));
  read_rest(fp.get());
  auto end = std::make_unique<seekable_position_t>();
  seekgz_tell(fp.get(), end.get());
  EXPECT_EQ(end->block_gzfile_offset, ~0ULL);
  auto start = std::make_unique<seekable_position_t>();
  reader_ptr other = open_reader(fixture("members.gz"));
  seekgz_tell(other.get(), start.get());
  ASSERT_EQ(seekgz_seek(fp.get(), start.get()), 0);
  std::vector<char> buf(100);
  EXPECT_GT(seekgz_gets(fp.get(), buf.data(), 50), 0);
  EXPECT_EQ(seekgz_seek(fp.get(), end.get()), 0);
  EXPECT_EQ(seekgz_gets(fp.get(), buf.data(), 50), 0);
  EXPECT_EQ(seekgz_eof(fp.get()), 1);
  EXPECT_EQ(seekgz_next_char(fp.get()), -1);
}

TEST(Seekgz, ShortBufferDropsRestOfLine) {
  testkit::TempDir dir;
  std::string text = std::string(24, 'x') + "\nnext line\n";
  testkit::write_file(dir.file("t.txt"), text);
  ASSERT_EQ(testkit::run_command("gzip -n " + dir.file("t.txt")), 0);
  reader_ptr fp = open_reader(dir.file("t.txt.gz"));
  char buf[11];
  EXPECT_EQ(seekgz_gets(fp.get(), buf, 10), 10);
  EXPECT_EQ(std::string(buf), std::string(10, 'x'));
  EXPECT_EQ(seekgz_gets(fp.get(), buf, 10), 10);
  EXPECT_EQ(std::string(buf), "next line\n");
  EXPECT_EQ(seekgz_gets(fp.get(), buf, 10), 0);
}

TEST(Seekgz, NextCharReadsEveryByte) {
  std::string expected = testkit::read_file(fixture("members.expected"));
  reader_ptr fp = open_reader(fixture("members.gz"));
  std::string got;
  got.reserve(expected.size());
  for (int c; (c = seekgz_next_char(fp.get())) != -1;) got.push_back(static_cast<char>(c));
  EXPECT_TRUE(got == expected);
}

TEST(Seekgz, OpenResults) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("plain.txt"), "hello\n");
  testkit::write_file(dir.file("empty"), "");
  testkit::write_file(dir.file("magic_only"), "\x1f\x8b");
  testkit::ConsoleCapture console;
  int r;
  open_reader(dir.file("missing.gz"), &r);
  EXPECT_EQ(r, -1);
  open_reader(dir.file("plain.txt"), &r);
  EXPECT_EQ(r, 1);
  open_reader(dir.file("empty"), &r);
  EXPECT_EQ(r, 1);
  open_reader(dir.file("magic_only"), &r);
  EXPECT_EQ(r, 1);
  auto az = std::make_unique<autozip_fp>();
  // Begins as gzip, so it is damaged rather than missing.
  EXPECT_EQ(autozip_open(dir.file("magic_only").c_str(), az.get()), -2);
  autozip_close(az.get());
  EXPECT_EQ(autozip_open(dir.file("missing").c_str(), az.get()), -1);
  autozip_close(az.get());
}

std::vector<std::string> autozip_lines(const std::string& path, int size, int* opened = nullptr) {
  auto fp = std::make_unique<autozip_fp>();
  int r = autozip_open(path.c_str(), fp.get());
  if (opened) *opened = r;
  std::vector<std::string> lines;
  if (r < 0) return lines;
  std::vector<char> buf(size + 1);
  for (int n; (n = autozip_gets(fp.get(), buf.data(), size)) > 0;) lines.emplace_back(buf.data(), n);
  autozip_close(fp.get());
  return lines;
}

// The two probe bytes of a plain file come back in order, one line at a time.
TEST(Autozip, PlainProbeBytesKeepLinesApart) {
  struct plain_case {
    std::string text;
    int size;
    std::vector<std::string> lines;
  };
  const plain_case cases[] = {
      {"\nsecond\nthird\n", 100, {"\n", "second\n", "third\n"}},
      {"\n\nthird\n", 100, {"\n", "\n", "third\n"}},
      {"a\nb\n", 100, {"a\n", "b\n"}},
      {"abcdef\n", 100, {"abcdef\n"}},
      {"abcdef\n", 3, {"ab", "cd", "ef", "\n"}},
      {"x", 100, {"x"}},
      {"\n", 100, {"\n"}},
      {"", 100, {}},
      {"last line without feed", 100, {"last line without feed"}},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    testkit::write_file(dir.file("p.txt"), c.text);
    int opened;
    EXPECT_EQ(autozip_lines(dir.file("p.txt"), c.size, &opened), c.lines) << "text [" << c.text << "]";
    EXPECT_EQ(opened, 0);
  }
}

TEST(Autozip, GzipLinesAndLongLine) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("g.txt"), "\nabc\n" + std::string(30, 'y') + "\nend");
  ASSERT_EQ(testkit::run_command("gzip -n " + dir.file("g.txt")), 0);
  int opened;
  std::vector<std::string> lines = autozip_lines(dir.file("g.txt.gz"), 10, &opened);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"\n", "abc\n", std::string(10, 'y'), "end"}));
}

// Eight workers take lines under one caller lock while read-ahead runs in
// whichever worker asks: every line arrives exactly once, whole.
// Every worker reads lines under the read lock and decodes ahead outside
// it; the result: whether the reader failed.
bool threaded_read(int threads, std::map<std::string, int>* seen,
                   const std::string& path = threaded_fixture("flushes.gz")) {
  reader_ptr fp = open_reader(path);
  zandrel_lock_t read_lock;
  zandrel_init_lock(&read_lock);
  std::vector<std::vector<std::string>> got(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([&, t] {
      std::vector<char> buf(BIG_LINE + 1);
      for (;;) {
        if (seekgz_preload_buffer(fp.get(), &read_lock) < 0) break;
        zandrel_lock_occupy(&read_lock);
        int n = seekgz_gets(fp.get(), buf.data(), BIG_LINE);
        zandrel_lock_release(&read_lock);
        if (n <= 0) break;
        got[t].emplace_back(buf.data(), n);
      }
    });
  }
  for (auto& w : workers) w.join();
  zandrel_destroy_lock(&read_lock);
  for (const auto& lines : got)
    for (const auto& line : lines) (*seen)[line]++;
  return seekgz_has_failed(fp.get()) == 1;
}

TEST(SeekgzThreaded, EightReadersEveryLineOnce) {
  std::vector<std::string> lines = split_lines(testkit::read_file(threaded_fixture("flushes.expected")));
  std::map<std::string, int> expected;
  for (const auto& line : lines) expected[line]++;
  for (int threads : {1, 8}) {
    std::map<std::string, int> seen;
    EXPECT_FALSE(threaded_read(threads, &seen));
    EXPECT_TRUE(seen == expected) << threads << " threads";
  }
}

// The last member's CRC-32 changed: the failure found by whichever worker
// decodes that far stops every worker, once said, with no line handed out
// twice or made up.
TEST(SeekgzThreaded, DamagedMemberStopsEveryReader) {
  std::vector<std::string> lines = split_lines(testkit::read_file(threaded_fixture("flushes.expected")));
  std::map<std::string, int> expected;
  for (const auto& line : lines) expected[line]++;
  testkit::TempDir dir;
  std::string data = testkit::read_file(threaded_fixture("flushes.gz"));
  data[data.size() - 8] = static_cast<char>(data[data.size() - 8] ^ 0x11);
  testkit::write_file(dir.file("damaged.gz"), data);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    testkit::ConsoleCapture console;
    std::map<std::string, int> seen;
    EXPECT_TRUE(threaded_read(threads, &seen, dir.file("damaged.gz")));
    size_t handed_out = 0;
    for (const auto& [line, count] : seen) {
      EXPECT_LE(count, expected[line]);
      handed_out += static_cast<size_t>(count);
    }
    EXPECT_LT(handed_out, lines.size());
    EXPECT_EQ(count_of(console.text(), "CRC-32 of a gzip member does not match"), 1) << console.text();
  }
}

}  // namespace
