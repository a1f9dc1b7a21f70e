/*
 * These tests drive write_indel_final_results() on an event table filled by hand and read back the
 * file it leaves at the output prefix plus ".indel.vcf". add() puts events into the table of a
 * fresh context, so no read is ever mapped. The prefix has to be set before the writer runs,
 * because the file name comes from it. The rows are then compared as text, and htslib tools are
 * run on the same file to show that other readers accept it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "events_fixture.h"
#include "testkit.h"

namespace {

using namespace events_test;

// One event as the tests spell it. Offsets are 0-based, so 1000 comes out as POS 1001. A positive
// length is a deletion and a negative one an insertion, which then needs its bases in inserted.
struct row_spec {
  unsigned chro_offset;  // small side on chro
  short indel_length;
  const char* inserted;
  unsigned char type;
  // The first count becomes SR and the sum of both becomes DP: 30 and 5 give SR=30 and DP=35.
  unsigned short final_reads, anti_reads;
  float quality = 1.0f;
  const char* chro = "chrE";
};

// Takes the next event number, fills that slot and registers it in the entry table under the same
// number, so slot order is the order of the calls.
void add(global_context_t* c, const row_spec& r) {
  indel_context_t* t = events_of(c);
  const unsigned no = t->total_events++;
  chromosome_event_t* e = &reallocate_event_space(c, nullptr, static_cast<int>(no))[no];
  memset(e, 0, sizeof *e);
  e->event_small_side = events_index().linear(r.chro, r.chro_offset);
  e->indel_length = r.indel_length;
  // The large side is the first reference base after the event. A deletion of 3 at 1000 removes
  // 1001 to 1003 and gives 1004; an insertion removes nothing and gives 1001.
  e->event_large_side = e->event_small_side + (r.indel_length > 0 ? r.indel_length + 1 : 1);
  e->event_type = r.type;
  e->final_counted_reads = r.final_reads;
  e->anti_supporting_reads = r.anti_reads;
  e->event_quality = r.quality;
  // The packed bases are attached after the memset, which would otherwise wipe the pointer. The
  // length is negated because insertions store it below zero.
  if (r.inserted) set_insertion_sequence(&e->inserted_bases, r.inserted, -r.indel_length);
  put_new_event(t->event_entry_table, e, static_cast<int>(no));
}

// Drops header and empty lines, so the tests compare only the records, in file order.
std::vector<std::string> data_rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  return rows;
}

using testkit::command_output;

TEST(IndelVcf, RowsAtTheEventsTruePlace) {
  testkit::TempDir dir;
  context_ptr c = event_context();
  snprintf(c->config.output_prefix, sizeof c->config.output_prefix, "%s", dir.file("run").c_str());
  const std::string& chr = events_index().sequence(0);
  constexpr unsigned char I = CHRO_EVENT_TYPE_INDEL;
  add(c.get(), {1000, 3, nullptr, I, 30, 5});       // QUAL 250, DP 35
  add(c.get(), {2000, -2, "GA", I, 1, 0});          // QUAL 162
  add(c.get(), {3000, 1, nullptr, I, 20, 2});       // QUAL 219
  add(c.get(), {4000, -1, "T", I, 29, 0});          // QUAL 246
  add(c.get(), {5000, 2, nullptr, I, 0, 9});        // never confirmed: no row, not counted
  add(c.get(), {6000, 4, nullptr, CHRO_EVENT_TYPE_POTENTIAL_INDEL, 0, 0});  // counted, no row
  add(c.get(), {7000, 2, nullptr, CHRO_EVENT_TYPE_JUNCTION, 9, 0});          // not an indel
  add(c.get(), {8000, 6, nullptr, CHRO_EVENT_TYPE_LONG_INDEL, 3, 1, 0.001f});  // stored quality: 220
  // A deletion whose reference lies beyond the loaded bases: skipped.
  {
    // Built by hand because add() turns a contig name and offset into a position, while this one
    // is counted from the end of the loaded bases.
    indel_context_t* t = events_of(c.get());
    const unsigned no = t->total_events++;
    chromosome_event_t* e = &reallocate_event_space(c.get(), nullptr, static_cast<int>(no))[no];
    memset(e, 0, sizeof *e);
    e->event_small_side = c->current_value_index->start_base_offset + c->current_value_index->length + 100;
    e->indel_length = 2;
    e->event_large_side = e->event_small_side + 3;
    e->event_type = I;
    e->final_counted_reads = 4;
  }

  ASSERT_EQ(write_indel_final_results(c.get()), 0);
  // Seven are counted but five written: the count also takes in the potential indel at 6000 and
  // the deletion beyond the loaded bases.
  EXPECT_EQ(c->all_indels, 7u);
  const std::string text = testkit::read_file(dir.file("run.indel.vcf"));
  EXPECT_EQ(text.rfind("##fileformat=VCFv4.0\n", 0), 0u);
  const std::vector<std::string> expected = {
      "chrE\t1001\t.\t" + chr.substr(1000, 4) + "\t" + chr.substr(1000, 1) + "\t250\t.\tINDEL;DP=35;SR=30",
      "chrE\t2001\t.\t" + chr.substr(2000, 1) + "\t" + chr.substr(2000, 1) + "GA\t162\t.\tINDEL;DP=1;SR=1",
      "chrE\t3001\t.\t" + chr.substr(3000, 2) + "\t" + chr.substr(3000, 1) + "\t219\t.\tINDEL;DP=22;SR=20",
      "chrE\t4001\t.\t" + chr.substr(4000, 1) + "\t" + chr.substr(4000, 1) + "T\t246\t.\tINDEL;DP=29;SR=29",
      "chrE\t8001\t.\t" + chr.substr(8000, 7) + "\t" + chr.substr(8000, 1) + "\t220\t.\tINDEL;DP=4;SR=3",
  };
  EXPECT_EQ(data_rows(text), expected);
  // The written insertions gave up their packed bases.
  EXPECT_EQ(events_of(c.get())->event_space_dynamic[1].inserted_bases, nullptr);

  // bcftools reads it without a word and finds every REF in the reference.
  const std::string fasta = events_index().base().substr(0, events_index().base().size() - 3) + "ref.fa";
  const std::string vcf = dir.file("run.indel.vcf");
  // The order of the redirections matters: stderr goes to the captured pipe first, then stdout is
  // thrown away, so only complaints are seen.
  EXPECT_EQ(command_output("bcftools view " + vcf + " 2>&1 >/dev/null"), "");
  // With "-c e" a REF that differs from the FASTA is an error. The summary that starts with
  // "Lines" is normal output on stderr and is filtered out.
  EXPECT_EQ(command_output("bcftools norm -c e -f " + fasta + " " + vcf + " 2>&1 >/dev/null | grep -v '^Lines'"), "");
}

// Rows go out by contig and position whatever the table's order (the long
// indels of the reassembly are added after the others), so that bgzip and
// tabix index the file, and SR is a number that filters can compare.
TEST(IndelVcf, RowsIndexAndFilterByTheUsualTools) {
  testkit::TempDir dir;
  context_ptr c = event_context();
  snprintf(c->config.output_prefix, sizeof c->config.output_prefix, "%s", dir.file("run").c_str());
  constexpr unsigned char I = CHRO_EVENT_TYPE_INDEL, L = CHRO_EVENT_TYPE_LONG_INDEL;
  // The calls mix contigs, positions and event types on purpose, so table order and file order
  // differ.
  add(c.get(), {5000, 2, nullptr, I, 4, 0});
  add(c.get(), {300, -1, "A", I, 2, 0, 1.0f, "chrF"});
  add(c.get(), {7000, 1, nullptr, I, 1, 0});
  add(c.get(), {2000, 25, nullptr, L, 3, 0, 0.5f});
  add(c.get(), {100, 30, nullptr, L, 6, 0, 0.5f, "chrF"});
  add(c.get(), {900, -2, "GC", I, 9, 0});
  ASSERT_EQ(write_indel_final_results(c.get()), 0);
  const std::string vcf = dir.file("run.indel.vcf");
  // "ok" is printed only if both tools succeed, and a message from tabix would come before it and
  // break the comparison.
  EXPECT_EQ(command_output("bgzip -c " + vcf + " > " + vcf + ".gz && tabix -p vcf " + vcf + ".gz 2>&1 && echo ok"),
            "ok\n");
  EXPECT_EQ(command_output("bcftools query -f '%CHROM:%POS\\n' " + vcf + ".gz"),
            "chrE:901\nchrE:2001\nchrE:5001\nchrE:7001\nchrF:101\nchrF:301\n");
  // The supports are 9, 3, 4 and 1 on chrE and 6 and 2 on chrF, so chrE:7001 and chrF:301 drop
  // out.
  EXPECT_EQ(command_output("bcftools view -H -i 'INFO/SR>=3' " + vcf + " 2>&1 | cut -f1,2"),
            "chrE\t901\nchrE\t2001\nchrE\t5001\nchrF\t101\n");
}

TEST(IndelVcf, EmptyTableGivesTheHeaderOnly) {
  testkit::TempDir dir;
  context_ptr c = event_context();
  snprintf(c->config.output_prefix, sizeof c->config.output_prefix, "%s", dir.file("run").c_str());
  ASSERT_EQ(write_indel_final_results(c.get()), 0);
  const std::string text = testkit::read_file(dir.file("run.indel.vcf"));
  EXPECT_TRUE(data_rows(text).empty());
  EXPECT_NE(text.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"), std::string::npos);
  EXPECT_NE(text.find("##contig=<ID=chrF,length=8000>\n"), std::string::npos);
}

// A full disk fails the writer; the link the name leads through stays, and
// an output directory that does not exist fails it too.
TEST(IndelVcf, WriteFailuresFailTheReport) {
  testkit::TempDir dir;
  context_ptr c = event_context();
  add(c.get(), {1000, 3, nullptr, CHRO_EVENT_TYPE_INDEL, 30, 5});
  snprintf(c->config.output_prefix, sizeof c->config.output_prefix, "%s", dir.file("full").c_str());
  const std::string full = testkit::make_full_device(dir, "device");
  if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  // The link must carry the exact name the writer will open, so that its output ends up on the
  // full device.
  ASSERT_EQ(symlink(full.c_str(), dir.file("full.indel.vcf").c_str()), 0);
  {
    // The inner block ends this capture before the second one below starts.
    testkit::ConsoleCapture console;
    EXPECT_EQ(write_indel_final_results(c.get()), 1);
    EXPECT_NE(console.text().find("ERROR: disk is full. Unable to write into the indel list."), std::string::npos);
  }
  struct stat st;
  // lstat() looks at the link itself; stat() would follow it to the device and could not show that
  // the link is still there.
  EXPECT_EQ(lstat(dir.file("full.indel.vcf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  snprintf(c->config.output_prefix, sizeof c->config.output_prefix, "%s", dir.file("missing/run").c_str());
  testkit::ConsoleCapture console;
  EXPECT_EQ(write_indel_final_results(c.get()), 1);
}

}  // namespace
