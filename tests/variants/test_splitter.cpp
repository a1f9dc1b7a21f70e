/*
 * Tests break_SAM_file, which splits alignments into one temporary file per chromosome block,
 * together with its helpers for the chromosome table and indel events. Most tests build SAM text
 * from small generators, run the split in a temporary directory, then parse the block files back
 * into records and compare positions, read offsets and numbers. Blocks cover 15,000,000 positions,
 * and the artificial chromosomes are sized to reach both a block boundary and a chromosome end.
 * Further tests feed in known variants from VCF files, damaged input and a file-size limit to
 * check that failures are reported.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "files/block-files.h"
#include "testkit.h"
#include "variants/indel-events.h"
#include "variants/split-internal.h"
#include "variants/variants.h"

namespace {

// A common form for both kinds of record in a block file. A variant record is stored with type
// 200, its own type in flags, and the read fields zero or empty.
struct rec_t {
  int type;
  unsigned int number, pos;
  int read_pos, read_len, flags;
  std::string bases, quals;
};

// Every record of one block file, in file order.
std::vector<rec_t> read_block(const std::string& path, bool with_bases = true) {
  std::vector<rec_t> out;
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) return out;
  for (;;) {
    // The first byte tells the two record layouts apart. It is put back because it belongs to the
    // structure that is then read whole.
    int c = fgetc(fp);
    if (c == EOF) break;
    ungetc(c, fp);
    if (c == BLOCK_RECORD_VCF) {
      VCF_temp_read_t v;
      if (fread(&v, sizeof(v), 1, fp) != 1) break;
      out.push_back({200, 0, v.pos, 0, 0, v.type, "", ""});
      continue;
    }
    base_block_temp_read_t r;
    if (fread(&r, sizeof(r), 1, fp) != 1) break;
    rec_t x{r.record_type, r.read_number, r.pos, r.read_pos, r.read_len, r.flags, "", ""};
    if (with_bases) {
      // The length is a two-byte integer, followed by that many bases and then the same number of
      // qualities.
      short len = 0;
      if (fread(&len, 2, 1, fp) != 1) break;
      x.bases.resize(len);
      x.quals.resize(len);
      if (fread(x.bases.data(), 1, len, fp) != static_cast<size_t>(len)) break;
      if (fread(x.quals.data(), 1, len, fp) != static_cast<size_t>(len)) break;
    }
    out.push_back(x);
  }
  fclose(fp);
  return out;
}

// Repeats ACGT from the given offset, so bases(5) is ACGTA. Neighbouring bases differ, which makes
// a slice taken one position off show up in a comparison.
std::string bases(int n, int offset = 0) {
  std::string s;
  for (int i = 0; i < n; i++) s.push_back("ACGT"[(i + offset) % 4]);
  return s;
}

// Builds one alignment line with mapping quality 60. An odd flag means a paired read, so the
// mate's chromosome is written as "=", otherwise "*". An empty qual is replaced by one 'F' per
// character of seq; passing "*" keeps it as a missing quality.
std::string sam_line(const std::string& name, int flag, const std::string& chro, unsigned pos,
                     const std::string& cigar, const std::string& seq, int tlen = 0, unsigned mate_pos = 0,
                     const std::string& qual = "") {
  return name + "\t" + std::to_string(flag) + "\t" + chro + "\t" + std::to_string(pos) + "\t60\t" + cigar + "\t" +
         (flag & 1 ? "=" : "*") + "\t" + std::to_string(mate_pos) + "\t" + std::to_string(tlen) + "\t" + seq + "\t" +
         (qual.empty() ? std::string(seq.size(), 'F') : qual) + "\n";
}

// chrA is longer than one 15,000,000-base block, so it can have files 0000 and 0001. chrB has only
// 1000 bases, which makes its end easy to reach.
const char* HEADER = "@HD\tVN:1.6\n@SQ\tSN:chrA\tLN:20000000\n@SQ\tSN:chrB\tLN:1000\n";

// Results of one split. result starts at a value other than 0, so a run that never stored its
// return value cannot pass as a success.
struct split_run_t {
  int result = -9;
  unsigned int reads = 0;
  int blocks = 0;
  unsigned long long mapped = 0;
  std::vector<chromosome_t> table = std::vector<chromosome_t>(KNOWN_CHROMOSOME_TABLE_SIZE);
  std::string console;
};

// Writes the input as in.sam in the same directory as the block files, whose names start with
// "p-"; tests that list the directory have to allow for that extra file. An empty vcf means no
// known variants.
split_run_t run_split(testkit::TempDir& dir, const std::string& sam, int mode, int ignored, HashTable* events = nullptr,
                      const std::string& vcf = "") {
  split_run_t run;
  testkit::write_file(dir.file("in.sam"), sam);
  // An empty name marks the end of the chromosome table, so this makes the table empty before the
  // header fills it.
  run.table[0].chromosome_name[0] = 0;
  testkit::ConsoleCapture cap;
  run.result = break_SAM_file(dir.file("in.sam").c_str(), 0, dir.file("p-").c_str(), &run.reads, &run.blocks,
                              run.table.data(), mode, ignored, nullptr, nullptr, &run.mapped, events,
                              vcf.empty() ? nullptr : vcf.c_str());
  run.console = cap.text();
  return run;
}

TEST(BlockSplitter, CigarWalkTable) {
  struct walk_case {
    const char* what;
    std::string line;
    int ignored;
    // expected records: file, pos, read_pos, length
    std::vector<std::tuple<std::string, unsigned, int, int>> records;
  };
  // Positions are 1-based. From 14999951, 100M puts 50 bases up to 15000000 in block 0 and the
  // other 50, from 15000001, in block 1. From 14999997 only four bases precede the boundary, and
  // that piece is dropped. Trimming counts from the ends of the whole read: with 10S90M and 5
  // ignored, the first five lie inside the clip, so bases 10 to 94 remain, 85 in all. For
  // 20M5D10N20M the second piece starts at 100 + 20 + 5 + 10 = 135.
  std::vector<walk_case> cases = {
      {"soft clip then trimmed ends", sam_line("r", 0, "chrA", 1000, "10S90M", bases(100)), 5,
       {{"chrA-0000.bin", 1000, 10, 85}}},
      {"hard clip before soft clip keeps the position", sam_line("r", 0, "chrA", 1000, "5H10S85M", bases(95)), 0,
       {{"chrA-0000.bin", 1000, 10, 85}}},
      {"trailing soft clip", sam_line("r", 0, "chrA", 1000, "40M10S", bases(50)), 0, {{"chrA-0000.bin", 1000, 0, 40}}},
      {"block boundary", sam_line("r", 0, "chrA", 14999951, "100M", bases(100)), 0,
       {{"chrA-0000.bin", 14999951, 0, 50}, {"chrA-0001.bin", 15000001, 50, 50}}},
      {"four bases before the boundary are dropped", sam_line("r", 0, "chrA", 14999997, "100M", bases(100)), 0,
       {{"chrA-0001.bin", 15000001, 4, 96}}},
      {"five bases before the boundary are kept", sam_line("r", 0, "chrA", 14999996, "100M", bases(100)), 0,
       {{"chrA-0000.bin", 14999996, 0, 5}, {"chrA-0001.bin", 15000001, 5, 95}}},
      {"deletion and skip move the chromosome only", sam_line("r", 0, "chrA", 100, "20M5D10N20M", bases(40)), 0,
       {{"chrA-0000.bin", 100, 0, 20}, {"chrA-0000.bin", 135, 20, 20}}},
      {"insertion moves the read only", sam_line("r", 0, "chrA", 100, "20M3I20M", bases(43)), 0,
       {{"chrA-0000.bin", 100, 0, 20}, {"chrA-0000.bin", 120, 23, 20}}},
      {"run reaching the chromosome end is cut", sam_line("r", 0, "chrB", 995, "10M", bases(10)), 0,
       {{"chrB-0000.bin", 995, 0, 6}}},
      {"read ending on the last base", sam_line("r", 0, "chrB", 991, "10M", bases(10)), 0,
       {{"chrB-0000.bin", 991, 0, 10}}},
      {"CIGAR longer than SEQ writes only the bases there", sam_line("r", 0, "chrA", 100, "50M", bases(30)), 0,
       {{"chrA-0000.bin", 100, 0, 30}}},
      {"long run cut into records a block file takes", sam_line("r", 0, "chrA", 1, "2000M", bases(2000)), 0,
       {{"chrA-0000.bin", 1, 0, 1210}, {"chrA-0000.bin", 1211, 1210, 790}}},
      {"no sequence writes nothing", sam_line("r", 0, "chrA", 100, "50M", "*"), 0, {}},
      {"unknown chromosome", sam_line("r", 0, "chrZ", 100, "50M", bases(50)), 0, {}},
      {"paired with template length 0", sam_line("r", 1, "chrA", 100, "50M", bases(50), 0, 100), 0, {}},
      {"paired too far apart", sam_line("r", 1, "chrA", 100, "50M", bases(50), 500001, 500100), 0, {}},
      {"unmapped", sam_line("r", 4, "chrA", 100, "50M", bases(50)), 0, {}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    split_run_t run = run_split(dir, std::string(HEADER) + c.line, 1, c.ignored);
    ASSERT_EQ(run.result, 0) << c.what << run.console;
    // A read counts here even when it is unmapped, on an unknown chromosome or otherwise leaves no
    // record.
    EXPECT_EQ(run.reads, 1u) << c.what;
    std::vector<std::tuple<std::string, unsigned, int, int>> got;
    unsigned long long total = 0;
    // The expected lists name file 0000 before 0001, so the comparison relies on the directory
    // entries coming in that order.
    for (const auto& e : dir.entries()) {
      if (e.rfind("p-", 0) != 0) continue;
      for (const auto& r : read_block(dir.file(e))) {
        got.emplace_back(e.substr(2), r.pos, r.read_pos, static_cast<int>(r.bases.size()));
        total += r.bases.size();
      }
    }
    EXPECT_EQ(got, c.records) << c.what;
    // mapped counts the bases written rather than reads, so bases lost to clipping, trimming or
    // the short-piece rule are left out: 96 in the case that drops four.
    EXPECT_EQ(run.mapped, total) << c.what;
    // One entry is in.sam itself; the rest must be block files. This also shows that reads without
    // records create no file and that nothing else is left behind.
    EXPECT_EQ(run.blocks, static_cast<int>(dir.entries().size()) - 1) << c.what;
  }
}

TEST(BlockSplitter, RecordsCarryTheReadBasesAndQualities) {
  testkit::TempDir dir;
  std::string seq = bases(30);
  std::string qual(30, 'A');
  // One odd quality in the middle shows whether the qualities are cut at the same offset as the
  // bases: after the five clipped positions it must sit at index 7.
  qual[12] = '#';
  split_run_t run = run_split(dir,
                              std::string(HEADER) + sam_line("r", 16, "chrA", 500, "5S25M", seq, 0, 0, qual) +
                                  sam_line("s", 0, "chrA", 600, "10M", bases(10), 0, 0, "*"),
                              1, 0);
  ASSERT_EQ(run.result, 0);
  auto recs = read_block(dir.file("p-chrA-0000.bin"));
  ASSERT_EQ(recs.size(), 2u);
  // Flag 16 marks a reverse-strand read, but the bases stay in the order of the SAM line and are
  // not reverse-complemented.
  EXPECT_EQ(recs[0].bases, seq.substr(5));
  EXPECT_EQ(recs[0].quals, qual.substr(5));
  EXPECT_EQ(recs[0].flags, 16);
  EXPECT_EQ(recs[0].number, 0u);
  EXPECT_EQ(recs[1].quals, std::string(10, 'I'));  // "*" becomes 'I' per base
  EXPECT_EQ(recs[1].number, 1u);
}

// Coordinate-sorted pairs: mates are not on adjacent lines, and adjacent
// lines are unrelated reads.  Mates share one number and follow each other;
// unrelated reads never share one.
TEST(BlockSplitter, MatesPairedByNameNotByLineNumber) {
  testkit::TempDir dir;
  std::string sam = std::string(HEADER) + sam_line("A", 99, "chrA", 100, "50M", bases(50), 100, 151) +
                    sam_line("B", 99, "chrA", 110, "50M", bases(50), 100, 161) +
                    sam_line("S", 0, "chrA", 120, "50M", bases(50)) +
                    sam_line("A", 147, "chrA", 151, "50M", bases(50), -100, 100) +
                    sam_line("B", 147, "chrA", 161, "50M", bases(50), -100, 110) +
                    // name-adjacent pair listed reverse mate first
                    sam_line("C", 163, "chrA", 900, "50M", bases(50), -100, 850) +
                    sam_line("C", 83, "chrA", 850, "50M", bases(50), 100, 900) +
                    // a mate whose partner never comes
                    sam_line("D", 99, "chrA", 1000, "50M", bases(50), 100, 1051) +
                    sam_line("E", 0, "chrA", 2000, "50M", bases(50));
  split_run_t run = run_split(dir, sam, 1, 0);
  ASSERT_EQ(run.result, 0) << run.console;
  EXPECT_EQ(run.reads, 9u);
  std::vector<std::pair<unsigned, unsigned>> got;  // number, pos
  for (const auto& r : read_block(dir.file("p-chrA-0000.bin"))) got.emplace_back(r.number, r.pos);
  // A pair takes the number of whichever mate was read first, counting lines from 0. S (2) comes
  // out first because A and B are still waiting for their mates; each pair is then written
  // together once its second line arrives. C keeps its input order, 900 before 850. D has no mate
  // in the input but is still written, under its own number and ahead of E.
  std::vector<std::pair<unsigned, unsigned>> want = {{2, 120}, {0, 100}, {0, 151}, {1, 110}, {1, 161},
                                                     {5, 900}, {5, 850}, {7, 1000}, {8, 2000}};
  EXPECT_EQ(got, want);
}

TEST(BlockSplitter, HeaderOnlyRecordsInInputOrder) {
  testkit::TempDir dir;
  std::string sam = std::string(HEADER) + sam_line("a", 0, "chrB", 1000, "5M", bases(5)) +
                    sam_line("u", 4, "*", 0, "*", bases(5)) + sam_line("b", 0, "chrB", 1001, "5M", bases(5)) +
                    sam_line("c", 1, "chrB", 10, "1300M", bases(1300), 200, 100) +
                    sam_line("d", 0, "chrB", 20, "5M", bases(5));
  // Mode 0 writes headers without bases. The 3 ignored bases have no effect here: the five-base
  // reads keep their start positions.
  split_run_t run = run_split(dir, sam, 0, 3);
  ASSERT_EQ(run.result, 0) << run.console;
  EXPECT_EQ(run.reads, 5u);
  auto recs = read_block(dir.file("p-chrB-0000.bin"), false);
  // Of five reads, "u" is unmapped and "b" starts at 1001, one past the end of chrB. Both still
  // use up a number, so the remaining records are 0, 3 and 4.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].number, 0u);
  EXPECT_EQ(recs[0].pos, 1000u);  // the chromosome's last base
  EXPECT_EQ(recs[1].number, 3u);
  // The length is kept whole, although mode 1 would cut a run this long into pieces of at most
  // 1210, and although it reaches past the end of the chromosome. The read is paired and its mate
  // is absent, yet it is not held back behind "d".
  EXPECT_EQ(recs[1].read_len, 1300);
  EXPECT_EQ(recs[1].read_pos, 0);
  EXPECT_EQ(recs[2].number, 4u);
  // Three records in 60 bytes means 20 bytes each, so no length or bases follow a header.
  EXPECT_EQ(testkit::read_file(dir.file("p-chrB-0000.bin")).size(), 60u);
}

TEST(BlockSplitter, IndelEvents) {
  testkit::TempDir dir;
  HashTable* events = create_cigar_event_table();
  ASSERT_NE(events, nullptr);
  std::string sam = std::string(HEADER) + sam_line("r1", 0, "chrA", 100, "50M2D50M", bases(100)) +
                    sam_line("r2", 0, "chrA", 100, "50M2D50M", bases(100)) +
                    sam_line("r3", 0, "chrA", 100, "50M3I47M", bases(100)) +
                    sam_line("r4", 0, "chrA", 100, "50M3I47M", "*") +
                    sam_line("r5", 0, "chrA", 100, "10M101D90M", bases(100));
  split_run_t run = run_split(dir, sam, 1, 0, events);
  ASSERT_EQ(run.result, 0);
  cigar_event_t ev[10];
  // Events are filed under the last matched base before the gap: 50M from 100 covers 100 to 149.
  // Deletions have positive lengths and insertions negative ones, and both kinds can share a
  // position.
  ASSERT_EQ(get_cigar_events(events, "chrA", 149, ev, 10), 2);
  EXPECT_EQ(ev[0].length, 2);
  EXPECT_EQ(ev[0].support, 2u);
  EXPECT_EQ(ev[1].length, -3);
  EXPECT_EQ(ev[1].support, 1u);  // the read without bases records no insertion
  // The inserted bases come from the read itself: after 50M they are bases 50 to 52, here GTA.
  EXPECT_EQ(std::string(ev[1].ins_bases, 3), bases(100).substr(50, 3));
  EXPECT_EQ(get_cigar_events(events, "chrA", 109, ev, 10), 0);  // longer than 100
  // Looks into the table directly to fix its key format, chromosome, position and slot number
  // joined by tabs, and the low byte of the packed value for the length-2 event in slot 0.
  long long v = reinterpret_cast<long long>(HashTableGet(events, "chrA\t149\t0"));
  EXPECT_EQ(v & 0xff, 130);
  destroy_cigar_event_table(events);
}

TEST(BlockSplitter, EventSupportStopsAt65000AndArraysGrow) {
  HashTable* events = create_cigar_event_table();
  // The ten additions beyond 65000 still return 0: support stops rising, but adding to a full
  // count is not an error.
  for (int i = 0; i < 65010; i++) ASSERT_EQ(add_cigar_indel_event(events, "c", 7, 1, nullptr), 0);
  for (unsigned p = 0; p < 1000; p++) ASSERT_EQ(add_cigar_indel_event(events, "c", 1000 + p, -2, "AC"), 0);
  cigar_event_t ev[4];
  ASSERT_EQ(get_cigar_events(events, "c", 7, ev, 4), 1);
  EXPECT_EQ(ev[0].support, 65000u);
  ASSERT_EQ(get_cigar_events(events, "c", 1999, ev, 4), 1);
  EXPECT_EQ(std::string(ev[0].ins_bases, 2), "AC");
  // Repeats of one event share an entry, so the 65010 additions at position 7 count once, next to
  // the 1000 separate positions.
  EXPECT_EQ(events->counter2, 1001);
  destroy_cigar_event_table(events);
  // Destroying a null table must be harmless.
  destroy_cigar_event_table(nullptr);
}

TEST(BlockSplitter, KnownChromosomeTable) {
  std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
  table[0].chromosome_name[0] = 0;
  std::string long_name(120, 'x');
  testkit::ConsoleCapture cap;
  // A name that is too long is refused with 1 and takes no slot, so the 99-character name that
  // follows lands in entry 0. With its terminating zero that name just fills a 100-byte field.
  EXPECT_EQ(add_known_chromosome(("@SQ\tSN:" + long_name + "\tLN:100\n").c_str(), table.data()), 1);
  EXPECT_EQ(add_known_chromosome(("@SQ\tSN:" + std::string(99, 'y') + "\tLN:100\n").c_str(), table.data()), 0);
  // LN comes before SN here, so the fields must be found by tag and not by position.
  EXPECT_EQ(add_known_chromosome("@SQ\tLN:250\tSN:chrM\tM5:abc\n", table.data()), 0);
  EXPECT_EQ(std::string(table[0].chromosome_name), std::string(99, 'y'));
  EXPECT_EQ(std::string(table[1].chromosome_name), "chrM");
  EXPECT_EQ(table[1].known_length, 250u);
  EXPECT_EQ(table[2].chromosome_name[0], 0);
  // Fills the table up to the last slot, which has to stay empty as the end marker. One more
  // chromosome would need that slot, so the next call must return -1.
  for (int i = 2; i < KNOWN_CHROMOSOME_TABLE_SIZE - 1; i++) {
    snprintf(table[i].chromosome_name, 100, "c%d", i);
    table[i].known_length = 1;
  }
  table[KNOWN_CHROMOSOME_TABLE_SIZE - 1].chromosome_name[0] = 0;
  EXPECT_EQ(add_known_chromosome("@SQ\tSN:last\tLN:5\n", table.data()), -1);
  std::string text = cap.text();
  EXPECT_NE(text.find("longer than 99 characters"), std::string::npos);
  EXPECT_NE(text.find("FATAL ERROR: the number of chromosomes excessed 250000\n. Program terminated.\n"),
            std::string::npos);
}

TEST(BlockSplitter, GetKnownChromosomesReadsOnlyTheHeader) {
  testkit::TempDir dir;
  // The @SQ line after the first alignment must be ignored, since reading stops where the header
  // ends. The table therefore holds chrA and chrB, with entry 2 still the end marker.
  testkit::write_file(dir.file("a.sam"), std::string(HEADER) + sam_line("r", 0, "chrA", 1, "5M", bases(5)) +
                                             "@SQ\tSN:late\tLN:9\n");
  std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
  table[0].chromosome_name[0] = 0;
  EXPECT_EQ(get_known_chromosomes(dir.file("a.sam").c_str(), table.data()), 0);
  EXPECT_EQ(std::string(table[1].chromosome_name), "chrB");
  EXPECT_EQ(table[2].chromosome_name[0], 0);
}

TEST(BlockSplitter, KnownVariantsFromPlainAndGzipVcf) {
  // Of the chrA rows in the first block, 200 is kept because one of its alleles, G, is as long as
  // REF, and 203 because AC and GT have equal length, despite the doubled tab. Row 201 changes the
  // length, 202 is marked INDEL and 204 has too few columns. Position 15000001 belongs to the
  // second block; chrB 1001 lies past the chromosome's end, and chrZ is not in the header.
  const std::string vcf =
      "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "chrA\t200\t.\tA\tG,GT\t.\t.\t.\n"
      "chrA\t201\t.\tA\tGT\t.\t.\t.\n"
      "chrA\t202\t.\tA\tG\t.\t.\tINDEL;DP=3\n"
      "chrA\t\t203\t.\tAC\tGT\t.\t.\t.\n"
      "chrA\t15000001\t.\tC\tT\t.\t.\t.\n"
      "chrB\t1001\t.\tC\tT\t.\t.\t.\n"
      "chrZ\t5\t.\tC\tT\t.\t.\t.\n"
      "chrA\t204\n";
  for (bool gz : {false, true}) {
    testkit::TempDir dir;
    std::string vcf_path = dir.file(gz ? "k.vcf.gz" : "k.vcf");
    if (gz) {
      gzFile g = gzopen(vcf_path.c_str(), "wb");
      gzwrite(g, vcf.data(), static_cast<unsigned>(vcf.size()));
      gzclose(g);
    } else {
      testkit::write_file(vcf_path, vcf);
    }
    split_run_t run = run_split(dir, std::string(HEADER) + sam_line("r", 0, "chrA", 100, "50M", bases(50)), 1, 0,
                                nullptr, vcf_path);
    ASSERT_EQ(run.result, 0) << run.console;
    std::vector<unsigned> pos;
    for (const auto& r : read_block(dir.file("p-chrA-0000.bin")))
      if (r.type == 200) pos.push_back(r.pos);
    EXPECT_EQ(pos, (std::vector<unsigned>{200, 203})) << gz;
    auto b1 = read_block(dir.file("p-chrA-0001.bin"));
    ASSERT_EQ(b1.size(), 1u);
    EXPECT_EQ(b1[0].flags, 256);
    // The only chrB variant is out of range, and a block file must not be created for it.
    EXPECT_FALSE(testkit::file_exists(dir.file("p-chrB-0000.bin")));
  }
}

// A gzip VCF cut short or with a changed CRC-32, found on opening (small)
// or while reading (past what opening decodes): the split fails with a
// message rather than working from part of the known variants.
TEST(BlockSplitter, DamagedGzipVcfFailsTheSplit) {
  std::string small = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", big = small;
  for (int i = 0; i < 40000; i++) {
    std::string line = "chrA\t" + std::to_string(300 + i) + "\t.\tA\tG\t.\t.\t.\n";
    big += line;
    if (i < 50) small += line;
  }
  // Each text is tried both cut in half, which loses the gzip trailer, and at full length with one
  // bit changed.
  for (const std::string* text : {&small, &big}) {
    testkit::TempDir dir;
    gzFile g = gzopen(dir.file("whole.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    gzwrite(g, text->data(), static_cast<unsigned>(text->size()));
    ASSERT_EQ(gzclose(g), Z_OK);
    const std::string whole = testkit::read_file(dir.file("whole.gz"));
    std::string crc = whole;
    // A gzip file ends with a 4-byte CRC-32 and a 4-byte length, so the sixth byte from the end
    // lies inside the CRC. The compressed data stays intact and only the checksum comparison can
    // reveal the change.
    crc[crc.size() - 6] = static_cast<char>(crc[crc.size() - 6] ^ 0x01);
    for (const std::string& damaged : {whole.substr(0, whole.size() / 2), crc}) {
      testkit::write_file(dir.file("k.vcf.gz"), damaged);
      split_run_t run = run_split(dir, std::string(HEADER) + sam_line("r", 0, "chrA", 100, "50M", bases(50)), 1, 0,
                                  nullptr, dir.file("k.vcf.gz"));
      EXPECT_NE(run.result, 0) << run.console;
      EXPECT_NE(run.console.find("ERROR: the gzip file"), std::string::npos) << run.console;
      EXPECT_NE(run.console.find("ERROR: unable to read the VCF file '" + dir.file("k.vcf.gz") + "'"),
                std::string::npos)
          << run.console;
    }
  }
}

TEST(BlockSplitter, Failures) {
  testkit::TempDir dir;
  {
    std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
    table[0].chromosome_name[0] = 0;
    testkit::ConsoleCapture cap;
    // An input that cannot be opened returns 1, while an output that cannot be created returns -1
    // below. The null pointers show that the counters, event table and VCF path are optional.
    EXPECT_EQ(break_SAM_file(dir.file("missing.sam").c_str(), 0, dir.file("p-").c_str(), nullptr, nullptr,
                             table.data(), 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_NE(cap.text().find("SAM file does not exist or is not accessible: '"), std::string::npos);
  }
  {
    testkit::write_file(dir.file("in.sam"), std::string(HEADER) + sam_line("r", 0, "chrA", 100, "50M", bases(50)));
    std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
    table[0].chromosome_name[0] = 0;
    testkit::ConsoleCapture cap;
    EXPECT_EQ(break_SAM_file(dir.file("in.sam").c_str(), 0, dir.file("no-such-dir/p-").c_str(), nullptr, nullptr,
                             table.data(), 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_NE(cap.text().find("File cannot be opened: '"), std::string::npos);
  }
  {
    // A broken BAM ends the input early: the split must not pass for complete.
    std::string bam = dir.file("broken.bam");
    gzFile g = gzopen(bam.c_str(), "wb");
    // After the four magic bytes, BAM has a 4-byte header length; only two of those bytes are
    // here, so the file ends inside a fixed-size field.
    gzwrite(g, "BAM\1\0\0", 6);
    gzclose(g);
    std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
    table[0].chromosome_name[0] = 0;
    testkit::ConsoleCapture cap;
    EXPECT_NE(break_SAM_file(bam.c_str(), 1, dir.file("q-").c_str(), nullptr, nullptr, table.data(), 1, 0, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              0);
  }
}

// Writes beyond the file-size limit fail (EFBIG) instead of filling a disk.
class FileSizeLimit {
 public:
  // Must be created after the test has written its own large files, because the limit covers the
  // whole process. SIGXFSZ is ignored first; its default action would end the program at the first
  // oversized write. Only the soft limit changes, so the destructor can raise it again.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit goes back before the signal handler, so no write can hit the low limit while the
  // signal would be fatal.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  struct rlimit saved_;
  void (*old_)(int);
};

TEST(BlockSplitter, FullDiskFailsTheSplit) {
  testkit::TempDir dir;
  std::string sam = HEADER;
  // All 400 reads fall in block 0 of chrA. Each record has a 20-byte header, a 2-byte length, 100
  // bases and 100 qualities, 222 bytes in all, so the file would need 88,800 bytes against a limit
  // of 20,000.
  for (int i = 0; i < 400; i++) sam += sam_line(testkit::cat("r", i), 0, "chrA", 100 + i, "100M", bases(100));
  testkit::write_file(dir.file("in.sam"), sam);
  std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
  table[0].chromosome_name[0] = 0;
  int result;
  std::string text;
  {
    testkit::ConsoleCapture cap;
    // Declared after the capture, so it is destroyed first, and the checks below run with the
    // normal limit restored.
    FileSizeLimit limit(20000);
    result = break_SAM_file(dir.file("in.sam").c_str(), 0, dir.file("p-").c_str(), nullptr, nullptr, table.data(), 1,
                            0, nullptr, nullptr, nullptr, nullptr, nullptr);
    text = cap.text();
  }
  EXPECT_NE(result, 0);
  EXPECT_NE(text.find("ERROR: cannot write into the temporary files."), std::string::npos);
}

}  // namespace
