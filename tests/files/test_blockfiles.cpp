/*
 * Tests the path from a SAM text line to the temporary block files: parsing the fields, merging
 * CIGAR operations, turning a position into a file name, and writing binary records through a pool
 * of open files. The fixture supplies a small chromosome table and a temporary directory. Files
 * are read back only after fclose or after the pool is destroyed, since buffered records may not
 * be on disk before that. A caller of the pool must close a file itself when the pool sets the
 * close flag.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "testkit.h"

namespace {

// The -9 and -1 defaults are values that no accepted row expects, so a field the parser failed to
// set shows up as a mismatch.
struct parsed_t {
  int result = -9;
  std::string name, chro, cigar, seq, qual;
  int flags = -1, mapq = -1, rl = -1, repeated = -1;
  unsigned int pos = 0, pair_dist = 0;
};

parsed_t parse(const std::string& line) {
  // No field can be longer than the whole line, so the line length plus a terminator is enough for
  // each text buffer.
  std::vector<char> name(line.size() + 1), chro(line.size() + 1), cigar(line.size() + 1), seq(line.size() + 1),
      qual(line.size() + 1);
  parsed_t p;
  p.result = parse_SAM_line(line.c_str(), name.data(), &p.flags, chro.data(), &p.pos, cigar.data(), &p.mapq,
                            &p.pair_dist, seq.data(), qual.data(), &p.rl, &p.repeated);
  // Results 0 (mapped) and 1 (unmapped) both deliver fields. On -1 the strings stay empty.
  if (p.result >= 0) {
    p.name = name.data();
    p.chro = chro.data();
    p.cigar = cigar.data();
    p.seq = seq.data();
    p.qual = qual.data();
  }
  return p;
}

TEST(ParseSamLine, TableOfCases) {
  struct sam_case {
    const char* what;
    std::string line;
    int result;
    std::string name, chro, cigar, seq, qual;
    int flags, mapq, rl, repeated;
    unsigned int pos, pair_dist;
  };
  // Rules covered by the rows: a negative template length is stored as its absolute value (-250
  // gives 250), an unmapped read gets mapping quality 0 whatever the line says (37 becomes 0), the
  // read length is that of the sequence, and a carriage return before the newline is not part of
  // the qualities. Numbers too large for 32 bits stop at 4294967295 and do not wrap.
  std::vector<sam_case> cases = {
      {"mapped", "r1\t99\tchr1\t100\t60\t5M\t=\t200\t150\tACGTA\tIIIII\tNM:i:0\n", 0, "r1", "chr1", "5M", "ACGTA",
       "IIIII", 99, 60, 5, 0, 100, 150},
      {"negative_tlen", "r2\t147\tchr1\t200\t30\t5M\t=\t100\t-250\tACGTA\tIIIII", 0, "r2", "chr1", "5M", "ACGTA",
       "IIIII", 147, 30, 5, 0, 200, 250},
      {"repeat_count", "r3\t0\tchr2\t1\t1\t4M\t*\t0\t0\tACGT\tIIII\tNH:i:3\tIH:i:3", 0, "r3", "chr2", "4M", "ACGT", "IIII",
       0, 1, 4, 3, 1, 0},
      {"unmapped_mapq_zero", "r4\t4\t*\t0\t37\t*\t*\t0\t0\tACGT\t*", 1, "r4", "*", "*", "ACGT", "*", 4, 0, 4, 0, 0, 0},
      {"cigar_normalised", "r5\t0\tchr1\t1\t60\t10=1X5=3S\t*\t0\t0\t" + std::string(19, 'A') + "\t*", 0, "r5", "chr1",
       "16M3S", std::string(19, 'A'), "*", 0, 60, 19, 0, 1, 0},
      {"cigar_with_insertion_kept", "r6\t0\tchr1\t1\t60\t5M2I5M\t*\t0\t0\t" + std::string(12, 'C') + "\t*", 0, "r6",
       "chr1", "5M2I5M", std::string(12, 'C'), "*", 0, 60, 12, 0, 1, 0},
      {"crlf_line", "r7\t16\tchr1\t5\t9\t2M\t*\t0\t0\tAC\tII\r\n", 0, "r7", "chr1", "2M", "AC", "II", 16, 9, 2, 0, 5, 0},
      {"huge_numbers_saturate", "r8\t0\tc\t99999999999999999999\t999999999999\t1M\t*\t0\t-99999999999999\tA\tI", 0, "r8",
       "c", "1M", "A", "I", 0, 0x7fffffff & 4294967295u, 1, 0, 4294967295u, 4294967295u},
  };
  for (const auto& c : cases) {
    parsed_t p = parse(c.line);
    EXPECT_EQ(p.result, c.result) << c.what;
    EXPECT_EQ(p.name, c.name) << c.what;
    EXPECT_EQ(p.chro, c.chro) << c.what;
    EXPECT_EQ(p.cigar, c.cigar) << c.what;
    EXPECT_EQ(p.seq, c.seq) << c.what;
    EXPECT_EQ(p.qual, c.qual) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what;
    EXPECT_EQ(p.rl, c.rl) << c.what;
    EXPECT_EQ(p.repeated, c.repeated) << c.what;
    EXPECT_EQ(p.pos, c.pos) << c.what;
    EXPECT_EQ(p.pair_dist, c.pair_dist) << c.what;
    // For the saturating row just the position and the pair distance are pinned down; its mapping
    // quality is left unchecked.
    if (std::string(c.what) != "huge_numbers_saturate") {
      EXPECT_EQ(p.mapq, c.mapq) << c.what;
    }
  }
}

TEST(ParseSamLine, MalformedLines) {
  // Eleven fields are the minimum. These lines have one, four, ten and ten, the last being nine
  // tabs with nothing between them.
  for (const char* line : {"", "r1\t0\tchr1\t1", "r1\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT", "\t\t\t\t\t\t\t\t\t"}) {
    EXPECT_EQ(parse(line).result, -1) << line;
  }
  // Eleven empty fields are still eleven fields.
  EXPECT_EQ(parse("\t\t\t\t\t\t\t\t\t\t").result, 0);
}

TEST(FixCigar, Cases) {
  struct cigar_case {
    const char* in;
    const char* out;
  };
  // Neighbouring =, X and M runs add up to one M: 10=1X5= is 10+1+5, so 16M. Another operation
  // ends the run, as the 3N in 2M3N4= does. Text that is no valid CIGAR, such as a letter without
  // a count, a count without a letter or a count that is too large, must come back unchanged.
  std::vector<cigar_case> cases = {
      {"10=1X5=3S", "16M3S"}, {"5M2I5M", "5M2I5M"}, {"*", "*"},          {"3S4=4X", "3S8M"},
      {"1=1X1=1X1=", "5M"},   {"2M3N4=", "2M3N4M"}, {"M5", "M5"},        {"12", "12"},
      {"5=5X5H", "10M5H"},    {"", ""},            {"99999999999M1M", "99999999999M1M"},
  };
  for (const auto& c : cases) {
    // The function rewrites its argument in place, so it needs a writable copy of the literal. The
    // std::string keeps its old size afterwards, which is why the result is read as a C string up
    // to the new terminator.
    std::string s = c.in;
    fix_cigar_SAM14(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

class BlockFiles : public ::testing::Test {
 protected:
  // An empty name marks a free entry, so the table must be cleared before the first add.
  void SetUp() override {
    memset(known_, 0, sizeof(known_));
    add("chr1", 40000000);
    add("chrM", 16569);
    add("HLA-A*01:01:01:01", 3503);
    add("../../escape/x", 20000000);
    add("a/b", 1000);
  }
  // Appends at the first entry with an empty name. The search has no upper bound, so an entry must
  // still be free; five of the ten are used here.
  void add(const char* name, unsigned long long len) {
    int n = 0;
    while (known_[n].chromosome_name[0]) n++;
    strcpy(known_[n].chromosome_name, name);
    known_[n].known_length = len;
  }
  chromosome_t known_[10];
  testkit::TempDir dir_;
};

TEST_F(BlockFiles, BlockNumbersAndEnds) {
  struct block_case {
    const char* chro;
    unsigned int pos;
    int result;
    std::string suffix;
    unsigned int block_end;
  };
  // Positions are 1-based and a block spans 15,000,000 bases, so the block number is (pos - 1) /
  // 15000000: 15000000 is still in block 0 and 15000001 opens block 1. The block end is cut to the
  // chromosome length, so block 2 of chr1 ends at 40000000 and not at 45000000. Position 0, a
  // position past the end and an unknown name all give 1. Characters unfit for a file name become
  // % and two hex digits.
  std::vector<block_case> cases = {
      {"chr1", 1, 0, "chr1-0000.bin", 15000000},
      {"chr1", 15000000, 0, "chr1-0000.bin", 15000000},
      {"chr1", 15000001, 0, "chr1-0001.bin", 30000000},
      {"chr1", 39999999, 0, "chr1-0002.bin", 40000000},
      {"chr1", 40000000, 0, "chr1-0002.bin", 40000000},
      {"chr1", 40000001, 1, "", 0},
      {"chrM", 16569, 0, "chrM-0000.bin", 16569},
      {"chrM", 0, 1, "", 0},
      {"chrX", 5, 1, "", 0},
      {"HLA-A*01:01:01:01", 7, 0, "HLA-A%2A01%3A01%3A01%3A01-0000.bin", 3503},
      {"a/b", 7, 0, "a%2Fb-0000.bin", 1000},
      {"../../escape/x", 15000001, 0, "..%2F..%2Fescape%2Fx-0001.bin", 20000000},
  };
  for (const auto& c : cases) {
    char suffix[BLOCK_FILE_SUFFIX_SIZE] = {};
    unsigned int block_end = 0;
    EXPECT_EQ(get_read_block(c.chro, c.pos, suffix, known_, &block_end), c.result) << c.chro << ":" << c.pos;
    if (c.result == 0) {
      EXPECT_EQ(std::string(suffix), c.suffix) << c.chro << ":" << c.pos;
      EXPECT_EQ(block_end, c.block_end) << c.chro << ":" << c.pos;
    }
  }
}

TEST_F(BlockFiles, SuffixesStayDistinctAndShort) {
  // The names are picked to collide under a careless encoding. "a/b" is written as a%2Fb, so a
  // name that already reads a%2Fb has to come out differently. With three characters for each
  // slash, 99 slashes would take 297, far over the limit of 180, so long names must be shortened
  // and still stay distinct.
  std::vector<std::string> names = {"a/b", "a%2Fb", "a_b", std::string(99, '/'), std::string(99, '/') + "x",
                                    std::string(99, 'q'), std::string(98, 'q') + "/"};
  std::vector<std::string> seen;
  for (const auto& n : names) {
    char suffix[BLOCK_FILE_SUFFIX_SIZE];
    block_file_suffix(suffix, n.c_str(), 3);
    std::string s = suffix;
    EXPECT_EQ(s.find('/'), std::string::npos) << n;
    EXPECT_LT(s.size(), 180u) << n;
    EXPECT_EQ(s.substr(s.size() - 9), "-0003.bin");
    // Comparing with all earlier suffixes covers each pair of names once.
    for (const auto& other : seen) EXPECT_NE(s, other) << n;
    seen.push_back(s);
  }
}

// Walks a block file from record to record. Pass a bases vector only if each record was written
// with bases: then a 16-bit length, the sequence and the qualities follow the fixed part, and the
// two strings are returned joined by a bar.
std::vector<base_block_temp_read_t> read_records(const std::string& path, std::vector<std::string>* bases) {
  std::string data = testkit::read_file(path);
  std::vector<base_block_temp_read_t> out;
  size_t at = 0;
  while (at + sizeof(base_block_temp_read_t) <= data.size()) {
    base_block_temp_read_t rec;
    // Records have varying lengths and can start at any offset, so they are copied out and not
    // read through a cast pointer.
    memcpy(&rec, data.data() + at, sizeof(rec));
    at += sizeof(rec);
    out.push_back(rec);
    if (bases) {
      int16_t len;
      memcpy(&len, data.data() + at, 2);
      at += 2;
      bases->push_back(data.substr(at, len) + "|" + data.substr(at + len, len));
      at += 2 * len;
    }
  }
  // Leftover bytes mean a torn record or a wrong choice about bases.
  EXPECT_EQ(at, data.size());
  return out;
}

TEST_F(BlockFiles, ChromosomeNamedWithSlashWritesInsideTheDirectory) {
  HashTable* pool = create_temp_file_pool(11011);
  ASSERT_NE(pool, nullptr);
  std::string prefix = dir_.file("temp-snps-000001-ABCDEF012345-");
  for (const char* chro : {"a/b", "../../escape/x"}) {
    char suffix[BLOCK_FILE_SUFFIX_SIZE];
    ASSERT_EQ(get_read_block(chro, 5, suffix, known_, nullptr), 0);
    std::string name = prefix + suffix;
    int close_now = -1;
    FILE* fp = get_temp_file_pointer(name.c_str(), pool, &close_now);
    ASSERT_NE(fp, nullptr) << name;
    // Zero means that the pool keeps the file open and will close it, so the loop must not.
    EXPECT_EQ(close_now, 0);
    EXPECT_EQ(write_read_block_file(fp, 7, "r", 0, chro, 5, "4M", 60, "ACGT", "IIII", 4, 1, 0, 0, 4), 0);
  }
  // Destroying the pool closes its files, which must happen before they are read below. The 0
  // leaves them on disk.
  EXPECT_EQ(destroy_temp_file_pool(pool, 0), 0);
  std::vector<std::string> entries = dir_.entries();
  ASSERT_EQ(entries.size(), 2u);
  // With its slashes encoded, the name is a single entry in the directory. Left raw, it would have
  // led through parent directories.
  EXPECT_EQ(entries[0], "temp-snps-000001-ABCDEF012345-..%2F..%2Fescape%2Fx-0000.bin");
  EXPECT_EQ(entries[1], "temp-snps-000001-ABCDEF012345-a%2Fb-0000.bin");
  std::vector<std::string> bases;
  auto recs = read_records(dir_.file(entries[1]), &bases);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(bases[0], "ACGT|IIII");
}

TEST_F(BlockFiles, RecordLayout) {
  std::string path = dir_.file("rec.bin");
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  // The arguments have a different value in each byte, so a swapped field or byte order shows in
  // the comparison: 0x01020304 must appear as 04 03 02 01. The mapping quality 200 needs all eight
  // bits of its byte, and -1 must appear as ff.
  EXPECT_EQ(write_read_block_file(fp, 0x01020304, "r", 0x1f3, "chr1", 0x0a0b0c0d, "5M", 200, "ACGTA", "IIIII", 5, 1,
                                  -1, 0x1234, 0x5678),
            0);
  // With the bases switched off, just the 20-byte fixed part is written, without even a length.
  EXPECT_EQ(write_read_block_file(fp, 9, "r", 16, "chr1", 77, "5M", 1, "ACGTA", "IIIII", 5, 0, 1, 0, 5), 0);
  ASSERT_EQ(fclose(fp), 0);
  std::string data = testkit::read_file(path);
  const unsigned char expected_first[] = {100,  200,  0x34, 0x12, 0x78, 0x56, 0xf3, 0x01, 0x04, 0x03, 0x02,
                                          0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0xff, 0,    0,    0,    5,    0};
  // The first record takes 20 + 2 + 10 bytes and the second 20, so the second starts at byte 32.
  ASSERT_EQ(data.size(), 20u + 2 + 10 + 20);
  EXPECT_EQ(memcmp(data.data(), expected_first, sizeof(expected_first)), 0);
  EXPECT_EQ(data.substr(22, 10), "ACGTAIIIII");
  EXPECT_EQ(static_cast<unsigned char>(data[32]), 100);
}

TEST_F(BlockFiles, ReadLengthLimits) {
  std::string path = dir_.file("rec.bin");
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  // One base more than the longest read accepted, which is 1210. A length of 0 is refused with the
  // same message.
  std::string seq(1211, 'A');
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(write_read_block_file(fp, 0, "r", 0, "c", 1, "*", 0, seq.c_str(), seq.c_str(), 1211, 1, 0, 0, 0), -1);
    EXPECT_EQ(write_read_block_file(fp, 0, "r", 0, "c", 1, "*", 0, "", "", 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(console.text(), "READ IS TOO LONG:1211\nREAD IS TOO LONG:0\n");
  }
  EXPECT_EQ(write_read_block_file(fp, 0, "r", 0, "c", 1, "*", 0, seq.c_str(), seq.c_str(), 1210, 1, 0, 0, 0), 0);
  ASSERT_EQ(fclose(fp), 0);
  // The size matches a single record, so the two refused calls wrote nothing.
  EXPECT_EQ(testkit::read_file(path).size(), 20u + 2 + 2 * 1210);
}

TEST_F(BlockFiles, PoolLimitClosesExtraFilesAndKeepsAppending) {
  HashTable* pool = create_temp_file_pool(101);
  ASSERT_NE(pool, nullptr);
  // The pool keeps its limit on open files as a plain integer inside this pointer field. The test
  // overwrites it to get a small, known limit.
  pool->appendix1 = reinterpret_cast<void*>(static_cast<uintptr_t>(66));
  const int files = 70;
  // Files 0 to 65 stay open through all rounds, while 66 to 69 are opened, written and closed
  // again in each one. Later rounds must append to those four and not truncate them.
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < files; i++) {
      std::string name = dir_.file("blk-" + std::to_string(i) + ".bin");
      int close_now = -1;
      FILE* fp = get_temp_file_pointer(name.c_str(), pool, &close_now);
      ASSERT_NE(fp, nullptr);
      EXPECT_EQ(close_now, i >= 66 ? 1 : 0) << i;
      ASSERT_EQ(write_read_block_file(fp, round, "r", 0, "c", i + 1, "*", 0, "", "", 1, 0, 0, 0, 1), 0);
      // The pool does not track this handle, so skipping the close would leak it and could leave
      // the record unwritten.
      if (close_now) {
        ASSERT_EQ(fclose(fp), 0);
      }
    }
  }
  EXPECT_EQ(pool->counter1, 66);
  EXPECT_EQ(destroy_temp_file_pool(pool, 0), 0);
  // Samples both sides of the limit. The three read numbers in order show that no round was lost
  // or overwritten.
  for (int i : {0, 65, 66, 69}) {
    auto recs = read_records(dir_.file("blk-" + std::to_string(i) + ".bin"), nullptr);
    ASSERT_EQ(recs.size(), 3u) << i;
    for (unsigned r = 0; r < 3; r++) EXPECT_EQ(recs[r].read_number, r);
  }
}

TEST_F(BlockFiles, ExistingFilesAreNotReusedAndPoolRemovesItsFiles) {
  std::string taken = dir_.file("taken.bin");
  testkit::write_file(taken, "someone else's");
  std::string link = dir_.file("link.bin");
  // A link to an existing file must be refused as well, or records would be written through it
  // into the target.
  ASSERT_EQ(symlink(taken.c_str(), link.c_str()), 0);
  HashTable* pool = create_temp_file_pool(101);
  int close_now = 0;
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(get_temp_file_pointer(taken.c_str(), pool, &close_now), nullptr);
    EXPECT_EQ(get_temp_file_pointer(link.c_str(), pool, &close_now), nullptr);
    EXPECT_NE(console.text().find("File cannot be opened: '" + taken + "' !!\n"), std::string::npos);
  }
  EXPECT_EQ(testkit::read_file(taken), "someone else's");
  // With room for one open file, kept.bin stays with the pool and closed.bin is handed over for
  // closing. The pool must remember both names to remove them at the end.
  pool->appendix1 = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
  for (const char* n : {"kept.bin", "closed.bin"}) {
    FILE* fp = get_temp_file_pointer(dir_.file(n).c_str(), pool, &close_now);
    ASSERT_NE(fp, nullptr);
    if (close_now) fclose(fp);
  }
  EXPECT_TRUE(testkit::file_exists(dir_.file("kept.bin")));
  EXPECT_TRUE(testkit::file_exists(dir_.file("closed.bin")));
  EXPECT_EQ(destroy_temp_file_pool(pool, 1), 0);
  EXPECT_FALSE(testkit::file_exists(dir_.file("kept.bin")));
  EXPECT_FALSE(testkit::file_exists(dir_.file("closed.bin")));
  // The pool never opened this file, so removing its own files must not touch it.
  EXPECT_TRUE(testkit::file_exists(taken));
}

TEST(BlockFilePool, LimitFollowsOpenFileLimit) {
  int limit = temp_file_pool_limit();
  EXPECT_GE(limit, 66);
  EXPECT_LE(limit, 2000);
}

}  // namespace
