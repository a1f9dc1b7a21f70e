// A run context over a small real index with its result table and event
// table, for driving the event modules the way the aligner passes do.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../aligner/index_fixture.h"
#include "events/events.h"

namespace events_test {

using aligner_test::random_bases;
using aligner_test::small_index;

// chrE: 20,000 random bases; chrF: 8,000 random bases.  Splice sites for
// short exons: GT at chrE 19,400 and AG at chrF 98 (a head from the end of
// chrE would reach the start of chrF); GT at chrF 1,030, AG at chrF 2,998.
inline small_index& events_index() {
  static small_index index([] {
    std::string e = random_bases(20000, 501), f = random_bases(8000, 502);
    e.replace(19400, 2, "GT");
    f.replace(98, 2, "AG");
    f.replace(1030, 2, "GT");
    f.replace(2998, 2, "AG");
    return std::vector<std::pair<std::string, std::string>>{{"chrE", e}, {"chrF", f}};
  }());
  return index;
}

struct context_deleter {
  void operator()(global_context_t* c) const {
    destroy_indel_module(c);
    free(c->module_contexts[MODULE_INDEL_ID]);
    finalise_bigtable_results(c);
    destroy_offsets(&c->chromosome_table);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// workers 1: the global table is written directly.
inline context_ptr event_context(const std::function<void(configuration_t&)>& settings = nullptr, int workers = 1,
                                 long long reads_per_chunk = 64, int paired = 0) {
  small_index& index = events_index();
  EXPECT_TRUE(index.ok());
  context_ptr c(create_global_context());
  init_global_context(c.get());
  EXPECT_EQ(load_offsets(&c->chromosome_table, index.base().c_str()), 0);
  c->current_value_index = &index.bases;
  c->config.all_threads = workers;
  c->config.reads_per_chunk = reads_per_chunk;
  c->input_reads.is_paired_end_reads = paired;
  c->config.init_max_event_number = 4;
  if (settings) settings(c->config);
  EXPECT_EQ(init_paired_votes(c.get()), 0);
  EXPECT_EQ(init_indel_tables(c.get()), 0);
  return c;
}

inline indel_context_t* events_of(global_context_t* c) { return get_indel_context(c); }

// The events of the global table that are not removed.
inline std::vector<chromosome_event_t> live_events(global_context_t* c) {
  std::vector<chromosome_event_t> out;
  indel_context_t* t = events_of(c);
  for (unsigned i = 0; i < t->total_events; i++)
    if (t->event_space_dynamic[i].event_type) out.push_back(t->event_space_dynamic[i]);
  return out;
}

// Sets location 0 of a read end: position, votes, coverage and indel record
// triples (first zandrel + 1, last zandrel + 1, offset).
inline mapping_result_t* set_location(global_context_t* c, long long read_no, int end, unsigned position,
                                      std::vector<short> record, short votes = 10, unsigned short cover_start = 0,
                                      unsigned short cover_end = 99) {
  mapping_result_t* m = _global_retrieve_alignment_ptr(c, read_no, end, 0);
  memset(m, 0, sizeof *m);
  m->selected_position = position;
  m->selected_votes = votes;
  m->confident_coverage_start = cover_start;
  m->confident_coverage_end = cover_end;
  for (size_t i = 0; i < record.size() && i < MAPPING_RESULT_INDEL_RECORD_LEN; i++)
    m->selected_indel_record[i] = record[i];
  if (!record.empty()) m->indels_in_confident_coverage = static_cast<char>(record[record.size() - 1]);
  return m;
}

}  // namespace events_test
