/*
 * These tests fill an event table by hand and check the two reports made from it: the junction BED
 * and the breakend VCF. add() stores each junction_spec as an event, set_prefix() decides where
 * the files go and must come before a writer runs, and the writer's file is read back through
 * slurp(), data_rows() and fields(). The counters all_junctions and all_fusions in the context are
 * checked beside the rows. bedtools, bcftools, bgzip and tabix then read the same files, so the
 * format is tested by independent readers too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "events_fixture.h"
#include "testkit.h"

namespace {

using namespace events_test;

// One event with 0-based positions. The fields after final_reads have defaults, so a test row
// spells out only as much as it needs, in this order.
struct junction_spec {
  const char* small_chro;
  unsigned small_pos;
  const char* large_chro;
  unsigned large_pos;
  unsigned char type;
  unsigned short final_reads;
  // Flanks count the exon bases on either side, with the small and large side included: 40 bases
  // ending at 999 start at 960.
  short flank_left = 40, flank_right = 30;
  char negative = 0;
  unsigned char inserted = 0;
  unsigned char flags = 0;
  // A negative value means that the critical reads spoke against the event.
  int critical = 0;
  // The defaults 0 and 1 describe a plain join: the left piece ends at the small side and the
  // right piece starts at the large side.
  char small_inc = 0, large_inc = 1, strand_jumped = 0;
};

// Copies the spec into the next free slot and registers it under the slot's number. Tests that
// look into event_space_dynamic rely on this: the sixth call fills index 5.
void add(global_context_t* c, const junction_spec& r) {
  indel_context_t* t = events_of(c);
  const unsigned no = t->total_events++;
  chromosome_event_t* e = &reallocate_event_space(c, nullptr, static_cast<int>(no))[no];
  memset(e, 0, sizeof *e);
  e->event_small_side = events_index().linear(r.small_chro, r.small_pos);
  e->event_large_side = events_index().linear(r.large_chro, r.large_pos);
  e->event_type = r.type;
  e->final_counted_reads = r.final_reads;
  e->junction_flanking_left = r.flank_left;
  e->junction_flanking_right = r.flank_right;
  e->is_negative_strand = r.negative;
  e->indel_at_junction = r.inserted;
  e->is_donor_found_or_annotation = r.flags;
  e->critical_supporting_reads = r.critical;
  e->small_side_increasing_coordinate = r.small_inc;
  e->large_side_increasing_coordinate = r.large_inc;
  e->is_strand_jumped = r.strand_jumped;
  put_new_event(t->event_entry_table, e, static_cast<int>(no));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the records only; both formats mark their header lines with '#'.
std::vector<std::string> data_rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  return rows;
}

// Splits at tabs. An empty field between two tabs is kept, but an empty one at the end of the row
// is not returned.
std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  return out;
}

using testkit::command_output;

void set_prefix(global_context_t* c, const std::string& prefix) {
  snprintf(c->config.output_prefix, sizeof c->config.output_prefix, "%s", prefix.c_str());
}

// The chromosome is the number of its sequence, 0 for chrE and 1 for chrF, and the position is
// 0-based.
char base_at(int chro, unsigned pos) { return events_index().sequence(chro)[pos]; }

constexpr unsigned char J = CHRO_EVENT_TYPE_JUNCTION;
constexpr unsigned char F = CHRO_EVENT_TYPE_FUSION;

TEST(JunctionBed, RowsAndBlocks) {
  testkit::TempDir dir;
  context_ptr c = event_context();
  set_prefix(c.get(), dir.file("run"));
  add(c.get(), {"chrE", 999, "chrE", 1999, J, 7});
  add(c.get(), {"chrE", 3000, "chrE", 3500, J, 4, 40, 30, 1, 2, EVENT_FLAG_ANNOTATED});
  add(c.get(), {"chrE", 4000, "chrE", 4300, J, 0});                      // never confirmed
  add(c.get(), {"chrE", 5000, "chrE", 5300, J, 3, 40, 30, 0, 3, 0, -1});  // insertion, critical reads refuted
  add(c.get(), {"chrE", 6000, "chrE", 6300, J, 3, 40, 30, 0, 0, 0, -1});  // refuted but without insertion: kept
  add(c.get(), {"chrF", 5, "chrF", 700, J, 2});                          // left flank cut at the chromosome start
  add(c.get(), {"chrE", 9000, "chrF", 100, F, 9});                       // fusions have no row
  ASSERT_EQ(write_junction_final_results(c.get()), 0);
  const std::string text = slurp(dir.file("run.junction.bed"));
  ASSERT_EQ(text.rfind("#Chr, StartLeftBlock, EndRightBlock, Junction_Name, nSupport, Strand, StartLeftBlock, "
                       "EndRightBlock, Color, nBlocks, BlockSizes, BlockStarts\n",
                       0),
            0u);
  const std::vector<std::string> rows = data_rows(text);
  // Seven events give four rows. The unsupported one, the refuted one with an insertion and the
  // fusion are left out.
  ASSERT_EQ(rows.size(), 4u);
  // The start is 999 - 40 + 1 = 960 and the end 1999 + 30 = 2029. The second block starts 1999 -
  // 960 = 1039 bases into the row.
  EXPECT_EQ(rows[0], "chrE\t960\t2029\tJUNC00000001\t7\t+\t960\t2029\t255,0,0\t2\t40,30\t0,1039");
  EXPECT_EQ(rows[1], "chrE\t2961\t3530\tJUNC00000002INS2ANNO\t4\t-\t2961\t3530\t0,255,255\t2\t40,30\t0,539");
  // This is the junction at 6000. Its number follows directly on 2, so events that are left out
  // use up no number.
  EXPECT_EQ(fields(rows[2])[3], "JUNC00000003");
  // A flank of 40 ending at base 5 would start at -34. It is cut to 5 bases, which puts the start
  // at 1 and the second block at 700 - 1 = 699.
  EXPECT_EQ(rows[3], "chrF\t1\t730\tJUNC00000004\t2\t+\t1\t730\t255,0,0\t2\t5,30\t0,699");
  // The cut is stored in the event as well, not just printed.
  EXPECT_EQ(events_of(c.get())->event_space_dynamic[5].junction_flanking_left, 5);
  EXPECT_EQ(c->all_junctions, 4u);

  // A BED12 reader takes every row as two blocks that end where the row ends.
  const std::string six = command_output("bedtools bed12tobed6 -i " + dir.file("run.junction.bed") + " 2>&1");
  const std::vector<std::string> blocks = data_rows(six);
  ASSERT_EQ(blocks.size(), 8u) << six;
  EXPECT_EQ(fields(blocks[0])[1], "960");
  // BED ends are exclusive, so 960 to 1000 holds the 40 bases up to and including the small side
  // at 999.
  EXPECT_EQ(fields(blocks[0])[2], "1000");
  EXPECT_EQ(fields(blocks[1])[1], "1999");
  EXPECT_EQ(fields(blocks[1])[2], "2029");
}

TEST(JunctionBed, EmptyTableGivesTheFirstLineOnly) {
  testkit::TempDir dir;
  context_ptr c = event_context();
  set_prefix(c.get(), dir.file("run"));
  // A leftover count shows that the writer starts from zero and does not add to what it finds.
  c->all_junctions = 9;
  ASSERT_EQ(write_junction_final_results(c.get()), 0);
  const std::string text = slurp(dir.file("run.junction.bed"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(c->all_junctions, 0u);
  ASSERT_EQ(write_fusion_final_results(c.get()), 0);
  EXPECT_TRUE(data_rows(slurp(dir.file("run.breakpoints.vcf"))).empty());
  EXPECT_EQ(c->all_fusions, 0u);
}

// The breakend records of one VCF keyed by id.
std::map<std::string, std::vector<std::string>> breakends(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& row : data_rows(slurp(path))) {
    std::vector<std::string> f = fields(row);
    // Column 3 is the record's ID. A repeated ID would replace the earlier record, so the size of
    // the map also tells whether the IDs are unique.
    out[f[2]] = f;
  }
  return out;
}

TEST(BreakpointVcf, BreakendOrientations) {
  testkit::TempDir dir;
  // The program is chosen because junctions are reported as breakends under it; with
  // CORE_PROGRAM_ZANJUNC the annotated junction below would give no records.
  context_ptr c = event_context([](configuration_t& cfg) { cfg.entry_program_name = CORE_PROGRAM_ZANDREL_ALIGN; });
  set_prefix(c.get(), dir.file("run"));
  // Both sides increasing: the head-to-head join of the Part's example.
  add(c.get(), {"chrE", 1000, "chrF", 5000, F, 6, 40, 30, 0, 0, 0, 0, 1, 1, 1});
  // A junction from the annotation carries no orientation flags: a plain
  // join, the left piece ending at the small side.
  add(c.get(), {"chrE", 2000, "chrE", 2600, J, 3, 40, 30, 0, 0, EVENT_FLAG_ANNOTATED, 0, 0, 0, 0});
  // Tail-to-tail across strands keeps its two zero flags.
  add(c.get(), {"chrE", 7000, "chrF", 3000, F, 2, 40, 30, 0, 0, 0, 0, 0, 0, 1});
  add(c.get(), {"chrE", 8000, "chrF", 4000, F, 5, 40, 30, 0, 0, 0, -1});  // refuted: not reported
  add(c.get(), {"chrE", 9000, "chrF", 4500, F, 0});                      // no support: not reported
  ASSERT_EQ(write_fusion_final_results(c.get()), 0);
  // Two fusions and one junction are counted, each as a single event although it fills two
  // records.
  EXPECT_EQ(c->all_fusions, 3u);
  auto b = breakends(dir.file("run.breakpoints.vcf"));
  // This must hold before the lookups below, since operator[] would create an empty record for an
  // unknown ID.
  ASSERT_EQ(b.size(), 6u);
  const std::string e1001(1, base_at(0, 1000)), f5001(1, base_at(1, 5000));
  EXPECT_EQ(b["bnd_1"][0] + ":" + b["bnd_1"][1], "chrE:1001");
  EXPECT_EQ(b["bnd_1"][3], e1001);
  // Both pieces run to the right from their places, so the mate is written with '[' and stands
  // before the record's own base.
  EXPECT_EQ(b["bnd_1"][4], "[chrF:5001[" + e1001);
  EXPECT_EQ(b["bnd_2"][0] + ":" + b["bnd_2"][1], "chrF:5001");
  EXPECT_EQ(b["bnd_2"][4], "[chrE:1001[" + f5001);
  EXPECT_EQ(b["bnd_1"][7], "SVTYPE=BND;MATEID=bnd_2;SR=6");
  EXPECT_EQ(b["bnd_2"][7], "SVTYPE=BND;MATEID=bnd_1;SR=6");

  const std::string s(1, base_at(0, 2000)), l(1, base_at(0, 2600));
  // Both flags are stored as 0, yet the ALT is that of a plain join: the left base is followed by
  // the piece that starts at 2601.
  EXPECT_EQ(b["bnd_3"][4], s + "[chrE:2601[");
  EXPECT_EQ(b["bnd_4"][4], "]chrE:2001]" + l);

  const std::string t(1, base_at(0, 7000)), u(1, base_at(1, 3000));
  // Both pieces end at their places, so each base comes first and the mate is written with ']'.
  EXPECT_EQ(b["bnd_5"][4], t + "]chrF:3001]");
  EXPECT_EQ(b["bnd_6"][4], u + "]chrE:7001]");

  // Every MATEID names a record that names it back, and ALT points at the
  // mate's own place.
  for (auto& [id, f] : b) {
    // Cuts out the text between "MATEID=", which is 7 characters long, and ";SR". From
    // "SVTYPE=BND;MATEID=bnd_2;SR=6" it takes 23 - 11 - 7 = 5 characters, "bnd_2".
    const std::string mate = f[7].substr(f[7].find("MATEID=") + 7, f[7].find(";SR") - f[7].find("MATEID=") - 7);
    ASSERT_TRUE(b.count(mate)) << mate;
    // The closing semicolon keeps bnd_1 from matching a longer ID such as bnd_10.
    EXPECT_NE(b[mate][7].find("MATEID=" + id + ";"), std::string::npos);
    EXPECT_NE(f[4].find(b[mate][0] + ":" + b[mate][1]), std::string::npos) << f[4];
  }

  // A VCF reader takes the file without a word.
  const std::string warnings = command_output("bcftools view " + dir.file("run.breakpoints.vcf") + " 2>&1 >/dev/null");
  EXPECT_EQ(warnings, "");
  const std::string parsed = command_output("bcftools query -f '%ID %INFO/MATEID\\n' " + dir.file("run.breakpoints.vcf"));
  EXPECT_NE(parsed.find("bnd_3 bnd_4\nbnd_4 bnd_3\n"), std::string::npos) << parsed;
}

TEST(BreakpointVcf, JunctionsOnlyInTheReadAligner) {
  for (int program : {CORE_PROGRAM_ZANDREL_ALIGN, CORE_PROGRAM_ZANJUNC}) {
    testkit::TempDir dir;
    context_ptr c = event_context([program](configuration_t& cfg) { cfg.entry_program_name = program; });
    set_prefix(c.get(), dir.file("run"));
    add(c.get(), {"chrE", 2000, "chrE", 2600, J, 3});
    add(c.get(), {"chrE", 1000, "chrF", 5000, F, 6});
    ASSERT_EQ(write_fusion_final_results(c.get()), 0);
    // The fusion gives two records under either program; the junction adds two more under
    // CORE_PROGRAM_ZANDREL_ALIGN only.
    const size_t expected = program == CORE_PROGRAM_ZANJUNC ? 2 : 4;
    EXPECT_EQ(data_rows(slurp(dir.file("run.breakpoints.vcf"))).size(), expected) << program;
    EXPECT_EQ(c->all_fusions, expected / 2);
  }
}

// Both reports come out by chromosome (in the index's order) and position
// whatever the table's order, so that bgzip and tabix index them: junction
// rows by start (a long left flank moves a start before that of a junction
// with a smaller small side), breakend records each at its own place.
TEST(JunctionReports, RowsIndexByTabix) {
  // One report with its writer, the suffix that the writer adds to the prefix and the tabix preset
  // for its format.
  struct report_case {
    const char* name;
    int (*write)(global_context_t*);
    const char* suffix;
    const char* preset;
    std::vector<junction_spec> events;
    const char* places;  // chromosome:column 2 of every row, in file order
  };
  // The junction at 1010 has a flank of 80 and starts at 931, ahead of the one at 1000, whose
  // flank of 10 starts at 991. Among the breakends, chrE:9001 is the mate of chrE:4001 and still
  // sorts by its own position.
  const std::vector<report_case> cases = {
      {"junctions", write_junction_final_results, ".junction.bed", "bed",
       {{"chrF", 500, "chrF", 900, J, 2},
        {"chrE", 1000, "chrE", 1500, J, 3, 10, 30},
        {"chrE", 1010, "chrE", 1500, J, 4, 80, 30},
        {"chrE", 400, "chrE", 800, J, 5}},
       "chrE:361 chrE:931 chrE:991 chrF:461 "},
      {"breakends", write_fusion_final_results, ".breakpoints.vcf", "vcf",
       {{"chrE", 1000, "chrF", 5000, F, 6}, {"chrE", 3000, "chrF", 2000, F, 4}, {"chrE", 4000, "chrE", 9000, F, 2}},
       "chrE:1001 chrE:3001 chrE:4001 chrE:9001 chrF:2001 chrF:5001 "},
  };
  for (const report_case& r : cases) {
    testkit::TempDir dir;
    context_ptr c = event_context();
    set_prefix(c.get(), dir.file("run"));
    for (const junction_spec& e : r.events) add(c.get(), e);
    ASSERT_EQ(r.write(c.get()), 0) << r.name;
    const std::string file = dir.file(std::string("run") + r.suffix);
    std::string places;
    int written = 0;
    for (const std::string& row : data_rows(slurp(file))) {
      places += fields(row)[0] + ":" + fields(row)[1] + " ";
      // Junctions are numbered in the order they are written.
      if (r.write == write_junction_final_results) {
        // The single digit after seven zeros fits because the case has fewer than ten rows.
        EXPECT_EQ(fields(row)[3], "JUNC0000000" + std::to_string(++written)) << row;
      }
    }
    EXPECT_EQ(places, r.places) << r.name;
    EXPECT_EQ(command_output("bgzip -c " + file + " > " + file + ".gz && tabix -p " + r.preset + " " + file +
                             ".gz 2>&1 && echo ok"),
              "ok\n")
        << r.name;
  }
}

// A full disk fails either writer; the link the name leads through stays,
// and a report that cannot be made fails too.
TEST(JunctionReports, WriteFailuresFailTheReport) {
  struct writer {
    int (*write)(global_context_t*);
    const char* suffix;
    const char* message;
  };
  for (const writer& w : {writer{write_junction_final_results, ".junction.bed",
                                 "ERROR: disk is full; no junction table is created."},
                          writer{write_fusion_final_results, ".breakpoints.vcf",
                                 "ERROR: disk is full. No fusion table is generated."}}) {
    testkit::TempDir dir;
    context_ptr c = event_context();
    // One event of each kind, so that either writer has something to write to the full device.
    add(c.get(), {"chrE", 999, "chrE", 1999, J, 7});
    add(c.get(), {"chrE", 1000, "chrF", 5000, F, 6});
    set_prefix(c.get(), dir.file("full"));
    const std::string name = dir.file(std::string("full") + w.suffix);
    const std::string full = testkit::make_full_device(dir, "device");
    if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
    ASSERT_EQ(symlink(full.c_str(), name.c_str()), 0);
    {
      // This capture has to end before the next one begins, hence the block.
      testkit::ConsoleCapture console;
      EXPECT_EQ(w.write(c.get()), 1) << w.suffix;
      EXPECT_NE(console.text().find(w.message), std::string::npos) << console.text();
    }
    struct stat st;
    // lstat() does not follow the link, so a writer that deleted or replaced its output name after
    // the failure would be noticed.
    EXPECT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    set_prefix(c.get(), dir.file("missing/run"));
    testkit::ConsoleCapture console;
    EXPECT_EQ(w.write(c.get()), 1) << w.suffix;
  }
}

}  // namespace
