/*
 * Keeps the chromosome events and an index from position to events through the voting and
 * realignment passes. Voting workers fill private tables; finalise_indel_and_junction_thread folds
 * them into one sorted global array without duplicates. The merge renumbers the events, so
 * sort_junction_entry_table must rebuild the index before anyone searches it. Realignment workers
 * then borrow the global array and index, count in arrays of their own, and have those counts
 * added to the events at the end. Index lists store event ids plus one, so that 0 can end a list.
 */
#include "aligner/event-table.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/block-files.h"
#include "foundation/sorts.h"
#include "foundation/zanlog.h"

namespace {

constexpr const char* THREAD_MEMORY_TEXT =
    "Cannot allocate memory for threads. Please try to reduce the thread number.";
// search_event finds nothing at positions above this value.
constexpr unsigned int NONINFORMATIVE_MARK = 0xFFFF0000u;
constexpr unsigned int FIRST_MERGE_SIZE = 10000;
// Words of a list made by put_new_event: the size word, 8 ids, a 0.
constexpr unsigned int NEW_LIST_WORDS = 10;
constexpr long long PILEUP_FILE_TABLE_BUCKETS = 11011;

// The position itself is the key, carried in the pointer's bits, and must not be dereferenced.
// Position 0 would be a null key, which is why the code that inserts or searches skips it.
inline const void* position_key(unsigned int pos) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(pos));
}

// ------------------------------------------------------------ allocation

bool alloc_dp_tables(short*** table, char*** mask) {
  *table = static_cast<short**>(malloc(sizeof(short*) * MAX_DP_TABLE_SIZE));
  *mask = static_cast<char**>(malloc(sizeof(char*) * MAX_DP_TABLE_SIZE));
  // All rows share one block of cells, so a table costs two allocations instead of one per row.
  // Cell (2, 5) lies at 2 * 1210 + 5 = 2425 from the start.
  short* cells = static_cast<short*>(malloc(sizeof(short) * MAX_DP_TABLE_SIZE * MAX_DP_TABLE_SIZE));
  char* mask_cells = static_cast<char*>(malloc(static_cast<size_t>(MAX_DP_TABLE_SIZE) * MAX_DP_TABLE_SIZE));
  // Any of the four allocations may have failed; free accepts null, so one path releases whichever
  // succeeded. Nulling the outputs lets free_dp_tables run on them later.
  if (!*table || !*mask || !cells || !mask_cells) {
    free(*table);
    free(*mask);
    free(cells);
    free(mask_cells);
    *table = nullptr;
    *mask = nullptr;
    return false;
  }
  for (int i = 0; i < MAX_DP_TABLE_SIZE; i++) {
    (*table)[i] = cells + static_cast<size_t>(i) * MAX_DP_TABLE_SIZE;
    (*mask)[i] = mask_cells + static_cast<size_t>(i) * MAX_DP_TABLE_SIZE;
  }
  return true;
}

// Row 0 holds the start of the whole cell block, so freeing it frees every row. Code that uses the
// tables must therefore not exchange the row pointers.
void free_dp_tables(short*** table, char*** mask) {
  if (*table) {
    free((*table)[0]);
    free(*table);
  }
  if (*mask) {
    free((*mask)[0]);
    free(*mask);
  }
  *table = nullptr;
  *mask = nullptr;
}

// Bodies own their inserted bases.
void free_event_bodies(chromosome_event_t* bodies, unsigned int count) {
  if (!bodies) return;
  // Count has to be the number of bodies in use, not the capacity; bodies beyond it are not looked
  // at.
  for (unsigned int i = 0; i < count; i++) free_inserted_bases(&bodies[i]);
  free(bodies);
}

// Makes an empty index keyed by position, or returns null with nothing left allocated. Without
// bitmaps the searches go straight to the hash table.
HashTable* create_entry_table(bool with_bitmaps) {
  HashTable* table = HashTableCreate(EVENT_ENTRY_TABLE_BUCKETS);
  if (!table) return nullptr;
  HashTableSetKeyComparisonFunction(table, localPointerCmp_forEventEntry);
  HashTableSetHashFunction(table, localPointerHashFunction_forEventEntry);
  if (with_bitmaps) {
    table->appendix1 = calloc(EVENT_BITMAP_BYTES, 1);
    table->appendix2 = calloc(EVENT_BITMAP_BYTES, 1);
    if (!table->appendix1 || !table->appendix2) {
      free(table->appendix1);
      free(table->appendix2);
      HashTableDestroy(table);
      return nullptr;
    }
  }
  return table;
}

// The lists must go first, while the buckets can still be walked, and the bitmaps before
// HashTableDestroy, because their pointers are read from the table.
void destroy_entry_table(HashTable* table) {
  if (!table) return;
  destory_event_entry_table(table);
  free(table->appendix1);
  free(table->appendix2);
  HashTableDestroy(table);
}

// For voting workers only, since these own their index, bodies and matrices. A realignment worker
// points at the global index and bodies, which this would free; add_realignment_counters releases
// that kind. It also handles a half-built worker, whose unset members are null from calloc.
void free_thread_event_context(thread_context_t* thread_context) {
  auto* worker = static_cast<indel_thread_context_t*>(thread_context->module_thread_contexts[MODULE_INDEL_ID]);
  if (!worker) return;
  destroy_entry_table(worker->event_entry_table);
  free_event_bodies(worker->event_space_dynamic, worker->total_events);
  free_dp_tables(&worker->dynamic_align_table, &worker->dynamic_align_table_mask);
  free(worker);
  thread_context->module_thread_contexts[MODULE_INDEL_ID] = nullptr;
}

// Capacity reached from `first` by growing to `factor` times (truncated)
// while `needed` does not fit under `capacity - slack`.
bool grown_capacity(unsigned long long first, double factor, unsigned long long needed, unsigned long long slack,
                    unsigned long long* capacity) {
  // With first 10000, factor 1.5, needed 20000 and slack 2, the capacity goes 10000, 15000, 22500
  // and stops there.
  unsigned long long c = first;
  while (needed + slack > c) {
    const auto next = static_cast<unsigned long long>(static_cast<double>(c) * factor);
    // Truncation can stall small values: 1 * 1.5 gives 1 again, so the capacity then grows by one
    // instead.
    c = next > c ? next : c + 1;
    // The callers index with int, so a capacity beyond INT_MAX counts as failure.
    if (c > static_cast<unsigned long long>(INT_MAX)) return false;
  }
  *capacity = c;
  return true;
}

// Widened to int before negating, because 32768, the magnitude of the smallest short, does not fit
// a short.
inline int abs16(short v) { return v < 0 ? -static_cast<int>(v) : v; }
inline bool is_annotated(const chromosome_event_t* e) { return (e->is_donor_found_or_annotation & EVENT_FLAG_ANNOTATED) != 0; }

// ------------------------------------------------------------ merge sort

struct merge_sort_state {
  concatinating_events_record_t* records;
  // Entry 0 is the global table, whose records carry thread_no -1; worker t is entry t + 1.
  chromosome_event_t** bodies_of_thread;  // index thread_no + 1
};

const chromosome_event_t* record_body(const merge_sort_state* s, int i) {
  const concatinating_events_record_t& r = s->records[i];
  return &s->bodies_of_thread[r.thread_no + 1][r.thread_bodytable_number];
}

// ±3 a side differs, ±2 a length differs, ±1 or 0 otherwise: records whose
// comparison is at most 1 apart are one event.
int conc_sort_compare(void* arr, int l, int r) {
  const auto* s = static_cast<const merge_sort_state*>(arr);
  const chromosome_event_t* a = record_body(s, l);
  const chromosome_event_t* b = record_body(s, r);
  // Sides ascend, then longer indels come before shorter ones. At equal length the positive value,
  // a deletion, precedes the insertion.
  if (a->event_small_side != b->event_small_side) return a->event_small_side > b->event_small_side ? 3 : -3;
  if (a->event_large_side != b->event_large_side) return a->event_large_side > b->event_large_side ? 3 : -3;
  if (abs16(a->indel_length) != abs16(b->indel_length)) return abs16(a->indel_length) < abs16(b->indel_length) ? 2 : -2;
  if (a->indel_length != b->indel_length) return a->indel_length < b->indel_length ? 2 : -2;
  // Within one event the annotated records sort last, and among equals those with more supporting
  // reads come first. merge_event_tables relies on this order when it picks the last record of a
  // run as the base.
  if (is_annotated(a) != is_annotated(b)) return is_annotated(a) ? 1 : -1;
  if (a->supporting_reads != b->supporting_reads) return a->supporting_reads < b->supporting_reads ? 1 : -1;
  return 0;
}

void conc_sort_exchange(void* arr, int l, int r) {
  auto* s = static_cast<merge_sort_state*>(arr);
  const concatinating_events_record_t t = s->records[l];
  s->records[l] = s->records[r];
  s->records[r] = t;
}

// Merges two adjacent sorted runs, the first starting at start with items1 records and the second
// right behind it with items2. The comparison works on record indexes, so records must stay
// unchanged in place until the whole result is ready in merged.
template <typename Record, typename Compare>
void merge_records(void* arr, Record* records, int start, int items1, int items2, Compare compare) {
  const int total = items1 + items2;
  auto* merged = static_cast<Record*>(malloc(sizeof(Record) * static_cast<size_t>(total)));
  if (!merged) {
    // Without room for the merge, insertion into place keeps the order.
    for (int i = start + items1; i < start + total; i++)
      for (int j = i; j > start && compare(arr, j - 1, j) > 0; j--) {
        const Record t = records[j - 1];
        records[j - 1] = records[j];
        records[j] = t;
      }
    return;
  }
  int i1 = start, i2 = start + items1, out = 0;
  const int end1 = start + items1, end2 = start + total;
  while (i1 < end1 || i2 < end2) {
    // On a tie the left record goes first, which keeps the sort stable.
    if (i2 >= end2 || (i1 < end1 && compare(arr, i1, i2) <= 0))
      merged[out++] = records[i1++];
    else
      merged[out++] = records[i2++];
  }
  memcpy(records + start, merged, sizeof(Record) * static_cast<size_t>(total));
  free(merged);
}

void conc_sort_merge(void* arr, int start, int items1, int items2) {
  auto* s = static_cast<merge_sort_state*>(arr);
  merge_records(arr, s->records, start, items1, items2, conc_sort_compare);
}

// ---------------------------------------------------------- rebuild sort

struct scanning_sort_state {
  // Each record pairs one side of an event with the event's index in bodies, so an event with two
  // nonzero sides has two records.
  scanning_events_record_t* records;
  const chromosome_event_t* bodies;
};

// Orders by position first, which brings the events of one position together. Within a position
// the order decides who is listed when there are more than MAX_EVENTS_AT_POSITION: unannotated
// events come before annotated ones, then more supporting reads, then longer indels.
int scanning_events_compare(void* arr, int l, int r) {
  const auto* s = static_cast<const scanning_sort_state*>(arr);
  const scanning_events_record_t& ra = s->records[l];
  const scanning_events_record_t& rb = s->records[r];
  if (ra.scanning_positons != rb.scanning_positons) return ra.scanning_positons > rb.scanning_positons ? 1 : -1;
  const chromosome_event_t* a = &s->bodies[ra.thread_bodytable_number];
  const chromosome_event_t* b = &s->bodies[rb.thread_bodytable_number];
  if (is_annotated(a) != is_annotated(b)) return is_annotated(a) ? 1 : -1;
  if (a->supporting_reads != b->supporting_reads) return a->supporting_reads < b->supporting_reads ? 1 : -1;
  if (abs16(a->indel_length) != abs16(b->indel_length)) return abs16(a->indel_length) < abs16(b->indel_length) ? 1 : -1;
  if (a->indel_length != b->indel_length) return a->indel_length < b->indel_length ? 1 : -1;
  if (a->event_small_side != b->event_small_side) return a->event_small_side > b->event_small_side ? 1 : -1;
  if (a->event_large_side != b->event_large_side) return a->event_large_side > b->event_large_side ? 1 : -1;
  return -1;  // a full tie keeps the left record first
}

void scanning_events_exchange(void* arr, int l, int r) {
  auto* s = static_cast<scanning_sort_state*>(arr);
  const scanning_events_record_t t = s->records[l];
  s->records[l] = s->records[r];
  s->records[r] = t;
}

void scanning_events_merge(void* arr, int start, int items1, int items2) {
  auto* s = static_cast<scanning_sort_state*>(arr);
  merge_records(arr, s->records, start, items1, items2, scanning_events_compare);
}

// ----------------------------------------------------------------- merge

inline int smaller_positive_or_larger(int a, int b) {
  if (a > 0 && b > 0) return a < b ? a : b;
  return a > b ? a : b;
}

// Adds in 64 bits, where two ints cannot overflow, and clamps the sum to the int range.
inline int saturated_int_sum(int a, int b) {
  const long long s = static_cast<long long>(a) + b;
  return s > INT_MAX ? INT_MAX : s < INT_MIN ? INT_MIN : static_cast<int>(s);
}

// Folds `other` into `into`; `other` gives up its inserted bases.
void fold_event(chromosome_event_t* into, chromosome_event_t* other) {
  // Comes before the read counters are added, so the bases are folded while both events still hold
  // their own supporting_reads.
  fold_inserted_bases(into, other);
  event_counter_add(&into->supporting_reads, other->supporting_reads);
  event_counter_add(&into->anti_supporting_reads, other->anti_supporting_reads);
  event_counter_add(&into->final_counted_reads, other->final_counted_reads);
  event_counter_add(&into->final_reads_mismatches, other->final_reads_mismatches);
  into->critical_supporting_reads = saturated_int_sum(into->critical_supporting_reads, other->critical_supporting_reads);
  // The wider flank seen by either record is kept, while the annotation and donor bits below are
  // united. Fields not named in this function, such as event_type, event_quality and
  // critical_read_id, keep the values of into.
  if (other->junction_flanking_left > into->junction_flanking_left)
    into->junction_flanking_left = other->junction_flanking_left;
  if (other->junction_flanking_right > into->junction_flanking_right)
    into->junction_flanking_right = other->junction_flanking_right;
  into->is_donor_found_or_annotation |= other->is_donor_found_or_annotation;
  into->connected_next_event_distance = static_cast<signed char>(
      smaller_positive_or_larger(into->connected_next_event_distance, other->connected_next_event_distance));
  into->connected_previous_event_distance = static_cast<signed char>(
      smaller_positive_or_larger(into->connected_previous_event_distance, other->connected_previous_event_distance));
}

// Replaces the global array with one sorted array in which equal events of all tables are folded
// together. Returns -1 when memory is short, before any body has been changed. The index is not
// touched and still refers to the old ids, so sort_junction_entry_table has to follow.
int merge_event_tables(global_context_t* global_context, thread_context_t* thread_contexts, int workers) {
  indel_context_t* global = get_indel_context(global_context);
  chromosome_event_t* stack_bodies[CORE_THREAD_CONTEXT_ROOM + 1];
  unsigned int stack_counts[CORE_THREAD_CONTEXT_ROOM + 1];
  if (workers > CORE_THREAD_CONTEXT_ROOM) workers = CORE_THREAD_CONTEXT_ROOM;
  // Slot 0 is the global table; slot t + 1 worker t.
  stack_bodies[0] = global->event_space_dynamic;
  stack_counts[0] = global->event_space_dynamic ? global->total_events : 0;
  for (int t = 0; t < workers; t++) {
    // A null thread_contexts or a worker without a context counts as an empty table;
    // sort_global_event_table uses this to merge the global table alone.
    auto* w = thread_contexts
                  ? static_cast<indel_thread_context_t*>(thread_contexts[t].module_thread_contexts[MODULE_INDEL_ID])
                  : nullptr;
    stack_bodies[t + 1] = w ? w->event_space_dynamic : nullptr;
    stack_counts[t + 1] = w && w->event_space_dynamic ? w->total_events : 0;
  }

  // Counted beforehand so that records can be filled without growing. Removed events get no record
  // and thereby vanish from the result.
  unsigned long long records_needed = 0;
  for (int t = 0; t <= workers; t++)
    for (unsigned int i = 0; i < stack_counts[t]; i++)
      if (stack_bodies[t][i].event_type != CHRO_EVENT_TYPE_REMOVED) records_needed++;
  unsigned long long record_capacity = 0;
  concatinating_events_record_t* records = nullptr;
  if (grown_capacity(FIRST_MERGE_SIZE, 1.5, records_needed, 1, &record_capacity))
    records = static_cast<concatinating_events_record_t*>(
        malloc(sizeof(concatinating_events_record_t) * record_capacity));
  if (!records) return -1;

  // Workers first, in worker and body order, then the global table.
  int n = 0;
  for (int slot = 1; slot <= workers + 1; slot++) {
    // Slots 1 to workers are taken first and slot 0 last. The sort is stable, so this order
    // settles full ties.
    const int t = slot == workers + 1 ? 0 : slot;
    for (unsigned int i = 0; i < stack_counts[t]; i++)
      if (stack_bodies[t][i].event_type != CHRO_EVENT_TYPE_REMOVED)
        records[n++] = {i, static_cast<short>(t - 1)};
  }
  merge_sort_state state{records, stack_bodies};
  merge_sort(&state, n, conc_sort_compare, conc_sort_exchange, conc_sort_merge);

  // Counts the runs of equal events to size the new array. Comparing neighbours is enough, as a
  // result of at most 1 means that both sides and the indel length agree.
  unsigned long long groups = 0;
  for (int i = 0; i < n; i++)
    if (i == 0 || std::abs(conc_sort_compare(&state, i - 1, i)) > 1) groups++;
  unsigned long long body_capacity = 0;
  chromosome_event_t* merged = nullptr;
  if (grown_capacity(FIRST_MERGE_SIZE, 1.5, groups, 0, &body_capacity))
    merged = static_cast<chromosome_event_t*>(calloc(body_capacity, sizeof(chromosome_event_t)));
  // Up to here the source tables are only read, so giving up leaves them intact for their owners.
  if (!merged) {
    free(records);
    return -1;
  }

  unsigned int made = 0;
  for (int first = 0; first < n;) {
    int last = first;
    while (last + 1 < n && std::abs(conc_sort_compare(&state, last, last + 1)) <= 1) last++;
    // The last record of the run is the base, an annotated one if the run has any. It supplies the
    // fields that fold_event does not combine.
    chromosome_event_t* source = &stack_bodies[records[last].thread_no + 1][records[last].thread_bodytable_number];
    chromosome_event_t* body = &merged[made];
    *body = *source;
    // The new body now owns the bases and the tally. Left in the source, they would be freed a
    // second time with the old array.
    source->inserted_bases = nullptr;
    source->inserted_bases_tally = nullptr;
    body->global_event_id = made;
    for (int k = first; k < last; k++)
      fold_event(body, &stack_bodies[records[k].thread_no + 1][records[k].thread_bodytable_number]);
    // Runs after the last fold, when the sequences of all records in the run have been gathered.
    settle_inserted_bases(body);
    made++;
    first = last + 1;
  }
  free(records);

  // What is left of the old arrays (bases of deleted events) goes with them.
  free_event_bodies(global->event_space_dynamic, global->total_events);
  global->event_space_dynamic = merged;
  global->total_events = made;
  // The rest of the array is zeroed room, so the capacity is larger than the number of events and
  // new ones can still be appended.
  global->current_max_event_number = static_cast<unsigned int>(body_capacity);
  return 0;
}

// Counts of the realignment workers into the events.
void add_realignment_counters(global_context_t* global_context, thread_context_t* thread_contexts, int workers) {
  indel_context_t* global = get_indel_context(global_context);
  for (int t = 0; t < workers; t++) {
    auto* w = static_cast<indel_thread_context_t*>(thread_contexts[t].module_thread_contexts[MODULE_INDEL_ID]);
    if (!w) continue;
    // The worker's arrays were sized by the event count at its start, so the smaller count keeps
    // both the arrays and the global bodies within bounds. Index i means the same event in both
    // only if the table was not re-sorted in between.
    const unsigned int events = w->total_events < global->total_events ? w->total_events : global->total_events;
    for (unsigned int i = 0; i < events; i++) {
      chromosome_event_t* e = &global->event_space_dynamic[i];
      event_counter_add(&e->final_counted_reads, w->final_counted_reads_array[i]);
      event_counter_add(&e->final_reads_mismatches, w->final_reads_mismatches_array[i]);
    }
    // Only the counters, the lock and the struct belong to a realignment worker; the index and
    // bodies it points to are global and stay.
    free(w->final_counted_reads_array);
    free(w->final_reads_mismatches_array);
    zandrel_destroy_lock(&thread_contexts[t].output_lock);
    free(w);
    thread_contexts[t].module_thread_contexts[MODULE_INDEL_ID] = nullptr;
  }
}

}  // namespace

// ------------------------------------------------------------ interfaces

int localPointerCmp_forEventEntry(const void* pointer1, const void* pointer2) {
  // Only the low 32 bits hold the position. The result tells equal (0) from different (1) and
  // gives no order.
  const auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer1));
  const auto b = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer2));
  return a != b;
}

unsigned long long localPointerHashFunction_forEventEntry(const void* pointer) {
  const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
  // Rotates the position right by 8 bits: 0x12345678 becomes 0x78123456. The low byte, which
  // changes between neighbouring positions, ends up on top.
  return static_cast<uint32_t>((v >> 8) | (v << 24));
}

indel_context_t* get_indel_context(global_context_t* global_context) {
  return static_cast<indel_context_t*>(global_context->module_contexts[MODULE_INDEL_ID]);
}

int init_indel_tables(global_context_t* global_context) {
  auto* context = static_cast<indel_context_t*>(calloc(1, sizeof(indel_context_t)));
  if (!context) {
    zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
    return 1;
  }
  // Stored before the other allocations, so that destroy_indel_module can find and release
  // whatever exists if a later step fails.
  global_context->module_contexts[MODULE_INDEL_ID] = context;
  const configuration_t& config = global_context->config;
  const unsigned int first_bodies = config.init_max_event_number > 0 ? static_cast<unsigned int>(config.init_max_event_number) : 1;

  // With fewer than two threads there are no private tables to merge, so the global one must be
  // usable at once. Otherwise the index and bodies stay null until the merge and the rebuild
  // create them.
  if (config.all_threads < 2) {
    context->event_entry_table = create_entry_table(true);
    context->event_space_dynamic = static_cast<chromosome_event_t*>(calloc(first_bodies, sizeof(chromosome_event_t)));
    if (!context->event_entry_table || !context->event_space_dynamic) {
      zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
      return 1;
    }
    context->current_max_event_number = first_bodies;
  }
  if (config.is_third_iteration_running) {
    context->local_reassembly_pileup_files = create_temp_file_pool(PILEUP_FILE_TABLE_BUCKETS);
    if (!context->local_reassembly_pileup_files) {
      zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
      return 1;
    }
  }
  context->event_body_locks =
      static_cast<zandrel_lock_t*>(malloc(sizeof(zandrel_lock_t) * EVENT_BODY_LOCK_BUCKETS));
  if (!context->event_body_locks ||
      !alloc_dp_tables(&context->dynamic_align_table, &context->dynamic_align_table_mask)) {
    // The locks are not initialised yet at this point. Freeing and nulling them here keeps
    // destroy_indel_module from destroying locks that were never set up.
    free(context->event_body_locks);
    context->event_body_locks = nullptr;
    zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
    return 1;
  }
  for (int i = 0; i < EVENT_BODY_LOCK_BUCKETS; i++) zandrel_init_lock(&context->event_body_locks[i]);
  return 0;
}

// Gives a worker its share of the table: a private one for voting, or a view of the global one
// plus own counters for realignment. Other tasks need no context and succeed. On failure it
// returns 1 and leaves no context in the worker's slot.
int init_indel_thread_contexts(global_context_t* global_context, thread_context_t* thread_context, int task) {
  indel_context_t* global = get_indel_context(global_context);
  if (task != EVENT_TASK_VOTING && task != EVENT_TASK_REALIGNMENT) return 0;
  auto* worker = static_cast<indel_thread_context_t*>(calloc(1, sizeof(indel_thread_context_t)));
  if (!worker) {
    zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
    return 1;
  }
  thread_context->module_thread_contexts[MODULE_INDEL_ID] = worker;
  if (task == EVENT_TASK_VOTING) {
    const int configured = global_context->config.init_max_event_number;
    const unsigned int first_bodies = configured > 0 ? static_cast<unsigned int>(configured) : 1;
    worker->event_entry_table = create_entry_table(false);
    worker->event_space_dynamic = static_cast<chromosome_event_t*>(calloc(first_bodies, sizeof(chromosome_event_t)));
    if (!worker->event_entry_table || !worker->event_space_dynamic ||
        !alloc_dp_tables(&worker->dynamic_align_table, &worker->dynamic_align_table_mask)) {
      free_thread_event_context(thread_context);
      zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
      return 1;
    }
    worker->current_max_event_number = first_bodies;
    return 0;
  }
  // The realignment workers read the global table and count on their own.
  worker->event_entry_table = global->event_entry_table;
  // These pointers and the count are a snapshot. The global table must be final before the workers
  // start and must not be grown, merged or rebuilt while they run.
  worker->event_space_dynamic = global->event_space_dynamic;
  worker->total_events = global->total_events;
  // At least one cell, because calloc of zero elements may return null, which would be taken for a
  // lack of memory.
  const size_t cells = global->total_events > 0 ? global->total_events : 1;
  worker->final_counted_reads_array = static_cast<unsigned short*>(calloc(cells, sizeof(unsigned short)));
  worker->final_reads_mismatches_array = static_cast<unsigned short*>(calloc(cells, sizeof(unsigned short)));
  // Initialised before the check below, so the failure path can destroy it unconditionally.
  zandrel_init_lock(&thread_context->output_lock);
  if (!worker->final_counted_reads_array || !worker->final_reads_mismatches_array) {
    free(worker->final_counted_reads_array);
    free(worker->final_reads_mismatches_array);
    zandrel_destroy_lock(&thread_context->output_lock);
    free(worker);
    thread_context->module_thread_contexts[MODULE_INDEL_ID] = nullptr;
    zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", THREAD_MEMORY_TEXT);
    return 1;
  }
  return 0;
}

// Makes sure that index event_no can be written in the worker's array, or in the global one when
// thread_context is null. Growing may move the array, so pointers to events taken earlier become
// invalid and the returned base must be used. On failure the result is null and the old array
// stays valid.
chromosome_event_t* reallocate_event_space(global_context_t* global_context, thread_context_t* thread_context,
                                           int event_no) {
  chromosome_event_t** bodies;
  unsigned int* capacity;
  if (thread_context) {
    auto* worker = static_cast<indel_thread_context_t*>(thread_context->module_thread_contexts[MODULE_INDEL_ID]);
    bodies = &worker->event_space_dynamic;
    capacity = &worker->current_max_event_number;
  } else {
    indel_context_t* global = get_indel_context(global_context);
    bodies = &global->event_space_dynamic;
    capacity = &global->current_max_event_number;
  }
  if (event_no < 0) return *bodies;
  const auto wanted = static_cast<unsigned int>(event_no);
  if (wanted < *capacity && *bodies) return *bodies;
  unsigned long long grown = static_cast<unsigned long long>(*capacity * 1.6);
  // A capacity of 10 grows to 16, which serves index 12; index 100 does not fit, so the capacity
  // becomes 101 instead.
  if (grown <= wanted) grown = static_cast<unsigned long long>(wanted) + 1;
  if (grown > static_cast<unsigned long long>(INT_MAX)) return nullptr;
  auto* moved = static_cast<chromosome_event_t*>(realloc(*bodies, sizeof(chromosome_event_t) * grown));
  if (!moved) return nullptr;
  const unsigned int old_capacity = *bodies ? *capacity : 0;
  // realloc leaves the added part undefined. Zeroing it gives new events null base pointers and a
  // removed type, as calloc does for the first ones.
  memset(moved + old_capacity, 0, sizeof(chromosome_event_t) * (grown - old_capacity));
  *bodies = moved;
  *capacity = static_cast<unsigned int>(grown);
  return moved;
}

// Enters the event, already stored at index event_no, under both of its sides. A side of 0 is not
// listed. Lack of memory or a full list is not reported: the event then stays in the array but
// cannot be found from that side.
void put_new_event(HashTable* event_table, chromosome_event_t* new_event, int event_no) {
  new_event->global_event_id = static_cast<unsigned int>(event_no);
  const unsigned int sides[2] = {new_event->event_small_side, new_event->event_large_side};
  for (unsigned int side : sides) {
    if (side == 0) continue;
    auto* list = static_cast<unsigned int*>(HashTableGet(event_table, position_key(side)));
    if (!list) {
      list = static_cast<unsigned int*>(malloc(sizeof(unsigned int) * NEW_LIST_WORDS));
      if (!list) continue;
      // The size word is 9 for a list of 10 words. Ids go into words 1 to 8, and the 0 behind the
      // eighth goes into word 9, the last one.
      list[0] = NEW_LIST_WORDS - 1;
      list[1] = 0;
      if (HashTablePut(event_table, position_key(side), list)) {
        free(list);
        continue;
      }
    }
    const unsigned int size = list[0] & EVENT_LIST_SIZE_MASK;
    // Needed for lists built by sort_junction_entry_table, which have no spare word. With their
    // size word equal to the id count, the loop below finds no free place either, so such lists do
    // not grow.
    if (size <= 1) continue;
    for (unsigned int k = 1; k < size; k++)
      if (list[k] == 0) {
        list[k] = static_cast<unsigned int>(event_no) + 1;
        list[k + 1] = 0;
        break;
      }
  }
  if (event_table->appendix1) mark_event_bitmap(static_cast<unsigned char*>(event_table->appendix1), sides[0]);
  if (event_table->appendix2) mark_event_bitmap(static_cast<unsigned char*>(event_table->appendix2), sides[1]);
}

// Collects the events at pos that have one of the types in the event_type mask and lie there with
// the requested side. return_buffer needs room for MAX_EVENTS_AT_POSITION pointers; these point
// into event_space and end with its next reallocation. Returns how many were found, 0 for a null
// table or array.
int search_event(global_context_t* global_context, HashTable* event_table, chromosome_event_t* event_space,
                 unsigned int pos, int search_type, unsigned char event_type, chromosome_event_t** return_buffer) {
  if (pos == 0 || pos > NONINFORMATIVE_MARK || !event_table || !event_space) return 0;
  const auto* small_map = static_cast<const unsigned char*>(event_table->appendix1);
  const auto* large_map = static_cast<const unsigned char*>(event_table->appendix2);
  // A clear bit proves that no event is marked in that block of 8 bases and saves the hash lookup.
  // A set bit proves nothing for pos itself, so the list is still consulted.
  if (small_map && large_map) {
    const bool small = check_event_bitmap(small_map, pos) != 0;
    const bool large = check_event_bitmap(large_map, pos) != 0;
    if (search_type == EVENT_SEARCH_BY_SMALL_SIDE && !small) return 0;
    if (search_type == EVENT_SEARCH_BY_LARGE_SIDE && !large) return 0;
    if (search_type == EVENT_SEARCH_BY_BOTH_SIDES && !small && !large) return 0;
  }
  const auto* list = static_cast<const unsigned int*>(HashTableGet(event_table, position_key(pos)));
  if (!list) return 0;
  const unsigned int count = list[0] & EVENT_LIST_SIZE_MASK;
  int found = 0;
  // Lists may end by count or by a 0 word. Lists from put_new_event are usually ended by the 0,
  // rebuilt ones by their count.
  for (unsigned int k = 1; k <= count && list[k] && found < MAX_EVENTS_AT_POSITION; k++) {
    // Ids are stored plus one, so word 1 means event 0.
    chromosome_event_t* e = &event_space[list[k] - 1];
    if (!(e->event_type & event_type)) continue;
    bool side_matches;
    switch (search_type) {
      case EVENT_SEARCH_BY_SMALL_SIDE: side_matches = e->event_small_side == pos; break;
      case EVENT_SEARCH_BY_LARGE_SIDE: side_matches = e->event_large_side == pos; break;
      case EVENT_SEARCH_BY_BOTH_SIDES: side_matches = e->event_small_side == pos || e->event_large_side == pos; break;
      default: side_matches = true;
    }
    if (side_matches) return_buffer[found++] = e;
  }
  return found;
}

int check_event_bitmap(const unsigned char* bitmap, unsigned int pos) {
  // One bit stands for 8 bases and one byte for 64. Position 1000 is in byte 15, bit 125 mod 8 =
  // 5.
  return (bitmap[pos / 64] >> ((pos / 8) % 8)) & 1;
}

void mark_event_bitmap(unsigned char* bitmap, unsigned int pos) {
  bitmap[pos / 64] = static_cast<unsigned char>(bitmap[pos / 64] | (1u << ((pos / 8) % 8)));
}

// A coarse test by whole bytes that may say yes for a neighbour of the range but not miss a marked
// event inside it. From position 100 with sec_len 50 it reads bytes 1 and 2, which cover positions
// 64 to 191. Without a bitmap the answer is 1, so the caller has to look.
int there_are_events_in_range(const unsigned char* bitmap, unsigned int pos, int sec_len) {
  if (!bitmap) return 1;
  // Summed in 64 bits, as a range near the top of the 32-bit positions would otherwise wrap to a
  // small number.
  const unsigned long long last_position = static_cast<unsigned long long>(pos) + (sec_len > 0 ? sec_len : 0);
  unsigned long long last_byte = last_position / 64;
  if (last_byte >= EVENT_BITMAP_BYTES) last_byte = EVENT_BITMAP_BYTES - 1;
  for (unsigned long long b = pos / 64; b <= last_byte; b++)
    if (bitmap[b]) return 1;
  return 0;
}

// Ends a pass once its workers have stopped. After voting the private tables are merged and then
// freed, even if the merge failed; after realignment the private counters are added to the global
// events.
int finalise_indel_and_junction_thread(global_context_t* global_context, thread_context_t* thread_contexts,
                                       int task) {
  int workers = global_context->config.all_threads;
  if (workers > CORE_THREAD_CONTEXT_ROOM) workers = CORE_THREAD_CONTEXT_ROOM;
  if (task == EVENT_TASK_VOTING) {
    const int result = merge_event_tables(global_context, thread_contexts, workers);
    for (int t = 0; t < workers; t++) free_thread_event_context(&thread_contexts[t]);
    return result;
  }
  if (task == EVENT_TASK_REALIGNMENT) add_realignment_counters(global_context, thread_contexts, workers);
  return 0;
}

// Merges the global table with no workers, which drops removed events, folds duplicates and
// renumbers the rest in position order. The index is stale afterwards until
// sort_junction_entry_table has run.
int sort_global_event_table(global_context_t* global_context) {
  return merge_event_tables(global_context, nullptr, 0);
}

// Builds a new index from the global array and swaps it in only when it is complete; on -1 the
// former index is still in place. Each event is entered under both sides, and a side of 0 is left
// out.
int sort_junction_entry_table(global_context_t* global_context) {
  indel_context_t* global = get_indel_context(global_context);
  const unsigned int events = global->event_space_dynamic ? global->total_events : 0;
  unsigned long long capacity = 0;
  scanning_events_record_t* records = nullptr;
  if (grown_capacity(FIRST_MERGE_SIZE, 1.5, 2ull * events, 2, &capacity))
    records = static_cast<scanning_events_record_t*>(malloc(sizeof(scanning_events_record_t) * capacity));
  HashTable* table = records ? create_entry_table(global_context->config.use_bitmap_event_table != 0) : nullptr;
  if (!table) {
    free(records);
    return -1;
  }
  int n = 0;
  for (unsigned int id = 0; id < events; id++) {
    const chromosome_event_t& e = global->event_space_dynamic[id];
    if (e.event_small_side) records[n++] = {e.event_small_side, id};
    if (e.event_large_side) records[n++] = {e.event_large_side, id};
  }
  scanning_sort_state state{records, global->event_space_dynamic};
  merge_sort(&state, n, scanning_events_compare, scanning_events_exchange, scanning_events_merge);

  auto* small_map = static_cast<unsigned char*>(table->appendix1);
  auto* large_map = static_cast<unsigned char*>(table->appendix2);
  bool complete = true;
  for (int first = 0; first < n;) {
    int end = first;
    while (end < n && records[end].scanning_positons == records[first].scanning_positons) end++;
    // Twelve events at one position give a list of 9; the last three in the order of
    // scanning_events_compare cannot be found from this position.
    const int listed = end - first < MAX_EVENTS_AT_POSITION ? end - first : MAX_EVENTS_AT_POSITION;
    // Exactly one word for the count and one per id, without a closing 0, so readers have to
    // respect the count.
    auto* list = static_cast<unsigned int*>(malloc(sizeof(unsigned int) * static_cast<size_t>(listed + 1)));
    // A list that was not stored in the table is freed here; those already stored go with
    // destroy_entry_table below.
    if (!list || HashTablePut(table, position_key(records[first].scanning_positons), list)) {
      free(list);
      complete = false;
      break;
    }
    list[0] = static_cast<unsigned int>(listed);
    for (int k = 0; k < listed; k++) {
      const unsigned int id = records[first + k].thread_bodytable_number;
      list[k + 1] = id + 1;
      const chromosome_event_t& e = global->event_space_dynamic[id];
      // Both sides are marked whichever side brought the event here, so the bit of the other side
      // can be set although its full list left the event out. Searches tolerate that, since a set
      // bit only leads to a lookup.
      if (small_map) mark_event_bitmap(small_map, e.event_small_side);
      if (large_map) mark_event_bitmap(large_map, e.event_large_side);
    }
    first = end;
  }
  free(records);
  if (!complete) {
    destroy_entry_table(table);
    return -1;
  }
  destroy_entry_table(global->event_entry_table);
  global->event_entry_table = table;
  return 0;
}

// Frees the lists but keeps the buckets, pairs and bitmaps, so the table itself still has to be
// destroyed. Values are nulled so that no pair keeps a pointer to freed memory.
void destory_event_entry_table(HashTable* table) {
  if (!table) return;
  for (long long b = 0; b < table->numOfBuckets; b++)
    for (KeyValuePair* pair = table->bucketArray[b]; pair; pair = pair->next) {
      free(pair->value);
      pair->value = nullptr;
    }
}

// Releases what init_indel_tables and the later merges and rebuilds made. It tolerates a missing
// context and one whose setup stopped halfway. The context stays in its module slot, so its
// pointers and counts are cleared. Realignment workers must be finished, as they use this index
// and these bodies.
int destroy_indel_module(global_context_t* global_context) {
  indel_context_t* context = get_indel_context(global_context);
  if (!context) return 0;
  destroy_entry_table(context->event_entry_table);
  context->event_entry_table = nullptr;
  free_event_bodies(context->event_space_dynamic, context->total_events);
  context->event_space_dynamic = nullptr;
  context->total_events = 0;
  context->current_max_event_number = 0;
  // A run stopped before its reassembly leaves no pile-up file behind.
  destroy_temp_file_pool(context->local_reassembly_pileup_files, 1);
  context->local_reassembly_pileup_files = nullptr;
  free_dp_tables(&context->dynamic_align_table, &context->dynamic_align_table_mask);
  if (context->event_body_locks) {
    // Reached only with initialised locks, because init_indel_tables keeps the array only when its
    // setup goes on to initialise every lock.
    for (int i = 0; i < EVENT_BODY_LOCK_BUCKETS; i++) zandrel_destroy_lock(&context->event_body_locks[i]);
    free(context->event_body_locks);
    context->event_body_locks = nullptr;
  }
  return 0;
}
