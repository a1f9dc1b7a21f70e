// Unit tests of the long-read aligner's own modules: the vote sort, the
// move text, soft clipping, coordinates, the block-00 loaders (hostile
// files included), the vote lookup and the FASTQ/gzip reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "longread/lrm-config.h"
#include "testkit.h"

namespace {

// Masking each byte also serves negative numbers, which come out in two's complement: -1 gives FF
// FF.
std::string le16(int v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string le32(unsigned v) {
  std::string s;
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}
// The low half goes first, so the eight bytes are little-endian throughout.
std::string le64(unsigned long long v) { return le32(static_cast<unsigned>(v)) + le32(static_cast<unsigned>(v >> 32)); }

struct tab_entry {
  unsigned key;
  unsigned value;
};

// A ".tab" file of B buckets holding the entries (sorted by quotient).
std::string make_tab(int B, std::vector<tab_entry> entries, int padding = 1210, int gap = 1) {
  // The cells are id, length and value: 258 carries the padding, 257 the gap, and id 0 ends them.
  // Together with the magic they take 22 bytes, which is where HostileSeedTablesAreRefused cuts
  // off its header.
  std::string s = "2zanindx" + le16(258) + le16(2) + le16(padding) + le16(257) + le16(2) + le16(gap) + le16(0);
  s += le64(entries.size()) + le32(B);
  for (int b = 0; b < B; b++) {
    std::vector<tab_entry> in;
    for (const tab_entry& e : entries)
      if (static_cast<int>(e.key % B) == b) in.push_back(e);
    // Quotients are compared as shorts, the form in which they are stored. The sort is stable, so
    // entries with the same quotient keep the order in which the caller gave them.
    std::stable_sort(in.begin(), in.end(), [B](const tab_entry& x, const tab_entry& y) {
      return static_cast<short>(x.key / B) < static_cast<short>(y.key / B);
    });
    // Item count and space are written as the same number, so the buckets are exactly full.
    s += le32(in.size()) + le32(in.size());
    for (const tab_entry& e : in) s += le16(static_cast<short>(e.key / B));
    for (const tab_entry& e : in) s += le32(e.value);
  }
  // The flag is built as a one-character string, because appending the literal "\0" would add
  // nothing.
  return s + std::string(1, '\0');
}

// Owns an empty vote table. The counts start at zero and the items are left uninitialised, so a
// bucket's count is what says which of its items may be read.
struct vote_fixture {
  LRMgene_vote_t vote;
  vote_fixture() {
    vote.items.reset(new unsigned short[LRM_VOTE_BUCKETS]());
    vote.table.reset(new LRMvote_item_t[static_cast<size_t>(LRM_VOTE_BUCKETS) * LRM_VOTE_ITEMS]);
  }
  // Returns the whole bucket that position c falls in, without filtering by position, so an item
  // of another position sharing the bucket would be counted too.
  std::vector<LRMvote_item_t> items_at(unsigned c) const {
    std::vector<LRMvote_item_t> out;
    const int b = static_cast<int>(c % LRM_VOTE_BUCKETS);
    for (int i = 0; i < vote.items[b]; i++) out.push_back(vote.at(b, i));
    return out;
  }
};

TEST(LongReadSort, EqualLocationsFollowTheSixItemSelectionAndSecondHalfFirst) {
  std::vector<LRMsorted_vote_t> v, scratch;
  // All locations are equal, so the final order shows purely how ties are handled; the second
  // field numbers the items.
  for (unsigned i = 0; i < 8; i++) v.push_back({100, i, 1, 0});
  LRMmerge_sort_votes(v, scratch);
  std::vector<unsigned> order;
  for (const auto& x : v) order.push_back(x.zandrel_no);
  // Two halves of 4, each left alone by selection; the merge takes the second half first.
  EXPECT_EQ(order, (std::vector<unsigned>{4, 5, 6, 7, 0, 1, 2, 3}));

  // Selection swaps the first strictly smallest into place.
  v = {{5, 0, 1, 0}, {3, 1, 1, 0}, {3, 2, 1, 0}};
  LRMmerge_sort_votes(v, scratch);
  EXPECT_EQ(v[0].zandrel_no, 1u);
  EXPECT_EQ(v[1].zandrel_no, 2u);
  EXPECT_EQ(v[2].zandrel_no, 0u);

  std::vector<LRMsorted_vote_t> big;
  // 1000 items share 613 possible locations, so ties are certain. Only the order of locations is
  // checked here, not that of the tied items.
  for (unsigned i = 0; i < 1000; i++) big.push_back({(i * 7919u) % 613u, i, 1, 0});
  LRMmerge_sort_votes(big, scratch);
  for (size_t i = 1; i < big.size(); i++) ASSERT_LE(big[i - 1].location, big[i].location);
}

// A letter may have a count before it, and a slash does not end a run. In the third case MM and 4M
// join to 6M, and 4M and XX to another 6M. The read bases are 12 + 6 + 6 + 5 = 29, leaving out the
// deletion, and matched is 6 + 6 = 12, so mismatches count in it.
TEST(LongReadCigar, MoveTextJoinsRunsAndCountsReadBases) {
  struct {
    const char* moves;
    const char* cigar;
    int read_bases, matched;
  } cases[] = {
      {"/3SMMXMI.D/10M/", "3S4M1I1D10M", 18, 14},
      {"/", "", 0, 0},
      {"/12SMM/4M2D4M/XX5S/", "12S6M2D6M5S", 29, 12},
  };
  for (const auto& c : cases) {
    std::string cigar;
    int matched = -1;
    EXPECT_EQ(LRMmoves_to_cigar(c.moves, cigar, &matched), c.read_bases) << c.moves;
    EXPECT_EQ(cigar, c.cigar);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST(LongReadSoftClip, ThirtyMovesWithTwentyFiveMatchesStayTwentyFourClip) {
  // Far end first; ten matches outside, then a window of 30 nearest the stretch.
  auto end_with = [](int mismatches) {
    std::string window(30, 'M');
    for (int i = 0; i < mismatches; i++) window[2 + i * 5] = 'X';
    return std::string(10, 'M') + window;
  };
  int last_M = -1, clipped = -1;
  ASSERT_EQ(LRMsoftclipping_moves(end_with(5), 40, &last_M, &clipped), 0);
  EXPECT_EQ(clipped, 0);
  ASSERT_EQ(LRMsoftclipping_moves(end_with(6), 40, &last_M, &clipped), 0);
  EXPECT_GT(clipped, 0);
  EXPECT_GT(last_M, 10);

  // A short end of mostly mismatches is clipped from its stretch side.
  ASSERT_EQ(LRMsoftclipping_moves("XXXXXMXM", 8, &last_M, &clipped), 0);
  EXPECT_EQ(clipped, 5);
  ASSERT_EQ(LRMsoftclipping_moves("", 0, &last_M, &clipped), 0);
  EXPECT_EQ(clipped, 0);
}

// Gives each test its own directory and a fresh context, so nothing loaded by one test is seen by
// another.
class LongReadIndex : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::unique_ptr<LRMcontext_t> context = std::make_unique<LRMcontext_t>();
  std::string prefix() { return dir.file("idx"); }
  // The context loaders build their file names from index_prefix, so this has to run before
  // LRMload_offsets. Tests that pass a full path to a loader do not need it.
  void set_prefix() { strcpy(context->index_prefix, prefix().c_str()); }
};

TEST_F(LongReadIndex, PositionsResolveOnlyInsideChromosomes) {
  // The table is needed even for a test of positions, because the padding is read from its option
  // cells.
  testkit::write_file(prefix() + ".00.b.tab", make_tab(7, {{1, 1300}}));
  // Each line gives the position where a chromosome's stretch ends. The size is the stretch less
  // twice the padding plus 16: 3404 - 2420 + 16 = 1000 for chrA, and 6308 - 3404 - 2420 + 16 = 500
  // for chrB. The carriage returns must not become part of the names.
  testkit::write_file(prefix() + ".reads", "3404\tchrA\r\n6308\tchrB\r\n");
  set_prefix();
  ASSERT_EQ(LRMload_offsets(context.get()), 0);
  EXPECT_EQ(context->current_index_padding, 1210);
  ASSERT_EQ(context->sam_bam_chromosome_list, (std::vector<std::string>{"chrA", "chrB"}));
  EXPECT_EQ(context->chromosome_size_table["chrA"], 1000);
  EXPECT_EQ(context->chromosome_size_table["chrB"], 500);
  // chrA covers 1210 to 2209, and chrB starts at 3404 + 1210 = 4614 and ends at 5113. Both edges
  // of each are tried from inside and outside. Padding gives 1, while a position at or past the
  // last end, 6308, gives -1.
  struct {
    unsigned linear;
    int result;
    const char* name;
    int offset;
  } cases[] = {
      {1210, 0, "chrA", 0},   {2209, 0, "chrA", 999}, {2210, 1, nullptr, -1}, {3403, 1, nullptr, -1},
      {3404, 1, nullptr, -1}, {4613, 1, nullptr, -1}, {4614, 0, "chrB", 0},  {5113, 0, "chrB", 499},
      {5114, 1, nullptr, -1}, {6308, -1, nullptr, -1}, {0, 1, nullptr, -1},
  };
  for (const auto& c : cases) {
    const char* name = nullptr;
    int offset = -7;
    EXPECT_EQ(LRMlocate_gene_position(context.get(), c.linear, &name, &offset), c.result) << c.linear;
    if (c.name) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name);
      EXPECT_EQ(offset, c.offset);
    } else {
      EXPECT_EQ(name, nullptr);
    }
  }
}

TEST_F(LongReadIndex, JumpSearchOverManyChromosomes) {
  testkit::write_file(prefix() + ".00.b.tab", make_tab(7, {{1, 1300}}, 100));
  std::string reads;
  unsigned end = 0;
  std::vector<unsigned> ends;
  for (int i = 0; i < 100; i++) {
    // The terms add up to 1284 for the first chromosome and for the later ones alike. With a
    // padding of 100, each size is 1284 - 200 + 16 = 1100.
    end += 1000 + 200 - 16 + (i == 0 ? 0 : 100) + (i == 0 ? 100 : 0);
    ends.push_back(end);
    reads += std::to_string(end) + "\tc" + std::to_string(i) + "\n";
  }
  testkit::write_file(prefix() + ".reads", reads);
  set_prefix();
  ASSERT_EQ(LRMload_offsets(context.get()), 0);
  // A step of 37 is far smaller than a stretch of 1284, so each chromosome is probed many times,
  // and the loop runs just past the last end to reach the -1 case.
  for (unsigned p = 0; p < ends.back() + 10; p += 37) {
    // A plain scan for the first end above p gives the expected chromosome, independent of the
    // search under test.
    int expect_chro = -1;
    for (int i = 0; i < 100; i++)
      if (ends[i] > p) {
        expect_chro = i;
        break;
      }
    const char* name = nullptr;
    int offset = 0;
    const int r = LRMlocate_gene_position(context.get(), p, &name, &offset);
    if (expect_chro < 0) {
      EXPECT_EQ(r, -1);
      continue;
    }
    // A result of 1 means padding and is accepted as it is; the name and offset are checked for
    // hits.
    if (r == 0) {
      EXPECT_EQ(std::string(name), "c" + std::to_string(expect_chro)) << p;
      EXPECT_LT(offset, context->chromosome_size_table[name]);
    }
  }
}

TEST_F(LongReadIndex, OptionReaderTakesAtMostFourBytesOfACell) {
  // The reader must step over cell 300 by its odd length of 3 to find cell 258. That cell claims 8
  // bytes, but the result is a 4-byte int, so taking them all would write past it.
  std::string tab = "2zanindx" + le16(300) + le16(3) + "abc" + le16(258) + le16(8) + le32(0x01020304) +
                    le32(0xffffffff) + le16(0);
  testkit::write_file(prefix() + ".00.b.tab", tab);
  int value = 0;
  EXPECT_EQ(LRMgehash_load_option(prefix().c_str(), 258, &value), 1);
  EXPECT_EQ(value, 0x01020304);
  // Looking for an absent id makes the reader walk past all 8 bytes of cell 258 to the end mark,
  // rather than stop after the 4 it can use.
  EXPECT_EQ(LRMgehash_load_option(prefix().c_str(), 999, &value), 0);
  // The file ends right after an id, with no length to read, which is an error and not an absent
  // option.
  testkit::write_file(prefix() + ".00.b.tab", "2zanindx" + le16(258));
  testkit::ConsoleCapture cap;
  EXPECT_EQ(LRMgehash_load_option(prefix().c_str(), 258, &value), -1);
  EXPECT_NE(cap.text().find("ERROR: Unable to read-in the index!"), std::string::npos);
  EXPECT_EQ(LRMgehash_load_option(dir.file("none").c_str(), 258, &value), 0);
}

TEST_F(LongReadIndex, MalformedChromosomeFilesAreRefused) {
  testkit::write_file(prefix() + ".00.b.tab", make_tab(7, {{1, 1300}}));
  set_prefix();
  // The cases are an end that goes backwards, a control character in a name, an end that is not a
  // number, a missing tab, a repeated name, a stretch too short for its padding (2000 - 2420 + 16
  // is negative) and an end beyond 32 bits.
  for (const char* reads : {"3404\tchrA\n3000\tchrB\n", "3404\tch\x01rA\n", "abc\tchrA\n", "3404chrA\n", "3404\tchrA\n6308\tchrA\n",
                            "2000\tchrA\n", "99999999999\tchrA\n"}) {
    testkit::write_file(prefix() + ".reads", reads);
    // A fresh context for each case lets the empty list below show that a refused file leaves no
    // names behind, even when its first line was good.
    auto c = std::make_unique<LRMcontext_t>();
    strcpy(c->index_prefix, prefix().c_str());
    testkit::ConsoleCapture cap;
    EXPECT_EQ(LRMload_offsets(c.get()), -1) << reads;
    EXPECT_TRUE(c->sam_bam_chromosome_list.empty());
  }
  // A missing file gives 1, unlike the -1 of a malformed one.
  std::remove((prefix() + ".reads").c_str());
  testkit::ConsoleCapture cap;
  EXPECT_EQ(LRMload_offsets(context.get()), 1);
  EXPECT_NE(cap.text().find("file not found :" + prefix() + ".reads"), std::string::npos);
}

TEST_F(LongReadIndex, HostileSeedTablesAreRefused) {
  // Keys 12 and 17 both leave remainder 2 modulo 5, so they share one bucket, with quotients 2 and
  // 3.
  const std::string good = make_tab(5, {{12, 100}, {17, 200}});
  // The first 22 bytes are the magic, both option cells and the end mark, so the cases built on
  // this go wrong only in the counts and buckets that follow.
  const std::string head = good.substr(0, 22);
  struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"1zanindy" + good.substr(8), "Unable to read-in the index"},
      {good.substr(0, 5), "Unable to read-in the index"},
      {good.substr(0, 15), "Unable to read-in the index"},
      {head + le64(0) + le32(5), "unrecognizable"},
      {head + le64(1ull << 33) + le32(5), "unrecognizable"},
      {head + le64(2) + le32(0xffffffffu), "unrecognizable"},
      {head + le64(2) + le32(0x7fffffff) + le32(0), "unrecognizable"},
      {head + le64(2) + le32(1) + le32(0x7fffffff) + le32(0) + "ab", "incomplete"},
      {head + le64(2) + le32(1) + le32(0x80000000u) + le32(0), "incomplete"},
      {head + le64(2) + le32(1) + le32(2) + le32(2) + le16(1) + le16(2) + le32(7), "value is incomplete"},
      {head + le64(2) + le32(2) + le32(0) + le32(0), "unrecognizable"},
      {"2zanindx" + le16(77) + le16(0x7fff) + "x", "Unable to read-in the index"},
  };
  // Each case must fail with its own message, which shows that the file was refused at the
  // intended check and not at an earlier one.
  for (const auto& c : cases) {
    testkit::write_file(prefix() + ".00.b.tab", c.bytes);
    LRMgehash_t table;
    testkit::ConsoleCapture cap;
    EXPECT_NE(LRMgehash_load(&table, (prefix() + ".00.b.tab").c_str()), 0);
    EXPECT_NE(cap.text().find(c.message), std::string::npos) << c.message;
  }
  testkit::write_file(prefix() + ".00.b.tab", good);
  LRMgehash_t table;
  ASSERT_EQ(LRMgehash_load(&table, (prefix() + ".00.b.tab").c_str()), 0);
  EXPECT_EQ(table.buckets_number, 5);
  EXPECT_EQ(table.index_gap, 1);
  EXPECT_EQ(table.padding, 1210);
}

TEST_F(LongReadIndex, HostilePackedBaseFilesAreRefused) {
  // The cases are an empty file, a start without a length, 4000 bases with no data behind them,
  // and a start and length whose sum overflows 32 bits.
  for (const std::string& bytes : {std::string(), le32(0), le32(0) + le32(4000), le32(0xfffffff0u) + le32(0xfffffff0u)}) {
    testkit::write_file(prefix() + ".00.b.array", bytes);
    gene_value_index_t index{};
    testkit::ConsoleCapture cap;
    EXPECT_EQ(LRMgvindex_load(&index, (prefix() + ".00.b.array").c_str()), 1);
    EXPECT_EQ(index.values, nullptr);
  }
  // Eight bases at four to a byte fill two bytes, and the file carries one more; all three are
  // expected in memory.
  testkit::write_file(prefix() + ".00.b.array", le32(0) + le32(8) + std::string("\x1b\xe4\x00", 3));
  gene_value_index_t index{};
  ASSERT_EQ(LRMgvindex_load(&index, (prefix() + ".00.b.array").c_str()), 0);
  EXPECT_EQ(index.values_bytes, 3u);
  // 0x1b is 00 01 10 11 in binary. The first base is T, so it comes from the low two bits, 11;
  // reading from the high end would give 00 instead.
  EXPECT_EQ(gvindex_get(&index, 0), 'T');
  // The loaded array was allocated with malloc and belongs to the caller.
  free(index.values);
}

TEST_F(LongReadIndex, VoteLookupMergesNearbyZandrelsAndSkipsMarkers) {
  // With this many buckets the three keys have quotients 123, 22 and 33 and fall into different
  // buckets, so each lookup meets its own entries alone.
  const int B = 100003;
  const unsigned k1 = 12345678, k2 = 2222222, k3 = 3333333;
  testkit::write_file(prefix() + ".00.b.tab",
                      make_tab(B, {{k1, 1000}, {k1, 5000}, {k1, 0xFFFF0001u}, {k2, 1010}, {k3, 1040}}));
  LRMgehash_t table;
  ASSERT_EQ(LRMgehash_load(&table, (prefix() + ".00.b.tab").c_str()), 0);
  vote_fixture v;
  // A vote goes to the stored value less the offset in the read. 1000 - 0, 1010 - 10 and 1040 - 40
  // all give 1000, so the three keys support the same read start.
  LRMgehash_go_QQ(&table, k1, 0, 0, &v.vote);
  ASSERT_EQ(v.items_at(1000).size(), 1u);
  ASSERT_EQ(v.items_at(5000).size(), 1u);
  // The marker value casts nothing.
  EXPECT_TRUE(v.items_at(0xFFFF0001u).empty());
  // Offset 10 of the same read start: 10 < 16 + 14, a second vote.
  LRMgehash_go_QQ(&table, k2, 10, 0, &v.vote);
  auto at = v.items_at(1000);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].votes, 2);
  EXPECT_EQ(at[0].coverage_start, 0u);
  // Coverage runs from the first offset to the last one plus 16, here 10 + 16 = 26.
  EXPECT_EQ(at[0].coverage_end, 26u);
  // Offset 40 is 14 past the covered end: a second item of the same start.
  LRMgehash_go_QQ(&table, k3, 40, 0, &v.vote);
  at = v.items_at(1000);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[1].votes, 1);
  EXPECT_EQ(at[1].coverage_start, 40u);
  // The reverse strand keeps its own items.
  LRMgehash_go_QQ(&table, k1, 0, 1, &v.vote);
  at = v.items_at(1000);
  ASSERT_EQ(at.size(), 3u);
  // The mask tells the strands apart, so a reverse vote at the same start is not added to a
  // forward item.
  EXPECT_EQ(at[2].masks, 4);
}

class LongReadInput : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // Mode "ab" appends a second gzip member to an existing file, which is how the two-member input
  // is made.
  void write_gz(const std::string& path, const std::string& text, const char* mode = "wb") {
    gzFile g = gzopen(path.c_str(), mode);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(gzwrite(g, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    gzclose(g);
  }
  // Joins the name, bases and qualities of each read into one string, so one comparison covers
  // them all. The loop ends on any negative result, so a caller that must tell a broken gzip from
  // a normal end passes error.
  std::vector<std::string> read_all(const std::string& path, bool* error = nullptr) {
    LRMgene_input_t input;
    EXPECT_EQ(LRMgeinput_open(path.c_str(), &input), 0);
    std::vector<std::string> out;
    char name[LRM_MAX_NAME_LENGTH];
    std::string bases, quals;
    while (LRMgeinput_next_read(&input, name, bases, quals) >= 0) out.push_back(std::string(name) + "|" + bases + "|" + quals);
    // This has to be read before the input is closed. Plain text input has no gzip state, hence
    // the null check.
    if (error) *error = input.gz && input.gz->internal_error;
    LRMgeinput_close(&input);
    return out;
  }
};

TEST_F(LongReadInput, PlainGzipAndTwoMembersGiveTheSameReads) {
  std::string fq;
  for (int i = 0; i < 3000; i++) {
    // Lengths run from 50 to 349, so records do not line up with any fixed buffer size.
    std::string s(50 + i % 300, "ACGT"[i % 4]);
    fq += "@read" + std::to_string(i) + " extra words\n" + s + "\n+\n" + std::string(s.size(), 'I') + "\n";
  }
  testkit::write_file(dir.file("a.fq"), fq);
  write_gz(dir.file("a.fq.gz"), fq);
  // Splitting at half the byte count takes no notice of record ends, so a read may begin in one
  // member and finish in the next.
  write_gz(dir.file("b.fq.gz"), fq.substr(0, fq.size() / 2));
  write_gz(dir.file("b.fq.gz"), fq.substr(fq.size() / 2), "ab");
  const auto plain = read_all(dir.file("a.fq"));
  ASSERT_EQ(plain.size(), 3000u);
  EXPECT_EQ(plain[0].substr(0, 6), "read0|");
  EXPECT_EQ(read_all(dir.file("a.fq.gz")), plain);
  // Starts as true so that the check below proves read_all has set it.
  bool error = true;
  EXPECT_EQ(read_all(dir.file("b.fq.gz"), &error), plain);
  EXPECT_FALSE(error);
}

TEST_F(LongReadInput, TruncatedOrBrokenGzipIsAnError) {
  std::string fq;
  for (int i = 0; i < 2000; i++) {
    const std::string seq = "ACGTTGCAACGTTGCAGGTAC" + std::to_string(i * 7919);
    fq += "@r" + std::to_string(i) + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
  }
  write_gz(dir.file("a.fq.gz"), fq);
  const std::string whole = testkit::read_file(dir.file("a.fq.gz"));
  testkit::write_file(dir.file("cut.fq.gz"), whole.substr(0, whole.size() / 2));
  bool error = false;
  testkit::ConsoleCapture cap;
  // The reads before the cut may still come out, so the test asks for fewer than 2000 and relies
  // on the error flag to tell this from a short file.
  EXPECT_LT(read_all(dir.file("cut.fq.gz"), &error).size(), 2000u);
  EXPECT_TRUE(error);
  // Bytes after the last member (gzip -t accepts zeros there) are passed
  // over with a warning, as every gzip reader does.
  for (const std::string& tail : {std::string("garbage!!"), std::string(10, '\0')}) {
    testkit::ConsoleCapture warned;
    testkit::write_file(dir.file("junk.fq.gz"), whole + tail);
    EXPECT_EQ(read_all(dir.file("junk.fq.gz"), &error).size(), 2000u);
    EXPECT_FALSE(error);
    EXPECT_NE(warned.text().find("bytes after its last gzip member"), std::string::npos);
  }
  // The ten bytes are a valid gzip header. The 0xff after it asks for deflate block type 3, which
  // is reserved, so decompression fails at the first block.
  testkit::write_file(dir.file("bad.fq.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(100, '\xff'));
  read_all(dir.file("bad.fq.gz"), &error);
  EXPECT_TRUE(error);
  cap.text();
}

TEST_F(LongReadInput, LongLinesAreCutAndCarriageReturnsDropped) {
  const std::string s(1300000, 'A');
  // The first record has a name of 400 characters and lines of 1300000. The short record behind it
  // comes out right only if the cut-off rest of each long line is passed over.
  testkit::write_file(dir.file("long.fq"), "@" + std::string(400, 'n') + "\r\n" + s + "\r\n+\r\n" + s + "\r\n@x y\r\nAC\r\n+\r\nII\r\n");
  LRMgene_input_t input;
  ASSERT_EQ(LRMgeinput_open(dir.file("long.fq").c_str(), &input), 0);
  char name[LRM_MAX_NAME_LENGTH];
  std::string bases, quals;
  // Bases and qualities are cut at the same length, so the two still match. The name keeps 255
  // characters and the terminating zero.
  EXPECT_EQ(LRMgeinput_next_read(&input, name, bases, quals), 1199999);
  EXPECT_EQ(strlen(name), 255u);
  EXPECT_EQ(quals.size(), 1199999u);
  // The result is the number of bases; a carriage return left in the line would make it 3.
  EXPECT_EQ(LRMgeinput_next_read(&input, name, bases, quals), 2);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(quals, "II");
  EXPECT_EQ(LRMgeinput_next_read(&input, name, bases, quals), -1);
  LRMgeinput_close(&input);
  LRMgene_input_t missing;
  EXPECT_EQ(LRMgeinput_open(dir.file("none.fq").c_str(), &missing), 1);
  EXPECT_EQ(LRMgeinput_open(std::string(520, 'x').c_str(), &missing), 1);
}

// A broken record ends the reads with the input marked broken and a message
// naming the file and the read; the reads before it come out whole.
TEST_F(LongReadInput, BrokenRecordsFailTheInput) {
  // The trailing blank line must be skipped between records and must not be counted, since the
  // messages below speak of read 2.
  const std::string good = "@g1\nACGT\n+\nIIII\n\n";
  // A null message marks a record that must be accepted: one that ends without a newline, and one
  // with blanks after its qualities.
  struct {
    const char* what;
    std::string rest;
    const char* message;
  } cases[] = {
      {"whole", "@g2 x\nAC\n+g2\nII", nullptr},
      {"blanks after the qualities", "@g2\nAC\n+\nII \t\n", nullptr},
      {"no at sign", "g2\nAC\n+\nII\n", "read 2: it does not begin with '@'"},
      {"empty name", "@\nAC\n+\nII\n", "read 2: its name is empty"},
      {"empty sequence", "@g2\n\n+\n\n", "read 2 ('g2'): its sequence line is empty"},
      {"minus for plus", "@g2\nAC\n-\nII\n", "read 2 ('g2'): its third line does not begin with '+'"},
      {"short qualities", "@g2\nACGT\n+\nII\n@g3\nAC\n+\nII\n", "read 2 ('g2'): it has 4 bases but 2 quality"},
      {"long qualities", "@g2\nAC\n+\nIII\n", "read 2 ('g2'): it has 2 bases but 3 quality"},
      {"cut after the plus", "@g2\nAC\n+\n", "read 2 ('g2'): the file ends in the middle of the read"},
      {"cut in the qualities", "@g2\nACGT\n+\nII", "read 2 ('g2'): the file ends in the middle of the read"},
      {"cut after the name", "@g2\n", "read 2 ('g2'): the file ends in the middle of the read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_file(dir.file("r.fq"), good + c.rest);
    // The same bytes go through the plain and the gzip reader, which must agree on the result and
    // the message. The gzip file is written only on its own turn.
    for (const std::string& path : {dir.file("r.fq"), dir.file("r.fq.gz")}) {
      if (path != dir.file("r.fq")) write_gz(path, good + c.rest);
      testkit::ConsoleCapture console;
      LRMgene_input_t input;
      ASSERT_EQ(LRMgeinput_open(path.c_str(), &input), 0);
      char name[LRM_MAX_NAME_LENGTH];
      std::string bases, quals;
      EXPECT_EQ(LRMgeinput_next_read(&input, name, bases, quals), 4);
      const int second = LRMgeinput_next_read(&input, name, bases, quals);
      EXPECT_EQ(second, c.message ? -1 : 2);
      // Once broken, the input stays at its end: in the short-qualities case a whole record g3
      // follows, and it must not be returned.
      EXPECT_EQ(LRMgeinput_next_read(&input, name, bases, quals), -1);
      // The return value is -1 both at a normal end and after a broken record, so this flag is
      // what separates the two.
      EXPECT_EQ(input.broken, c.message != nullptr);
      if (c.message) {
        EXPECT_NE(console.text().find("ERROR: the input file '" + path + "' is broken at its " + c.message),
                  std::string::npos)
            << console.text();
      }
      LRMgeinput_close(&input);
    }
  }
}

TEST(LongReadReverse, ComplementTableAndQualities) {
  // Reversed, this reads XgcaNUTGCA. Lower case and unknown letters become N, and U becomes A like
  // T, which gives NNNNNAACGT.
  char bases[] = "ACGTUNacgX";
  LRMreverse_read(bases, 10);
  EXPECT_STREQ(bases, "NNNNNAACGT");
  // With an odd length the middle base keeps its place but must still be complemented, so G
  // becomes C.
  char odd[] = "AGC";
  LRMreverse_read(odd, 3);
  EXPECT_STREQ(odd, "GCT");
  char q[] = "ABC";
  LRMreverse_quality(q, 3);
  EXPECT_STREQ(q, "CBA");
}

}  // namespace

#include "entries/tool-mains.h"

namespace {

// Drops the header lines and sorts the rest, because several workers may finish their reads in a
// different order from one.
std::vector<std::string> sam_rows(const std::string& path) {
  std::vector<std::string> rows;
  std::string text = testkit::read_file(path), line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '@') rows.push_back(line);
    at = end + 1;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Takes the arguments by value, so the main function gets writable strings that live until it
// returns. The closing null is not counted in argc, as the C convention for argv asks.
int run_main(int (*main_fn)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return main_fn(static_cast<int>(args.size()), argv.data());
}

TEST(LongReadThreaded, FourWorkersWriteTheRowsOfOne) {
  testkit::TempDir dir;
  // A seeded random genome and reads cut from it, both strands, with a few errors.
  unsigned long long seed = 12345;
  auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the top 31 are used; % 4 on
    // the low bits would give a genome that cycles.
    return static_cast<unsigned>(seed >> 33);
  };
  std::string genome;
  for (int i = 0; i < 300000; i++) genome.push_back("ACGT"[next() % 4]);
  std::string fa = ">chrT\n";
  for (size_t i = 0; i < genome.size(); i += 60) fa += genome.substr(i, 60) + "\n";
  testkit::write_file(dir.file("ref.fa"), fa);
  std::string fq;
  for (int r = 0; r < 40; r++) {
    // A read is at most 2999 bases long and starts at least 3000 before the end, so substr never
    // comes back short.
    const size_t start = next() % (genome.size() - 3000);
    std::string s = genome.substr(start, 1500 + next() % 1500);
    // One base in 50 is drawn again, and a quarter of those draws give the same letter, so about
    // 1.5 percent really change.
    for (char& c : s)
      if (next() % 50 == 0) c = "ACGT"[next() % 4];
    // Odd-numbered reads are turned into their reverse complement, so 20 of the 40 have to map to
    // the other strand.
    if (r % 2) {
      std::reverse(s.begin(), s.end());
      for (char& c : s) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    }
    fq += "@t" + std::to_string(r) + "\n" + s + "\n+\n" + std::string(s.size(), 'F') + "\n";
  }
  testkit::write_file(dir.file("reads.fq"), fq);
  testkit::ConsoleCapture cap;
  ASSERT_EQ(run_main(main_buildindex, {"buildindex", "-F", "-B", "-o", dir.file("idx"), dir.file("ref.fa")}), 0);
  for (const char* threads : {"1", "4"})
    ASSERT_EQ(run_main(longread_mapping_R, {"zanlong", "-i", dir.file("idx"), "-r", dir.file("reads.fq"), "-o",
                                            dir.file(std::string("out") + threads + ".sam"), "--SAMoutput", "-T",
                                            threads}),
              0);
  const std::string console = cap.text();
  EXPECT_NE(console.find("Mapped reads: 40 (100.0%)"), std::string::npos);
  const auto one = sam_rows(dir.file("out1.sam"));
  EXPECT_EQ(one.size(), 40u);
  // Equality with one worker's rows checks more than the mapping count: positions, cigars and
  // qualities must agree as well.
  EXPECT_EQ(sam_rows(dir.file("out4.sam")), one);
}

}  // namespace
