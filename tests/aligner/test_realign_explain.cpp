// Realignment of kept locations through the event table, on the packed
// reference of a small index built by the project's builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record_fixtures.h"

using namespace record_test;

namespace {

struct explain_run {
  context_ptr context;
  explain_run() : context(new_context(false)) {
    global_context_t* c = context.get();
    c->config.reads_per_chunk = 4;
    c->config.multi_best_reads = 1;
    c->config.all_threads = 1;
    c->config.init_max_event_number = 16;
    c->config.max_mismatch_exonic_reads = 3;  // as both parsers preset
    c->config.max_mismatch_junction_reads = 3;
    const std::string array = shared_reference()->index + ".00.b.array";
    EXPECT_EQ(gvindex_load(&c->all_value_indexes[0], array.c_str()), 0);
    c->current_value_index = &c->all_value_indexes[0];
    EXPECT_EQ(init_indel_tables(c), 0);
    EXPECT_EQ(init_paired_votes(c), 0);
  }
  ~explain_run() {
    global_context_t* c = context.get();
    finalise_bigtable_results(c);
    destroy_indel_module(c);
    std::free(c->module_contexts[MODULE_INDEL_ID]);
    c->module_contexts[MODULE_INDEL_ID] = nullptr;
    gvindex_destory(&c->all_value_indexes[0]);
  }

  chromosome_event_t* add_event(unsigned int small_side, unsigned int large_side, short length, unsigned char type,
                                unsigned char flags = 0, unsigned short support = 3) {
    indel_context_t* t = get_indel_context(context.get());
    const unsigned int no = t->total_events++;
    chromosome_event_t* bodies = reallocate_event_space(context.get(), nullptr, static_cast<int>(no));
    chromosome_event_t* e = &bodies[no];
    std::memset(e, 0, sizeof(*e));
    e->event_small_side = small_side;
    e->event_large_side = large_side;
    e->indel_length = length;
    e->event_type = type;
    e->supporting_reads = support;
    e->is_donor_found_or_annotation = flags;
    put_new_event(t->event_entry_table, e, static_cast<int>(no));
    return e;
  }

  // Location 0 of read 0, voted over read bases [cover_start, cover_end).
  mapping_result_t* place(unsigned int position, int cover_start, int cover_end, int votes = 10) {
    mapping_result_t* m = _global_retrieve_alignment_ptr(context.get(), 0, 0, 0);
    std::memset(m, 0, sizeof(*m));
    m->selected_position = position;
    m->selected_votes = static_cast<short>(votes);
    m->used_zandrels_in_vote = 10;
    m->confident_coverage_start = static_cast<unsigned short>(cover_start);
    m->confident_coverage_end = static_cast<unsigned short>(cover_end);
    return m;
  }

  std::vector<realignment_result_t> explain(std::string read) {
    realignment_result_t results[2] = {};
    std::string qual(read.size(), 'I');
    char name[] = "read";
    int n = explain_read(context.get(), nullptr, results, 0, static_cast<int>(read.size()), name, read.data(),
                         qual.data(), 0, 0, 0);
    return std::vector<realignment_result_t>(results, results + n);
  }
};

std::string mismatched(std::string s) {
  for (char& c : s) c = c == 'A' ? 'C' : c == 'C' ? 'G' : c == 'G' ? 'T' : 'A';
  return s;
}

TEST(RealignExplain, ReadWithoutEventsIsOneSection) {
  explain_run run;
  global_context_t* c = run.context.get();
  const std::string& chrA = shared_reference()->chrA;
  mapping_result_t* m = run.place(linear(c, "chrA", 500), 0, 100);
  auto results = run.explain(chrA.substr(500, 100));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_STREQ(results[0].cigar_string, "100M");
  EXPECT_EQ(results[0].first_base_position, linear(c, "chrA", 500));
  EXPECT_EQ(results[0].final_mismatched_bases, 0);
  EXPECT_EQ(results[0].final_matched_bases, 100);
  EXPECT_EQ(results[0].chromosomal_length, 100);
  EXPECT_EQ(results[0].realign_flags & 3, 2);
  EXPECT_TRUE(m->result_flags & MAPPING_FLAG_REALIGNED);
  EXPECT_EQ(m->read_length, 100);
}

TEST(RealignExplain, EventsOnTheReadGiveTheirOperations) {
  const std::string& chrA = shared_reference()->chrA;
  struct event_case {
    const char* name;
    std::string read;
    unsigned int small_pos, large_pos;
    short length;
    unsigned char type;
    const char* cigar;
  };
  const std::vector<event_case> cases = {
      {"known junction", chrA.substr(500, 60) + chrA.substr(1060, 40), 559, 1060, 0, CHRO_EVENT_TYPE_JUNCTION,
       "60M500N40M"},
      {"deletion", chrA.substr(500, 50) + chrA.substr(552, 50), 549, 552, 2, CHRO_EVENT_TYPE_INDEL, "50M2D50M"},
      {"insertion", chrA.substr(500, 50) + mismatched(chrA.substr(550, 3)) + chrA.substr(550, 47), 549, 550, -3,
       CHRO_EVENT_TYPE_INDEL, "50M3I47M"},
  };
  for (const event_case& k : cases) {
    SCOPED_TRACE(k.name);
    explain_run run;
    global_context_t* c = run.context.get();
    chromosome_event_t* e = run.add_event(linear(c, "chrA", k.small_pos), linear(c, "chrA", k.large_pos), k.length,
                                          k.type, k.type == CHRO_EVENT_TYPE_JUNCTION ? EVENT_FLAG_ANNOTATED : 0);
    run.place(linear(c, "chrA", 500), 0, 45);
    auto results = run.explain(k.read);
    ASSERT_GE(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, k.cigar);
    EXPECT_EQ(results[0].first_base_position, linear(c, "chrA", 500));
    EXPECT_EQ(results[0].final_mismatched_bases, 0);
    EXPECT_EQ(results[0].supporting_chromosome_events[0], e);
    EXPECT_EQ(results[0].supporting_chromosome_events[1], nullptr);
    EXPECT_EQ(results[0].known_junction_supp, k.type == CHRO_EVENT_TYPE_JUNCTION ? 1 : 0);
    EXPECT_EQ(results[0].flanking_size_left[0], std::atoi(k.cigar));
  }
}

TEST(RealignExplain, PoorEndsAreClippedAndTooManyMismatchesRejected) {
  const std::string& chrA = shared_reference()->chrA;
  {
    explain_run run;
    global_context_t* c = run.context.get();
    run.place(linear(c, "chrA", 800), 0, 80);
    auto results = run.explain(chrA.substr(800, 90) + mismatched(chrA.substr(890, 10)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, "90M10S");
    EXPECT_EQ(results[0].final_mismatched_bases, 0);
    EXPECT_EQ(results[0].chromosomal_length, 100);
  }
  {
    explain_run run;
    global_context_t* c = run.context.get();
    run.place(linear(c, "chrA", 800), 0, 100);
    std::string read = chrA.substr(800, 100);
    for (int i : {20, 35, 50, 65, 80}) read[i] = mismatched(read.substr(i, 1))[0];
    auto results = run.explain(read);  // 5 mismatches, 3 allowed
    EXPECT_TRUE(results.empty()) << results[0].cigar_string << " " << results[0].final_mismatched_bases;
  }
}

}  // namespace
