#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_fixture.h"

namespace {

using namespace events_test;

struct split_read {
  unsigned major_position, minor_position;
  unsigned short major_start, major_end, minor_start, minor_end;
  short split_point, minor_votes = 5, major_votes = 10;
  char double_indel_offset = 0, indel_at_junction = 0;
  short flags = 0;
};

// A location whose minor half voted elsewhere, as the location choice
// leaves it.
void set_split(global_context_t* c, long long read_no, const split_read& s) {
  mapping_result_t* m = set_location(c, read_no, 0, s.major_position, {1, 10, 0}, s.major_votes, s.major_start, s.major_end);
  m->result_flags = s.flags;
  zanjunc_result_t* j = _global_retrieve_zanjunc_ptr(c, read_no, 0, 0);
  memset(j, 0, sizeof *j);
  j->split_point = s.split_point;
  j->minor_votes = s.minor_votes;
  j->minor_position = s.minor_position;
  j->minor_coverage_start = s.minor_start;
  j->minor_coverage_end = s.minor_end;
  j->double_indel_offset = s.double_indel_offset;
  j->indel_at_junction = s.indel_at_junction;
}

void discover(global_context_t* c, long long read_no, int read_len, std::string read = "") {
  if (read.empty()) read.assign(static_cast<size_t>(read_len), 'A');
  find_new_junctions(c, nullptr, read_no, nullptr, read.data(), nullptr, read_len, 0, 0);
}

context_ptr junction_context(const std::function<void(configuration_t&)>& settings = nullptr) {
  return event_context([&](configuration_t& k) {
    k.do_breakpoint_detection = 1;
    k.entry_program_name = CORE_PROGRAM_ZANJUNC;
    k.maximum_intron_length = 500000;
    if (settings) settings(k);
  });
}

// Read bases 0-59 on an exon ending at chrE 3,059, 60-99 on one starting
// at chrE 5,000: the junction's sides are the last and first exon bases.
TEST(JunctionDiscovery, SplitReadGivesTheIntronAndASecondReadSupportsIt) {
  context_ptr c = junction_context();
  const unsigned base = events_index().linear("chrE", 0);
  const split_read s{base + 3000, base + 5000 - 60, 0, 59, 60, 99, 60, 5, 10, 0, 0, 2};
  set_split(c.get(), 0, s);
  set_split(c.get(), 1, s);
  discover(c.get(), 0, 100);
  discover(c.get(), 1, 100);
  std::vector<chromosome_event_t> events = live_events(c.get());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, CHRO_EVENT_TYPE_JUNCTION);
  EXPECT_EQ(events[0].event_small_side, base + 3059);
  EXPECT_EQ(events[0].event_large_side, base + 5000);
  EXPECT_EQ(events[0].supporting_reads, 2);
  EXPECT_EQ(events[0].is_donor_found_or_annotation, 1);
  EXPECT_EQ(events[0].is_negative_strand, 0);
  EXPECT_EQ(events[0].critical_read_id, 0u);

  // The support counter stops at its top.
  events_of(c.get())->event_space_dynamic[0].supporting_reads = EVENT_COUNTER_MAX;
  discover(c.get(), 1, 100);
  EXPECT_EQ(events_of(c.get())->event_space_dynamic[0].supporting_reads, EVENT_COUNTER_MAX);
}

TEST(JunctionDiscovery, CasesThatGiveNothingOrAFusion) {
  const unsigned base = events_index().linear("chrE", 0);
  const unsigned f_base = events_index().linear("chrF", 0);
  const split_read plain{base + 3000, base + 5000 - 60, 0, 59, 60, 99, 60};
  struct {
    const char* name;
    split_read read;
    std::function<void(configuration_t&)> settings;
    int expected_type;  // -1 nothing
    unsigned small_side = 0;
  } cases[] = {
      {"no_minor_half", [&] { split_read r = plain; r.minor_votes = 0; return r; }(), nullptr, -1},
      {"two_chromosomes_without_fusions", [&] { split_read r = plain; r.minor_position = f_base + 2000; return r; }(),
       nullptr, -1},
      {"longer_than_the_intron_limit", plain, [](configuration_t& k) { k.maximum_intron_length = 1000; }, -1},
      // With fusion detection and no preference for splice sites, the
      // junction aligner makes every new split a fusion.
      {"fusion_mode_short", [&] { split_read r = plain; r.minor_position = base + 3000 + 100 - 60; return r; }(),
       [](configuration_t& k) {
         k.do_fusion_detection = 1;
         k.prefer_donor_receptor_junctions = 0;
       }, CHRO_EVENT_TYPE_FUSION, base + 3059},
      // 1,900 bases apart: the halves must cover the read, with 2 votes each.
      {"fusion_mode_long_needs_two_votes", [&] { split_read r = plain; r.minor_votes = 1; return r; }(),
       [](configuration_t& k) {
         k.do_fusion_detection = 1;
         k.prefer_donor_receptor_junctions = 0;
       }, -1},
      {"fusion_mode_long", plain, [](configuration_t& k) {
         k.do_fusion_detection = 1;
         k.prefer_donor_receptor_junctions = 0;
       }, CHRO_EVENT_TYPE_FUSION,
       base + 3059},
      // The minor half first on the read and on the reference, its indel
      // offset -1 in the low nibble: the left edge moves one base left.
      {"minor_offset_minus_one",
       split_read{base + 5000 - 60, base + 3000, 60, 99, 0, 59, 60, 5, 10, 0x0F}, nullptr, CHRO_EVENT_TYPE_JUNCTION,
       base + 3058},
  };
  for (auto& tc : cases) {
    context_ptr c = junction_context(tc.settings);
    set_split(c.get(), 0, tc.read);
    discover(c.get(), 0, 100);
    std::vector<chromosome_event_t> events = live_events(c.get());
    if (tc.expected_type < 0) {
      EXPECT_TRUE(events.empty()) << tc.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << tc.name;
    EXPECT_EQ(events[0].event_type, tc.expected_type) << tc.name;
    EXPECT_EQ(events[0].event_small_side, tc.small_side) << tc.name;
  }
}

// A read of 200 bases whose first 30 come from a short exon upstream.
TEST(JunctionDiscovery, ShortExonAtTheHeadOnTheReadsChromosome) {
  const std::string& e = events_index().sequence(0);
  const std::string& f = events_index().sequence(1);
  const unsigned f_base = events_index().linear("chrF", 0);
  {
    context_ptr c = junction_context();
    std::string read = f.substr(1000, 30) + f.substr(3000, 170);
    set_location(c.get(), 0, 0, f_base + 3000 - 30, {1, 10, 0}, 10, 40, 199);
    _global_retrieve_zanjunc_ptr(c.get(), 0, 0, 0)->minor_votes = 0;
    discover(c.get(), 0, 200, read);
    std::vector<chromosome_event_t> events = live_events(c.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_small_side, f_base + 1029);
    EXPECT_EQ(events[0].event_large_side, f_base + 3000);
    EXPECT_EQ(events[0].is_negative_strand, 0);
  }
  {
    // The head's bases lie at the end of chrE, a few hundred bases before
    // chrF starts: no junction across the two chromosomes.
    context_ptr c = junction_context();
    std::string read = e.substr(19370, 30) + f.substr(100, 170);
    set_location(c.get(), 0, 0, f_base + 100 - 30, {1, 10, 0}, 10, 40, 199);
    _global_retrieve_zanjunc_ptr(c.get(), 0, 0, 0)->minor_votes = 0;
    discover(c.get(), 0, 200, read);
    EXPECT_TRUE(live_events(c.get()).empty());
  }
}

TEST(JunctionDiscovery, SpliceSitePairs) {
  struct {
    const char *a, *b;
    int reverse, expected;
  } cases[] = {{"GT", "AG", 0, 1}, {"CT", "AC", 0, 1}, {"AG", "GT", 1, 1}, {"AC", "CT", 1, 1},
               {"AG", "GT", 0, 0}, {"GT", "AC", 0, 0}, {"GT", "AG", 1, 0}};
  for (auto& tc : cases) EXPECT_EQ(paired_chars_part(tc.a, tc.b, tc.reverse), tc.expected) << tc.a << tc.b;
}

}  // namespace
