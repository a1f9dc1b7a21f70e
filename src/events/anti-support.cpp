// Anti-support scan: for every event of the global table, the mapped reads
// whose confidently voted span runs across one of its sides.  Workers scan
// contiguous ranges of the chunk's reads into private count tables; the
// calling thread adds the counts into the events after each join.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "events/events.h"
#include "events/event-filters.h"

namespace {

// Counts, for each event, the mapped locations that run across one of its sides without stopping
// near it. anti_supporting_read_scan sorts the event numbers by small and by large side and splits
// the reads into ranges; anti_support_thread_run finds the sides inside each location's span by
// binary search. The event bodies and both orders are shared and only read during the scan, while
// each range counts into its own hash table. Those tables are added into the events one after the
// other on the calling thread, so the totals need no lock.
constexpr long long AT_COUNT_BUCKETS = 200000;
constexpr int AT_MAX_THREADS = 64;
// Events counted by the small-side walk of one location at most.
constexpr int AT_MAX_SMALL_SIDE_COUNTS = 100;
// Entries walked past the last side at or below the span's end.
constexpr int AT_WALK_SLACK = 20;

// Event numbers start at 0, which would make a null key. Adding 1 avoids that, and
// anti_support_add_count subtracts it again.
inline const void* count_key(unsigned int event_no) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(event_no) + 1);
}

// The count itself is stored in the value pointer. An event without an entry reads as null, which
// is 0, so its first count becomes 1.
void add_count(HashTable* table, unsigned int event_no) {
  const auto old = reinterpret_cast<uintptr_t>(HashTableGet(table, count_key(event_no)));
  HashTablePutReplace(table, count_key(event_no), reinterpret_cast<void*>(old + 1), 0);
}

void* anti_support_thread_entry(void* arg) {
  anti_support_thread_run(static_cast<AT_context_t*>(arg));
  return nullptr;
}

}  // namespace

// Returns the first index whose side equals pos, else the last index with a smaller side, or -1
// when there is none. For sides 10, 20, 20, 30, position 20 gives 1, 25 gives 2 and 5 gives -1.
// The ids must be sorted by the side being searched.
int BINsearch_event(const chromosome_event_t* event_space, const unsigned int* event_ids, int is_small_side,
                    unsigned int pos, int events) {
  auto side = [&](int i) {
    const chromosome_event_t& e = event_space[event_ids[i]];
    return is_small_side ? e.event_small_side : e.event_large_side;
  };
  int lo = 0, hi = events;  // first index whose side is not below pos
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (side(mid) < pos) lo = mid + 1;
    else hi = mid;
  }
  if (lo < events && side(lo) == pos) return lo;
  return lo - 1;
}

void anti_support_thread_run(AT_context_t* context) {
  global_context_t* g = context->global_context;
  const configuration_t& config = g->config;
  const int events = context->total_events;
  const int ends = g->input_reads.is_paired_end_reads ? 2 : 1;
  const chromosome_event_t* bodies = context->event_space;
  std::vector<unsigned int> remembered;
  remembered.reserve(AT_MAX_SMALL_SIDE_COUNTS);

  for (zandrel_read_number_t read = context->block_start; read < context->block_end; read++)
    for (int end = 0; end < ends; end++)
      for (unsigned int loc = 0; loc < config.multi_best_reads; loc++) {
        const mapping_result_t* m = _global_retrieve_alignment_ptr(g, read, end, static_cast<int>(loc));
        // The first location without votes ends this read end's list; one with too few votes is
        // merely passed over.
        if (!m || m->selected_votes < 1) break;
        if (m->selected_votes < config.minimum_zandrel_for_first_read) continue;
        const long long cs = static_cast<long long>(m->selected_position) + m->confident_coverage_start;
        const long long ce = static_cast<long long>(m->selected_position) + m->confident_coverage_end;
        remembered.clear();
        // The small sides must go first, because they fill the list that keeps the second pass
        // from counting an event twice when both its sides lie in the span.
        for (int pass = 0; pass < 2; pass++) {
          const bool small = pass == 0;
          const unsigned int* ids = small ? context->small_side_ordered_event_ids : context->large_side_ordered_event_ids;
          // Starts at or before the first side not below cs. Any side just outside the span that
          // slips in is rejected by the margin test.
          const int from = BINsearch_event(bodies, ids, small, static_cast<unsigned int>(std::max(cs - 1, 0LL)), events) + 1;
          const int to = std::min(BINsearch_event(bodies, ids, small, static_cast<unsigned int>(ce), events) + AT_WALK_SLACK, events - 1);
          for (int k = from; k <= to; k++) {
            const unsigned int id = ids[k];
            const chromosome_event_t& e = bodies[id];
            const long long side = small ? e.event_small_side : e.event_large_side;
            // A side counts only when it lies more than 5 bases inside the span. For a span from
            // 1000 to 1090 these are the sides 1006 to 1084.
            if (side <= cs + 5 || side >= ce - 5) continue;
            if (small) {
              add_count(context->result_tab, id);
              remembered.push_back(id);
              // Ends the small-side pass only; the large-side pass still runs.
              if (static_cast<int>(remembered.size()) >= AT_MAX_SMALL_SIDE_COUNTS) break;
            } else if (std::find(remembered.begin(), remembered.end(), id) == remembered.end()) {
              add_count(context->result_tab, id);
            }
          }
        }
      }
}

// Called for each entry of a range's table. appendix1 carries the event bodies, and a count beyond
// 32 bits is cut to the largest unsigned value.
void anti_support_add_count(void* key, void* value, HashTable* table) {
  auto* bodies = static_cast<chromosome_event_t*>(table->appendix1);
  const auto event_no = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(key) - 1);
  event_counter_add(&bodies[event_no].anti_supporting_reads,
                    static_cast<unsigned int>(std::min<uintptr_t>(reinterpret_cast<uintptr_t>(value), 0xFFFFFFFFu)));
}

int anti_supporting_read_scan(global_context_t* global_context) {
  indel_context_t* table = get_indel_context(global_context);
  if (!table || table->total_events < 1 || !table->event_space_dynamic) return 0;
  const int events = static_cast<int>(table->total_events);
  chromosome_event_t* bodies = table->event_space_dynamic;

  std::vector<unsigned int> by_small(events), by_large(events);
  for (int i = 0; i < events; i++) by_small[i] = by_large[i] = static_cast<unsigned int>(i);
  // The stable sort keeps events with equal sides in number order, so the cut at the small-side
  // limit falls on the same events in each run.
  std::stable_sort(by_small.begin(), by_small.end(), [&](unsigned a, unsigned b) {
    return bodies[a].event_small_side < bodies[b].event_small_side;
  });
  std::stable_sort(by_large.begin(), by_large.end(), [&](unsigned a, unsigned b) {
    return bodies[a].event_large_side < bodies[b].event_large_side;
  });

  const int workers = std::clamp(global_context->config.all_threads, 1, AT_MAX_THREADS);
  const zandrel_read_number_t reads = global_context->processed_reads_in_chunk;
  const zandrel_read_number_t step = reads / workers;
  // The threads receive pointers to these elements, so the vector must keep its size until all
  // have been joined.
  std::vector<AT_context_t> contexts(workers);
  std::vector<pthread_t> threads(workers);
  std::vector<char> started(workers, 0);
  for (int k = 0; k < workers; k++) {
    AT_context_t& at = contexts[k];
    at.thread_id = k;
    at.block_start = k * step;
    // The last range takes the remainder: 103 reads on 4 workers give three ranges of 25 and one
    // of 28. With fewer reads than workers, the last range holds them all.
    at.block_end = k == workers - 1 ? reads : (k + 1) * step;
    at.result_tab = HashTableCreate(AT_COUNT_BUCKETS);
    at.small_side_ordered_event_ids = by_small.data();
    at.large_side_ordered_event_ids = by_large.data();
    at.event_space = bodies;
    at.total_events = events;
    at.global_context = global_context;
    if (!at.result_tab) continue;  // out of memory: this range stays uncounted
    at.result_tab->appendix1 = bodies;
    // Without a thread the range is scanned here, so no count is lost.
    if (workers > 1 && pthread_create(&threads[k], nullptr, anti_support_thread_entry, &at) == 0) started[k] = 1;
  }
  for (int k = 0; k < workers; k++) {
    AT_context_t& at = contexts[k];
    if (!at.result_tab) continue;
    if (started[k]) pthread_join(threads[k], nullptr);
    else anti_support_thread_run(&at);
    // The join has to come first, since the table still changes while its worker runs. Later
    // workers may still be scanning, but they do not read the counter that is raised here.
    HashTableIteration(at.result_tab, anti_support_add_count);
    HashTableDestroy(at.result_tab);
  }
  return 0;
}
