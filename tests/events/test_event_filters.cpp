/*
 * Hand-made events are put into a global event table, then either the anti-support scan or the
 * neighbour filter runs over them and the changed bodies are read back. Events are known by the
 * number they got when added, which is also their index in the body array, so expected results are
 * listed in order of adding. The scan also needs read locations and the number of reads in the
 * chunk set beforehand; the filter works from the events alone.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "events/event-filters.h"
#include "events_fixture.h"

namespace {

using namespace events_test;

// The helpers below fill this by position, so the order of the fields matters. The defaults
// describe an unannotated event of full quality that is chained to no neighbour.
struct spec {
  unsigned small_side, large_side;
  unsigned char type;
  unsigned short support;
  short indel_length = 0;
  unsigned char flags = 0;
  float quality = 1.0f;
  signed char previous_distance = 0, next_distance = 0;
};

// Records an event in the global table as a discovery step does.
unsigned add_event(global_context_t* c, const spec& s) {
  indel_context_t* t = events_of(c);
  const unsigned no = t->total_events++;
  // The array is taken from the return value because making room for this number may move it.
  // Tests therefore keep event numbers while adding and fetch the body pointer afterwards.
  chromosome_event_t* bodies = reallocate_event_space(c, nullptr, static_cast<int>(no));
  chromosome_event_t* e = &bodies[no];
  // Clears the fields that a spec does not carry, among them the anti-support count and the
  // inserted-bases pointer, which the tests later compare with 0 and null.
  memset(e, 0, sizeof *e);
  e->event_small_side = s.small_side;
  e->event_large_side = s.large_side;
  e->event_type = s.type;
  e->supporting_reads = s.support;
  e->indel_length = s.indel_length;
  e->is_donor_found_or_annotation = s.flags;
  e->event_quality = s.quality;
  e->connected_previous_event_distance = s.previous_distance;
  e->connected_next_event_distance = s.next_distance;
  // A negative length means an insertion, and only then does the event own packed bases: -3 stores
  // "ACG". The literal has 8 bases, so -8 is the longest insertion a spec may ask for.
  if (s.type == CHRO_EVENT_TYPE_INDEL && s.indel_length < 0) set_insertion_sequence(&e->inserted_bases, "ACGTACGT", -s.indel_length);
  put_new_event(t->event_entry_table, e, static_cast<int>(no));
  return no;
}

// The length must be negative. No reference base is skipped, so the large side is simply the next
// base.
spec insertion(unsigned small_side, short length, unsigned short support) {
  return {small_side, small_side + 1, CHRO_EVENT_TYPE_INDEL, support, length};
}
spec junction(unsigned small_side, unsigned large_side, unsigned short support, unsigned char flags = 0) {
  return {small_side, large_side, CHRO_EVENT_TYPE_JUNCTION, support, 0, flags};
}

TEST(AntiSupport, BinarySearchFindsTheSideOrTheLastBelow) {
  std::vector<chromosome_event_t> bodies(4);
  const unsigned sides[] = {10, 20, 20, 40};
  std::vector<unsigned> ids = {0, 1, 2, 3};
  for (int i = 0; i < 4; i++) bodies[i].event_small_side = sides[i];
  struct {
    unsigned pos;
    // For equal sides the first one is found: 20 gives index 1, not 2. Between sides the last one
    // below counts, so 39 gives index 2, and 5 lies below them all and gives -1.
    int expected;
  } cases[] = {{5, -1}, {10, 0}, {15, 0}, {20, 1}, {39, 2}, {40, 3}, {99, 3}};
  for (auto& tc : cases) EXPECT_EQ(BINsearch_event(bodies.data(), ids.data(), 1, tc.pos, 4), tc.expected) << tc.pos;
}

// One read whose confident span is 100-199 (from position 1,000): events
// strictly inside (105, 194) on either side are counted, once per read.
TEST(AntiSupport, CountsSidesStrictlyInsideTheConfidentSpan) {
  context_ptr c = event_context();
  const unsigned P = 1000;
  const unsigned inside = add_event(c.get(), junction(P + 150, P + 400, 1));
  const unsigned both_inside = add_event(c.get(), {P + 150, P + 160, CHRO_EVENT_TYPE_INDEL, 1, 9});
  // Exactly on the limit, 100 + 5, and so not counted; the next event does the same at the other
  // end with 199 - 5 = 194.
  const unsigned near_start = add_event(c.get(), junction(P + 105, P + 600, 1));
  const unsigned near_end = add_event(c.get(), junction(P + 194, P + 700, 1));
  const unsigned large_inside = add_event(c.get(), junction(P - 300, P + 120, 1));
  set_location(c.get(), 0, 0, P, {1, 10, 0}, 10, 100, 199);
  c->processed_reads_in_chunk = 1;
  EXPECT_EQ(anti_supporting_read_scan(c.get()), 0);
  chromosome_event_t* e = events_of(c.get())->event_space_dynamic;
  EXPECT_EQ(e[inside].anti_supporting_reads, 1);
  EXPECT_EQ(e[both_inside].anti_supporting_reads, 1);
  EXPECT_EQ(e[near_start].anti_supporting_reads, 0);
  EXPECT_EQ(e[near_end].anti_supporting_reads, 0);
  EXPECT_EQ(e[large_inside].anti_supporting_reads, 1);
}

// The same chunk of paired reads and events scanned by 1 and by 4 workers
// (and by more workers than reads) gives the same counts.
TEST(AntiSupport, SameCountsAtOneAndFourThreads) {
  std::vector<std::vector<unsigned short>> results;
  for (int threads : {1, 4, 7}) {
    // The table is made for one worker; the thread count then splits the scan.
    context_ptr c = event_context(nullptr, 1, 1000, 1);
    c->config.all_threads = threads;
    // Seeded afresh in each round, so that every thread count sees the same events and reads.
    std::mt19937 rng(99);
    for (int i = 0; i < 300; i++) {
      const unsigned s = 500 + rng() % 20000;
      add_event(c.get(), junction(s, s + 5 + rng() % 400, 1));
    }
    for (int r = 0; r < 1000; r++)
      for (int end = 0; end < 2; end++) {
        const unsigned pos = 400 + rng() % 20000;
        set_location(c.get(), r, end, pos, {1, 10, 0}, static_cast<short>(1 + rng() % 10), 0,
                     static_cast<unsigned short>(50 + rng() % 150));
      }
    c->processed_reads_in_chunk = 1000;
    anti_supporting_read_scan(c.get());
    std::vector<unsigned short> counts;
    for (unsigned i = 0; i < events_of(c.get())->total_events; i++)
      counts.push_back(events_of(c.get())->event_space_dynamic[i].anti_supporting_reads);
    results.push_back(counts);
  }
  unsigned long total = 0;
  for (unsigned short v : results[0]) total += v;
  // Guards against an empty success: three lists of zeros would also be equal.
  EXPECT_GT(total, 100u);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Removed events stay in the array with a changed type, so the list keeps one entry per added
// event.
std::vector<unsigned char> types_after_filter(global_context_t* c) {
  remove_neighbour(c);
  std::vector<unsigned char> types;
  for (unsigned i = 0; i < events_of(c)->total_events; i++) types.push_back(events_of(c)->event_space_dynamic[i].event_type);
  return types;
}

TEST(NeighbourFilter, JunctionsThreeBasesApart) {
  constexpr unsigned char J = CHRO_EVENT_TYPE_JUNCTION, X = CHRO_EVENT_TYPE_REMOVED;
  // The junction with fewer reads goes, and on a tie the right one. An annotation protects its own
  // junction without condemning a better supported neighbour: at 3 against 9 reads both stay.
  struct {
    const char* name;
    unsigned short left_support, right_support;
    unsigned char left_flags, right_flags;
    std::vector<unsigned char> expected;
  } cases[] = {
      {"fewer_support_right", 5, 2, 0, 0, {J, X}},
      {"fewer_support_left", 2, 5, 0, 0, {X, J}},
      {"equal_support_right_goes", 3, 3, 0, 0, {J, X}},
      {"annotated_never_deleted", 3, 9, EVENT_FLAG_ANNOTATED, 0, {J, J}},
      {"annotated_deletes_others", 9, 3, EVENT_FLAG_ANNOTATED, 0, {J, X}},
  };
  for (auto& tc : cases) {
    context_ptr c = event_context();
    add_event(c.get(), junction(2000, 2500, tc.left_support, tc.left_flags));
    add_event(c.get(), junction(2003, 2503, tc.right_support, tc.right_flags));
    EXPECT_EQ(types_after_filter(c.get()), tc.expected) << tc.name;
  }
}

TEST(NeighbourFilter, IndelsOfOneLengthNearby) {
  constexpr unsigned char I = CHRO_EVENT_TYPE_INDEL, X = CHRO_EVENT_TYPE_REMOVED;
  {
    // Two insertions of 2 bases, 2 apart, chained by one read: both kept.
    context_ptr c = event_context();
    spec a = insertion(3000, -2, 4), b = insertion(3002, -2, 1);
    // Without this link b, with 1 read against 4, would be the one to go.
    a.next_distance = 2;  // b's small side = a's large side - 1 + 2
    add_event(c.get(), a);
    add_event(c.get(), b);
    EXPECT_EQ(types_after_filter(c.get()), (std::vector<unsigned char>{I, I}));
  }
  {
    // Unchained: the lower quality goes, then the fewer reads; other
    // lengths are not compared.
    context_ptr c = event_context();
    // Here a has fewer reads than b but better quality, 0.9 against 0.5, and survives, so quality
    // is weighed before support. The third insertion has quality 1.0 and would beat both if its
    // length of 3 were compared with their 2.
    spec a = insertion(3000, -2, 1), b = insertion(3002, -2, 4), other = insertion(3001, -3, 1);
    a.quality = 0.9f;
    b.quality = 0.5f;
    add_event(c.get(), a);
    add_event(c.get(), b);
    add_event(c.get(), other);
    EXPECT_EQ(types_after_filter(c.get()), (std::vector<unsigned char>{I, X, I}));
  }
}

// An insertion beaten by neighbours on both sides is listed twice for
// removal; its inserted bases are freed once (the sanitizer build checks).
TEST(NeighbourFilter, AnEventListedTwiceIsFreedOnce) {
  context_ptr c = event_context();
  // All three have quality 1.0, so support decides: 1 read loses to 5 on either side, each
  // neighbour being 2 bases away.
  const unsigned weak = add_event(c.get(), insertion(4000, -3, 1));
  add_event(c.get(), insertion(3998, -3, 5));
  add_event(c.get(), insertion(4002, -3, 5));
  remove_neighbour(c.get());
  chromosome_event_t* e = events_of(c.get())->event_space_dynamic;
  EXPECT_EQ(e[weak].event_type, CHRO_EVENT_TYPE_REMOVED);
  // The cleared pointer shows that the event has given up its bases; freeing null does nothing, so
  // meeting the event again cannot release them twice.
  EXPECT_EQ(e[weak].inserted_bases, nullptr);
  // A second filter run over removed events changes nothing.
  remove_neighbour(c.get());
  EXPECT_EQ(e[weak].event_type, CHRO_EVENT_TYPE_REMOVED);
}

}  // namespace
