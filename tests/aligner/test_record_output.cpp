#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "record_fixtures.h"

using namespace record_test;

namespace {

struct writer_run {
  context_ptr context;
  zandrel_output_context_t out{};
  explicit writer_run(bool paired) : context(new_context(paired)) {
    EXPECT_EQ(init_output_context(context.get(), &out), 0);
  }
  ~writer_run() { destroy_output_context(context.get(), &out); }

  int write(zandrel_read_number_t n, location_t* l1, location_t* l2, read_end_t e1, read_end_t e2 = {},
            int locations = 1, int index = 0) {
    global_context_t* c = context.get();
    return write_realignments_for_fragment(c, nullptr, &out, n, l1 ? &l1->result : nullptr,
                                           l2 ? &l2->result : nullptr, e1.name.data(), e2.name.data(), e1.seq.data(),
                                           e2.seq.data(), e1.qual.data(), e2.qual.data(),
                                           static_cast<int>(e1.seq.size()), static_cast<int>(e2.seq.size()),
                                           locations, index, 0, 0);
  }
};

std::string with_mismatches(std::string s, std::vector<int> at) {
  for (int i : at) s[i] = s[i] == 'A' ? 'C' : 'A';
  return s;
}

// A paired-end run written as SAM and as BAM: both read back by samtools
// with the FLAG, TLEN, RNEXT/PNEXT and tags of every kind of pair, and NM
// confirmed by samtools calmd against the reference.
TEST(RecordOutput, PairsReadBackBySamtools) {
  reference_t* ref = shared_reference();
  for (bool bam : {false, true}) {
    SCOPED_TRACE(bam ? "BAM" : "SAM");
    testkit::TempDir dir;
    const std::string path = dir.file(bam ? "out.bam" : "out.sam");
    writer_run w(true);
    global_context_t* c = w.context.get();
    std::strcpy(c->config.read_group_id, "G1");
    if (bam)
      open_bam(c, path, 1, dir);
    else
      open_sam(c, path);

    // 0: both ends unmapped.
    w.write(0, nullptr, nullptr, make_end("un/1", random_bases(50, 1)), make_end("un/2", random_bases(60, 2)), 0, 0);
    // 1: a proper pair, 300 bases, read 1 with two mismatches.
    auto l1 = make_location(linear(c, "chrA", 100), "100M", false, 2);
    auto l2 = make_location(linear(c, "chrA", 300), "100M", false, 0);
    w.write(1, l1.get(), l2.get(), make_end("pp/1", with_mismatches(ref->chrA.substr(100, 100), {10, 70})),
            make_end("pp/2", ref->chrA.substr(300, 100)));
    // 2: read 1 on the negative strand, read 2 unmapped.
    auto l3 = make_location(linear(c, "chrA", 500), "60M", true, 0, 2);
    const std::string mate_text = random_bases(70, 3);
    w.write(2, l3.get(), nullptr, make_end("one", revcomp(ref->chrA.substr(500, 60))), make_end("one", mate_text));
    // 3: both ends at one offset, read 1 on the negative strand.
    auto l4 = make_location(linear(c, "chrA", 1000), "80M", true);
    auto l5 = make_location(linear(c, "chrA", 1000), "90M", true);
    w.write(3, l4.get(), l5.get(), make_end("same", revcomp(ref->chrA.substr(1000, 80))),
            make_end("same", revcomp(ref->chrA.substr(1000, 90))));
    // 4: ends on two chromosomes.
    auto l6 = make_location(linear(c, "chrA", 2000), "50M", false);
    auto l7 = make_location(linear(c, LONG_NAME, 100), "50M", false);
    w.write(4, l6.get(), l7.get(), make_end("diff", ref->chrA.substr(2000, 50)),
            make_end("diff", ref->chrB.substr(100, 50)));

    if (bam) {
      ASSERT_EQ(close_bam(c), 0);
    } else {
      close_sam(c);
    }
    if (bam) {
      ASSERT_TRUE(samtools_quickcheck(path));
    }
    std::vector<sam_row> rows = samtools_rows(path);
    ASSERT_EQ(rows.size(), 10u);

    EXPECT_EQ(rows[0].flag, 77);
    EXPECT_EQ(rows[1].flag, 141);
    for (int i : {0, 1}) {
      EXPECT_EQ(rows[i].rname, "*");
      EXPECT_EQ(rows[i].pos, 0);
      EXPECT_EQ(rows[i].cigar, "*");
      EXPECT_EQ(rows[i].rnext, "*");
      EXPECT_EQ(rows[i].pnext, 0);
      EXPECT_EQ(rows[i].tlen, 0);
      EXPECT_EQ(rows[i].tag("HI"), "");
      EXPECT_EQ(rows[i].tag("RG"), "Z:G1");
      EXPECT_EQ(rows[i].qname, "un");
    }
    EXPECT_EQ(rows[1].seq, revcomp(random_bases(60, 2)));  // back in its own orientation

    EXPECT_EQ(rows[2].flag, 99);
    EXPECT_EQ(rows[3].flag, 147);
    EXPECT_EQ(rows[2].pos, 101);
    EXPECT_EQ(rows[3].pos, 301);
    EXPECT_EQ(rows[2].tlen, 300);
    EXPECT_EQ(rows[3].tlen, -300);
    EXPECT_EQ(rows[2].rnext, "=");
    EXPECT_EQ(rows[2].pnext, 301);
    EXPECT_EQ(rows[3].pnext, 101);
    EXPECT_EQ(rows[2].mapq, 40);
    EXPECT_EQ(rows[2].tag("NM"), "i:2");
    EXPECT_EQ(rows[3].tag("NM"), "i:0");
    EXPECT_EQ(rows[2].tag("HI"), "i:1");
    EXPECT_EQ(rows[2].tag("NH"), "i:1");
    EXPECT_EQ(rows[2].qname, "pp");

    EXPECT_EQ(rows[4].flag, 0x1 | 0x40 | 0x10 | 0x8);
    EXPECT_EQ(rows[5].flag, 0x1 | 0x80 | 0x4 | 0x20);
    EXPECT_EQ(rows[4].mapq, 20);
    EXPECT_EQ(rows[4].seq, ref->chrA.substr(500, 60));
    EXPECT_EQ(rows[4].rnext, "*");
    EXPECT_EQ(rows[4].pnext, 0);
    EXPECT_EQ(rows[5].rname, "*");
    EXPECT_EQ(rows[5].pos, 0);
    EXPECT_EQ(rows[5].rnext, "chrA");
    EXPECT_EQ(rows[5].pnext, 501);
    EXPECT_EQ(rows[5].seq, revcomp(mate_text));
    EXPECT_EQ(rows[5].tag("NH"), "i:1");

    EXPECT_EQ(rows[6].tlen, -90);
    EXPECT_EQ(rows[7].tlen, 90);
    EXPECT_TRUE(rows[6].flag & 2);
    EXPECT_TRUE(rows[7].flag & 2);

    EXPECT_EQ(rows[8].rnext, LONG_NAME);
    EXPECT_EQ(rows[9].rnext, "chrA");
    EXPECT_EQ(rows[8].tlen, 0);
    EXPECT_FALSE(rows[8].flag & 2);

    EXPECT_EQ(c->all_unmapped_reads, 1u);
    EXPECT_EQ(c->all_mapped_reads, 4u);
    EXPECT_EQ(c->all_correct_PE_reads, 2u);
    EXPECT_EQ(c->not_properly_pairs_only_one_end_mapped, 1u);
    EXPECT_EQ(c->not_properly_pairs_different_chro, 1u);
    EXPECT_EQ(c->all_uniquely_mapped_reads, 4u);

    // samtools recomputes NM from the reference and reports any that differ.
    std::string calmd;
    testkit::run_command("samtools calmd '" + path + "' '" + ref->dir.file("ref.fa") + "' 2>&1 >/dev/null", &calmd);
    EXPECT_EQ(calmd.find("different NM"), std::string::npos) << calmd;
  }
}

TEST(RecordOutput, SingleEndRecords) {
  reference_t* ref = shared_reference();
  testkit::TempDir dir;
  const std::string path = dir.file("single.sam");
  writer_run w(false);
  global_context_t* c = w.context.get();
  open_sam(c, path);

  const unsigned int chrB_start = linear(c, LONG_NAME, 0);
  const unsigned int chrA_end = linear(c, "chrA", 3000);
  // 0: negative strand, MAPQ 40 / 3.
  auto neg = make_location(linear(c, "chrA", 200), "100M", true, 1, 3);
  w.write(0, neg.get(), nullptr, make_end("neg", revcomp(with_mismatches(ref->chrA.substr(200, 100), {50}))));
  // 1-3: three equally good locations.
  std::vector<std::unique_ptr<location_t>> multi;
  for (int i = 0; i < 3; i++) {
    multi.push_back(make_location(linear(c, "chrA", 100 + 1000 * i), "50M", false, 0, 1, true));
    w.write(1, multi.back().get(), nullptr, make_end("multi", ref->chrA.substr(100 + 1000 * i, 50)), {}, 3, i);
  }
  // 4: FASTA read without qualities.
  auto fasta = make_location(linear(c, "chrA", 700), "40M", false);
  read_end_t no_qual = make_end("fasta", ref->chrA.substr(700, 40));
  no_qual.qual.clear();
  w.write(2, fasta.get(), nullptr, no_qual);
  // 5: overhanging the start of the second chromosome by 5 bases.
  auto head = make_location(chrB_start - 5, "100M", false);
  w.write(3, head.get(), nullptr, make_end("head", random_bases(5, 9) + ref->chrB.substr(0, 95)));
  // 6: a leading clip of 3 and still 5 aligned bases before the start.
  auto clipped_head = make_location(chrB_start - 8, "3S97M", false);
  w.write(4, clipped_head.get(), nullptr, make_end("clipped_head", random_bases(8, 10) + ref->chrB.substr(0, 92)));
  // 7: running 7 bases past the end of chrA.
  auto tail = make_location(chrA_end - 93, "100M", false);
  w.write(5, tail.get(), nullptr, make_end("tail", ref->chrA.substr(2907, 93) + random_bases(7, 11)));
  // 8: the overhang ends inside an insertion: unmapped.
  auto in_insertion = make_location(chrB_start - 5, "3M4I93M", false);
  w.write(6, in_insertion.get(), nullptr, make_end("insertion", random_bases(100, 12)));
  // 9: a location that was not realigned.
  auto not_realigned = make_location(linear(c, "chrA", 100), "50M", false);
  not_realigned->mapping.result_flags = 0;
  w.write(7, not_realigned.get(), nullptr, make_end("not_realigned", ref->chrA.substr(100, 50)));
  // 10: a leading clip moves the stored location to the first aligned base.
  auto moved = make_location(linear(c, "chrA", 1500), "4S46M", false);
  w.write(8, moved.get(), nullptr, make_end("moved", ref->chrA.substr(1500, 50)));
  close_sam(c);

  std::vector<sam_row> rows = samtools_rows(path);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0].flag, 16);
  EXPECT_EQ(rows[0].mapq, 13);
  EXPECT_EQ(rows[0].seq, with_mismatches(ref->chrA.substr(200, 100), {50}));
  EXPECT_EQ(rows[0].qual, std::string(100, 'F'));
  EXPECT_EQ(rows[0].tag("NM"), "i:1");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(rows[1 + i].tag("HI"), "i:" + std::to_string(i + 1));
    EXPECT_EQ(rows[1 + i].tag("NH"), "i:3");
    EXPECT_EQ(rows[1 + i].mapq, 0);
    EXPECT_EQ(rows[1 + i].flag, i == 0 ? 0 : 256);
    EXPECT_EQ(rows[1 + i].pos, 101 + 1000 * i);
  }
  EXPECT_EQ(rows[4].qual, std::string(40, 'I'));
  EXPECT_EQ(rows[5].rname, LONG_NAME);
  EXPECT_EQ(rows[5].pos, 1);
  EXPECT_EQ(rows[5].cigar, "5S95M");
  EXPECT_EQ(rows[6].pos, 1);
  EXPECT_EQ(rows[6].cigar, "8S92M");
  EXPECT_EQ(rows[7].pos, 2908);
  EXPECT_EQ(rows[7].cigar, "93M7S");
  EXPECT_EQ(rows[8].flag, 4);
  EXPECT_EQ(rows[8].cigar, "*");
  EXPECT_EQ(rows[9].flag, 4);
  EXPECT_EQ(rows[10].pos, 1505);
  EXPECT_EQ(moved->mapping.selected_position, linear(c, "chrA", 1504));

  // Every written base lies on the reference where its CIGAR puts it.
  std::string calmd;
  testkit::run_command("samtools calmd '" + path + "' '" + ref->dir.file("ref.fa") + "' 2>&1 >/dev/null", &calmd);
  EXPECT_EQ(calmd.find("different NM"), std::string::npos) << calmd;

  EXPECT_EQ(c->all_mapped_reads, 7u);  // multi-mapping read once
  EXPECT_EQ(c->all_multimapping_reads, 1u);
  EXPECT_EQ(c->all_unmapped_reads, 2u);
  EXPECT_EQ(c->not_properly_pairs_only_one_end_mapped, 7u);
}

TEST(RecordOutput, UnmappedReadsLeftOutWhenAsked) {
  testkit::TempDir dir;
  const std::string path = dir.file("ignored.sam");
  writer_run w(true);
  global_context_t* c = w.context.get();
  c->config.ignore_unmapped_reads = 1;
  open_sam(c, path);
  w.write(0, nullptr, nullptr, make_end("gone", random_bases(30, 1)), make_end("gone", random_bases(30, 2)), 0, 0);
  auto l = make_location(linear(c, "chrA", 10), "30M", false);
  w.write(1, l.get(), nullptr, make_end("kept", shared_reference()->chrA.substr(10, 30)),
          make_end("kept", random_bases(30, 3)));
  close_sam(c);
  std::vector<sam_row> rows = samtools_rows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].qname, "kept");
  EXPECT_EQ(c->all_unmapped_reads, 1u);
}

// With fusion detection a CIGAR that jumps between chromosomes is split
// into sections: the first is the record, the others become CG/CP/CT/CC
// tags.  Six jumps to a chromosome with a 90-character name give more tag
// text than an end's optional fields hold: only whole tag groups are kept.
TEST(RecordOutput, ChimericSectionsAndTheirTags) {
  reference_t* ref = shared_reference();
  for (bool bam : {false, true}) {
    SCOPED_TRACE(bam ? "BAM" : "SAM");
    testkit::TempDir dir;
    const std::string path = dir.file(bam ? "chim.bam" : "chim.sam");
    writer_run w(false);
    global_context_t* c = w.context.get();
    c->config.do_fusion_detection = 1;
    if (bam)
      open_bam(c, path, 1, dir);
    else
      open_sam(c, path);

    const unsigned int a = linear(c, "chrA", 400), b = linear(c, LONG_NAME, 600);
    const std::string two = "50M" + std::to_string(b - (a + 50)) + "N50M";
    auto l = make_location(a, two, false);
    w.write(0, l.get(), nullptr,
            make_end("two", ref->chrA.substr(400, 50) + ref->chrB.substr(600, 50)));

    // Seven sections of 10 bases: chrA, B, A, B, ... at growing offsets.
    std::string many = "10M";
    std::string text = ref->chrA.substr(1000, 10);
    long long cursor = linear(c, "chrA", 1000) + 10;
    for (int s = 1; s < 7; s++) {
      const bool to_b = s % 2 == 1;
      const long long target = to_b ? linear(c, LONG_NAME, 200 + 100 * s) : linear(c, "chrA", 1000 + 100 * s);
      if (target > cursor)
        many += std::to_string(target - cursor) + "N";
      else
        many += std::to_string(cursor - target) + "B";
      many += "10M";
      text += to_b ? ref->chrB.substr(200 + 100 * s, 10) : ref->chrA.substr(1000 + 100 * s, 10);
      cursor = target + 10;
    }
    auto m = make_location(linear(c, "chrA", 1000), many, false);
    w.write(1, m.get(), nullptr, make_end("many", text));

    if (bam) {
      ASSERT_EQ(close_bam(c), 0);
    } else {
      close_sam(c);
    }
    if (bam) {
      EXPECT_TRUE(samtools_quickcheck(path));
    }
    std::vector<sam_row> rows = samtools_rows(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cigar, "50M50S");
    EXPECT_EQ(rows[0].pos, 401);
    EXPECT_EQ(rows[0].tag("CG"), "Z:50S50M");
    EXPECT_EQ(rows[0].tag("CP"), "i:601");
    EXPECT_EQ(rows[0].tag("CT"), "Z:+");
    EXPECT_EQ(rows[0].tag("CC"), "Z:" + LONG_NAME);

    EXPECT_EQ(rows[1].cigar, "10M60S");
    EXPECT_EQ(rows[1].pos, 1001);
    int groups = 0;
    for (const std::string& t : rows[1].tags) groups += t.rfind("CG:", 0) == 0;
    int cp = 0, ct = 0, cc = 0;
    for (const std::string& t : rows[1].tags) {
      cp += t.rfind("CP:", 0) == 0;
      ct += t.rfind("CT:", 0) == 0;
      cc += t.rfind("CC:", 0) == 0;
    }
    EXPECT_GE(groups, 1);
    EXPECT_LT(groups, 6);  // not all six fit
    EXPECT_EQ(cp, groups);
    EXPECT_EQ(ct, groups);
    EXPECT_EQ(cc, groups);
    EXPECT_EQ(rows[1].tag("CG"), "Z:10S10M50S");
    EXPECT_EQ(rows[1].tag("CP"), "i:" + std::to_string(200 + 100 * 1 + 1));
    EXPECT_FALSE(rows[1].tag("NM").empty());  // the own fields still fit
  }
}

// Mismatches of text placed by cigar with its first aligned base at 0-based
// pos of chromosome chro; -1 when a base falls off the chromosome.
int placed_mismatches(const std::string& chro, long long pos, const std::string& cigar, const std::string& text) {
  int mismatches = 0, number = 0;
  size_t read = 0;
  for (char op : cigar) {
    if (op >= '0' && op <= '9') {
      number = number * 10 + (op - '0');
      continue;
    }
    if (op == 'M') {
      if (pos < 0 || pos + number > static_cast<long long>(chro.size()) || read + number > text.size()) return -1;
      for (int i = 0; i < number; i++) mismatches += text[read + i] != chro[pos + i];
    }
    if (op == 'M' || op == 'S' || op == 'I') read += number;
    if (op == 'M' || op == 'D' || op == 'N') pos += number;
    number = 0;
  }
  return read == text.size() ? mismatches : -1;
}

struct inverted_case {
  const char* what;
  char jump;           // 'n' and 'b': inverted, the second section lies above or below; 'N': a plain join
  long long to;        // 0-based offset on the second chromosome of the second section's lowest base
  int end;             // the chimeric end: 0 first, 1 second
  bool negative;       // the location's strand
  const char* cigar;   // the record's
  long long pos;       // 1-based
  const char* section; // CG
  long long cp;
};

// A read across an inverted join: after its first section the read runs
// down the other chromosome.  The record and the CG/CP/CT/CC tags each
// describe a part on its own strand: read on that strand, its bases match
// the reference at the place and with the CIGAR given, whichever part is
// the longer, for either end of a pair and either strand of the location.
TEST(RecordOutput, SectionsAcrossAnInvertedJoin) {
  reference_t* ref = shared_reference();
  const std::string& chrB = ref->chrB;
  const inverted_case cases[] = {
      {"above, end 1, +", 'n', 900, 0, false, "81M19S", 401, "19M81S", 901},
      {"above, end 1, -", 'n', 900, 0, true, "81M19S", 401, "19M81S", 901},
      {"above, end 2, +", 'n', 900, 1, false, "81M19S", 401, "19M81S", 901},
      {"above, end 2, -", 'n', 900, 1, true, "81M19S", 401, "19M81S", 901},
      {"at the start of the chromosome", 'n', 0, 0, false, "81M19S", 401, "19M81S", 1},
      {"plain join", 'N', 900, 0, true, "81M19S", 401, "81S19M", 901},
      {"plain join at the start of the chromosome", 'N', 0, 1, false, "81M19S", 401, "81S19M", 1},
      {"below, end 1, +", 'b', 700, 0, false, "52M48S", 701, "48M52S", 601},
      {"below, end 1, -", 'b', 700, 0, true, "52M48S", 701, "48M52S", 601},
      {"below, end 2, +", 'b', 700, 1, false, "52M48S", 701, "48M52S", 601},
      {"below, end 2, -", 'b', 700, 1, true, "52M48S", 701, "48M52S", 601},
  };
  for (const inverted_case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::TempDir dir;
    const std::string path = dir.file("inverted.sam");
    writer_run w(true);
    global_context_t* c = w.context.get();
    c->config.do_fusion_detection = 1;
    open_sam(c, path);

    // The read in the order the realignment walks it.
    std::string walked, cigar;
    unsigned int first_base;
    if (k.jump != 'b') {
      // 81 bases of chrA from 400, then 19 of the other chromosome, read
      // down across an inverted join.
      walked = ref->chrA.substr(400, 81) + (k.jump == 'n' ? revcomp(chrB.substr(k.to, 19)) : chrB.substr(k.to, 19));
      first_base = linear(c, "chrA", 400);
      cigar = "81M" + std::to_string(linear(c, LONG_NAME, k.to) - (first_base + 81)) + k.jump + "19M";
    } else {
      // 48 bases of the other chromosome from 600, then 52 of chrA read down.
      walked = chrB.substr(600, 48) + revcomp(ref->chrA.substr(k.to, 52));
      first_base = linear(c, LONG_NAME, 600);
      cigar = "48M" + std::to_string(first_base + 48 - linear(c, "chrA", k.to)) + "b52M";
    }
    auto chimeric = make_location(first_base, cigar, k.negative);
    auto plain = make_location(linear(c, "chrA", 2000), "100M", false);
    // The fetch hands the second end reverse-complemented; the realignment
    // walks a negative-strand location reverse-complemented.
    const std::string fetched = k.negative ? revcomp(walked) : walked;
    read_end_t chimeric_end = make_end("chimeric", fetched), plain_end = make_end("plain", ref->chrA.substr(2000, 100));
    if (k.end == 0)
      w.write(0, chimeric.get(), plain.get(), chimeric_end, plain_end);
    else
      w.write(0, plain.get(), chimeric.get(), plain_end, chimeric_end);
    close_sam(c);

    std::vector<sam_row> rows = samtools_rows(path);
    ASSERT_EQ(rows.size(), 2u);
    const sam_row& r = rows[k.end];
    ASSERT_EQ(r.flag & 4, 0);
    EXPECT_EQ(r.cigar, k.cigar);
    EXPECT_EQ(r.pos, k.pos);
    EXPECT_EQ(placed_mismatches(r.rname == "chrA" ? ref->chrA : chrB, r.pos - 1, r.cigar, r.seq), 0);
    const std::string sequenced = (r.flag & 16) ? revcomp(r.seq) : r.seq;
    EXPECT_EQ(r.tag("CG"), std::string("Z:") + k.section);
    EXPECT_EQ(r.tag("CP"), "i:" + std::to_string(k.cp));
    const std::string section = r.tag("CG").substr(2), strand = r.tag("CT").substr(2), chro = r.tag("CC").substr(2);
    ASSERT_TRUE(strand == "+" || strand == "-") << strand;
    EXPECT_NE(chro, r.rname);
    EXPECT_EQ(placed_mismatches(chro == "chrA" ? ref->chrA : chrB, std::stoll(r.tag("CP").substr(2)) - 1, section,
                                strand == "-" ? revcomp(sequenced) : sequenced),
              0);
  }
}

struct clip_case {
  const char* cigar;
  int read_len, head, tail;
  int ok;
  const char* result;
};

TEST(RecordOutput, SoftClipRewriteAtChromosomeEnds) {
  // 108 characters of 71 read bases: clipping both ends would need 110.
  std::string near_full = "10M";
  for (int i = 0; i < 25; i++) near_full += "1I1M";
  near_full += "1I10M";
  const std::string near_full_head = "5S5M" + near_full.substr(3);
  const std::vector<clip_case> cases = {
      {"100M", 100, 5, 0, 1, "5S95M"},
      {"100M", 100, 0, 7, 1, "93M7S"},
      {"100M", 100, 5, 7, 1, "5S88M7S"},
      {"5S95M", 100, 3, 0, 1, "5S95M"},
      {"5S95M", 100, 8, 0, 1, "8S92M"},
      {"95M5S", 100, 0, 3, 1, "95M5S"},
      {"10M5D90M", 100, 10, 0, 1, "10S90M"},
      {"90M5D10M", 100, 0, 10, 1, "90M10S"},
      {"20M3D80M", 100, 30, 0, 1, "30S70M"},
      {"3M4I93M", 100, 5, 0, 0, "3M4I93M"},
      {"100M", 100, 100, 0, 0, "100M"},
      {near_full.c_str(), 71, 5, 5, 0, near_full.c_str()},
      {near_full.c_str(), 71, 5, 0, 1, near_full_head.c_str()},
  };
  context_ptr c = new_context(false);
  for (const clip_case& k : cases) {
    SCOPED_TRACE(k.cigar);
    char cigar[CORE_MAX_CIGAR_STR_LEN];
    std::snprintf(cigar, sizeof(cigar), "%s", k.cigar);
    EXPECT_EQ(add_head_tail_cut_softclipping(c.get(), 0, cigar, k.read_len, k.head, k.tail), k.ok);
    EXPECT_STREQ(cigar, k.result);
  }
  EXPECT_EQ(get_soft_clipping_length("12S88M"), 12);
  EXPECT_EQ(get_soft_clipping_length("88M12S"), 0);
  EXPECT_EQ(get_soft_clipping_length("*"), 0);
}

TEST(RecordOutput, TemplateLength) {
  context_ptr c = new_context(true);
  zandrel_output_tmp_t a{}, b{};
  auto set = [](zandrel_output_tmp_t* r, int offset, const char* cigar) {
    r->offset = offset;
    std::snprintf(r->cigar, sizeof(r->cigar), "%s", cigar);
  };
  set(&a, 1, "100M");
  set(&b, 201, "100M");
  EXPECT_EQ(calc_tlen(c.get(), &a, &b, 100, 100), 300);
  EXPECT_EQ(calc_tlen(c.get(), &b, &a, 100, 100), 300);
  set(&b, 51, "100M");
  EXPECT_EQ(calc_tlen(c.get(), &a, &b, 100, 100), 150);
  set(&b, 1, "80M");
  EXPECT_EQ(calc_tlen(c.get(), &a, &b, 100, 80), 100);
  // The mate starts inside read 1's first section, before an intron.
  set(&a, 1, "40M500N60M");
  set(&b, 21, "50M");
  EXPECT_EQ(calc_tlen(c.get(), &a, &b, 100, 50), 21 + 50 + 40 - 41);
}

}  // namespace

namespace {

// Colour-space reads keep their primer base until the record is written:
// converted reads are written as bases without it, others as colours whose
// first one is replaced by the base the primer and it give.
TEST(RecordOutput, ColourSpaceTexts) {
  for (bool convert : {true, false}) {
    SCOPED_TRACE(convert ? "converted" : "colours");
    testkit::TempDir dir;
    writer_run w(false);
    global_context_t* c = w.context.get();
    c->config.space_type = 2;
    c->config.convert_color_to_base = convert ? 1 : 0;
    open_sam(c, dir.file("cs.sam"));
    auto l = make_location(linear(c, "chrA", 40), "4M", false);
    read_end_t e = {"cs", "T0123", "IIII"};
    write_realignments_for_fragment(c, nullptr, &w.out, 0, &l->result, nullptr, e.name.data(), nullptr,
                                    e.seq.data(), nullptr, e.qual.data(), nullptr, 4, 0, 1, 0, 0, 0);
    close_sam(c);
    std::vector<sam_row> rows = parse_sam(testkit::read_file(dir.file("cs.sam")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].seq, convert ? "TGAT" : "T123");
    EXPECT_EQ(rows[0].tag("NM"), "");  // edit distance only in base space
  }
}

}  // namespace
