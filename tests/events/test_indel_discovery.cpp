#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "events_fixture.h"

namespace {

using namespace events_test;

// The reference from..to (chromosome offsets) of chrE with the event
// applied: what a read carrying that indel reads.
std::string apply_event(unsigned from, unsigned to, const chromosome_event_t& e) {
  small_index& index = events_index();
  const std::string& chr = index.sequence(0);
  const unsigned base = index.linear("chrE", 0);
  const unsigned small = e.event_small_side - base, large = e.event_large_side - base;
  std::string inserted;
  if (e.indel_length < 0) {
    std::vector<char> text(-e.indel_length + 1);
    get_insertion_sequence(e.inserted_bases, text.data(), -e.indel_length);
    inserted = text.data();
  }
  return chr.substr(from, small + 1 - from) + inserted + chr.substr(large, to - large);
}

TEST(InsertedBases, PackedTwoBitsLowFirstAndUnpacked) {
  char* packed = nullptr;
  set_insertion_sequence(&packed, "AGCTN", 5);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0xE4);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x03);
  EXPECT_EQ(packed[2], 0);
  char text[8];
  get_insertion_sequence(packed, text, 5);
  EXPECT_STREQ(text, "AGCTT");
  free(packed);
}

TEST(BandedAlignment, PlacesADeletionAndRefusesWhatDoesNotFit) {
  context_ptr c = event_context([](configuration_t& k) { k.max_indel_length = 16; });
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  char moves[DP_MOVEMENT_BUFFER_LEN];
  // 20 bases, 4 deleted, 20 bases.
  const std::string read = chr.substr(3000, 20) + chr.substr(3024, 20);
  const int n = core_dynamic_align(c.get(), nullptr, read.c_str(), 40, base + 3000, moves, 4);
  ASSERT_EQ(n, 44);
  int deleted = 0;
  for (int k = 0; k < n; k++) deleted += moves[k] == 1;
  EXPECT_EQ(deleted, 4);

  struct refused_case {
    int read_len, expected_offset, max_indel;
  } cases[] = {
      {2, 0, 16},      // too short to align
      {40, 17, 20},    // beyond the band of 16
      {40, 6, 5},      // beyond max_indel_length
      {4, -2, 16},     // fewer than 3 reference rows
      {1211, 0, 16},   // more rows and columns than the matrices hold
      {1205, 10, 16},  // more rows than the matrices hold
  };
  const std::string long_read = chr.substr(5000, 1300);
  for (const refused_case& rc : cases) {
    c->config.max_indel_length = rc.max_indel;
    EXPECT_EQ(core_dynamic_align(c.get(), nullptr, long_read.c_str(), rc.read_len, base + 5000, moves,
                                 rc.expected_offset),
              0)
        << rc.read_len << " " << rc.expected_offset;
  }
}

struct planted_case {
  const char* name;
  int read_len;
  int indel;          // > 0 deleted bases, < 0 inserted bases
  int use_dp;         // use_dynamic_programming_indel
  std::vector<short> record;
};

class PlantedIndel : public ::testing::TestWithParam<planted_case> {};

// A read of read_len bases with an indel after read base read_len / 2,
// voted as two sections: the event found reproduces the read, and a second
// read with the same indel raises its support instead of adding a body.
TEST_P(PlantedIndel, RecordedAtItsPlaceAndSupportedTwice) {
  const planted_case& pc = GetParam();
  context_ptr c = event_context([&](configuration_t& k) {
    k.use_dynamic_programming_indel = pc.use_dp;
    k.max_indel_length = 16;
  });
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  const unsigned R = 7000;
  const int half = pc.read_len / 2;
  const std::string inserted = "GATTACAGATTACAGAT";
  std::string read = chr.substr(R, half);
  if (pc.indel > 0) read += chr.substr(R + half + pc.indel, pc.read_len - half);
  else read += inserted.substr(0, -pc.indel) + chr.substr(R + half, pc.read_len - half + pc.indel);
  ASSERT_EQ(static_cast<int>(read.size()), pc.read_len);

  for (int r = 0; r < 2; r++) {
    set_location(c.get(), r, 0, base + R, pc.record, 10, 0, static_cast<unsigned short>(pc.read_len - 1));
    EXPECT_EQ(find_new_indels(c.get(), nullptr, r, nullptr, read.data(), nullptr, pc.read_len, 0, 0), 0);
  }
  std::vector<chromosome_event_t> events = live_events(c.get());
  ASSERT_EQ(events.size(), 1u) << pc.name;
  const chromosome_event_t& e = events[0];
  EXPECT_EQ(e.indel_length, pc.indel);
  EXPECT_EQ(e.supporting_reads, 2);
  EXPECT_EQ(e.event_type, CHRO_EVENT_TYPE_INDEL);
  EXPECT_EQ(e.event_large_side, e.event_small_side + (pc.indel > 0 ? pc.indel + 1 : 1));
  const unsigned end = R + pc.read_len + (pc.indel > 0 ? pc.indel : 0) + (pc.indel < 0 ? pc.indel : 0);
  EXPECT_EQ(apply_event(R, end, e), read) << pc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedIndel,
    ::testing::Values(
        // 100 bases, 10 zandrels ending at 15 + 9z: sections 0-3 and 6-9.
        planted_case{"scan_deletion", 100, 3, 0, {1, 4, 0, 7, 10, 3}},
        planted_case{"scan_insertion", 100, -2, 0, {1, 4, 0, 7, 10, -2}},
        planted_case{"dp_deletion", 100, 5, 1, {1, 4, 0, 7, 10, 5}},
        planted_case{"dp_insertion", 100, -4, 1, {1, 4, 0, 7, 10, -4}},
        // 200 bases always take the banded alignment; zandrels end at 15 + 6z.
        planted_case{"long_read_deletion", 200, 16, 0, {1, 13, 0, 18, 28, 16}},
        planted_case{"long_read_insertion", 200, -7, 0, {1, 13, 0, 18, 28, -7}}),
    [](const ::testing::TestParamInfo<planted_case>& info) { return std::string(info.param.name); });

TEST(IndelDiscovery, NothingFromOneSectionOrAnEmptyRecord) {
  context_ptr c = event_context();
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  std::string read = chr.substr(9000, 100);
  set_location(c.get(), 0, 0, base + 9000, {1, 10, 0});
  set_location(c.get(), 1, 0, base + 9000, {});
  find_new_indels(c.get(), nullptr, 0, nullptr, read.data(), nullptr, 100, 0, 0);
  find_new_indels(c.get(), nullptr, 1, nullptr, read.data(), nullptr, 100, 0, 0);
  EXPECT_EQ(events_of(c.get())->total_events, 0u);
}

// A substitution beside a deletion: with a heavy mismatch penalty the
// alignment steps over it by a deletion and an insertion, a run of net
// length 0 that must not become an event.
TEST(IndelDiscovery, ZeroLengthRunsAreNeverRecorded) {
  context_ptr c = event_context([](configuration_t& k) {
    k.use_dynamic_programming_indel = 1;
    k.DP_mismatch_penalty = -6;
  });
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  const unsigned R = 11000;
  std::string read = chr.substr(R, 50) + chr.substr(R + 53, 50);
  // A site whose base differs from both neighbours, given the fourth base:
  // only a mismatch or an adjacent deletion and insertion can explain it.
  int site = 56;
  while (read[site - 1] == read[site] || read[site] == read[site + 1] || read[site - 1] == read[site + 1]) site++;
  ASSERT_LT(site, 90);
  for (char b : std::string("ACGT"))
    if (b != read[site - 1] && b != read[site] && b != read[site + 1]) {
      read[site] = b;
      break;
    }
  set_location(c.get(), 0, 0, base + R, {1, 4, 0, 7, 10, 3});
  find_new_indels(c.get(), nullptr, 0, nullptr, read.data(), nullptr, 100, 0, 0);
  std::vector<chromosome_event_t> events = live_events(c.get());
  for (const chromosome_event_t& e : events) EXPECT_NE(e.indel_length, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].indel_length, 3);
}

// An indel in the read's first 12 bases, before any voting section: the
// head search finds it, and the event sits at the base before the indel
// on the reference (the head lies m bases off the read's position).
TEST(IndelDiscovery, HeadSearchPlacesAnIndelNearTheReadHead) {
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  for (int m : {3, -2, 5}) {
    context_ptr c = event_context([](configuration_t& k) {
      k.extending_search_indels = 1;
      k.max_indel_length = 5;
    });
    const unsigned Q = 13000;
    std::string read;
    unsigned P;
    if (m > 0) {
      read = chr.substr(Q, 12) + chr.substr(Q + 12 + m, 88);
      P = base + Q + m;
    } else {
      read = chr.substr(Q, 12) + std::string("TTTTT").substr(0, -m) + chr.substr(Q + 12, 88 + m);
      P = base + Q + m;
    }
    // Sections from zandrel 3 on: the covered part starts at read base 18.
    set_location(c.get(), 0, 0, P, {3, 10, 0}, 8, 18, 99);
    find_new_indels(c.get(), nullptr, 0, nullptr, read.data(), nullptr, 100, 0, 0);
    std::vector<chromosome_event_t> events = live_events(c.get());
    ASSERT_EQ(events.size(), 1u) << m;
    EXPECT_EQ(events[0].indel_length, m);
    const unsigned end = Q + 100 + (m > 0 ? m : 0) + (m < 0 ? m : 0);
    EXPECT_EQ(apply_event(Q, end, events[0]), read) << m;
  }
}

// An indel in the last 12 bases, after the last voting section, with and
// without an earlier indel: the tail search measures the tail against the
// section before it, so the event has its own length at its own place.
TEST(IndelDiscovery, TailSearchPlacesAnIndelNearTheReadEnd) {
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  const unsigned Q = 14000;
  struct tail_case {
    int earlier;  // deletion after read base 49, 0 for none
    int tail;     // deletion after read base 87
  } cases[] = {{0, 3}, {2, 3}, {0, 2}};
  for (const tail_case& tc : cases) {
    context_ptr c = event_context([](configuration_t& k) { k.extending_search_indels = 1; });
    std::string read = chr.substr(Q, 50) + chr.substr(Q + 50 + tc.earlier, 38) +
                       chr.substr(Q + 88 + tc.earlier + tc.tail, 12);
    std::vector<short> record = {1, 4, 0};
    if (tc.earlier) record = {1, 4, 0, 7, 8, static_cast<short>(tc.earlier)};
    else record = {1, 8, 0};
    set_location(c.get(), 0, 0, base + Q, record, 8, 0, 78);
    find_new_indels(c.get(), nullptr, 0, nullptr, read.data(), nullptr, 100, 0, 0);
    std::vector<chromosome_event_t> events = live_events(c.get());
    ASSERT_EQ(events.size(), tc.earlier ? 2u : 1u) << tc.earlier << " " << tc.tail;
    const chromosome_event_t& last = events.back();
    EXPECT_EQ(last.indel_length, tc.tail);
    // At the planted place or an equivalent one (a repeated base).
    const unsigned from = Q + 50 + tc.earlier, end = Q + 100 + tc.earlier + tc.tail;
    EXPECT_EQ(apply_event(from, end, last), read.substr(50)) << tc.earlier << " " << tc.tail;
    EXPECT_NEAR(static_cast<double>(last.event_small_side), base + Q + 87.0 + tc.earlier, 3.0);
  }
}

// A voting worker writes its private table; the merge folds the same
// indel found by two workers into one event with summed support.
TEST(IndelDiscovery, WorkersWriteTheirOwnTablesAndMerge) {
  context_ptr c = event_context(nullptr, 2);
  const std::string& chr = events_index().sequence(0);
  const unsigned base = events_index().linear("chrE", 0);
  std::string read = chr.substr(15000, 50) + chr.substr(15054, 50);
  thread_context_t workers[2] = {};
  for (int w = 0; w < 2; w++) {
    workers[w].thread_id = w;
    workers[w].current_value_index = &events_index().bases;
    ASSERT_EQ(init_indel_thread_contexts(c.get(), &workers[w], EVENT_TASK_VOTING), 0);
    set_location(c.get(), w, 0, base + 15000, {1, 4, 0, 7, 10, 4});
    find_new_indels(c.get(), &workers[w], w, nullptr, read.data(), nullptr, 100, 0, 0);
    auto* mine = static_cast<indel_thread_context_t*>(workers[w].module_thread_contexts[MODULE_INDEL_ID]);
    EXPECT_EQ(mine->total_events, 1u);
  }
  EXPECT_EQ(events_of(c.get())->total_events, 0u);
  ASSERT_EQ(finalise_indel_and_junction_thread(c.get(), workers, EVENT_TASK_VOTING), 0);
  std::vector<chromosome_event_t> events = live_events(c.get());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].supporting_reads, 2);
  EXPECT_EQ(events[0].indel_length, 4);
}

// The bases an insertion keeps once every read has been merged in: reads
// are dealt in turn to `workers` voting workers (1: straight into the
// global table), one voting pass per chunk.
std::string kept_insertion(int workers, const std::vector<std::vector<std::string>>& chunks) {
  context_ptr c = event_context(nullptr, workers);
  const unsigned left = events_index().linear("chrE", 12000);
  for (const std::vector<std::string>& reads : chunks) {
    std::vector<thread_context_t> threads(static_cast<size_t>(workers));
    for (int w = 0; w < workers && workers > 1; w++) {
      threads[w].thread_id = w;
      EXPECT_EQ(init_indel_thread_contexts(c.get(), &threads[w], EVENT_TASK_VOTING), 0);
    }
    for (size_t r = 0; r < reads.size(); r++) {
      const int indels = -static_cast<int>(reads[r].size());
      if (workers > 1) {
        thread_context_t* t = &threads[r % static_cast<size_t>(workers)];
        auto* mine = static_cast<indel_thread_context_t*>(t->module_thread_contexts[MODULE_INDEL_ID]);
        local_add_indel_event(c.get(), t, mine->event_entry_table, reads[r].c_str(), left, indels, 1, nullptr);
      } else {
        local_add_indel_event(c.get(), nullptr, events_of(c.get())->event_entry_table, reads[r].c_str(), left, indels,
                              1, nullptr);
      }
    }
    if (workers > 1) {
      EXPECT_EQ(finalise_indel_and_junction_thread(c.get(), threads.data(), EVENT_TASK_VOTING), 0);
    } else {
      EXPECT_EQ(sort_global_event_table(c.get()), 0);
    }
    EXPECT_EQ(sort_junction_entry_table(c.get()), 0);
  }
  std::vector<chromosome_event_t> events = live_events(c.get());
  if (events.size() != 1 || !events[0].inserted_bases) return "(" + std::to_string(events.size()) + " events)";
  unsigned reads = 0;
  for (const auto& chunk : chunks) reads += static_cast<unsigned>(chunk.size());
  EXPECT_EQ(events[0].supporting_reads, reads);
  std::vector<char> text(static_cast<size_t>(-events[0].indel_length) + 1);
  get_insertion_sequence(events[0].inserted_bases, text.data(), -events[0].indel_length);
  return text.data();
}

// Reads that disagree on an insertion's bases (a sequencing error inside
// it): the event keeps the bases most of its reads carry, whichever read
// came first, however many workers shared the reads, over several chunks.
TEST(IndelDiscovery, InsertionKeepsTheBasesMostReadsCarry) {
  const std::string truth = "ACGTTGCA", error = "ACGATGCA", other = "TCGTTGCA";
  struct bases_case {
    const char* name;
    std::vector<std::vector<std::string>> chunks;
    std::string kept;
  };
  const std::vector<bases_case> cases = {
      {"the first read is wrong", {{error, truth, truth}}, truth},
      {"wrong reads come together", {{error, error, truth, truth, truth}}, truth},
      {"two errors against two right", {{other, truth, error, truth}}, truth},
      {"the majority builds over chunks", {{error}, {truth}, {other, truth}}, truth},
      {"a single read", {{error}}, error},
  };
  for (const bases_case& k : cases) {
    for (int workers : {1, 2, 4}) {
      for (bool reversed : {false, true}) {
        std::vector<std::vector<std::string>> chunks = k.chunks;
        if (reversed)
          for (auto& chunk : chunks) std::reverse(chunk.begin(), chunk.end());
        EXPECT_EQ(kept_insertion(workers, chunks), k.kept)
            << k.name << ", " << workers << " workers" << (reversed ? ", reversed" : "");
      }
    }
  }
  // Equally supported bases: the same choice in every order.
  const std::string tie = kept_insertion(1, {{truth, error}});
  EXPECT_TRUE(tie == truth || tie == error) << tie;
  for (int workers : {1, 2, 4}) EXPECT_EQ(kept_insertion(workers, {{error, truth}}), tie) << workers;
}

}  // namespace
