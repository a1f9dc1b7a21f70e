/*
 * These tests follow the search for long indels from single reads to the final FASTA. Reads are
 * trimmed and appended to a pile-up file per chromosome block, the pile-ups are assembled into
 * stretches, and a stretch that fits the reference with one indel yields an event. Each stage is
 * tested alone first, with read_pileup() decoding the block files, and then the whole chain runs
 * on reads cut from an altered copy of chrE. The pool of open pile-up files lives in the indel
 * context, and a test that reads a block file itself must destroy the pool first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/core-bigtable.h"
#include "aligner/core-options-shared.h"
#include "events/long-indel-pileup.h"
#include "events/reassembly.h"
#include "events_fixture.h"
#include "files/block-files.h"
#include "testkit.h"

namespace {

using namespace events_test;

using testkit::command_output;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The presets are applied first, so that the values set after them win. Pile-ups and reports both
// go below the test's temporary directory, and the pair distance of 300 is what the anchor test
// counts with.
context_ptr reassembly_context(const testkit::TempDir& dir) {
  context_ptr c = event_context([&](configuration_t& cfg) {
    core_options::set_long_indel_presets(&cfg, true);
    cfg.max_indel_length = 100;
    cfg.expected_pair_distance = 300;
    cfg.phred_score_format = 1;
    snprintf(cfg.temp_file_prefix, sizeof cfg.temp_file_prefix, "%s", dir.file("tmp-").c_str());
    snprintf(cfg.output_prefix, sizeof cfg.output_prefix, "%s", dir.file("run").c_str());
  });
  return c;
}

// One record of a block file in memory. On disk the header is followed by a short with the read
// length, then the bases and then the qualities.
struct pile_record {
  base_block_temp_read_t header;
  std::string bases, quals;
};

// Reads records until the first one that is incomplete and returns those before it. A file that
// cannot be opened gives an empty list, so callers check the number of records.
std::vector<pile_record> read_pileup(const std::string& path) {
  std::vector<pile_record> out;
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) return out;
  pile_record r;
  short len = 0;
  while (fread(&r.header, sizeof r.header, 1, fp) == 1 && fread(&len, sizeof len, 1, fp) == 1) {
    r.bases.assign(static_cast<size_t>(len), 0);
    r.quals.assign(static_cast<size_t>(len), 0);
    if (fread(r.bases.data(), 1, r.bases.size(), fp) != r.bases.size()) break;
    if (fread(r.quals.data(), 1, r.quals.size(), fp) != r.quals.size()) break;
    out.push_back(r);
  }
  fclose(fp);
  return out;
}

TEST(LongIndelPileup, TrimKeepsTheWellScoredMiddle) {
  struct trim_case {
    std::vector<int> low;  // positions of quality '#'
    bool has_qualities;
    // The length kept and the number of bases cut from the head; -1 means that the read is given
    // up.
    int kept, shift;
  };
  // Seen from the middle, each side passes its first low base and stops before its second. With
  // 10, 20, 60 and 70 low, bases 11 to 69 stay, which is a length of 59 and a shift of 11. With
  // 45, 48, 52 and 55 low only 46 to 54 would stay, 9 bases of 100.
  const std::vector<trim_case> cases = {
      {{}, false, 100, 0},            // no qualities: whole
      {{80, 90}, true, 90, 0},        // tail stops at the second low base
      {{80}, true, 100, 0},           // one low base is passed over
      {{5, 20}, true, 94, 6},         // head starts after the second low base
      {{10, 20, 60, 70}, true, 59, 11},
      {{20, 30, 60, 62}, true, 41, 21},
      {{45, 48, 52, 55}, true, -1, 0},  // under a third left
  };
  for (const trim_case& tc : cases) {
    std::string text(100, 'A'), qual(100, 'I');
    for (int i = 0; i < 100; i++) text[static_cast<size_t>(i)] = "ACGT"[i % 4];
    for (int p : tc.low) qual[static_cast<size_t>(p)] = '#';
    const std::string original = text;
    if (!tc.has_qualities) qual.clear();
    std::vector<char> t(text.begin(), text.end()), q(qual.begin(), qual.end());
    // The trimming works in place on C strings, so the buffers are writable and end in zeros.
    t.resize(102, 0);
    q.resize(102, 0);
    // A value that no case expects shows whether the function sets the shift, even when it is 0.
    int shift = -5;
    const int kept = trim_read(t.data(), q.data(), 100, &shift);
    EXPECT_EQ(kept, tc.kept) << tc.low.size();
    if (kept > 0) {
      EXPECT_EQ(shift, tc.shift);
      // The text is read up to its terminator, so this also checks that the kept part was moved to
      // the front and closed.
      EXPECT_EQ(std::string(t.data()), original.substr(static_cast<size_t>(shift), static_cast<size_t>(kept)));
    }
  }
}

TEST(LongIndelPileup, ReadsWrittenToTheirBlockFile) {
  testkit::TempDir dir;
  context_ptr c = reassembly_context(dir);
  HashTable* pool = events_of(c.get())->local_reassembly_pileup_files;
  ASSERT_NE(pool, nullptr);
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  // Adds terminators and pads the qualities to at least the length of the text, so an empty
  // quality string stays empty for the callee. The length is taken by strlen() and leaves the
  // padding out.
  auto put = [&](unsigned anchor_offset, std::string text, std::string qual, int certain) {
    text.resize(text.size() + 1, 0);
    qual.resize(std::max(qual.size(), text.size()) + 1, 0);
    return write_local_reassembly(c.get(), pool, base + anchor_offset, "r", text.data(), qual.data(),
                                  static_cast<int>(strlen(text.data())), certain);
  };
  std::string mutated = chr.substr(1000, 100);
  for (int i = 30; i < 70; i += 4) mutated[static_cast<size_t>(i)] = mutated[static_cast<size_t>(i)] == 'A' ? 'C' : 'A';
  // A certain read equal to the reference at both ends shows no indel.
  EXPECT_EQ(put(5000, chr.substr(5000, 100), std::string(100, 'I'), 1), 0);
  // Its ends differ from the reference: written, without qualities whole.
  std::string shifted = chr.substr(2000, 50) + chr.substr(2090, 50);
  // The read joins 2000-2049 to 2090-2139, as a deletion of 40 bases would.
  EXPECT_EQ(put(2000, shifted, "", 1), 0);
  // Mate-anchored reads are written whatever they show.
  EXPECT_EQ(put(3000, chr.substr(3000, 100), std::string(100, 'I'), 0), 0);
  // A read trimmed to 60 of 100 bases is not written.
  std::string q60(100, 'I');
  q60[15] = q60[18] = q60[78] = q60[79] = '#';
  EXPECT_EQ(put(4000, chr.substr(4000, 100), q60, 0), 0);
  // Destroying the pool closes the block files, so that their content can be read below. The
  // pointer is then cleared because the pool no longer exists.
  EXPECT_EQ(destroy_temp_file_pool(pool, 0), 0);
  events_of(c.get())->local_reassembly_pileup_files = nullptr;

  // The file is named by chromosome number and block, never by the name.
  const std::string name = pileup_file_name(c.get(), 0, 0);
  EXPECT_EQ(name, dir.file("tmp-@C00000-0000.bin"));
  std::vector<pile_record> records = read_pileup(name);
  // All four calls returned 0, but only two records exist: 0 means that nothing failed, not that
  // the read was written.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].header.record_type, BLOCK_RECORD_READ);
  // The header holds the offset on the chromosome, while the call was given a linear position.
  EXPECT_EQ(records[0].header.pos, 2000u);
  EXPECT_EQ(records[0].header.strand, 1);
  EXPECT_EQ(records[0].bases, shifted);
  // A read without qualities is stored with 'I' for every base.
  EXPECT_EQ(records[0].quals, std::string(100, 'I'));
  EXPECT_EQ(records[1].header.pos, 3000u);
  EXPECT_EQ(records[1].header.strand, 0);
  unlink(name.c_str());
}

TEST(LongIndelPileup, MateAnchoredReadsSitAtTheExpectedDistance) {
  struct anchor_case {
    int is_second_read;
    bool mate_negative;
    unsigned expected;
  };
  // The mate sits at 6000 and the expected distance is 300. The second read of a pair is put at
  // 6300 and the first at 5700, and a mate on the negative strand swaps the two.
  for (const anchor_case& ac : {anchor_case{1, false, 6300}, anchor_case{0, false, 5700},
                                anchor_case{1, true, 5700}, anchor_case{0, true, 6300}}) {
    testkit::TempDir dir;
    context_ptr c = reassembly_context(dir);
    const unsigned base = events_index().linear("chrE", 0);
    mapping_result_t current{}, mate{};
    mate.selected_position = base + 6000;
    mate.result_flags = ac.mate_negative ? MAPPING_FLAG_NEGATIVE_STRAND : 0;
    std::string text = events_index().sequence(0).substr(ac.expected, 100), qual(100, 'I');
    EXPECT_EQ(build_local_reassembly(c.get(), nullptr, 0, const_cast<char*>("r"), text.data(), qual.data(), 100, 100,
                                     ac.is_second_read, 0, 1, &current, &mate),
              0);
    EXPECT_EQ(destroy_temp_file_pool(events_of(c.get())->local_reassembly_pileup_files, 0), 0);
    events_of(c.get())->local_reassembly_pileup_files = nullptr;
    std::vector<pile_record> records = read_pileup(pileup_file_name(c.get(), 0, 0));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.pos, ac.expected) << ac.is_second_read << ac.mate_negative;
    unlink(pileup_file_name(c.get(), 0, 0).c_str());
  }
}

// A stretch with one deletion or insertion is placed with its indel at the
// true place; a short stretch is never placed.
TEST(StretchPlacement, ProbesFindTheIndel) {
  testkit::TempDir dir;
  context_ptr c = reassembly_context(dir);
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  // Positive lengths are deletions and negative ones insertions. Either way 150 reference bases
  // stand on both sides of the event.
  for (int d : {40, 23, -30, -60}) {
    std::string stretch;
    if (d > 0) stretch = chr.substr(6000, 150) + chr.substr(6150 + static_cast<size_t>(d), 150);
    else stretch = chr.substr(6000, 150) + std::string(static_cast<size_t>(-d), 'T') + chr.substr(6150, 150);
    stretch_placement_t p;
    ASSERT_EQ(full_indel_alignment(c.get(), stretch, base + 6000, &p), 1) << d;
    EXPECT_EQ(p.indel_length[0], d);
    // The place found explains the stretch but for the mismatches a probe
    // across the event may leave (at most 2 for a good-quality indel).
    const unsigned at = p.segment_start[0] + static_cast<unsigned>(p.segment_length[0]) - base;
    EXPECT_LE(at, 6150u);
    EXPECT_GE(at, 6140u);
    EXPECT_EQ(p.read_position[0], static_cast<int>(at) - 6000);
    // Rebuilds the stretch from the placement: reference up to the indel, then the inserted bases
    // or a jump over the deleted ones. For a deletion of 40 found at 6145 the reference resumes at
    // 6185. The last piece of 300 bases is long enough for the comparison to stay within the
    // rebuilt text.
    const std::string rebuilt = chr.substr(6000, at - 6000) +
                                (d < 0 ? stretch.substr(static_cast<size_t>(p.read_position[0]), static_cast<size_t>(-d)) : "") +
                                chr.substr(at + static_cast<unsigned>(d > 0 ? d : 0), 300);
    int differ = 0;
    for (size_t i = 0; i < stretch.size(); i++) differ += rebuilt[i] != stretch[i];
    EXPECT_LE(differ, 2) << d;
    EXPECT_TRUE(p.good_quality[0]);
  }
  stretch_placement_t p;
  EXPECT_EQ(full_indel_alignment(c.get(), chr.substr(6000, 300), base + 6000, &p), 0);  // no indel
  // This is a 40-base deletion again, but with only 50 bases on each side.
  EXPECT_EQ(full_indel_alignment(c.get(), chr.substr(6000, 50) + chr.substr(6090, 50), base + 6000, &p), 0);
}

TEST(StretchPlacement, SameLongIndelSupportsTheFirst) {
  testkit::TempDir dir;
  context_ptr c = reassembly_context(dir);
  const unsigned base = events_index().linear("chrE", 0);
  EXPECT_EQ(put_long_indel_event(c.get(), base + 7000, 40, 0.25f, nullptr, CHRO_EVENT_TYPE_LONG_INDEL), 0);
  // The second call has the same length 4 bases further on and counts as support for the first
  // event. The insertion at 7002 lies between them but has another length, so it becomes an event
  // of its own.
  EXPECT_EQ(put_long_indel_event(c.get(), base + 7004, 40, 0.5f, nullptr, CHRO_EVENT_TYPE_LONG_INDEL), 0);
  EXPECT_EQ(put_long_indel_event(c.get(), base + 7002, -25, 0.5f, "ACGTACGTACGTACGTACGTACGTA",
                                 CHRO_EVENT_TYPE_LONG_INDEL),
            0);
  std::vector<chromosome_event_t> events = live_events(c.get());
  ASSERT_EQ(events.size(), 2u);
  // The position passed in is the first deleted base. Bases 7000 to 7039 are gone, and the sides
  // are the neighbours 6999 and 7040.
  EXPECT_EQ(events[0].event_small_side, base + 6999);
  EXPECT_EQ(events[0].event_large_side, base + 7040);
  EXPECT_EQ(events[0].supporting_reads, 2);
  EXPECT_FLOAT_EQ(events[0].event_quality, 0.5f);
  EXPECT_EQ(events[1].indel_length, -25);
  char inserted[32] = {};
  get_insertion_sequence(events[1].inserted_bases, inserted, 25);
  EXPECT_STREQ(inserted, "ACGTACGTACGTACGTACGTACGTA");
}

// Reads of a donor with a 40-base deletion and a 30-base insertion, piled
// up and reassembled: the events are found, and the FASTA is one samtools
// indexes, its CIGAR matching each record's bases and reference span.
TEST(WindowReassembly, PileupGivesLongIndelsAndFasta) {
  testkit::TempDir dir;
  context_ptr c = reassembly_context(dir);
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  const std::string inserted = "TTGACCATGGTACCAGTTGACCAGTAGGCA";
  // The donor leaves out 3000-3039 and carries the 30 new bases before 7000, which makes 5,990
  // bases.
  const std::string donor = chr.substr(2000, 1000) + chr.substr(3040, 3960) + inserted + chr.substr(7000, 1000);
  // donor offset -> reference offset, for the reads' anchors
  auto ref_of = [&](int off) { return off < 1000 ? 2000 + off : off < 4960 ? 2040 + off : 2010 + off; };
  // The fixed seed gives the same reads in every run.
  std::mt19937 rng(7);
  HashTable* pool = events_of(c.get())->local_reassembly_pileup_files;
  // 1,200 reads of 100 bases over 5,990 cover each donor base about 20 times on average.
  for (int i = 0; i < 1200; i++) {
    const int s = static_cast<int>(rng() % (donor.size() - 100));
    std::string text = donor.substr(static_cast<size_t>(s), 100), qual(100, 'I');
    text.push_back(0);
    qual.push_back(0);
    ASSERT_EQ(write_local_reassembly(c.get(), pool, base + static_cast<unsigned>(ref_of(s)), "r", text.data(),
                                     qual.data(), 100, 1),
              0);
  }
  {
    testkit::ConsoleCapture console;
    // The pool is handed over as it is, without the destroy call that the pile-up tests make
    // before they read a block file.
    ASSERT_EQ(finalise_long_insertions(c.get()), 0);
  }
  EXPECT_NE(access(pileup_file_name(c.get(), 0, 0).c_str(), F_OK), 0);  // pile-up removed

  bool deletion = false, insertion = false;
  for (const chromosome_event_t& e : live_events(c.get())) {
    ASSERT_EQ(e.event_type, CHRO_EVENT_TYPE_LONG_INDEL);
    // Places must be exact here: 2999 is the last base before the deleted 3000-3039, and 6999 the
    // last before the insertion.
    if (e.indel_length == 40 && e.event_small_side == base + 2999) deletion = true;
    if (e.indel_length == -30 && e.event_small_side == base + 6999) {
      char text[40] = {};
      get_insertion_sequence(e.inserted_bases, text, 30);
      insertion = inserted == text;
    }
  }
  EXPECT_TRUE(deletion);
  EXPECT_TRUE(insertion);

  const std::string fasta = dir.file("run.reassembly.fa");
  const std::string faidx = command_output("samtools faidx " + fasta + " 2>&1");
  EXPECT_EQ(faidx, "");
  // samtools wrote this index next to the FASTA; each line starts with the record's name and its
  // length, split by a tab.
  std::istringstream index(slurp(fasta + ".fai"));
  std::string line;
  int records = 0;
  while (std::getline(index, line)) {
    records++;
    const std::string name = line.substr(0, line.find('\t'));
    const long long length = std::stoll(line.substr(line.find('\t') + 1));
    // chrE-FIRST-LAST-CIGAR
    const size_t a = name.find('-'), b = name.find('-', a + 1), e = name.find('-', b + 1);
    const long long first = std::stoll(name.substr(a + 1, b - a - 1)), last = std::stoll(name.substr(b + 1, e - b - 1));
    long long read_span = 0, ref_span = 0, n = 0;
    for (char ch : name.substr(e + 1)) {
      if (isdigit(static_cast<unsigned char>(ch))) { n = n * 10 + (ch - '0'); continue; }
      if (ch != 'D') read_span += n;
      if (ch != 'I') ref_span += n;
      n = 0;
    }
    EXPECT_EQ(read_span, length) << name;
    EXPECT_EQ(ref_span, last - first + 1) << name;
    // The record's bases are the reference around the event.
    const std::string seq = command_output("samtools faidx " + fasta + " '" + name + "' | tail -n +2 | tr -d '\\n'");
    EXPECT_EQ(seq.size(), static_cast<size_t>(length));
    // The positions in the name are 1-based, hence the minus one.
    EXPECT_EQ(seq.substr(0, 20), chr.substr(static_cast<size_t>(first - 1), 20)) << name;
  }
  // The deletion and the insertion must each have left a record.
  EXPECT_GE(records, 2);
  // Every base line but a record's last holds 70 bases.
  std::istringstream text(slurp(fasta));
  std::vector<std::string> lines;
  while (std::getline(text, line)) lines.push_back(line);
  // A base line followed by another base line is not the last of its record, so it has to be full.
  for (size_t i = 0; i + 1 < lines.size(); i++)
    if (lines[i][0] != '>' && lines[i + 1][0] != '>') {
      EXPECT_EQ(lines[i].size(), 70u);
    }
}

TEST(WindowReassembly, DamagedAndMissingPileups) {
  testkit::TempDir dir;
  context_ptr c = reassembly_context(dir);
  // No pile-up for a block means that no read was written there, which is not an error.
  EXPECT_EQ(finalise_pileup_file(c.get(), dir.file("absent.bin").c_str(), "chrE", 0), 0);
  const std::string name = dir.file("cut.bin");
  {
    FILE* fp = fopen(name.c_str(), "wb");
    // One complete record, followed by 5 stray bytes that cannot be a whole header. The good
    // record does not save the file: the result is -1.
    ASSERT_EQ(write_read_block_file(fp, 0, "r", 0, "chrE", 100, "*", 0, std::string(100, 'A').c_str(),
                                    std::string(100, 'I').c_str(), 100, 1, 1, 0, 100),
              0);
    fputs("short", fp);
    fclose(fp);
  }
  testkit::ConsoleCapture console;
  EXPECT_EQ(finalise_pileup_file(c.get(), name.c_str(), "chrE", 0), -1);
  EXPECT_NE(console.text().find("ERROR: Unable to parse piles"), std::string::npos);
}

// The FASTA on a full disk fails the run; a link named as output stays.
TEST(WindowReassembly, FullDiskFailsTheFasta) {
  testkit::TempDir dir;
  context_ptr c = reassembly_context(dir);
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  // A single 40-base deletion is enough to give the writer a record.
  const std::string donor = chr.substr(2000, 1000) + chr.substr(3040, 1000);
  HashTable* pool = events_of(c.get())->local_reassembly_pileup_files;
  std::mt19937 rng(9);
  for (int i = 0; i < 400; i++) {
    const int s = static_cast<int>(rng() % (donor.size() - 100));
    std::string text = donor.substr(static_cast<size_t>(s), 100) + std::string(1, 0), qual(101, 'I');
    qual[100] = 0;
    write_local_reassembly(c.get(), pool, base + static_cast<unsigned>(s < 1000 ? 2000 + s : 2040 + s), "r",
                           text.data(), qual.data(), 100, 1);
  }
  const std::string fasta = dir.file("run.reassembly.fa");
  const std::string full = testkit::make_full_device(dir, "device");
  if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  // The link is made before the reassembly opens its output under this name, so the FASTA is sent
  // to the full device.
  ASSERT_EQ(symlink(full.c_str(), fasta.c_str()), 0);
  testkit::ConsoleCapture console;
  EXPECT_EQ(finalise_long_insertions(c.get()), 1);
  EXPECT_NE(console.text().find("ERROR: disk is full. Unable to write into the reassembly file."), std::string::npos);
  struct stat st;
  EXPECT_EQ(lstat(fasta.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The pile-up is removed even though the run failed.
  EXPECT_NE(access(pileup_file_name(c.get(), 0, 0).c_str(), F_OK), 0);
}

}  // namespace
