// The SAM/BAM reader against samtools: BAM files made by samtools read back
// to the lines of `samtools view -h` after the documented filtering
// (tests/tools/sambam_fixtures.py expect), damaged files are reported.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "testkit.h"

namespace {

// Prefix for shell commands: a subcommand such as sam, expect, corrupt or hostile and its
// arguments are appended, with a blank first.
const std::string PY = std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/sambam_fixtures.py";

// ASSERT_EQ returns from the enclosing function and so needs one that returns void. A failed
// command marks the test as failed but leaves only must_run; the caller carries on with its next
// statement.
void must_run(const std::string& command) { ASSERT_EQ(testkit::run_command(command), 0) << command; }

// Each line keeps its line feed, so joined() gives the text back byte for byte and a missing last
// line feed stays visible. "a\nb" gives "a\n" and "b"; empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// What read_all saw, copied out so that it outlives the closed reader. If the file did not open,
// the values other than opened and console stay at their defaults, so tests check opened first.
struct read_result {
  bool opened = false;
  std::vector<std::string> lines;
  int is_broken = 0;
  int is_paired_end = 0;
  unsigned long long header_length = 0;
  int references = 0;
  std::vector<std::string> reference_names;
  std::vector<unsigned> reference_lengths;
  std::string console;
};

// Reads a file to its end and returns the lines with the reader's final state. buff_len is both
// the size of the buffer and the limit given to SamBam_fgets, so a small value tests how lines are
// cut. need_seq is passed on as it is.
read_result read_all(const std::string& path, int type, int buff_len = 100000, int need_seq = 1) {
  read_result r;
  // Capturing starts before the file is opened, so messages from opening it are kept as well as
  // those from reading.
  testkit::ConsoleCapture console;
  SamBam_FILE* fp = SamBam_fopen(path.c_str(), type);
  if (fp) {
    r.opened = true;
    std::vector<char> buff(buff_len);
    while (SamBam_fgets(fp, buff.data(), buff_len, need_seq)) r.lines.emplace_back(buff.data());
    // Taken after the last line, because damage is found only when reading gets to it and the
    // paired state is set by the first alignment.
    r.is_broken = fp->is_bam_broken;
    r.is_paired_end = fp->is_paired_end;
    r.header_length = fp->header_length;
    r.references = fp->bam_chro_table_size;
    for (int i = 0; i < fp->bam_chro_table_size; i++) {
      // The names are copied into strings while fp is still open, as the table is reached through
      // it.
      r.reference_names.emplace_back(fp->bam_chro_table[i].chro_name);
      r.reference_lengths.push_back(fp->bam_chro_table[i].chro_length);
    }
    SamBam_fclose(fp);
  }
  r.console = console.text();
  return r;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l;
  return all;
}

// The first character alone decides. That is enough because the SAM format does not let a read
// name begin with '@'.
std::vector<std::string> without_header(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.empty() || l[0] != '@') out.push_back(l);
  return out;
}

// One generated SAM, its BAM made by samtools and the expected reader lines,
// shared by the whole suite.
class SamBamReader : public ::testing::Test {
 protected:
  // Runs once before the tests of the suite, while the fixture object is made anew for each test;
  // hence the static members. The three commands depend on each other in this order: the SAM text,
  // the BAM made from it, then the expected lines made from that BAM.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir();
    const std::string d = dir_->path();
    must_run(PY + " sam " + d + "/a.sam");
    // --no-PG stops samtools from adding a @PG line about its own call to the header. The same
    // option is used when the expected text is made, so both headers stay alike.
    must_run("samtools view -b --no-PG -o " + d + "/a.bam " + d + "/a.sam");
    must_run("samtools view -h --no-PG " + d + "/a.bam | " + PY + " expect > " + d + "/a.expected");
    expected_ = new std::string(testkit::read_file(d + "/a.expected"));
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete dir_;
  }
  static std::string file(const std::string& name) { return dir_->file(name); }
  static testkit::TempDir* dir_;
  static std::string* expected_;
};
testkit::TempDir* SamBamReader::dir_ = nullptr;
std::string* SamBamReader::expected_ = nullptr;

TEST_F(SamBamReader, BamReadsBackAsSamtoolsLines) {
  read_result r = read_all(file("a.bam"), SAMBAM_FILE_BAM);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.is_broken, 0);
  std::vector<std::string> expected = split_lines(*expected_);
  // Equal sizes are asserted first, so the loop can index both vectors and a failure names the
  // first line that differs.
  ASSERT_EQ(r.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(r.lines[i], expected[i]) << "line " << i;
  // Reads longer than the kept 2,999 bases are announced.
  EXPECT_NE(r.console.find("WARNING: read is too long to the buffer\n"), std::string::npos);
  EXPECT_EQ(r.console.find("ERROR"), std::string::npos);
}

TEST_F(SamBamReader, ReferenceTableInHeaderOrder) {
  read_result r = read_all(file("a.bam"), SAMBAM_FILE_BAM);
  // The numbers are positions in the header: chr1 to chr280 take entries 0 to 279, scaffold names
  // start at 280, and entry 295 is the last, a name of 120 letters kept as 99.
  ASSERT_EQ(r.references, 296);
  EXPECT_EQ(r.reference_names[0], "chr1");
  EXPECT_EQ(r.reference_names[279], "chr280");
  EXPECT_EQ(r.reference_names[280], "scaffold/0");
  EXPECT_EQ(r.reference_names[295], std::string(99, 'L'));
  for (unsigned len : r.reference_lengths) EXPECT_EQ(len, 5000000u);
  // The paired state follows FLAG bit 0x1 of the first alignment.
  std::vector<std::string> records = without_header(split_lines(*expected_));
  // The text after the first tab starts with FLAG, and stoi stops at the tab behind it. For
  // "r1\t99\tchr1" the tab is at 2, so parsing starts at 3 and gives 99.
  int first_flag = std::stoi(records[0].substr(records[0].find('\t') + 1));
  // 10 stands for single-end and 11 for paired-end. Adding 10 keeps both apart from 0, the state
  // before an alignment has been read.
  EXPECT_EQ(r.is_paired_end, 10 + (first_flag & 1));
}

TEST_F(SamBamReader, HeaderLengthIsOffsetOfFirstRecord) {
  SamBam_FILE* fp = SamBam_fopen(file("a.bam").c_str(), SAMBAM_FILE_BAM);
  ASSERT_NE(fp, nullptr);
  std::string header_text;
  for (const auto& l : split_lines(*expected_))
    if (l[0] == '@') header_text += l;
  // Right after opening, only the start of the file is counted: 4 bytes of magic, 4 bytes of text
  // length, then the header text.
  EXPECT_EQ(fp->header_length, 8 + header_text.size());
  // Handing out the header lines moves the reader on to the reference list, after which
  // header_length covers that too. The assertion in the loop ends the test if the lines run out
  // while the stage is still the header.
  char line[100000];
  while (fp->bam_file_stage == BAM_FILE_STAGE_HEADER) ASSERT_NE(SamBam_fgets(fp, line, sizeof(line), 1), nullptr);
  // Starts with the 4 bytes of the reference count. Each reference then adds 4 bytes of name
  // length, the name with its zero byte, and 4 bytes of sequence length: 15 letters would make 24
  // bytes.
  unsigned long long refs = 4;
  for (int i = 0; i < fp->bam_chro_table_size; i++) refs += 8 + strlen(fp->bam_chro_table[i].chro_name) + 1;
  // header_length counts bytes in the inflated file, where this name has 120 letters, but strlen
  // on the table entry sees 99. The 21 letters lost are added back.
  refs += 120 - 99;  // the long name is kept cut
  EXPECT_EQ(fp->header_length, 8 + header_text.size() + refs);
  SamBam_fclose(fp);
}

// Header text that lists no reference (none at all, as older files have, or
// only @HD and @CO lines): the text as it is, then @SQ lines made from the
// binary reference list, as samtools shows them (names cut to 99
// characters like every reference name here); then the same records.
// header_length stays an upper bound of the header text handed out.
TEST_F(SamBamReader, HeaderTextWithoutReferencesGetsSqLines) {
  // The script leaves notext.bam and nosq.bam in the suite's directory. They are made from a.bam,
  // so its records and its 296 references are expected again.
  must_run(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/make_headerless_bam.py " + file("a.bam") + " " +
           dir_->path());
  const std::string records = joined(without_header(split_lines(*expected_)));
  for (const char* name : {"notext.bam", "nosq.bam"}) {
    SCOPED_TRACE(name);
    read_result r = read_all(file(name), SAMBAM_FILE_BAM);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.is_broken, 0);
    EXPECT_EQ(r.references, 296);
    std::string samtools_header;
    ASSERT_EQ(testkit::run_command("samtools view -H --no-PG " + file(name) + " 2>/dev/null", &samtools_header), 0);
    // samtools passes the zero padding on; the reader drops it.
    std::erase(samtools_header, '\0');
    std::string expected_header;
    for (std::string line : split_lines(samtools_header)) {
      if (line.compare(0, 7, "@SQ\tSN:") == 0) {
        // The prefix "@SQ\tSN:" is 7 characters long, so the name runs from 7 to the next tab. For
        // the name of 120 letters the tab is at 127, and the 21 characters from position 106 are
        // erased; the LN field behind them stays.
        const size_t tab = line.find('\t', 7);
        if (tab - 7 > 99) line.erase(7 + 99, tab - 7 - 99);
      }
      expected_header += line;
    }
    std::string header, body;
    for (const std::string& line : r.lines) (line[0] == '@' ? header : body) += line;
    // Comparing inside EXPECT_TRUE keeps a failure short: it prints the first 300 characters
    // instead of two whole headers.
    EXPECT_TRUE(header == expected_header) << header.substr(0, 300);
    EXPECT_TRUE(body == records);
    SamBam_FILE* fp = SamBam_fopen(file(name).c_str(), SAMBAM_FILE_BAM);
    ASSERT_NE(fp, nullptr);
    char line[100000];
    while (fp->bam_file_stage == BAM_FILE_STAGE_HEADER) ASSERT_NE(SamBam_fgets(fp, line, sizeof(line), 1), nullptr);
    EXPECT_GE(fp->header_length, header.size());
    SamBam_fclose(fp);
  }
  // A text with @SQ lines gets none added (the suite's own file).
  read_result plain = read_all(file("a.bam"), SAMBAM_FILE_BAM);
  EXPECT_EQ(joined(plain.lines), *expected_);
}

// Damage must not cost the lines before it: what is read up to that point has to equal the start
// of the expected output, and the broken flag and the message tell that the rest is lacking.
TEST_F(SamBamReader, CorruptedBlocksAreReported) {
  std::vector<std::string> expected = split_lines(*expected_);
  for (std::string mode : {"flip", "crc", "isize", "truncate", "garbage"}) {
    SCOPED_TRACE(mode);
    std::string damaged = file("damaged_" + mode + ".bam");
    must_run(PY + " corrupt " + file("a.bam") + " " + damaged + " " + mode);
    // The independent judges agree the file is damaged (samtools does not
    // check ISIZE; gzip does).
    EXPECT_NE(testkit::run_command("gzip -t < " + damaged + " 2>/dev/null"), 0);
    if (mode != "isize") {
      EXPECT_NE(testkit::run_command("samtools view " + damaged + " >/dev/null 2>&1"), 0);
    }
    read_result r = read_all(damaged, SAMBAM_FILE_BAM);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.is_broken, 1);
    EXPECT_NE(r.console.find("ERROR: BAM format is broken!\n"), std::string::npos);
    // A strictly smaller count shows that reading stopped at the damage, and it also keeps the
    // index into expected in range. The lower limit of a quarter fails a reader that gives up too
    // early.
    ASSERT_LT(r.lines.size(), expected.size());
    EXPECT_GT(r.lines.size(), expected.size() / 4);
    for (size_t i = 0; i < r.lines.size(); i++) ASSERT_EQ(r.lines[i], expected[i]) << "line " << i;
  }
}

// Cut at a block boundary, or without its end-of-file block, a BAM holds
// only whole blocks: the missing end-of-file block is all that tells.
TEST_F(SamBamReader, MissingEndOfFileBlockIsReported) {
  std::vector<std::string> expected = split_lines(*expected_);
  const std::string cut = file("cut_at_block.bam"), no_eof = file("no_eof.bam");
  must_run(PY + " corrupt " + file("a.bam") + " " + cut + " cut");
  const std::string whole = testkit::read_file(file("a.bam"));
  // The BGZF end-of-file block is 28 bytes long, so this removes exactly that block and leaves the
  // data blocks whole.
  testkit::write_file(no_eof, whole.substr(0, whole.size() - 28));
  for (const std::string& path : {cut, no_eof}) {
    SCOPED_TRACE(path);
    std::string said;
    // The order of the redirections matters: stderr is first sent to the captured output, then
    // stdout alone is dropped. The exit status is not looked at; the warning text is what counts.
    testkit::run_command("samtools view " + path + " 2>&1 >/dev/null", &said);
    EXPECT_NE(said.find("EOF marker is absent"), std::string::npos) << said;
    read_result r = read_all(path, SAMBAM_FILE_BAM);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.is_broken, 1);
    EXPECT_NE(r.console.find("ERROR: the BAM file has no end-of-file block; it may be incomplete.\n"),
              std::string::npos);
    // Less or equal, unlike in the test of corrupted blocks: without only its end-of-file block
    // the file still holds every record.
    ASSERT_LE(r.lines.size(), expected.size());
    for (size_t i = 0; i < r.lines.size(); i++) ASSERT_EQ(r.lines[i], expected[i]) << "line " << i;
  }
}

// SAM text has no end marker: a record line cut short is the only sign of
// a truncated file.  Lines cut by a short buffer are not damage.
TEST(SamBamReaderSmall, SamLinesWithoutAllFieldsAreDamage) {
  testkit::TempDir dir;
  // A complete record with the 11 mandatory fields, 34 characters with its line feed. Its first 27
  // characters end in "ACG", the tenth field, so that cut leaves one field too few.
  const std::string good = "r1\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n";
  struct {
    const char* what;
    std::string rest;
    int buffer;
    size_t lines;  // header line included
    bool broken;
  } cases[] = {
      {"whole", good, 3000, 3, false},
      {"last line without its line feed", good.substr(0, good.size() - 1), 3000, 3, false},
      {"cut in the sequence", good.substr(0, 27), 3000, 2, true},
      {"cut in the CIGAR", "r2\t0\tchr1\t1\t60\t4", 3000, 2, true},
      {"lines longer than the buffer", good, 20, 3, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(testkit::cat("c", n++, ".sam"));
    testkit::write_file(path, "@SQ\tSN:chr1\tLN:1000\n" + good + c.rest);
    read_result r = read_all(path, SAMBAM_FILE_SAM, c.buffer);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.lines.size(), c.lines);
    EXPECT_EQ(r.is_broken, c.broken ? 1 : 0);
    // Compares two truth values, so the message must appear in the broken cases and must be absent
    // in the others.
    EXPECT_EQ(r.console.find("ERROR: the SAM line 3 has fewer than 11 fields") != std::string::npos, c.broken)
        << r.console;
  }
}

TEST_F(SamBamReader, SamTextReadBackUnchanged) {
  std::string original = testkit::read_file(file("a.sam"));
  // The buffer is large enough for the longest generated line. SAM text is expected back as it
  // stands, without the filtering that the BAM expectation goes through.
  read_result r = read_all(file("a.sam"), SAMBAM_FILE_SAM, 2000000);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(joined(r.lines), original);
  std::vector<std::string> records = without_header(split_lines(original));
  int first_flag = std::stoi(records[0].substr(records[0].find('\t') + 1));
  EXPECT_EQ(r.is_paired_end, 10 + (first_flag & 1));
}

TEST_F(SamBamReader, SamHeaderLengthBeforeReading) {
  std::string original = testkit::read_file(file("a.sam"));
  size_t header_bytes = 0;
  for (const auto& l : split_lines(original))
    if (l[0] == '@') header_bytes += l.size();
  SamBam_FILE* fp = SamBam_fopen(file("a.sam").c_str(), SAMBAM_FILE_SAM);
  ASSERT_NE(fp, nullptr);
  // For SAM the length is just the bytes of the '@' lines, with nothing added for binary fields,
  // and it is known on opening, before a line has been read.
  EXPECT_EQ(fp->header_length, header_bytes);
  SamBam_fclose(fp);
}

TEST_F(SamBamReader, LongSamLinesAreCut) {
  std::vector<std::string> original = split_lines(testkit::read_file(file("a.sam")));
  read_result r = read_all(file("a.sam"), SAMBAM_FILE_SAM, 100);
  ASSERT_EQ(r.lines.size(), original.size());
  for (size_t i = 0; i < original.size(); i++) {
    const std::string& o = original[i];
    // A buffer of 100 holds 99 characters and the terminating zero. A line of up to 99 characters
    // with its line feed fits whole; a longer one keeps 98 characters and gets a line feed as the
    // 99th. The remainder is skipped and not returned as another line, hence the equal counts.
    std::string want = o.size() <= 99 ? o : o.substr(0, 98) + "\n";
    ASSERT_EQ(r.lines[i], want) << "line " << i;
  }
}

TEST_F(SamBamReader, BamLinesAreCutToTheBuffer) {
  std::vector<std::string> expected = split_lines(*expected_);
  read_result r = read_all(file("a.bam"), SAMBAM_FILE_BAM, 60);
  ASSERT_EQ(r.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    const std::string& e = expected[i];
    // Header lines and alignments are cut differently. With 59 usable characters, a long header
    // line keeps 58 and still ends in a line feed, while a long alignment keeps its first 59
    // characters and loses its line feed.
    std::string want;
    if (e[0] == '@')
      want = e.size() <= 59 ? e : e.substr(0, 58) + "\n";
    else
      want = e.substr(0, 59);
    ASSERT_EQ(r.lines[i], want) << "line " << i;
  }
}

TEST_F(SamBamReader, SequenceNotNeededGivesNAndHash) {
  read_result r = read_all(file("a.bam"), SAMBAM_FILE_BAM, 100000, 0);
  std::vector<std::string> expected = without_header(split_lines(*expected_));
  std::vector<std::string> got = without_header(r.lines);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) {
    std::vector<std::string> e, g;
    std::stringstream es(expected[i]), gs(got[i]);
    std::string field;
    while (std::getline(es, field, '\t')) e.push_back(field);
    while (std::getline(gs, field, '\t')) g.push_back(field);
    ASSERT_EQ(g.size(), e.size());
    // Only SEQ and QUAL, fields 10 and 11, may change when the sequence is not asked for; the
    // other fields must match the full reading.
    e[9].assign(1, 'N');
    // Splitting at tabs leaves the line feed on the last field. Without optional fields that is
    // QUAL itself, so the placeholder has to carry it.
    e[10].assign(e.size() > 11 ? "#" : "#\n");
    ASSERT_EQ(g, e) << "line " << i;
  }
}

TEST_F(SamBamReader, CompleteConverterMatchesSamtools) {
  std::string expected;
  ASSERT_EQ(testkit::run_command("samtools view --no-PG " + file("a.bam") + " | " + PY + " expect --complete",
                                 &expected),
            0);
  std::vector<std::string> want = split_lines(expected);

  // The raw BAM stream, walked record by record.
  gzFile gz = gzopen(file("a.bam").c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  // gzread continues through joined gzip members, so the BGZF blocks come out as one stream and
  // header_length can serve as an offset into it.
  std::string raw;
  char piece[65536];
  int got;
  while ((got = gzread(gz, piece, sizeof(piece))) > 0) raw.append(piece, got);
  gzclose(gz);
  SamBam_FILE* fp = SamBam_fopen(file("a.bam").c_str(), SAMBAM_FILE_BAM);
  ASSERT_NE(fp, nullptr);
  char line[100000];
  while (fp->bam_file_stage == BAM_FILE_STAGE_HEADER) SamBam_fgets(fp, line, sizeof(line), 1);
  // Valid only after the loop above: before the header stage is over, header_length does not yet
  // include the reference list, and the walk would start in the middle of it.
  size_t at = fp->header_length;
  std::vector<char> text(4000000);
  size_t n = 0;
  // The long reference name is cut in the table, so its lines differ.
  const std::string long_name(120, 'L');
  // Each turn needs the 4 bytes of block_size. They are copied with memcpy because a record can
  // start at any byte, aligned or not.
  while (at + 4 <= raw.size()) {
    uint32_t block_size;
    memcpy(&block_size, raw.data() + at, 4);
    // The converter is given the record from its block_size field on. It returns the length of the
    // text without the terminating zero, and unlike SamBam_fgets it adds no line feed.
    int len = convert_BAM_binary_to_SAM(fp->bam_chro_table, fp->bam_chro_table_size, raw.data() + at, text.data(),
                                        (int)text.size());
    ASSERT_GT(len, 0);
    ASSERT_LT(n, want.size());
    // The name can stand both as the reference of the read and as that of its mate, so the
    // replacement repeats. It ends because 99 letters no longer contain the 120 searched for.
    std::string w = want[n];
    size_t p;
    while ((p = w.find(long_name)) != std::string::npos) w.replace(p, long_name.size(), std::string(99, 'L'));
    ASSERT_EQ(std::string(text.data(), len) + "\n", w) << "record " << n;
    ASSERT_EQ((int)strlen(text.data()), len);
    // Too small an output buffer is refused, never overrun.
    std::vector<char> small(len);
    // len bytes would hold the text but not its terminating zero, so this is the largest buffer
    // that must still be refused.
    EXPECT_EQ(convert_BAM_binary_to_SAM(fp->bam_chro_table, fp->bam_chro_table_size, raw.data() + at, small.data(),
                                        len),
              -1);
    // block_size does not count its own 4 bytes.
    at += 4 + block_size;
    n++;
  }
  // Together with the check inside the loop this shows that no record is missing and none is left
  // over.
  EXPECT_EQ(n, want.size());
  SamBam_fclose(fp);
}

TEST_F(SamBamReader, BlockWalkerAndInflater) {
  FILE* in = fopen(file("a.bam").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // A BGZF block is at most 65,536 bytes, both compressed and inflated, so either buffer has room
  // for the largest one.
  std::vector<char> block(70000), out(65537);
  unsigned int isize = 0;
  unsigned long long total = 0;
  int blocks = 0, clen;
  // A result of 0 or more is the length of the compressed data and sets isize to the inflated size
  // the block states. Negative results end the walk: -1 at the regular end of the file, -2 for a
  // damaged one.
  while ((clen = PBam_get_next_zchunk(in, block.data(), (int)block.size(), &isize)) >= 0) {
    int inflated = SamBam_unzip(out.data(), block.data(), clen);
    ASSERT_EQ(inflated, (int)isize);
    total += isize;
    blocks++;
  }
  fclose(in);
  EXPECT_EQ(clen, -1);
  EXPECT_GT(blocks, 10);
  std::string raw;
  ASSERT_EQ(testkit::run_command("gzip -dc < " + file("a.bam") + " | wc -c", &raw), 0);
  // The sum over the blocks must equal what gzip inflates from the whole file. stoull skips blanks
  // that wc may print before the number.
  EXPECT_EQ(total, std::stoull(raw));

  must_run(PY + " corrupt " + file("a.bam") + " " + file("cut.bam") + " truncate");
  in = fopen(file("cut.bam").c_str(), "rb");
  testkit::ConsoleCapture console;
  // The blocks before the cut are read and ignored; only the final result and the message matter
  // here.
  while ((clen = PBam_get_next_zchunk(in, block.data(), (int)block.size(), &isize)) >= 0) {
  }
  fclose(in);
  EXPECT_EQ(clen, -2);
  EXPECT_EQ(console.text(), "ERROR: the input BAM file is broken.\n");
}

TEST(SamBamReaderSmall, NotBamOpensAsNull) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("text.bam"), "hello world\n");
  EXPECT_EQ(SamBam_fopen(dir.file("text.bam").c_str(), SAMBAM_FILE_BAM), nullptr);
  EXPECT_EQ(SamBam_fopen(dir.file("missing.bam").c_str(), SAMBAM_FILE_BAM), nullptr);
  EXPECT_EQ(SamBam_fopen(dir.file("missing.sam").c_str(), SAMBAM_FILE_SAM), nullptr);

  // Only the end-of-file block: no data.
  must_run(PY + " bgzf /dev/null " + dir.file("eof_only.bam"));
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(SamBam_fopen(dir.file("eof_only.bam").c_str(), SAMBAM_FILE_BAM), nullptr);
    // The exact text is compared, so each capture has its own scope and sees the output of one
    // call only.
    EXPECT_EQ(console.text(), "FEOF 0!\n");
  }
  // BGZF holding something else than BAM.
  testkit::write_file(dir.file("plain.txt"), "ABCDEFGH");
  must_run(PY + " bgzf " + dir.file("plain.txt") + " " + dir.file("not_bam.bam"));
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(SamBam_fopen(dir.file("not_bam.bam").c_str(), SAMBAM_FILE_BAM), nullptr);
    // The first four bytes, "ABCD", are read as a little-endian integer in place of the BAM magic:
    // 0x44434241, printed as 1145258561.
    EXPECT_EQ(console.text(), "FEOF 4 == " + std::to_string(0x44434241) + "!\n");
  }
}

TEST(SamBamReaderSmall, PairedEndStateFromFirstAlignment) {
  testkit::TempDir dir;
  const std::string header = "@HD\tVN:1.6\n@SQ\tSN:c1\tLN:1000\n@PG\tID:x\tPN:x\n";
  struct flag_case {
    int flag;
    int state;
  };
  // 99 and 147 are odd and so have the paired bit set; 0 and 16 do not. The second record has FLAG
  // 0 in each file, so a state taken from it instead of the first would be wrong for the paired
  // cases.
  for (flag_case c : {flag_case{99, 11}, flag_case{0, 10}, flag_case{147, 11}, flag_case{16, 10}}) {
    SCOPED_TRACE(c.flag);
    std::string sam = header + "r1\t" + std::to_string(c.flag) + "\tc1\t10\t30\t4M\t=\t20\t14\tACGT\tIIII\n" +
                      "r2\t0\tc1\t20\t30\t4M\t*\t0\t0\tACGT\tIIII\n";
    testkit::write_file(dir.file("p.sam"), sam);
    must_run("samtools view -b --no-PG -o " + dir.file("p.bam") + " " + dir.file("p.sam"));
    for (int type : {SAMBAM_FILE_SAM, SAMBAM_FILE_BAM}) {
      SamBam_FILE* fp = SamBam_fopen(dir.file(type == SAMBAM_FILE_SAM ? "p.sam" : "p.bam").c_str(), type);
      ASSERT_NE(fp, nullptr);
      char line[1000];
      // The header has three lines. While they are handed out the state must stay 0, for unknown;
      // the next call returns the first alignment and sets it.
      for (int i = 0; i < 3; i++) {
        ASSERT_NE(SamBam_fgets(fp, line, sizeof(line), 1), nullptr);
        EXPECT_EQ(line[0], '@');
        EXPECT_EQ(fp->is_paired_end, 0);
      }
      ASSERT_NE(SamBam_fgets(fp, line, sizeof(line), 1), nullptr);
      EXPECT_EQ(fp->is_paired_end, c.state);
      SamBam_fclose(fp);
    }
    // This function returns plain 0 or 1, hence the 10 taken off, and it works out by itself
    // whether the file is SAM or BAM.
    EXPECT_EQ(is_paired_end_BAM(dir.file("p.bam").c_str()), c.state - 10);
    EXPECT_EQ(is_paired_end_BAM(dir.file("p.sam").c_str()), c.state - 10);
  }
  // A file that cannot be opened gives the same answer as single-end reads.
  EXPECT_EQ(is_paired_end_BAM(dir.file("missing.bam").c_str()), 0);
}

TEST(SamBamReaderSmall, LongCigarEndsTheInputAsBroken) {
  testkit::TempDir dir;
  must_run(PY + " longcigar " + dir.file("c.sam"));
  must_run("samtools view -b --no-PG -o " + dir.file("c.bam") + " " + dir.file("c.sam"));
  read_result r = read_all(dir.file("c.bam"), SAMBAM_FILE_BAM);
  // The header line and the record before the long CIGAR. The record with the long CIGAR is not
  // handed out in a shortened form; it ends the reading.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1], "a1\t0\tc1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\n");
  EXPECT_EQ(r.is_broken, 1);
  EXPECT_NE(r.console.find("WARNING: cigar string is too long to the buffer.\nPlease only use the compressed BAM "
                           "format.\n"),
            std::string::npos);
}

TEST(SamBamReaderSmall, HostileSizesAreRefused) {
  testkit::TempDir dir;
  std::string cases;
  ASSERT_EQ(testkit::run_command(PY + " cases", &cases), 0);
  std::stringstream list(cases);
  std::string name;
  int good, opens;
  int seen = 0;
  // The script lists its own cases, one per line: the name, the number of sound records before the
  // damage, and 1 or 0 for whether the file should open at all.
  while (list >> name >> good >> opens) {
    SCOPED_TRACE(name);
    seen++;
    std::string path = dir.file(name + ".bam");
    must_run(PY + " hostile " + path + " " + name);
    read_result r = read_all(path, SAMBAM_FILE_BAM);
    ASSERT_EQ(r.opened, opens == 1);
    if (!opens) continue;
    EXPECT_EQ(r.is_broken, 1);
    // Header text that runs over the binary part comes out as text lines;
    // only the records before the damage come out as alignments.
    int records = 0;
    // The comparison adds 1 for each line equal to the one sound record the script writes. Other
    // lines are not counted, whatever they hold.
    for (const auto& l : r.lines) records += l == "good\t0\tc1\t100\t30\t4M\t*\t0\t0\tACGT\t????\n";
    EXPECT_EQ(records, good);
  }
  // Without this, an empty or unreadable list would let the test pass without trying a case.
  EXPECT_GT(seen, 10);
}

// Optional fields that do not fill the record (what a wrong l_seq also
// leaves) break the record in both converters: the tools would otherwise
// read bases and qualities from the wrong bytes.
TEST(SamBamReaderSmall, DamagedOptionalFieldsBreakTheRecord) {
  testkit::TempDir dir;
  std::string cases;
  ASSERT_EQ(testkit::run_command(PY + " shorttags", &cases), 0);
  for (const std::string& entry : split_lines(cases)) {
    std::string name = entry.substr(0, entry.find('\t'));
    SCOPED_TRACE(name);
    std::string path = dir.file(name + ".bam");
    must_run(PY + " hostile " + path + " " + name);
    EXPECT_NE(testkit::run_command("samtools view " + path + " >/dev/null 2>&1"), 0);
    read_result r = read_all(path, SAMBAM_FILE_BAM);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.is_broken, 1);
    // The damaged record comes first in the file, so nothing but the two header lines is handed
    // out.
    EXPECT_EQ(r.lines.size(), 2u);

    // The complete converter refuses the damaged record.
    gzFile gz = gzopen(path.c_str(), "rb");
    std::string raw(4096, 0);
    // Cut down to the bytes really inflated; these small files fit in 4,096 bytes.
    raw.resize(gzread(gz, raw.data(), (unsigned)raw.size()));
    gzclose(gz);
    int32_t l_text;
    memcpy(&l_text, raw.data() + 4, 4);
    // Offset of the first record: 8 bytes of magic and text length, the text, 4 bytes for the
    // reference count, then two references of 11 bytes each (name length 4, "c1" with its zero
    // byte 3, sequence length 4). That is l_text + 34.
    size_t at = 8 + l_text + 4 + 2 * (4 + 3 + 4);
    SamBam_Reference_Info refs[2] = {{"c1", 1000}, {"c2", 2000}};
    char text[1000];
    EXPECT_EQ(convert_BAM_binary_to_SAM(refs, 2, raw.data() + at, text, sizeof(text)), -1);
  }
}

// The shared data beside the checkout (tests/tools is two levels below its
// root), or where ZANDREL_SHARED_DATA says.
std::string shared_data_dir() {
  // A variable that is set but empty counts as not set.
  const char* given = getenv("ZANDREL_SHARED_DATA");
  if (given && given[0]) return given;
  return std::string(ZANDREL_TEST_TOOLS) + "/../../../shared/data";
}

// Real aligner output: reads simulated from a slice of chrX, aligned by bwa,
// read back unsorted and coordinate-sorted by samtools.
TEST(SamBamReaderRealData, AlignerOutputMatchesSamtools) {
  std::string reference = shared_data_dir() + "/ce2chrX.fa.gz";
  if (!testkit::file_exists(reference) || testkit::run_command("command -v bwa dwgsim >/dev/null") != 0)
    GTEST_SKIP() << "needs " << reference << ", bwa and dwgsim";
  testkit::TempDir dir;
  const std::string d = dir.path();
  // Joined with && so that a failing step stops those after it and must_run sees it. The sorted
  // file is made from the aligned one, so both hold the same records in different order.
  must_run("cd " + d + " && zcat " + reference + " | head -c 1050000 > ref.fa && bwa index ref.fa 2>/dev/null" +
           " && dwgsim -N 2500 -1 100 -2 100 -z 7 ref.fa sim >/dev/null 2>&1" +
           " && bwa mem -t 2 ref.fa sim.bwa.read1.fastq.gz sim.bwa.read2.fastq.gz 2>/dev/null" +
           " | samtools view -b --no-PG -o aligned.bam - && samtools sort --no-PG -o sorted.bam aligned.bam");
  for (std::string name : {"aligned.bam", "sorted.bam"}) {
    SCOPED_TRACE(name);
    std::string expected;
    ASSERT_EQ(testkit::run_command("samtools view -h --no-PG " + d + "/" + name + " | " + PY + " expect", &expected),
              0);
    read_result r = read_all(d + "/" + name, SAMBAM_FILE_BAM);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.is_broken, 0);
    // 2,500 pairs are 5,000 reads, and bwa mem writes at least one record for each, mapped or not;
    // header lines come on top.
    EXPECT_GE(r.lines.size(), 5000u);
    EXPECT_EQ(joined(r.lines), expected);
    EXPECT_EQ(r.is_paired_end, 11);
  }
}

TEST(SamBamReaderSmall, HeaderTextLines) {
  testkit::TempDir dir;
  const std::string good = "good\t0\tc1\t100\t30\t4M\t*\t0\t0\tACGT\t????\n";
  struct header_case {
    const char* name;
    std::vector<std::string> lines;
  };
  // The name picks the case in the script and also names the file. In the second case the text
  // stops without a line feed and the reader has to supply it, or the last @SQ line would run into
  // the first alignment.
  for (const header_case& c : {
           // Carriage returns and trailing zero bytes dropped; bytes with the
           // top bit set (UTF-8) kept.
           header_case{"header_cr_and_zero_padding",
                       {"@SQ\tSN:c1\tLN:1000\n", "@CO\t\xc3\xa9t\xc3\xa9\n", "@SQ\tSN:c2\tLN:2000\n", good}},
           header_case{"header_without_final_line_feed", {"@SQ\tSN:c1\tLN:1000\n", "@SQ\tSN:c2\tLN:2000\n", good}},
       }) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(std::string(c.name) + ".bam");
    must_run(PY + " hostile " + path + " " + c.name);
    read_result r = read_all(path, SAMBAM_FILE_BAM);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.is_broken, 0);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.references, 2);
  }
}

TEST(SamBamReaderSmall, SmallHelpers) {
  testkit::ConsoleCapture console;
  char garbage[64];
  // Bytes of 0xFF are not a valid deflate stream, so inflating must fail and return -1.
  memset(garbage, 0xFF, sizeof(garbage));
  std::vector<char> out(65537);
  EXPECT_EQ(SamBam_unzip(out.data(), garbage, sizeof(garbage)), -1);
  EXPECT_EQ(std::string("MIDNSHP=X"), std::string({cigar_op_char(0), cigar_op_char(1), cigar_op_char(2),
                                                     cigar_op_char(3), cigar_op_char(4), cigar_op_char(5),
                                                     cigar_op_char(6), cigar_op_char(7), cigar_op_char(8)}));
  // 8 is the last known operation. A larger code is reported on the console and treated as 'M'.
  EXPECT_EQ(cigar_op_char(9), 'M');
  EXPECT_EQ(read_int_char(0), '=');
  EXPECT_EQ(read_int_char(15), 'N');
  std::string text = console.text();
  // The 18 characters end with the minus sign: the error code must be negative, but its value is
  // left open.
  EXPECT_EQ(text.substr(0, 18), "DATA ERROR! code=-");
  EXPECT_NE(text.find("Unknwon opt was found in the CIGAR string: '9'.\n"), std::string::npos);
}

}  // namespace

namespace {

// A whole BAM record: 1-base read "r1" on reference 0 with one CIGAR operation.
std::string sound_record() {
  // 4 bytes of block_size and the 32 bytes of fixed fields, all zero at first. Zero already suits
  // reference 0, position 0 and FLAG 0, so only the fields that need another value are set below.
  std::string rec(4 + 32, '\0');
  rec[12] = 3;  // l_read_name
  rec[16] = 1;  // n_cigar
  rec[20] = 1;  // l_seq
  rec[24] = rec[25] = rec[26] = rec[27] = static_cast<char>(0xff);  // next_refID -1
  // Three bytes, so that the terminating zero is included; l_read_name counts it as well.
  rec.append("r1", 3);
  // A CIGAR operation has its code in the low 4 bits and its length above them: length 1 with code
  // 0 (M) is 0x10.
  const unsigned op = 1u << 4;  // 1M
  rec.append(reinterpret_cast<const char*>(&op), 4);
  // Two bases share a byte, the first in the high half. The 1 there is A; the low half is unused
  // as the read has one base.
  rec.push_back(0x10);  // packed base
  rec.push_back(30);    // quality
  // The record is 45 bytes long: 36 fixed, name 3, CIGAR 4, base 1, quality 1. block_size leaves
  // itself out and is 41.
  const int block_size = static_cast<int>(rec.size() - 4);
  memcpy(rec.data(), &block_size, 4);
  return rec;
}

TEST(SamBamRecordCheck, SizesReferencesAndOperations) {
  // Each case overwrites one byte of the sound record. Numbers are little-endian, so 0x80 in their
  // last byte (7, 11 or 23) makes them negative. Byte 38 is the zero that ends the name, and byte
  // 39 the low byte of the CIGAR operation: 0x19 is length 1 with the unknown code 9, 0x18 the
  // same length with X.
  struct {
    const char* what;
    int offset;
    int value;
    bool sound;
  } cases[] = {{"as built", 12, 3, true},
               {"block_size below 32", 0, 20, false},
               {"name past the end", 12, 200, false},
               {"name length 0", 12, 0, false},
               {"CIGAR past the end", 16, 9, false},
               {"sequence past the end", 20, 50, false},
               {"negative l_seq", 23, 0x80, false},
               {"name not terminated", 38, 'x', false},
               {"reference beyond the header", 4, 2, false},
               {"reference below -1", 7, 0x80, false},
               {"position below -1", 11, 0x80, false},
               {"CIGAR operation 9", 39, 0x19, false},
               {"CIGAR operation X", 39, 0x18, true}};
  SamBam_Reference_Info refs[2] = {{"c1", 1000}, {"c2", 1000}};
  for (const auto& c : cases) {
    // Built anew for each case, so that no two changes add up.
    std::string rec = sound_record();
    rec[c.offset] = static_cast<char>(c.value);
    EXPECT_EQ(SamBam_record_is_sound(rec.data(), 2), c.sound ? 1 : 0) << c.what;
    // The reader's converter keeps to the same check.
    std::vector<char> text(1000);
    // Checks both directions: the converter must turn a sound record into text and must refuse an
    // unsound one.
    EXPECT_EQ(convert_BAM_binary_to_SAM(refs, 2, rec.data(), text.data(), static_cast<int>(text.size())) > 0, c.sound)
        << c.what;
  }
  std::string far = sound_record();
  // Reference 100 lies far beyond any table used here. A reference count of -1 means that the
  // count is not known, so the record passes.
  far[4] = 100;
  EXPECT_EQ(SamBam_record_is_sound(far.data(), -1), 1) << "references not checked";
}

}  // namespace

// pos and next_pos of INT_MAX are the largest a record can hold: they read
// back as 2147483648 without overflowing.
TEST(SamBamReaderSmall, LargestPositionsReadBack) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("in.sam"), "@SQ\tSN:c1\tLN:1000\nfar\t0\tc1\t100\t30\t4M\t=\t100\t0\tACGT\t????\n");
  must_run("samtools view -b -o " + dir.file("in.bam") + " " + dir.file("in.sam"));
  // The numbers after the read name are pairs of offset and byte value, with offsets counted from
  // block_size as in sound_record. Bytes 8 to 11 are pos and 28 to 31 next_pos; 255 255 255 127 is
  // 0x7fffffff in little-endian order.
  must_run(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/bam_patch_record.py " + dir.file("in.bam") +
           " " + dir.file("far.bam") + " far 8 255 9 255 10 255 11 127 28 255 29 255 30 255 31 127");
  read_result r = read_all(dir.file("far.bam"), SAMBAM_FILE_BAM);
  ASSERT_TRUE(r.opened);
  ASSERT_FALSE(r.lines.empty());
  // SAM positions start at 1, so 2147483647 is printed one higher, which no longer fits a signed
  // 32-bit integer. Only the last line is compared, because samtools was run without --no-PG and
  // may have added a header line.
  EXPECT_EQ(r.lines.back(), "far\t0\tc1\t2147483648\t30\t4M\t=\t2147483648\t0\tACGT\t????\n");
}
