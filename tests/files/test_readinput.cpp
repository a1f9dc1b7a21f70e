/*
 * Checks the reader behind gene_input_t with small files written on the spot: FASTQ, FASTA, SAM
 * and one-per-line reads, and reference sequence handed out character by character. A typical test
 * opens such a file, drains it into a vector of read_t and compares this with the text, or with a
 * second way of reading it, such as gzip against plain or a repeated chunk against the first pass.
 * The open input carries the position and the failure state. A negative length ends the reading,
 * and the failure state, asked before closing, tells a broken file from a finished one.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "testkit.h"

namespace {

// One record as the reader returned it, copied out of the fixed buffers. len is the returned
// length and not seq.size(): a read with a NUL byte inside has len 5 while seq, built from a C
// string, stops after two characters.
struct read_t {
  std::string name, seq, qual;
  int len;
  int secondary;
  // secondary takes part in the comparison, so expected reads must be built with the 0 the reader
  // reports for FASTQ.
  bool operator==(const read_t& o) const {
    return name == o.name && seq == o.seq && qual == o.qual && len == o.len && secondary == o.secondary;
  }
};

// Reads every record of an open input.
std::vector<read_t> read_all(gene_input_t* in, int limit = 1 << 30, short t5 = 0, short t3 = 0) {
  std::vector<read_t> out;
  for (int i = 0; i < limit; i++) {
    // The buffers are cleared for every record, so a field the reader leaves alone compares as
    // empty and not as the previous read's text.
    char name[GENE_INPUT_MAX_NAME_LENGTH + 1] = {};
    char seq[GENE_INPUT_MAX_READ_LENGTH + 2] = {};
    char qual[GENE_INPUT_MAX_READ_LENGTH + 2] = {};
    int secondary = -1;
    int len = geinput_next_read_trim(in, name, seq, qual, t5, t3, &secondary);
    // Both the end of the input and a failure give a negative length; callers that care ask
    // geinput_has_failed afterwards. A length of 0 is a valid empty read and does not stop the
    // loop.
    if (len < 0) break;
    out.push_back({name, seq, qual, len, secondary});
  }
  return out;
}

// Opens, drains and closes in one go, for tests that need nothing from the input but its reads.
std::vector<read_t> read_file_reads(const std::string& path) {
  gene_input_t in;
  EXPECT_EQ(geinput_open(path.c_str(), &in), 0) << path;
  auto reads = read_all(&in);
  geinput_close(&in);
  return reads;
}

// Splits the text into the given number of gzip members in one file. The first is opened with
// "wb1" and the others with "ab1", and each gzclose ends a member. The cuts fall at byte counts
// and not at record ends, so a read can start in one member and finish in the next.
void write_gzip(const std::string& path, const std::string& text, int members = 1) {
  // Adding one makes the pieces cover the whole text whatever the remainder: 10 bytes in 3 members
  // give pieces of 4, 4 and 2.
  size_t piece = text.size() / members + 1;
  for (int m = 0; m < members; m++) {
    gzFile gz = gzopen(path.c_str(), m == 0 ? "wb1" : "ab1");
    ASSERT_NE(gz, nullptr);
    size_t from = m * piece;
    // A short text can run out before the last member, which is then written empty: 1 byte in 3
    // members leaves the second and third without data.
    if (from < text.size()) {
      size_t n = std::min(piece, text.size() - from);
      ASSERT_EQ(gzwrite(gz, text.data() + from, static_cast<unsigned>(n)), static_cast<int>(n));
    }
    ASSERT_EQ(gzclose(gz), Z_OK);
  }
}

// A FASTQ text of n reads of random length, fixed seed.
std::string make_fastq(int n, unsigned seed, std::vector<read_t>* expected = nullptr) {
  // The output sequence of mt19937 is fixed by the C++ standard, so a seed gives the same file on
  // every platform.
  std::mt19937 rng(seed);
  std::string out;
  for (int i = 0; i < n; i++) {
    // Lengths run from 30 to 150, so records do not fall at regular offsets in the file.
    int len = 30 + rng() % 121;
    std::string seq, qual;
    for (int k = 0; k < len; k++) {
      seq.push_back("ACGTN"[rng() % 5]);
      // Qualities run from '!' to 'I', 41 values in all.
      qual.push_back(static_cast<char>('!' + rng() % 41));
    }
    std::string name = "read" + std::to_string(i);
    // The text after the blank must not come back from the reader, so the expected name is stored
    // without it.
    out += "@" + name + " extra:" + std::to_string(i) + "\n" + seq + "\n+\n" + qual + "\n";
    if (expected) expected->push_back({name, seq, qual, len, 0});
  }
  return out;
}

// gzip FASTQ damaged beyond what opening decodes (a member's CRC-32 or
// length changed, or the file cut): the reads stop there and the input
// says it failed; damage within the first blocks fails the open.
TEST(ReadInputFastq, DamagedGzipFailsTheReads) {
  testkit::TempDir dir;
  std::vector<read_t> expected;
  std::string text = make_fastq(8000, 11, &expected);
  // A first member of whole records, then the damaged one.
  const size_t first_end = text.find("\n@read", 30000) + 1;
  // Four line feeds make a record, and first_end lies just past one, at the '@' of the next
  // record, so the division is exact.
  const size_t first_reads = static_cast<size_t>(std::count(text.begin(), text.begin() + first_end, '\n') / 4);
  // What an undamaged file would yield: the reads of the first member, then the whole text again
  // from its first read.
  std::vector<read_t> all(expected.begin(), expected.begin() + first_reads);
  all.insert(all.end(), expected.begin(), expected.end());
  write_gzip(dir.file("good.gz"), text.substr(0, first_end));
  write_gzip(dir.file("big.gz"), text);
  const std::string good = testkit::read_file(dir.file("good.gz")), big = testkit::read_file(dir.file("big.gz"));
  // Takes the data by value, so the original stays intact for the other rows. XOR with a nonzero
  // constant is sure to change the byte. A gzip member ends with four bytes of CRC-32 and four of
  // length, so size - 6 falls in the former and size - 2 in the latter.
  auto with_byte = [](std::string data, size_t at) {
    data[at] = static_cast<char>(data[at] ^ 0x21);
    return data;
  };
  struct {
    const char* name;
    std::string data;
    bool opens;
  } cases[] = {
      {"crc", good + with_byte(big, big.size() - 6), true},
      {"isize", good + with_byte(big, big.size() - 2), true},
      {"cut", good + big.substr(0, big.size() * 3 / 4), true},
      {"cut_small", good.substr(0, good.size() / 2), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::write_file(dir.file("r.fq.gz"), c.data);
    testkit::ConsoleCapture console;
    gene_input_t in;
    if (!c.opens) {
      EXPECT_EQ(geinput_open(dir.file("r.fq.gz").c_str(), &in), 1);
      EXPECT_NE(console.text().find("ERROR: the gzip file"), std::string::npos) << console.text();
      continue;
    }
    ASSERT_EQ(geinput_open(dir.file("r.fq.gz").c_str(), &in), 0);
    // Opening has decoded only the start of the file, which is intact, so the failure may not show
    // before the reads get to the damage.
    EXPECT_EQ(geinput_has_failed(&in), 0);
    auto reads = read_all(&in);
    EXPECT_EQ(geinput_has_failed(&in), 1);
    // The intact first member must come out in full. How many reads of the damaged member follow
    // is left open, as long as they are not all of them and match the undamaged order.
    EXPECT_GE(reads.size(), first_reads);
    EXPECT_LT(reads.size(), all.size());
    EXPECT_TRUE(std::equal(reads.begin(), reads.end(), all.begin()));
    char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
    // The failure also holds for the line reader, which gives nothing more.
    EXPECT_EQ(geinput_readline(&in, line, 0), 0);
    geinput_close(&in);
    const std::string printed = console.text();
    // Equal first and last positions mean the message is not repeated, even though the line reader
    // was called after the failure; the next check makes sure it is there at all.
    EXPECT_EQ(printed.find("ERROR: the gzip file"), printed.rfind("ERROR: the gzip file")) << printed;
    EXPECT_NE(printed.find("ERROR: the gzip file"), std::string::npos) << printed;
  }
}

// No name here has an extension, so the type can come only from the content. Leading '#' lines and
// blank lines are passed over, and digits after a leading T make the input colour space.
TEST(ReadInputOpen, DetectsFormatAndSpaceByContent) {
  struct open_case {
    const char* name;
    std::string text;
    int file_type, space_type;
  };
  std::vector<open_case> cases = {
      {"one_read_per_line", "ACGTACGT\nTTTTGGGG\n", GENE_INPUT_PLAIN, GENE_SPACE_BASE},
      {"fastq", "@r1\nACGT\n+\nIIII\n", GENE_INPUT_FASTQ, GENE_SPACE_BASE},
      {"fasta", ">r1\nACGT\n", GENE_INPUT_FASTA, GENE_SPACE_BASE},
      {"comments_before_fastq", "# made by hand\n\n# more\n@r1\nACGT\n+\nIIII\n", GENE_INPUT_FASTQ, GENE_SPACE_BASE},
      {"colour_fastq", "@r1\nT0123012\n+\nIIIIIII\n", GENE_INPUT_FASTQ, GENE_SPACE_COLOR},
      {"colour_plain", "T01230\n", GENE_INPUT_PLAIN, GENE_SPACE_COLOR},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file(c.name);
    testkit::write_file(path, c.text);
    gene_input_t in;
    ASSERT_EQ(geinput_open(path.c_str(), &in), 0) << c.name;
    EXPECT_EQ(in.file_type, c.file_type) << c.name;
    EXPECT_EQ(in.space_type, c.space_type) << c.name;
    auto reads = read_all(&in);
    // Several of these files hold a single record, so getting a read shows that detection during
    // the open did not use it up.
    ASSERT_FALSE(reads.empty()) << c.name;
    geinput_close(&in);
  }
}

// A file of comments and blank lines exists and has bytes in it, but no first record to judge the
// format by, so it is refused like an empty one.
TEST(ReadInputOpen, FailsOnMissingEmptyOrOverlongName) {
  testkit::TempDir dir;
  gene_input_t in;
  EXPECT_EQ(geinput_open(dir.file("absent").c_str(), &in), 1);
  testkit::write_file(dir.file("empty"), "");
  EXPECT_EQ(geinput_open(dir.file("empty").c_str(), &in), 1);
  testkit::write_file(dir.file("only_comments"), "# x\n# y\n\n");
  EXPECT_EQ(geinput_open(dir.file("only_comments").c_str(), &in), 1);
  std::string long_name = dir.path() + "/" + std::string(299, 'a');
  EXPECT_EQ(geinput_open(long_name.c_str(), &in), 1);
}

// The text has a blank line between the records, another before the second '+', and a trailing
// blank after the last qualities. None of them may shift the four-line rhythm. The name ends at a
// space in the first record and at a tab in the second.
TEST(ReadInputFastq, NamesCutAtSpaceAndRecordsReadInOrder) {
  testkit::TempDir dir;
  std::string path = dir.file("r.fq");
  testkit::write_file(path, "@r1 description here\nACGTACGTAC\n+r1\nIIIIIIIIII\n\n@r2\tmore\nGGGG\n\n+\n#### \n");
  auto reads = read_file_reads(path);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].name, "r1");
  EXPECT_EQ(reads[0].seq, "ACGTACGTAC");
  EXPECT_EQ(reads[0].qual, "IIIIIIIIII");
  EXPECT_EQ(reads[0].len, 10);
  EXPECT_EQ(reads[1].name, "r2");
  EXPECT_EQ(reads[1].seq, "GGGG");
}

// A carriage return taken as part of the line would make the length 5 and spoil the sequence and
// the qualities.
TEST(ReadInputFastq, WindowsLineBreaksAreNotPartOfReads) {
  testkit::TempDir dir;
  std::string path = dir.file("crlf.fq");
  testkit::write_file(path, "@r1 x\r\nACGT\r\n+\r\nIIII\r\n");
  auto reads = read_file_reads(path);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].name, "r1");
  EXPECT_EQ(reads[0].seq, "ACGT");
  EXPECT_EQ(reads[0].qual, "IIII");
  EXPECT_EQ(reads[0].len, 4);
}

// The 3000 bases and their qualities are cut to the same limit, so they still match in length. The
// rest of each long line has to be consumed as well, or "r2" would not be found at the start of
// the next record.
TEST(ReadInputFastq, OverlongLinesAreCapped) {
  testkit::TempDir dir;
  std::string path = dir.file("long.fq");
  std::string seq(3000, 'A'), qual(3000, 'I'), name(500, 'n');
  testkit::write_file(path, "@" + name + "\n" + seq + "\n+\n" + qual + "\n@r2\nCC\n+\nII\n");
  auto reads = read_file_reads(path);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].len, GENE_INPUT_MAX_READ_LENGTH);
  EXPECT_EQ(reads[0].qual.size(), static_cast<size_t>(GENE_INPUT_MAX_READ_LENGTH));
  EXPECT_LE(reads[0].name.size(), static_cast<size_t>(GENE_INPUT_MAX_NAME_LENGTH));
  EXPECT_EQ(reads[1].name, "r2");
}

// Lines are read in pieces of the stream: a line break on either side of a
// piece's end, lines far longer than what is kept, NUL bytes inside a line
// (kept and counted as the line's characters) and a last line without a
// line break all give the record as written.
TEST(ReadInputFastq, LinesAcrossPiecesNulBytesAndUnendedLastLine) {
  // With its line feed the first line takes 4096 bytes and the second 4097, one on each side of a
  // piece's end; the third spans several pieces.
  const std::string at_edge(4095, 'C'), past_edge(4096, 'G'), very_long(20000, 'T');
  // The length is given because a string made from the bare literal would stop at the NUL byte.
  const std::string nul_seq("AC\0GT", 5);
  struct {
    const char* what;
    std::string text;
    std::vector<int> lengths;
    std::vector<std::string> names;
  } cases[] = {
      {"line of a full piece", "@a\n" + at_edge + "\n+\n" + std::string(4095, 'I') + "\n@b\nAC\n+\nII\n",
       {GENE_INPUT_MAX_READ_LENGTH, 2}, {"a", "b"}},
      {"line one past a piece", "@a\n" + past_edge + "\n+\n" + std::string(4096, 'I') + "\n@b\nAC\n+\nII\n",
       {GENE_INPUT_MAX_READ_LENGTH, 2}, {"a", "b"}},
      {"name and read over several pieces", "@" + very_long + "\n" + very_long + "\n+\n" + std::string(20000, 'I') +
       "\n@b\nACG\n+\nIII\n", {GENE_INPUT_MAX_READ_LENGTH, 3}, {very_long.substr(0, 98), "b"}},
      {"NUL bytes in the read", "@a\n" + nul_seq + "\n+\nIIIII\n@b\nAC\n+\nII\n", {5, 2}, {"a", "b"}},
      {"last line without a line break", "@a\nACGT\n+\nIIII\n@b\nAC\n+\nII", {4, 2}, {"a", "b"}},
      {"carriage returns across a piece", "@a\r\n" + past_edge + "\r\n+\r\n" + std::string(4096, 'I') +
       "\r\n@b\r\nAC\r\n+\r\nII\r\n", {GENE_INPUT_MAX_READ_LENGTH, 2}, {"a", "b"}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    testkit::TempDir dir;
    testkit::write_file(dir.file("r.fq"), one.text);
    write_gzip(dir.file("r.fq.gz"), one.text);
    auto plain = read_file_reads(dir.file("r.fq"));
    // Fatal, since the loop and the check of plain[1] below index by the expected count.
    ASSERT_EQ(plain.size(), one.lengths.size());
    for (size_t i = 0; i < plain.size(); i++) {
      EXPECT_EQ(plain[i].len, one.lengths[i]) << i;
      EXPECT_EQ(plain[i].name, one.names[i]) << i;
    }
    // The short second read proves that the input stood at the right line after the unusual first
    // record.
    EXPECT_EQ(plain[1].seq, std::string(one.lengths[1] == 3 ? "ACG" : "AC"));
    EXPECT_TRUE(read_file_reads(dir.file("r.fq.gz")) == plain);
  }
}

// The number in the first message is the character code of what stood in place of '@': the fifth
// line begins with 'r', which is 114. Lines count from 1. The intact record before the error is
// still returned, while an error in the first record leaves no reads.
TEST(ReadInputFastq, FormatErrorsAreReported) {
  testkit::TempDir dir;
  std::string no_at = dir.file("no_at.fq");
  testkit::write_file(no_at, "@r1\nACGT\n+\nIIII\nr2\nACGT\n+\nIIII\n");
  std::string no_plus = dir.file("no_plus.fq");
  testkit::write_file(no_plus, "@r1\nACGT\n-\nIIII\n");
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(read_file_reads(no_at).size(), 1u);
    std::string text = console.text();
    EXPECT_NE(text.find("ERROR: a format issue 114 is found on the 5-th line in input file '" + no_at +
                        "'!\nProgram aborted!\n"),
              std::string::npos)
        << text;
  }
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(read_file_reads(no_plus).size(), 0u);
    std::string text = console.text();
    EXPECT_NE(text.find("ERROR: a format issue - is found on the 3-th line"), std::string::npos) << text;
  }
}

// A broken record fails the input for good, plain or gzip: the reads before
// it come out, nothing after it, and the input says it failed.  Qualities
// must match the bases (colour-space reads have none for their primer);
// blanks after the qualities are no qualities.
TEST(ReadInputFastq, BrokenRecordsFailTheInput) {
  testkit::TempDir dir;
  const std::string good = "@g1\nACGT\n+\nIIII\n", after = "@g3\nACGT\n+\nIIII\n";
  // A row puts its record between two good ones. Three reads mean all came through; one means that
  // only g1 did, and that g3, though well formed, was held back. A null message marks the rows
  // that must not fail.
  struct {
    const char* what;
    std::string record;
    size_t reads;
    const char* message;
  } cases[] = {
      {"whole", "@g2\nAC\n+\nII\n", 3, nullptr},
      {"blanks after the qualities", "@g2\nAC\n+\nII \t\n", 3, nullptr},
      {"colour space", "@g2\nT012\n+\nIII\n", 3, nullptr},
      {"no at sign", "g2\nAC\n+\nII\n", 1, "format issue 103"},
      {"minus for plus", "@g2\nAC\n-\nII\n", 1, "format issue"},
      {"short qualities", "@g2\nACGT\n+\nII\n", 1, "the read 'g2' in '"},
      {"long qualities", "@g2\nAC\n+\nIII\n", 1, "has 2 bases but 3 quality characters"},
      {"cut after the plus", "@g2\nAC\n+\n", 1, "ends in the middle of a read (the read 'g2')"},
      {"cut after the bases", "@g2\nAC\n", 1, "ends in the middle of a read (the read 'g2')"},
  };
  for (const auto& c : cases) {
    // The cut rows have to end the file with the incomplete record. With the good record appended,
    // its lines would be taken as the missing ones and the error would be a different one.
    const bool cut = std::string(c.what).rfind("cut", 0) == 0;
    const std::string text = good + c.record + (cut ? "" : after);
    testkit::write_file(dir.file("r.fq"), text);
    write_gzip(dir.file("r.fq.gz"), text);
    for (const std::string& path : {dir.file("r.fq"), dir.file("r.fq.gz")}) {
      SCOPED_TRACE(std::string(c.what) + " " + path);
      testkit::ConsoleCapture console;
      gene_input_t in;
      ASSERT_EQ(geinput_open(path.c_str(), &in), 0);
      auto reads = read_all(&in);
      EXPECT_EQ(reads.size(), c.reads);
      EXPECT_EQ(geinput_has_failed(&in), c.message ? 1 : 0);
      if (c.message) {
        EXPECT_NE(console.text().find(c.message), std::string::npos) << console.text();
      }
      // Reading on after the end, or after a failure, must keep giving nothing and not pick up
      // again at the next record.
      EXPECT_TRUE(read_all(&in).empty());
      if (!c.message) {
        // The second read is g2, whose qualities must come back without the trailing blank and
        // tab. The colour-space row has three qualities for the four characters of T012, because
        // the primer has none.
        EXPECT_EQ(reads[1].qual, std::string(c.what) == "colour space" ? "III" : "II");
      }
      geinput_close(&in);
    }
  }
}

// The plain reads are checked against the generated ones first, and then serve as the reference
// for the gzip files. With three members the cuts may fall inside a record, which must not be
// visible in the reads.
TEST(ReadInputFastq, PlainAndGzipGiveIdenticalReads) {
  testkit::TempDir dir;
  std::vector<read_t> expected;
  std::string text = make_fastq(20000, 7, &expected);
  testkit::write_file(dir.file("r.fq"), text);
  write_gzip(dir.file("r.fq.gz"), text);
  write_gzip(dir.file("r3.fq.gz"), text, 3);
  auto plain = read_file_reads(dir.file("r.fq"));
  // Sizes are compared first and fatally, so a missing read is reported as a number before the
  // contents are compared.
  ASSERT_EQ(plain.size(), expected.size());
  EXPECT_TRUE(plain == expected);
  for (const char* gz : {"r.fq.gz", "r3.fq.gz"}) {
    gene_input_t in;
    ASSERT_EQ(geinput_open(dir.file(gz).c_str(), &in), 0);
    EXPECT_EQ(in.file_type, GENE_INPUT_GZIP_FASTQ);
    auto zipped = read_all(&in);
    geinput_close(&in);
    ASSERT_EQ(zipped.size(), plain.size()) << gz;
    EXPECT_TRUE(zipped == plain) << gz;
  }
}

// Saves the position, reads a chunk, rewinds, and reads it again; then the
// rest of the file must follow as if nothing had happened.
void check_chunk_rewind(const std::string& path, int skip, int chunk) {
  auto all = read_file_reads(path);
  // Strictly greater, so that at least one read is left over for the check of the rest.
  ASSERT_GT(static_cast<int>(all.size()), skip + chunk);
  gene_input_t in;
  ASSERT_EQ(geinput_open(path.c_str(), &in), 0);
  // With skip 0 nothing is read here, so the position saved next is the one right after opening.
  read_all(&in, skip);
  gene_inputfile_position_t pos;
  geinput_tell(&in, &pos);
  auto first = read_all(&in, chunk);
  geinput_seek(&in, &pos);
  auto second = read_all(&in, chunk);
  // The same saved position is used a second time: seeking must not use it up or alter it.
  geinput_seek(&in, &pos);
  auto third = read_all(&in, chunk);
  auto rest = read_all(&in);
  geinput_close(&in);
  ASSERT_EQ(first.size(), static_cast<size_t>(chunk));
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(first == third);
  // The chunk is also held against a separate pass from the start, as two equal but wrong chunks
  // would satisfy the comparisons above.
  std::vector<read_t> expected_chunk(all.begin() + skip, all.begin() + skip + chunk);
  EXPECT_TRUE(first == expected_chunk);
  std::vector<read_t> expected_rest(all.begin() + skip + chunk, all.end());
  EXPECT_TRUE(rest == expected_rest);
}

TEST(ReadInputChunk, RewindingAChunkReturnsTheSameReads) {
  testkit::TempDir dir;
  std::string text = make_fastq(30000, 11);
  testkit::write_file(dir.file("r.fq"), text);
  check_chunk_rewind(dir.file("r.fq"), 0, 1000);
  check_chunk_rewind(dir.file("r.fq"), 12345, 9000);
  // Two members put the join near read 15000. The chunk from 12345 to 21345 crosses it, so
  // rewinding has to go back into the earlier member, while the chunk starting at 16000 lies
  // wholly behind it.
  write_gzip(dir.file("r.fq.gz"), text, 2);
  check_chunk_rewind(dir.file("r.fq.gz"), 0, 1000);
  check_chunk_rewind(dir.file("r.fq.gz"), 12345, 9000);
  check_chunk_rewind(dir.file("r.fq.gz"), 16000, 5000);
}

// Workers fetch reads the way the aligners do: read-ahead with the input
// lock, then one read under the lock, numbered in input order.
std::vector<read_t> read_with_workers(const std::string& path, int threads) {
  gene_input_t in;
  EXPECT_EQ(geinput_open(path.c_str(), &in), 0);
  zandrel_lock_t lock;
  zandrel_init_lock(&lock);
  std::vector<read_t> reads;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    // The threads use the input, the lock and the vector by reference, which is valid because this
    // function joins them before any of these goes away.
    workers.emplace_back([&] {
      for (;;) {
        char name[GENE_INPUT_MAX_NAME_LENGTH + 1], seq[GENE_INPUT_MAX_READ_LENGTH + 2], qual[GENE_INPUT_MAX_READ_LENGTH + 2];
        // Called before the guard exists, with the lock passed in, so the read-ahead is not done
        // while this thread already holds the lock.
        geinput_preload_buffer(&in, &lock);
        // Held over both the read and the push_back. If the lock were released between them,
        // another worker could store a later read first, and the vector would be changed by two
        // threads at once.
        zandrel_lock_guard hold(&lock);
        int len = geinput_next_read(&in, name, seq, qual);
        // Each worker finds the end for itself; returning destroys the guard, so the others can
        // get the lock and see the end too.
        if (len < 0) return;
        reads.push_back({name, seq, qual, len, 0});
      }
    });
  }
  // All workers must be done before the lock is destroyed and the input closed.
  for (auto& w : workers) w.join();
  zandrel_destroy_lock(&lock);
  geinput_close(&in);
  return reads;
}

// The order is compared as well as the content, so a read stored out of turn fails the test just
// like a lost or doubled one.
TEST(ReadInputChunk, WorkersReadTheSameReadsInOrder) {
  testkit::TempDir dir;
  std::vector<read_t> expected;
  std::string text = make_fastq(20000, 5, &expected);
  testkit::write_file(dir.file("r.fq"), text);
  write_gzip(dir.file("r.fq.gz"), text, 2);
  for (const char* f : {"r.fq", "r.fq.gz"}) {
    for (int threads : {1, 4, 8}) {
      auto got = read_with_workers(dir.file(f), threads);
      ASSERT_EQ(got.size(), expected.size()) << f << " " << threads;
      EXPECT_TRUE(got == expected) << f << " " << threads;
    }
  }
}

// Sequence lines are joined and put in upper case, so "acgt" and "AC" give ACGTAC, and a blank
// line adds nothing. A header without sequence at the end of the file still counts as a read, with
// length 0.
TEST(ReadInputFasta, RecordsWithCrlfAndDescriptions) {
  testkit::TempDir dir;
  std::string path = dir.file("r.fa");
  testkit::write_file(path, ">r1 first read\r\nacgt\r\nAC\r\n>r2\r\nGGN\r\n\r\n>r3\r\n");
  auto reads = read_file_reads(path);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].name, "r1");
  EXPECT_EQ(reads[0].seq, "ACGTAC");
  EXPECT_EQ(reads[0].qual, "");
  EXPECT_EQ(reads[1].name, "r2");
  EXPECT_EQ(reads[1].seq, "GGN");
  EXPECT_EQ(reads[2].name, "r3");
  EXPECT_EQ(reads[2].len, 0);
}

// The two-character line counts as the end of the input, not as a short read to skip: the eight
// bases after it are never returned.
TEST(ReadInputPlain, ShortLineEndsTheInput) {
  testkit::TempDir dir;
  std::string path = dir.file("r.txt");
  testkit::write_file(path, "ACGTACGT\nGGGGCCCC\nAC\nTTTTTTTT\n");
  auto reads = read_file_reads(path);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].seq, "GGGGCCCC");
  EXPECT_EQ(reads[1].qual, "");
}

// Taking 3 bases from the front and 2 from the back of 10 leaves the five at indexes 3 to 7,
// TACGT, with the qualities DEFGH. The second read has fewer bases than the trimming asks for; it
// is returned empty, so the count of records is unchanged.
TEST(ReadInputTrim, BothEnds) {
  testkit::TempDir dir;
  std::string path = dir.file("r.fq");
  testkit::write_file(path, "@r1\nACGTACGTAC\n+\nABCDEFGHIJ\n@r2\nACG\n+\nIII\n");
  gene_input_t in;
  ASSERT_EQ(geinput_open(path.c_str(), &in), 0);
  auto reads = read_all(&in, 10, 3, 2);
  geinput_close(&in);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].seq, "TACGT");
  EXPECT_EQ(reads[0].qual, "DEFGH");
  EXPECT_EQ(reads[0].len, 5);
  EXPECT_EQ(reads[1].len, 0);
  EXPECT_EQ(reads[1].seq, "");

  char seq[] = "ACGTA", qual[] = "ABCDE";
  // Trimming exactly the whole length, 2 + 3 of 5, gives an empty string and 0.
  EXPECT_EQ(trim_read_inner(seq, qual, 5, 2, 3), 0);
  EXPECT_STREQ(seq, "");
  char seq2[] = "ACGTA";
  // A negative amount trims nothing, so only the one base at the end goes: 5 - 1 = 4. The quality
  // pointer may be null.
  EXPECT_EQ(trim_read_inner(seq2, nullptr, 5, -4, 1), 4);
  EXPECT_STREQ(seq2, "ACGT");
}

// In base space the read is reversed and complemented in place. U pairs like T, so AACGU becomes
// ACGTT, and lower-case letters are not recognised and turn into N. In the row with the primer T,
// len is 4 for five characters: it counts the colours only.
TEST(ReadInputReverse, BaseAndColourSpace) {
  struct rev_case {
    std::string in;
    int len, space;
    std::string out;
  };
  std::vector<rev_case> cases = {
      {"ACGTN", 5, GENE_SPACE_BASE, "NACGT"},
      {"acgt", 4, GENE_SPACE_BASE, "NNNN"},
      {"AACGU", 5, GENE_SPACE_BASE, "ACGTT"},
      {"G", 1, GENE_SPACE_BASE, "C"},
      // Primer T, colours 0 1 2 3: T -0-> T -1-> G -2-> A -3-> T; complement A.
      {"T0123", 4, GENE_SPACE_COLOR, "A3210"},
      {"0123", 4, GENE_SPACE_COLOR, "2103"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    reverse_read(s.data(), c.len, c.space);
    EXPECT_EQ(s, c.out) << c.in;
  }
  char q[] = "ABCD";
  reverse_quality(q, 4);
  EXPECT_STREQ(q, "DCBA");
  // Neither a null pointer nor a length of 0 may cause an access.
  reverse_quality(nullptr, 4);
  char empty[] = "";
  reverse_quality(empty, 0);
  // The two quality scales differ by 31: 'h' is 104 and becomes 73, 'I'; '@' is 64 and becomes 33,
  // '!'.
  char q64[] = "h@";
  fastq_64_to_33(q64);
  EXPECT_STREQ(q64, "I!");
}

// Flag 16 marks a read stored as its reverse complement, so the reader turns it back: ACGTT
// becomes AACGT and the qualities are reversed with it. Flag 256 sets secondary. A '*' for the
// qualities gives an empty string while the length stays that of the sequence.
TEST(ReadInputSam, ReverseStrandSecondaryAndStarQuality) {
  testkit::TempDir dir;
  std::string path = dir.file("r.sam");
  testkit::write_file(path,
                      "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n"
                      "r1\t16\tchr1\t1\t60\t5M\t*\t0\t0\tACGTT\tABCDE\tNM:i:0\n"
                      "r2\t256\tchr1\t1\t60\t4M\t*\t0\t0\tGGCC\t*\n"
                      "r3\t0\tchr1\t1\t60\t4M\t*\t0\t0\tTTAA\tIIII\n");
  gene_input_t in;
  ASSERT_EQ(geinput_open_sam(path.c_str(), &in, 0), 0);
  EXPECT_EQ(in.file_type, GENE_INPUT_SAM_SINGLE);
  auto reads = read_all(&in);
  geinput_close(&in);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].name, "r1");
  EXPECT_EQ(reads[0].seq, "AACGT");
  EXPECT_EQ(reads[0].qual, "EDCBA");
  EXPECT_EQ(reads[0].secondary, 0);
  EXPECT_EQ(reads[1].secondary, 1);
  EXPECT_EQ(reads[1].len, 4);
  EXPECT_EQ(reads[1].qual, "") << "QUAL '*' is no quality";
  EXPECT_EQ(reads[2].seq, "TTAA");
}

// One file holds both mates in turn, and the last argument of the open picks which to return: 1
// for the first, 2 for the second. The flags agree with the order, 67 being 1+2+64 and 131 being
// 1+2+128. The distinct sequences show which mate was read.
TEST(ReadInputSam, HalvesOfAdjacentPairs) {
  testkit::TempDir dir;
  std::string path = dir.file("p.sam");
  std::string text = "@HD\tVN:1.6\n";
  for (int i = 0; i < 4; i++)
    for (int m = 1; m <= 2; m++)
      text += testkit::cat("p", i, "\t", m == 1 ? "67" : "131", "\tchr1\t1\t0\t4M\t=\t1\t0\t", m == 1 ? "AAAA" : "CCCC",
                          "\tIIII\n");
  testkit::write_file(path, text);
  for (int half = 1; half <= 2; half++) {
    gene_input_t in;
    ASSERT_EQ(geinput_open_sam(path.c_str(), &in, half), 0);
    EXPECT_EQ(in.file_type, GENE_INPUT_SAM_SINGLE + half);
    auto reads = read_all(&in);
    geinput_close(&in);
    ASSERT_EQ(reads.size(), 4u) << half;
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(reads[i].name, testkit::cat("p", i));
      EXPECT_EQ(reads[i].seq, half == 1 ? "AAAA" : "CCCC");
    }
  }
}

// An overlong name is cut and the read kept, but a sequence of 5000 bases is refused instead of
// being cut as in FASTQ. In the mismatch file the second record is well formed and must still not
// come out, because the first one has failed the input.
TEST(ReadInputSam, OverlongFieldsAreCappedOrRefused) {
  testkit::TempDir dir;
  std::string path = dir.file("long.sam");
  std::string long_name(400, 'q');
  std::string long_seq(5000, 'A'), long_qual(5000, 'I');
  testkit::write_file(path, long_name + "\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\tIIII\n" + "r2\t0\tchr1\t1\t0\t5000M\t*\t0\t0\t" +
                                long_seq + "\t" + long_qual + "\n");
  // A refused record fails the input: nothing after it is handed out.
  std::string mismatch = dir.file("mismatch.sam");
  testkit::write_file(mismatch, "r3\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\tIII\nr4\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\tIIII\n");
  gene_input_t in;
  // The same gene_input_t is opened again further down, each time after geinput_close.
  ASSERT_EQ(geinput_open_sam(path.c_str(), &in, 0), 0);
  auto first = read_all(&in, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, long_name.substr(0, GENE_INPUT_MAX_NAME_LENGTH));
  EXPECT_EQ(first[0].seq, "ACGT");
  {
    testkit::ConsoleCapture console;
    auto refused = read_all(&in, 1);
    EXPECT_TRUE(refused.empty());
    EXPECT_NE(console.text().find("has 5000 bases"), std::string::npos);
    EXPECT_EQ(geinput_has_failed(&in), 1);
  }
  geinput_close(&in);
  ASSERT_EQ(geinput_open_sam(mismatch.c_str(), &in, 0), 0);
  {
    testkit::ConsoleCapture console;
    auto mismatched = read_all(&in);
    EXPECT_TRUE(mismatched.empty());
    EXPECT_NE(console.text().find("4 bases but 3 quality"), std::string::npos);
    EXPECT_EQ(geinput_has_failed(&in), 1);
  }
  geinput_close(&in);
}

// A line cut short (a file cut in the middle of its last line) fails the
// reads instead of ending them or giving a shorter read; blank lines are
// passed over.
TEST(ReadInputSam, LinesWithoutAllFieldsFailTheReads) {
  testkit::TempDir dir;
  // A record with just the 11 required fields. Its first 27 characters end after ACG, so that cut
  // leaves ten fields and a sequence one base short.
  const std::string good = "r1\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\n";
  struct {
    const char* what;
    std::string rest;
    size_t reads;
    bool failed;
    // Whether samtools rejects the same file. It differs from "failed" only for the blank lines,
    // which this reader passes over and samtools does not.
    bool peer_refuses;
  } cases[] = {
      {"whole", good, 2, false, false},
      {"last line without its line feed", good.substr(0, good.size() - 1), 2, false, false},
      {"blank lines between", "\n\r\n" + good, 2, false, true},
      {"cut in the sequence", good.substr(0, 27), 1, true, true},
      {"cut after the sequence", good.substr(0, good.find("ACGT") + 4), 1, true, true},
      {"cut after the name", "r9", 1, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Files are numbered because the descriptions contain blanks, which would split the path in
    // the shell command below.
    const std::string path = dir.file(testkit::cat("c", n++, ".sam"));
    testkit::write_file(path, "@SQ\tSN:chr1\tLN:1000\n" + good + c.rest);
    EXPECT_EQ(testkit::run_command("samtools view " + path + " >/dev/null 2>&1") != 0, c.peer_refuses);
    gene_input_t in;
    ASSERT_EQ(geinput_open_sam(path.c_str(), &in, 0), 0);
    testkit::ConsoleCapture console;
    auto reads = read_all(&in);
    EXPECT_EQ(reads.size(), c.reads);
    EXPECT_EQ(geinput_has_failed(&in), c.failed ? 1 : 0);
    EXPECT_EQ(console.text().find("has fewer than 11 fields") != std::string::npos, c.failed) << console.text();
    // Applies to the failing rows too: the shortened sequence must not be handed out as a read.
    for (const auto& r : reads) EXPECT_EQ(r.seq, "ACGT");
    geinput_close(&in);
  }
}

// Opening looks for a first alignment line, so a file with only a header and one whose line has
// four fields are both refused with 1, the same answer as for an absent file.
TEST(ReadInputSam, OpenNeedsAnAlignmentWithElevenFields) {
  testkit::TempDir dir;
  gene_input_t in;
  testkit::write_file(dir.file("hdr.sam"), "@HD\tVN:1.6\n");
  EXPECT_EQ(geinput_open_sam(dir.file("hdr.sam").c_str(), &in, 0), 1);
  testkit::write_file(dir.file("short.sam"), "r1\t0\tchr1\t1\n");
  EXPECT_EQ(geinput_open_sam(dir.file("short.sam").c_str(), &in, 0), 1);
  EXPECT_EQ(geinput_open_sam(dir.file("absent.sam").c_str(), &in, 0), 1);
}

// All characters the reference reader hands out until the end of the file,
// header lines shown as '>' + the line.
std::string read_reference(const std::string& path, std::string* console_text = nullptr) {
  testkit::ConsoleCapture console;
  gene_input_t in;
  EXPECT_EQ(geinput_open(path.c_str(), &in), 0);
  std::string out;
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  // Bounds the loop, so that a reader that never reports its end makes the test fail and not hang.
  for (int guard = 0; guard < 100000; guard++) {
    int c = geinput_next_char(&in);
    if (c == -2) break;
    // -1 says that a header line comes next. It has to be fetched with geinput_readline before
    // more bases are asked for; the line comes with its '>' and without its line break.
    if (c == -1) {
      geinput_readline(&in, line, 0);
      out += std::string("[") + line + "]";
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  geinput_close(&in);
  // Copied out while the capture still exists, since it ends with this function.
  if (console_text) *console_text = console.text();
  return out;
}

// Blanks, tabs and line breaks vanish from the sequence and lower case becomes upper case. The odd
// pair is z and Z: the small letter comes out as Z, while the capital is reported as unknown and
// replaced by N, so the bases after it keep their positions.
TEST(ReferenceReader, BasesHeadersAndOddCharacters) {
  testkit::TempDir dir;
  std::string path = dir.file("ref.fa");
  testkit::write_file(path, ">chr1 first\nACgt nz\nAC\tG\n>chr2\nTTZA\n");
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  gene_input_t in;
  ASSERT_EQ(geinput_open(path.c_str(), &in), 0);
  EXPECT_EQ(in.file_type, GENE_INPUT_FASTA);
  // Right after opening, the header is still unread and can be fetched directly, without a call of
  // geinput_next_char before it.
  geinput_readline(&in, line, 0);
  EXPECT_STREQ(line, ">chr1 first");
  geinput_close(&in);

  std::string console;
  std::string got = read_reference(path, &console);
  EXPECT_EQ(got, "[>chr1 first]ACGTNZACG[>chr2]TTNA");
  EXPECT_NE(console.find("\nUnknown character in the chromosome data: 'Z' (ASCII:5A), ignored. The file offset is "),
            std::string::npos)
      << console;
  // The message repeats the line and puts a caret under the character, here after two blanks for
  // the third column.
  EXPECT_NE(console.find("TTZA\n  ^\n"), std::string::npos) << console;
}

// Every line of the file ends in a carriage return and line feed, in both sequences, yet the note
// may appear only once per input.
TEST(ReferenceReader, CarriageReturnsAreSkippedWithOneNote) {
  testkit::TempDir dir;
  std::string path = dir.file("crlf.fa");
  testkit::write_file(path, ">chr1\r\nACGT\r\nGG\r\n>chr2\r\nTT\r\n");
  std::string console;
  std::string got = read_reference(path, &console);
  EXPECT_EQ(got, "[>chr1]ACGTGG[>chr2]TT");
  const std::string note = "The input FASTA file contains \\r characters.";
  size_t at = console.find(note);
  ASSERT_NE(at, std::string::npos) << console;
  // Searching from one past the first hit finds a second copy of the note, if there is one.
  EXPECT_EQ(console.find(note, at + 1), std::string::npos);
}

// The offset in the message is that of the second header: ">chr1\n" takes the bytes 0 to 5, so
// ">chr2" starts at 6. The empty sequence is only reported; both headers and the bases that follow
// still come out.
TEST(ReferenceReader, EmptySequenceBeforeHeader) {
  testkit::TempDir dir;
  std::string path = dir.file("empty.fa");
  testkit::write_file(path, ">chr1\n>chr2\nAC\n");
  std::string console;
  std::string got = read_reference(path, &console);
  EXPECT_EQ(got, "[>chr1][>chr2]AC");
  EXPECT_NE(console.find("\nEmpty chromosome sequence before '>chr2'. The file offset is 6\n"), std::string::npos)
      << console;
}

// Opening a FASTQ file succeeds, as it is a valid input for reads. The refusal comes with the
// first character asked for, as -3, which is distinct from -1 for a header and -2 for the end.
TEST(ReferenceReader, OnlyFastaIsAccepted) {
  testkit::TempDir dir;
  std::string path = dir.file("r.fq");
  testkit::write_file(path, "@r1\nACGT\n+\nIIII\n");
  gene_input_t in;
  ASSERT_EQ(geinput_open(path.c_str(), &in), 0);
  testkit::ConsoleCapture console;
  EXPECT_EQ(geinput_next_char(&in), -3);
  EXPECT_EQ(console.text(), "Only the FASTA format is accepted for input chromosome data.\n");
  geinput_close(&in);
}

TEST(ReadInputEstimates, DensityAndBaseCount) {
  testkit::TempDir dir;
  std::string path = dir.file("r.fq");
  // A record is 27 bytes long, and the density is the bytes per read. The lowest and highest
  // quality stand at the start and in the middle, so the values cannot come from the last
  // character alone.
  std::string rec = "@r\nACGTACGTAC\n+\n#IIIIIIII5\n";
  std::string text;
  for (int i = 0; i < 101; i++) text += rec;
  testkit::write_file(path, text);
  int lo = 0, hi = 0, n = 0;
  double density = guess_reads_density_format(path.c_str(), 0, &lo, &hi, &n);
  EXPECT_DOUBLE_EQ(density, static_cast<double>(rec.size()));
  // The file has 101 records, but the count given back is 100.
  EXPECT_EQ(n, 100);
  EXPECT_EQ(lo, '#');
  EXPECT_EQ(hi, 'I');
  EXPECT_EQ(guess_reads_density_format(dir.file("absent").c_str(), 0, &lo, &hi, &n), -1);

  testkit::write_file(dir.file("a.fa"), std::string(1000, 'A'));
  testkit::write_file(dir.file("b.fa"), std::string(10, 'A'));
  std::string a = dir.file("a.fa"), b = dir.file("b.fa"), c = dir.file("absent.fa");
  char* names[] = {a.data(), b.data(), c.data()};
  // The estimate takes 150 bytes off for the header and one in 71 for line feeds: 850 * 70 / 71 is
  // 838 in whole numbers. A file of 10 bytes would go below zero and is counted as 2 instead,
  // which gives 1.
  EXPECT_EQ(guess_gene_bases(names, 1), (1000 - 150) * 70 / 71);
  EXPECT_EQ(guess_gene_bases(names + 1, 1), 2 * 70 / 71);
  // The absent file is the third in the list, and the answer is its place with a minus sign.
  EXPECT_EQ(guess_gene_bases(names, 3), -3);
}

// The answers tell bases (1) from colours (2) and other characters (0). Case matters for z, and of
// the digits tested 8 is a colour and 9 is not. For a whole line the result has the same meaning,
// and line breaks at its end do not count against it.
TEST(ReadInputKinds, GeneCharactersAndReads) {
  EXPECT_EQ(is_gene_char('Y'), 1);
  EXPECT_EQ(is_gene_char('Z'), 0);
  EXPECT_EQ(is_gene_char('z'), 1);
  EXPECT_EQ(is_gene_char('.'), 1);
  EXPECT_EQ(is_gene_char('8'), 2);
  EXPECT_EQ(is_gene_char('9'), 0);
  EXPECT_EQ(is_read("ACGT\r\n"), 1);
  EXPECT_EQ(is_read("T0123"), 2);
  EXPECT_EQ(is_read("@r1"), 0);
}

}  // namespace
