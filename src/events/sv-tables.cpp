// The structural-variant tables of a run: two anomalous-fragment lists and
// tables, three breakpoint tables and two result tables.  Nothing of a run
// adds anomalous fragments, so the finalisation files the junctions and
// fusions into the breakpoint tables, reports the sizes and finds no
// translocation or inversion.
#include "events/sv-tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "events/events.h"
#include "foundation/zanlog.h"

namespace {

constexpr unsigned int BUCKET_INITIAL_CAPACITY = 3;

// The fixed step makes small buckets grow, where the factor alone would turn 3 into 3; here 3
// becomes 8, and 100 becomes 130.
unsigned int grown_capacity(unsigned int capacity) {
  return std::max(capacity + 5, static_cast<unsigned int>(capacity * 1.3));
}

// Appends one item to the bucket keyed by chromosome and interval start, creating the bucket on
// first use. Returns 1 when memory runs out; the detail pointer is stored as given, not copied.
int file_in_bucket(bucketed_table_t* table, const char* chro, unsigned int bucket_start, unsigned int pos,
                   void* detail) {
  char key[MAX_CHROMOSOME_NAME_LEN + 16];
  snprintf(key, sizeof key, "%s:%u", chro, bucket_start);
  auto* bucket = static_cast<bucketed_table_bucket_t*>(HashTableGet(table->entry_table, key));
  if (!bucket) {
    // Zeroed memory lets the failure path below hand a half-built bucket to the deallocator, since
    // freeing a null array does nothing.
    bucket = static_cast<bucketed_table_bucket_t*>(calloc(1, sizeof(bucketed_table_bucket_t)));
    char* stored_key = strdup(key);
    if (bucket) {
      bucket->positions = static_cast<unsigned int*>(malloc(BUCKET_INITIAL_CAPACITY * sizeof(unsigned int)));
      bucket->details = static_cast<void**>(malloc(BUCKET_INITIAL_CAPACITY * sizeof(void*)));
    }
    if (!bucket || !stored_key || !bucket->positions || !bucket->details) {
      if (bucket) bktable_bucket_deallocator(bucket);
      free(stored_key);
      return 1;
    }
    bucket->capacity = BUCKET_INITIAL_CAPACITY;
    bucket->keyed_bucket = bucket_start;
    // The width is copied into the bucket because the iteration callback bktable_free_ptrs needs
    // it and is given no bucketed_table_t.
    bucket->maximum_interval_length = table->maximum_interval_length;
    // The table takes over the heap copy of the key and the bucket; the deallocators set in
    // bktable_init free both. The local key buffer could not be stored, as it ends with this call.
    HashTablePut(table->entry_table, stored_key, bucket);
  }
  if (bucket->items >= bucket->capacity) {
    const unsigned int capacity = grown_capacity(bucket->capacity);
    auto* positions = static_cast<unsigned int*>(realloc(bucket->positions, capacity * sizeof(unsigned int)));
    if (!positions) return 1;
    // Each array is stored as soon as it has moved, because realloc has released the old block.
    // The capacity waits for both, so if the second fails the bucket is still consistent at its
    // old size.
    bucket->positions = positions;
    auto* details = static_cast<void**>(realloc(bucket->details, capacity * sizeof(void*)));
    if (!details) return 1;
    bucket->details = details;
    bucket->capacity = capacity;
  }
  bucket->positions[bucket->items] = pos;
  bucket->details[bucket->items] = detail;
  bucket->items++;
  return 0;
}

bucketed_table_t* new_table(unsigned int width, unsigned int expected_items) {
  auto* table = static_cast<bucketed_table_t*>(calloc(1, sizeof(bucketed_table_t)));
  if (table && bktable_init(table, width, expected_items) != 0) {
    free(table);
    return nullptr;
  }
  return table;
}

// Takes the pointer by reference and nulls it, so a repeated call does nothing. Detail records
// have to be freed before bktable_destroy, which releases the buckets that lead to them.
void delete_table(bucketed_table_t*& table, bool free_details) {
  if (!table) return;
  if (free_details && table->entry_table) HashTableIteration(table->entry_table, bktable_free_ptrs);
  bktable_destroy(table);
  free(table);
  table = nullptr;
}

fragment_list_t* new_list() {
  auto* list = static_cast<fragment_list_t*>(calloc(1, sizeof(fragment_list_t)));
  if (list && fraglist_init(list) != 0) {
    free(list);
    return nullptr;
  }
  return list;
}

void delete_list(fragment_list_t*& list) {
  if (!list) return;
  fraglist_destroy(list);
  free(list);
  list = nullptr;
}

}  // namespace

int bktable_init(bucketed_table_t* table, unsigned int maximum_interval_length, unsigned int expected_items) {
  memset(table, 0, sizeof *table);
  // A width of 0 would make the modulus in bktable_append and bktable_bucket_of divide by zero.
  table->maximum_interval_length = maximum_interval_length > 0 ? maximum_interval_length : 1;
  table->expected_items = expected_items;
  table->entry_table = HashTableCreate(std::max(1u, expected_items / 3));
  if (!table->entry_table) return 1;
  HashTableSetKeyComparisonFunction(table->entry_table, cv_strcmp_chro);
  HashTableSetHashFunction(table->entry_table, HashTableStringHashFunction);
  // The table owns its keys and buckets but not the detail records, which go through
  // bktable_free_ptrs when the owner asks for it.
  HashTableSetDeallocationFunctions(table->entry_table, bktable_key_deallocator, bktable_bucket_deallocator);
  return 0;
}

void bktable_destroy(bucketed_table_t* table) {
  if (table->entry_table) HashTableDestroy(table->entry_table);
  table->entry_table = nullptr;
}

// With width 1000, position 5300 goes into buckets 5000 and 4000 with the same detail pointer.
// fragments rises by one per call with a detail, however many buckets received it.
int bktable_append(bucketed_table_t* table, const char* chro, unsigned int pos, void* detail) {
  if (!detail) return 0;
  const unsigned int width = table->maximum_interval_length;
  const unsigned int start = pos - pos % width;
  int failed = file_in_bucket(table, chro, start, pos, detail);
  if (!failed && start > width) failed = file_in_bucket(table, chro, start - width, pos, detail);
  table->fragments++;
  return failed;
}

void bktable_free_ptrs(void*, void* value, HashTable*) {
  auto* bucket = static_cast<bucketed_table_bucket_t*>(value);
  if (!bucket) return;
  const unsigned int width = bucket->maximum_interval_length;
  // Position 5300 with width 1000 is passed over in bucket 4000 and freed in bucket 5000, so its
  // two copies lead to one free. The records must come from malloc, and none may be appended
  // twice.
  for (unsigned int i = 0; i < bucket->items; i++) {
    // Copies filed in the preceding bucket belong to their own bucket.
    if (bucket->positions[i] - bucket->positions[i] % width != bucket->keyed_bucket) continue;
    free(bucket->details[i]);
    bucket->details[i] = nullptr;
  }
}

void bktable_key_deallocator(void* key) { free(key); }

void bktable_bucket_deallocator(void* value) {
  auto* bucket = static_cast<bucketed_table_bucket_t*>(value);
  if (!bucket) return;
  free(bucket->positions);
  free(bucket->details);
  free(bucket);
}

bucketed_table_bucket_t* bktable_bucket_of(const bucketed_table_t* table, const char* chro, unsigned int pos) {
  char key[MAX_CHROMOSOME_NAME_LEN + 16];
  // The key must be spelled exactly as in file_in_bucket. The bucket found can also hold items of
  // the next interval, so a caller that wants one interval has to check the positions.
  snprintf(key, sizeof key, "%s:%u", chro, pos - pos % table->maximum_interval_length);
  return static_cast<bucketed_table_bucket_t*>(HashTableGet(table->entry_table, key));
}

int fraglist_init(fragment_list_t* list) {
  memset(list, 0, sizeof *list);
  list->capacity = BUCKET_INITIAL_CAPACITY;
  list->fragment_numbers = static_cast<unsigned long long*>(malloc(list->capacity * sizeof(unsigned long long)));
  // On failure the capacity is still set, so the list must not be used; new_list frees it at once.
  return list->fragment_numbers ? 0 : 1;
}

void fraglist_destroy(fragment_list_t* list) {
  free(list->fragment_numbers);
  list->fragment_numbers = nullptr;
}

int init_junction_tables(global_context_t* g) {
  // Twice the largest pair distance, and at least 2: a distance of 500 gives intervals of 1000
  // bases.
  const unsigned int pair_width = 2u * static_cast<unsigned int>(std::max(1, g->config.maximum_pair_distance));
  g->funky_list_A = new_list();
  g->funky_list_DE = new_list();
  g->funky_table_BC = new_table(1000, 10000000);
  g->funky_table_DE = new_table(1000, 10000000);
  g->breakpoint_table_P = new_table(pair_width, 1000000);
  g->breakpoint_table_QR = new_table(160, 1000000);
  g->breakpoint_table_YZ = new_table(pair_width, 1000000);
  g->translocation_result_table = new_table(160, 1000000);
  g->inversion_result_table = new_table(160, 1000000);
  // All nine are attempted before one common test. If any is null, destroy_junction_tables drops
  // the rest, so the context ends up with the full set or none.
  if (g->funky_list_A && g->funky_list_DE && g->funky_table_BC && g->funky_table_DE && g->breakpoint_table_P &&
      g->breakpoint_table_QR && g->breakpoint_table_YZ && g->translocation_result_table && g->inversion_result_table)
    return 0;
  destroy_junction_tables(g);
  zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "ERROR: out of memory for the structural-variant tables.");
  return 1;
}

int destroy_junction_tables(global_context_t* g) {
  // The two result tables own their detail records. The breakpoint tables must pass false: their
  // details are addresses inside the event array, and freeing those would corrupt the heap.
  delete_table(g->inversion_result_table, true);
  delete_table(g->translocation_result_table, true);
  delete_table(g->funky_table_BC, false);
  delete_table(g->funky_table_DE, false);
  delete_table(g->breakpoint_table_P, false);
  delete_table(g->breakpoint_table_QR, false);
  delete_table(g->breakpoint_table_YZ, false);
  delete_list(g->funky_list_A);
  delete_list(g->funky_list_DE);
  return 0;
}

int init_junction_thread_contexts(global_context_t*, thread_context_t*, int) { return 0; }

// Files both ends of each junction and fusion event. Missing tables count as success. The stored
// addresses point into event_space_dynamic, so they hold only while that array is not moved or
// freed.
int build_breakpoint_tables(global_context_t* g) {
  if (!g->breakpoint_table_P || !g->breakpoint_table_QR || !g->breakpoint_table_YZ) return 0;
  indel_context_t* events = get_indel_context(g);
  const unsigned int total = events && events->event_space_dynamic ? events->total_events : 0;
  int failed = 0;
  for (unsigned int id = 0; id < total; id++) {
    chromosome_event_t* e = &events->event_space_dynamic[id];
    if (e->event_type != CHRO_EVENT_TYPE_JUNCTION && e->event_type != CHRO_EVENT_TYPE_FUSION) continue;
    char *small_chro = nullptr, *large_chro = nullptr;
    int small_pos = 0, large_pos = 0;
    // An event with an end that cannot be located on a chromosome is left out without being a
    // failure.
    if (locate_gene_position(e->event_small_side, &g->chromosome_table, &small_chro, &small_pos) ||
        locate_gene_position(e->event_large_side, &g->chromosome_table, &large_chro, &large_pos) || !small_chro ||
        !large_chro)
      continue;
    const long long apart = static_cast<long long>(large_pos) - small_pos;
    // QR takes events between two chromosomes or farther apart than the translocation limit.
    // Nearer ones on one chromosome go to YZ when the strand is jumped, otherwise to P.
    bucketed_table_t* target = g->breakpoint_table_QR;
    if (strcmp(small_chro, large_chro) == 0 && std::llabs(apart) <= g->config.maximum_translocation_length)
      target = e->is_strand_jumped ? g->breakpoint_table_YZ : g->breakpoint_table_P;
    // Events are filed by their address, never null, so the first one counts.
    failed |= bktable_append(target, small_chro, static_cast<unsigned int>(small_pos), e);
    // Filing the second end under its own position lets a lookup at either end find the event, and
    // makes each event count twice in fragments.
    failed |= bktable_append(target, large_chro, static_cast<unsigned int>(large_pos), e);
  }
  return failed;
}

int finalise_structural_variances(global_context_t* g) {
  const unsigned long long list_a = g->funky_list_A ? g->funky_list_A->fragments : 0;
  const unsigned long long table_bc = g->funky_table_BC ? g->funky_table_BC->fragments / 2 : 0;
  const unsigned long long list_de = g->funky_list_DE ? g->funky_list_DE->fragments : 0;
  Rprintf("Funky Tables: A:%llu, BC:%llu, DE:%llu\n", list_a, table_bc, list_de);
  // The build has to come before the next line, which prints the counts it produces.
  const int failed = build_breakpoint_tables(g);
  Rprintf("Breakpoint Tables: P:%llu, QR:%llu, YZ:%llu\n",
          g->breakpoint_table_P ? g->breakpoint_table_P->fragments : 0ULL,
          g->breakpoint_table_QR ? g->breakpoint_table_QR->fragments : 0ULL,
          g->breakpoint_table_YZ ? g->breakpoint_table_YZ->fragments : 0ULL);
  // The translocation and inversion finalisers read lists A and DE, which
  // no step of a run fills: they find nothing.
  if (failed) zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "ERROR: out of memory for the breakpoint tables.");
  return failed;
}
