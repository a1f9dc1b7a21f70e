// Neighbour filter: deletes events shadowed by a better event a few bases
// away.  Deleted events keep their bodies with event_type 0 so that event
// numbers stay valid.
#include <cstdlib>
#include <new>
#include <vector>

#include "events/events.h"

namespace {

constexpr size_t MAX_REMOVED_EVENTS = 1999999;
constexpr size_t MAX_REMOVED_EVENTS_SV = 9999999;

// Widened before subtracting, so the result can go below zero without wrapping. Sides 100 and 600
// with 4 inserted bases give 504.
long long span_with_insertion(const chromosome_event_t& e) {
  return static_cast<long long>(e.event_large_side) - e.event_small_side + e.indel_at_junction;
}

// The two indels are links of one chain found in one read.
bool chained(const chromosome_event_t& e, const chromosome_event_t& n) {
  // The distance counts both end bases: a large side at 491 and a next small side at 500 are 10
  // apart (500 + 1 - 10 = 491). Both directions are tried from both events, so a link recorded in
  // just one of them is enough.
  const long long es = e.event_small_side, el = e.event_large_side;
  const long long ns = n.event_small_side, nl = n.event_large_side;
  return es + 1 - e.connected_previous_event_distance == nl || ns + 1 - n.connected_previous_event_distance == el ||
         ns == el - 1 + e.connected_next_event_distance || es == nl - 1 + n.connected_next_event_distance;
}

}  // namespace

// Events are first marked and only then deleted, so the outcome does not depend on scan order: an
// event that is itself shadowed can still shadow another. The entry table must match the bodies,
// since neighbours are found through it.
void remove_neighbour(global_context_t* global_context) {
  indel_context_t* table = get_indel_context(global_context);
  if (!table || !table->event_space_dynamic || !table->event_entry_table) return;
  const configuration_t& config = global_context->config;
  const bool sv_detection = config.do_fusion_detection || config.do_long_del_detection;
  const size_t room = sv_detection ? MAX_REMOVED_EVENTS_SV : MAX_REMOVED_EVENTS;
  chromosome_event_t* bodies = table->event_space_dynamic;
  HashTable* entries = table->event_entry_table;

  std::vector<unsigned int> removed;
  bool full = false;
  // Reaching the limit or running out of memory ends the scan early without an error; events
  // marked so far are still deleted.
  auto mark = [&](unsigned int id) {
    if (full) return;
    if (removed.size() >= room) {
      full = true;
      return;
    }
    try {
      removed.push_back(id);
    } catch (const std::bad_alloc&) {
      full = true;
    }
  };

  chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
  for (unsigned int id = 0; id < table->total_events && !full; id++) {
    const chromosome_event_t& e = bodies[id];
    if (e.event_type == CHRO_EVENT_TYPE_REMOVED) continue;
    const bool is_indel = e.event_type == CHRO_EVENT_TYPE_INDEL;
    const bool annotated = (e.is_donor_found_or_annotation & EVENT_FLAG_ANNOTATED) != 0;

    // Annotated events are not marked by this test, but they can still shadow others.
    if (!is_indel && !annotated) {
      for (int d = -11; d <= 11; d++) {
        if (d == 0) continue;
        const int n = search_event(global_context, entries, bodies, e.event_small_side + d, EVENT_SEARCH_BY_SMALL_SIDE,
                                   EVENT_MASK_JUNCTIONS_FUSIONS, found);
        for (int k = 0; k < n; k++) {
          const chromosome_event_t& nb = *found[k];
          // A neighbour with more inserted bases never wins, whatever its support.
          if (nb.indel_at_junction > e.indel_at_junction) continue;
          // Fewer inserted bases win regardless of read counts if the span grows by at most 16: a
          // span of 510 without insertion beats 500 plus 4 (510 - 504 = 6).
          const bool shorter_insertion =
              nb.indel_at_junction < e.indel_at_junction && span_with_insertion(nb) - span_with_insertion(e) <= 16;
          // The large side is expected to shift by the same d as the small side. For 1000-2000 and
          // a neighbour at 1003-2005, d is 3 and the gap 2, so they count as one place. With equal
          // reads the lower small side stays, so the two do not delete each other.
          const long long large_gap = static_cast<long long>(nb.event_large_side) - (static_cast<long long>(e.event_large_side) + d);
          const bool better_same_place = large_gap >= -4 && large_gap <= 4 &&
                                         (nb.supporting_reads > e.supporting_reads ||
                                          (nb.supporting_reads == e.supporting_reads && d < 0));
          if (shorter_insertion || better_same_place) mark(id);
        }
      }
    }
    if (sv_detection && e.event_type == CHRO_EVENT_TYPE_FUSION) {
      for (int i = -10; i <= 9; i++) {
        if (i == 0) continue;
        const int n = search_event(global_context, entries, bodies, e.event_small_side + i, EVENT_SEARCH_BY_BOTH_SIDES,
                                   EVENT_MASK_JUNCTIONS_FUSIONS, found);
        // Only strictly higher support counts here, so equally supported fusions both stay as far
        // as this test goes.
        for (int k = 0; k < n; k++)
          if (found[k]->supporting_reads > e.supporting_reads) {
            mark(id);
            break;
          }
      }
    }
    if (is_indel) {
      for (int d = -3; d <= 3; d++) {
        if (d == 0) continue;
        const int n = search_event(global_context, entries, bodies, e.event_small_side + d, EVENT_SEARCH_BY_SMALL_SIDE,
                                   EVENT_MASK_INDELS, found);
        for (int k = 0; k < n; k++) {
          const chromosome_event_t& nb = *found[k];
          // Equal lengths a few bases apart are taken as one indel placed differently, unless they
          // are links of one chain. Quality decides first, then reads, then the lower position: of
          // two equal ones at 500 and 502, the one at 502 goes.
          if (nb.indel_length != e.indel_length || chained(e, nb)) continue;
          if (e.event_quality < nb.event_quality ||
              (e.event_quality == nb.event_quality &&
               (e.supporting_reads < nb.supporting_reads || (e.supporting_reads == nb.supporting_reads && d < 0))))
            mark(id);
        }
      }
    }
  }

  // An event may be listed more than once: it is freed and cleared once.
  for (unsigned int id : removed) {
    chromosome_event_t& e = bodies[id];
    if (e.event_type == CHRO_EVENT_TYPE_REMOVED) continue;
    // The inserted bases are released while the type still says indel; once it is overwritten,
    // nothing here would tell that they need freeing.
    if (e.event_type == CHRO_EVENT_TYPE_INDEL) {
      free_inserted_bases(&e);
    }
    e.event_type = CHRO_EVENT_TYPE_REMOVED;
  }
}
