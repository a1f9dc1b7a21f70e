/*
 * Checks the table of indel, junction and fusion events in the way a run fills it. event_context
 * makes the run context, record_event adds one event, and voting_pass drives the phases in their
 * required order: workers record, the driver joins them, merges their events into one global array
 * and rebuilds the position lists. The array holds the event bodies and the hash table finds them
 * by position, so tests read the array through find_event and count_events or go by position
 * through search. Growth and merging can move the bodies, so event pointers must be fetched again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "aligner/event-table.h"
#include "files/block-files.h"
#include "testkit.h"

namespace {

// What a test states about an event. record_event writes it into a zeroed body, so fields not
// listed here start at 0. Rows fill the members by position, so their order matters.
struct event_spec {
  unsigned small_side, large_side;
  short indel_length;
  unsigned char type;
  unsigned short support;
  unsigned char flags = 0;  // is_donor_found_or_annotation
  float quality = 1.0f;
  const char* inserted = nullptr;  // packed bases, copied into the event
};

// The large side leaves exactly length positions between the two sides: 5000 with length 3 gives
// 5004, with 5001 to 5003 deleted.
event_spec deletion(unsigned small_side, short length, unsigned short support) {
  return {small_side, small_side + static_cast<unsigned>(length) + 1, length, CHRO_EVENT_TYPE_INDEL, support};
}

// The order matters: the module's contents are taken down first, then its own block, and last the
// context through which both are reached.
struct context_deleter {
  void operator()(global_context_t* c) const {
    destroy_indel_module(c);
    free(c->module_contexts[MODULE_INDEL_ID]);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// A run context with its event table; workers > 1 leaves the global table
// to the first merge, as a threaded run does.
context_ptr event_context(int workers, int first_bodies = 3) {
  context_ptr c(create_global_context());
  // Settings go in between this call and init_indel_tables, which works from them. The default of
  // 3 first bodies is small, so longer event lists have to grow the array.
  init_global_context(c.get());
  c->config.all_threads = workers;
  c->config.init_max_event_number = first_bodies;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
  // function that returns one.
  EXPECT_EQ(init_indel_tables(c.get()), 0);
  return c;
}

// Records one event as a discovery step does: next id, bodies through the
// growth call, the event listed under both sides.  Returns its id.
unsigned record_event(global_context_t* g, thread_context_t* worker, const event_spec& spec) {
  // A worker brings its own table and counter; a null worker selects the global ones. The steps
  // after that are the same for both.
  HashTable* table;
  unsigned* total;
  if (worker) {
    auto* w = static_cast<indel_thread_context_t*>(worker->module_thread_contexts[MODULE_INDEL_ID]);
    table = w->event_entry_table;
    total = &w->total_events;
  } else {
    table = get_indel_context(g)->event_entry_table;
    total = &get_indel_context(g)->total_events;
  }
  // The old count serves as the new event's id and as its index in the body array.
  const unsigned no = (*total)++;
  // This call may move the array, so the body's address is taken from its result and not from an
  // earlier pointer.
  chromosome_event_t* bodies = reallocate_event_space(g, worker, static_cast<int>(no));
  EXPECT_NE(bodies, nullptr);
  chromosome_event_t* e = &bodies[no];
  // Clears whatever the slot held, so the counters start at 0 and inserted_bases at null.
  memset(e, 0, sizeof *e);
  e->event_small_side = spec.small_side;
  e->event_large_side = spec.large_side;
  e->indel_length = spec.indel_length;
  e->event_type = spec.type;
  e->supporting_reads = spec.support;
  e->is_donor_found_or_annotation = spec.flags;
  e->event_quality = spec.quality;
  // The event gets a heap copy of its own. strdup stops at the first zero byte, so the packed
  // bases must not contain one.
  if (spec.inserted) e->inserted_bases = strdup(spec.inserted);
  // Comes after the fields are filled, since the table lists the event under the two sides set
  // above.
  put_new_event(table, e, static_cast<int>(no));
  return no;
}

// The pointers returned lead into event_space_dynamic, in the order of the position's list, and go
// stale once a merge or growth moves that array.
std::vector<chromosome_event_t*> search(global_context_t* g, unsigned pos, int type, unsigned char mask) {
  indel_context_t* t = get_indel_context(g);
  chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
  const int n = search_event(g, t->event_entry_table, t->event_space_dynamic, pos, type, mask, found);
  return std::vector<chromosome_event_t*>(found, found + n);
}

// Scans the body array without using the position lists, so it also sees an event that a full
// position left out. Returns the first match, or null.
const chromosome_event_t* find_event(global_context_t* g, unsigned small_side, unsigned large_side, short length) {
  indel_context_t* t = get_indel_context(g);
  for (unsigned i = 0; i < t->total_events; i++) {
    const chromosome_event_t& e = t->event_space_dynamic[i];
    if (e.event_small_side == small_side && e.event_large_side == large_side && e.indel_length == length) return &e;
  }
  return nullptr;
}

// Tells whether the merge left duplicates, which find_event would hide by stopping at the first
// match. The comparison adds 1 or 0.
int count_events(global_context_t* g, unsigned small_side, unsigned large_side, short length) {
  indel_context_t* t = get_indel_context(g);
  int n = 0;
  for (unsigned i = 0; i < t->total_events; i++) {
    const chromosome_event_t& e = t->event_space_dynamic[i];
    n += e.event_small_side == small_side && e.event_large_side == large_side && e.indel_length == length;
  }
  return n;
}

// Runs a voting pass: workers record their events at once, each into its
// own table (or, without worker contexts, straight into the global table),
// then the driver merges and rebuilds.
void voting_pass(global_context_t* g, int workers, bool with_contexts,
                 const std::vector<std::vector<event_spec>>& per_worker) {
  if (!with_contexts) {
    for (const auto& events : per_worker)
      for (const event_spec& e : events) record_event(g, nullptr, e);
    // The merge comes before the rebuild, because the position lists have to refer to the merged
    // bodies.
    ASSERT_EQ(sort_global_event_table(g), 0);
    ASSERT_EQ(sort_junction_entry_table(g), 0);
    return;
  }
  // Sized once and not changed afterwards, since the running threads use the addresses of these
  // elements.
  std::vector<thread_context_t> threads(static_cast<size_t>(workers));
  for (int t = 0; t < workers; t++) {
    threads[t] = thread_context_t{};
    threads[t].thread_id = t;
    // Contexts are made one after another before any thread starts. A failed ASSERT here returns
    // from voting_pass alone; the calling test carries on.
    ASSERT_EQ(init_indel_thread_contexts(g, &threads[t], EVENT_TASK_VOTING), 0);
  }
  std::vector<std::thread> running;
  // t is captured by value because the loop changes it while threads are running. What is captured
  // by reference outlives them, as they are joined below.
  for (int t = 0; t < workers; t++)
    running.emplace_back([&, t] {
      for (const event_spec& e : per_worker[static_cast<size_t>(t)]) record_event(g, &threads[t], e);
    });
  // The merge reads what the workers wrote, so all of them have to be finished first.
  for (std::thread& r : running) r.join();
  ASSERT_EQ(finalise_indel_and_junction_thread(g, threads.data(), EVENT_TASK_VOTING), 0);
  // The merge also takes down the worker contexts; a null pointer here shows that none is left
  // attached.
  for (const thread_context_t& t : threads) EXPECT_EQ(t.module_thread_contexts[MODULE_INDEL_ID], nullptr);
  ASSERT_EQ(sort_junction_entry_table(g), 0);
}

// One way for events to reach the global table: recorded there directly, or through the tables of
// one or more workers.
struct path_case {
  const char* name;
  int workers;
  bool with_contexts;
};
const path_case PATHS[] = {{"no worker context", 1, false}, {"one worker context", 1, true},
                           {"four worker contexts", 4, true}};

// The same deletion found by every worker merges into one event whose
// support is the sum; an insertion at the same small side stays apart and
// its inserted bases keep one owner.
TEST(EventTable, SameEventsFromWorkersMergeWithSummedSupport) {
  for (const path_case& path : PATHS) {
    SCOPED_TRACE(path.name);
    context_ptr g = event_context(path.workers);
    // Without contexts there are still two lists, so the same event is recorded twice in one table
    // and the merge has something to join.
    std::vector<std::vector<event_spec>> per_worker(path.with_contexts ? static_cast<size_t>(path.workers) : 2);
    unsigned short expected_support = 0;
    for (size_t t = 0; t < per_worker.size(); t++) {
      // Support differs by list, so a lost copy shows in the sum: four workers give 2 + 3 + 4 + 5
      // = 14.
      event_spec del = deletion(5000, 3, static_cast<unsigned short>(t + 2));
      expected_support = static_cast<unsigned short>(expected_support + t + 2);
      // An insertion has a negative length and neighbouring sides. It shares the small side 5000
      // with the deletion, so a merge that compared that side alone would join the two.
      event_spec ins{5000, 5001, -2, CHRO_EVENT_TYPE_INDEL, 1, 0, 1.0f, "\x09"};
      per_worker[t] = {del, ins, deletion(20000 + 100 * static_cast<unsigned>(t), 1, 1)};
      // Enough more events to make the worker's body array grow and move.
      for (unsigned k = 0; k < 40; k++) per_worker[t].push_back(deletion(100000 + 1000 * k, 2, 1));
    }
    voting_pass(g.get(), path.workers, path.with_contexts, per_worker);

    EXPECT_EQ(count_events(g.get(), 5000, 5004, 3), 1);
    const chromosome_event_t* del = find_event(g.get(), 5000, 5004, 3);
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->supporting_reads, expected_support);
    EXPECT_EQ(count_events(g.get(), 5000, 5001, -2), 1);
    const chromosome_event_t* ins = find_event(g.get(), 5000, 5001, -2);
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->supporting_reads, per_worker.size());
    ASSERT_NE(ins->inserted_bases, nullptr);
    EXPECT_EQ(ins->inserted_bases[0], '\x09');
    // With four workers this is 46: the shared deletion and insertion, one deletion of each
    // worker's own, and the 40 that all of them record. Before the merge there are 4 * 43 = 172.
    const size_t expected_events = 2 + per_worker.size() + 40;
    EXPECT_EQ(get_indel_context(g.get())->total_events, expected_events);
    // Ids are the merged positions, and every event is found at both sides.
    indel_context_t* t = get_indel_context(g.get());
    for (unsigned i = 0; i < t->total_events; i++) {
      const chromosome_event_t& e = t->event_space_dynamic[i];
      // Realignment workers use this id as an index into their counters, so it must match the
      // place in the array.
      EXPECT_EQ(e.global_event_id, i);
      auto at_small = search(g.get(), e.event_small_side, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS);
      // Compares addresses: the search has to return this very body and not an equal one.
      EXPECT_NE(std::find(at_small.begin(), at_small.end(), &e), at_small.end());
      auto at_large = search(g.get(), e.event_large_side, EVENT_SEARCH_BY_LARGE_SIDE, EVENT_MASK_ALL_INDELS);
      EXPECT_NE(std::find(at_large.begin(), at_large.end(), &e), at_large.end());
    }
    // Both sides of the insertion and the deletion share position 5000.
    EXPECT_EQ(search(g.get(), 5000, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_INDELS).size(), 2u);
  }
}

// Of copies of one event, the merged body takes its other fields from the
// copy that sorts last: an annotated one, else the least supported one.
TEST(EventTable, MergedEventTakesTheLastSortedCopy) {
  // The copies differ in quality, which therefore shows whose fields were kept.
  struct {
    const char* name;
    std::vector<event_spec> copies;
    float quality;
    unsigned char flags;
  } cases[] = {
      {"least supported", {{300, 310, 9, 8, 5, 0, 0.5f}, {300, 310, 9, 8, 2, 0, 0.25f}, {300, 310, 9, 8, 7, 0, 0.75f}},
       0.25f, 0},
      {"annotated", {{300, 310, 9, 8, 1, 0, 0.5f}, {300, 310, 9, 8, 3, 0x40, 0.125f}, {300, 310, 9, 8, 9, 1, 0.75f}},
       0.125f, 0x41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context_ptr g = event_context(1);
    voting_pass(g.get(), 1, false, {c.copies});
    ASSERT_EQ(get_indel_context(g.get())->total_events, 1u);
    const chromosome_event_t& e = get_indel_context(g.get())->event_space_dynamic[0];
    EXPECT_EQ(e.event_quality, c.quality);
    // Flags are combined, not taken from one copy: 0, 0x40 and 1 give 0x41. The quality in that
    // case comes from the 0x40 copy, although another copy has less support.
    EXPECT_EQ(e.is_donor_found_or_annotation, c.flags);
    // Support is summed over the copies, 5 + 2 + 7 = 14 and 1 + 3 + 9 = 13.
    unsigned sum = 0;
    for (const event_spec& s : c.copies) sum += s.support;
    EXPECT_EQ(e.supporting_reads, sum);
  }
}

// A position keeps the first 9 events of the rebuild order; the others stay
// in the body array, found only at their other side.  An event added after
// the rebuild is listed there only after the next merge and rebuild.
TEST(EventTable, TwelveEventsAtOnePositionKeepNine) {
  for (const path_case& path : PATHS) {
    SCOPED_TRACE(path.name);
    context_ptr g = event_context(path.workers);
    std::vector<std::vector<event_spec>> per_worker(static_cast<size_t>(path.workers));
    // Support equals length, so the support of a listed event tells which one it is. With four
    // workers, len % 4 gives each of them three events.
    for (short len = 1; len <= 12; len++)
      per_worker[static_cast<size_t>(len % path.workers)].push_back(deletion(7000, len, static_cast<unsigned short>(len)));
    voting_pass(g.get(), path.workers, path.with_contexts, per_worker);
    EXPECT_EQ(get_indel_context(g.get())->total_events, 12u);
    auto listed = search(g.get(), 7000, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS);
    ASSERT_EQ(listed.size(), 9u);
    // The strongest come first, 12 down to 4, so the deletions with support 1 to 3 are the ones
    // left out.
    for (size_t i = 0; i < listed.size(); i++) EXPECT_EQ(listed[i]->supporting_reads, 12 - i);
    for (short len = 1; len <= 3; len++) {
      // Each deletion has a large side of its own, 7002 for length 1, so the full list at 7000
      // does not affect it there.
      auto other_side = search(g.get(), 7000 + len + 1, EVENT_SEARCH_BY_LARGE_SIDE, EVENT_MASK_ALL_INDELS);
      ASSERT_EQ(other_side.size(), 1u);
      EXPECT_EQ(other_side[0]->supporting_reads, len);
    }

    // Between passes events go straight into the global table.
    record_event(g.get(), nullptr, deletion(7000, 20, 50));
    // The list is full, so the new event does not push out a weaker one, whatever its support of
    // 50. Its large side, 7000 + 20 + 1 = 7021, still has room.
    EXPECT_EQ(search(g.get(), 7000, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS).size(), 9u);
    EXPECT_EQ(search(g.get(), 7021, EVENT_SEARCH_BY_LARGE_SIDE, EVENT_MASK_ALL_INDELS).size(), 1u);
    ASSERT_EQ(sort_global_event_table(g.get()), 0);
    ASSERT_EQ(sort_junction_entry_table(g.get()), 0);
    // Searched again because the merge may have moved the bodies that the old pointers refer to.
    listed = search(g.get(), 7000, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS);
    ASSERT_EQ(listed.size(), 9u);
    EXPECT_EQ(listed[0]->indel_length, 20);
  }
}

// Annotated events come after unannotated ones at a position.
TEST(EventTable, RebuildListsUnannotatedEventsFirst) {
  context_ptr g = event_context(1);
  std::vector<event_spec> events;
  for (short len = 1; len <= 10; len++) events.push_back(deletion(9000, len, 1));
  // Index 4 is the deletion of length 5. Its support of 100 would put it first if the annotation
  // flag did not count before support.
  events[4].flags = EVENT_FLAG_ANNOTATED;
  events[4].support = 100;
  voting_pass(g.get(), 1, false, {events});
  auto listed = search(g.get(), 9000, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS);
  // Ten events compete for nine places, so the expected lengths run from 10 to 6 and then from 4
  // to 1.
  ASSERT_EQ(listed.size(), 9u);
  // Equal support: longer first; the annotated one is dropped as the tenth.
  for (size_t i = 0; i < listed.size(); i++) EXPECT_EQ(listed[i]->indel_length, i < 5 ? 10 - i : 9 - i);
}

TEST(EventTable, SearchSelectsByTypeMaskAndSide) {
  context_ptr g = event_context(1);
  const unsigned p = 40000;
  // All of these touch p, but only the fusion has it as the large side, its small side being p -
  // 900. That is what separates a search by small side from one by large side.
  std::vector<event_spec> events = {
      {p, p + 4, 3, CHRO_EVENT_TYPE_INDEL, 1},
      {p, p + 200, 199, CHRO_EVENT_TYPE_LONG_INDEL, 1},
      {p, p + 5000, 0, CHRO_EVENT_TYPE_JUNCTION, 1},
      {p - 900, p, 0, CHRO_EVENT_TYPE_FUSION, 1},
      {p, p + 7, 6, CHRO_EVENT_TYPE_POTENTIAL_INDEL, 1},
      {p, p + 8, 7, CHRO_EVENT_TYPE_REMOVED, 1},
  };
  for (const event_spec& e : events) record_event(g.get(), nullptr, e);
  // types lists the event types expected: 8 for the indel, 16 the long indel, 32 the potential
  // one, 64 the junction and 128 the fusion, which the mask picks by bit. Search type 0 covers
  // both sides. The removed event appears in no row, since even mask 0xFF must not return it.
  struct {
    int search_type;
    unsigned char mask;
    std::set<unsigned char> types;
  } cases[] = {
      {EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_INDELS, {8}},
      {EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS, {8, 16}},
      {EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_JUNCTIONS_FUSIONS, {64}},
      {EVENT_SEARCH_BY_LARGE_SIDE, EVENT_MASK_JUNCTIONS_FUSIONS, {128}},
      {EVENT_SEARCH_BY_BOTH_SIDES, EVENT_MASK_JUNCTIONS_FUSIONS_INDELS, {8, 64, 128}},
      {0, 0xFF, {8, 16, 32, 64, 128}},
      {EVENT_SEARCH_BY_BOTH_SIDES, 32, {32}},
  };
  for (const auto& c : cases) {
    // The mask is an unsigned char, which a stream would print as a character, hence the int.
    SCOPED_TRACE(testing::Message() << "search " << c.search_type << " mask " << int(c.mask));
    std::set<unsigned char> got;
    for (chromosome_event_t* e : search(g.get(), p, c.search_type, c.mask)) got.insert(e->event_type);
    EXPECT_EQ(got, c.types);
  }
  EXPECT_TRUE(search(g.get(), 0, EVENT_SEARCH_BY_BOTH_SIDES, 0xFF).empty());
  EXPECT_TRUE(search(g.get(), 0xFFFF0001u, EVENT_SEARCH_BY_BOTH_SIDES, 0xFF).empty());
  // p + 1 lies inside the deletions recorded above but is not a side of one, and events are found
  // only by their sides.
  EXPECT_TRUE(search(g.get(), p + 1, EVENT_SEARCH_BY_BOTH_SIDES, 0xFF).empty());
  // The deleted event goes at the merge.
  ASSERT_EQ(sort_global_event_table(g.get()), 0);
  ASSERT_EQ(sort_junction_entry_table(g.get()), 0);
  // Six events were recorded, and the merge drops the one of type CHRO_EVENT_TYPE_REMOVED.
  EXPECT_EQ(get_indel_context(g.get())->total_events, 5u);
}

// Support counters stop at their top instead of wrapping: in the merge and
// in the realignment counters.
TEST(EventTable, SupportCountersSaturate) {
  for (const path_case& path : PATHS) {
    SCOPED_TRACE(path.name);
    context_ptr g = event_context(path.workers);
    const size_t copies = path.with_contexts ? static_cast<size_t>(path.workers) : 2;
    std::vector<std::vector<event_spec>> per_worker(copies);
    // Two copies add up to 80000, which 16 bits would wrap to 14464, and four to 160000. A single
    // copy starts at the top and must come through unchanged.
    for (size_t t = 0; t < copies; t++) per_worker[t] = {deletion(800, 2, copies == 1 ? 65535 : 40000)};
    voting_pass(g.get(), path.workers, path.with_contexts, per_worker);
    ASSERT_EQ(get_indel_context(g.get())->total_events, 1u);
    EXPECT_EQ(get_indel_context(g.get())->event_space_dynamic[0].supporting_reads, 65535);
  }
  unsigned short c = 65000;
  event_counter_add(&c, 534);
  EXPECT_EQ(c, 65534);
  // 65534 + 2 is 65536, which would wrap to 0.
  event_counter_add(&c, 2);
  EXPECT_EQ(c, 65535);
  // Here even a sum in 32 bits would wrap, to 65534, so this tells saturation from a merely wider
  // addition.
  event_counter_add(&c, 0xFFFFFFFFu);
  EXPECT_EQ(c, 65535);
}

// Realignment workers read the shared table at once and count into their
// own arrays; the counts are added after the join.
TEST(EventTable, RealignmentCountersAddUpAfterTheJoin) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    context_ptr g = event_context(workers);
    std::vector<std::vector<event_spec>> per_worker(static_cast<size_t>(workers));
    // The small sides run from 3000 to 3950 and the large sides lie 5 further on, so no two events
    // share a position.
    for (unsigned k = 0; k < 20; k++) per_worker[k % workers].push_back(deletion(3000 + 50 * k, 4, 1));
    voting_pass(g.get(), workers, true, per_worker);
    indel_context_t* table = get_indel_context(g.get());
    // Close enough to the top that the 50 reads of one worker already pass it: 65500 + 50 is
    // 65550.
    table->event_space_dynamic[0].final_counted_reads = 65500;

    std::vector<thread_context_t> threads(static_cast<size_t>(workers));
    for (int t = 0; t < workers; t++) {
      threads[t] = thread_context_t{};
      ASSERT_EQ(init_indel_thread_contexts(g.get(), &threads[t], EVENT_TASK_REALIGNMENT), 0);
    }
    std::vector<std::thread> running;
    for (int t = 0; t < workers; t++)
      running.emplace_back([&, t] {
        auto* mine = static_cast<indel_thread_context_t*>(threads[t].module_thread_contexts[MODULE_INDEL_ID]);
        // 1000 reads over 20 positions give 50 per event from each worker.
        for (int read = 0; read < 1000; read++) {
          const unsigned pos = 3000 + 50 * static_cast<unsigned>(read % 20);
          chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
          const int n = search_event(g.get(), mine->event_entry_table, mine->event_space_dynamic, pos,
                                     EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_INDELS, found);
          for (int i = 0; i < n; i++) {
            // The arrays belong to this worker, so counting needs no lock; the shared bodies are
            // only read. The ids used as indexes were set by the voting pass.
            event_counter_add(&mine->final_counted_reads_array[found[i]->global_event_id], 1);
            event_counter_add(&mine->final_reads_mismatches_array[found[i]->global_event_id], 2);
          }
        }
      });
    for (std::thread& r : running) r.join();
    ASSERT_EQ(finalise_indel_and_junction_thread(g.get(), threads.data(), EVENT_TASK_REALIGNMENT), 0);
    for (unsigned i = 0; i < table->total_events; i++) {
      const chromosome_event_t& e = table->event_space_dynamic[i];
      // 50 with one worker and 200 with four. Each read adds 2 mismatches, so those totals are 100
      // and 400.
      const unsigned reads = static_cast<unsigned>(workers) * 50;
      EXPECT_EQ(e.final_counted_reads, i == 0 ? 65535u : reads);
      EXPECT_EQ(e.final_reads_mismatches, 2 * reads);
    }
    for (const thread_context_t& t : threads) EXPECT_EQ(t.module_thread_contexts[MODULE_INDEL_ID], nullptr);
  }
}

TEST(EventTable, BitmapsAndTableSetUp) {
  context_ptr single = event_context(1, 70000);
  indel_context_t* t = get_indel_context(single.get());
  ASSERT_NE(t->event_entry_table, nullptr);
  EXPECT_NE(t->event_entry_table->appendix1, nullptr);
  EXPECT_NE(t->event_entry_table->appendix2, nullptr);
  EXPECT_EQ(t->current_max_event_number, 70000u);
  EXPECT_EQ(t->local_reassembly_pileup_files, nullptr);
  ASSERT_NE(t->dynamic_align_table, nullptr);
  // Writes the last cell, which takes a table of the full size in both directions.
  t->dynamic_align_table[MAX_DP_TABLE_SIZE - 1][MAX_DP_TABLE_SIZE - 1] = 7;

  // Built by hand because event_context has no way to turn on the third iteration before
  // init_indel_tables runs.
  context_ptr threaded(create_global_context());
  init_global_context(threaded.get());
  threaded->config.all_threads = 4;
  threaded->config.is_third_iteration_running = 1;
  ASSERT_EQ(init_indel_tables(threaded.get()), 0);
  t = get_indel_context(threaded.get());
  // No merge follows in this test, so the deleter also has to take down a module whose global
  // table was not made.
  EXPECT_EQ(t->event_entry_table, nullptr);
  EXPECT_EQ(t->event_space_dynamic, nullptr);
  ASSERT_NE(t->local_reassembly_pileup_files, nullptr);
  // appendix1 is a pointer field that carries a plain number here, so it is cast back to an
  // integer.
  EXPECT_EQ(reinterpret_cast<intptr_t>(t->local_reassembly_pileup_files->appendix1), temp_file_pool_limit());

  std::vector<unsigned char> bitmap(EVENT_BITMAP_BYTES);
  // Without a bitmap the answer is 1, that is, events are possible. Only 0 rules them out, as for
  // the zeroed bitmap below.
  EXPECT_EQ(there_are_events_in_range(nullptr, 100, 10), 1);
  EXPECT_EQ(there_are_events_in_range(bitmap.data(), 0, 1000), 0);
  mark_event_bitmap(bitmap.data(), 1000);
  // 1000 / 8 = 125, and bit 125 stands for positions 1000 to 1007; 1008 falls to the next bit.
  EXPECT_EQ(check_event_bitmap(bitmap.data(), 1000), 1);
  EXPECT_EQ(check_event_bitmap(bitmap.data(), 1007), 1);  // one bit per 8 positions
  EXPECT_EQ(check_event_bitmap(bitmap.data(), 1008), 0);
  // A range is answered by whole bytes of 64 positions, and bit 125 lies in byte 15. From 900, a
  // length of 50 stops at 950, short of that byte, while 60 reaches 960 and gives 1 although the
  // marked position is 1000.
  EXPECT_EQ(there_are_events_in_range(bitmap.data(), 900, 50), 0);
  EXPECT_EQ(there_are_events_in_range(bitmap.data(), 900, 60), 1);  // reaches the byte of 960..1023
  // Marks the highest position. The search below starts 255 before it, and start plus length would
  // wrap to 744 in 32 bits, so the range has to end at the last position instead.
  mark_event_bitmap(bitmap.data(), 0xFFFFFFFFu);
  EXPECT_EQ(there_are_events_in_range(bitmap.data(), 0xFFFFFF00u, 1000), 1);  // no read past the end
}

}  // namespace
