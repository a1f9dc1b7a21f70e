// Position-bucketed tables of structural-variant evidence kept in the run
// context while breakpoint, fusion or long-deletion detection is on.
#pragma once

#include <cstdint>

#include "aligner/aligner.h"
#include "foundation/hashtable.h"

// Items are filed under the bucket of their own start and the preceding
// one, so that a lookup of one bucket sees everything within a width.
struct bucketed_table_t {
  unsigned long long fragments;  // appends
  unsigned int maximum_interval_length;
  unsigned int expected_items;
  HashTable* entry_table;  // "%s:%u" -> bucketed_table_bucket_t*
};

struct bucketed_table_bucket_t {
  unsigned int capacity;
  unsigned int items;
  unsigned int keyed_bucket;
  unsigned int maximum_interval_length;
  unsigned int* positions;
  void** details;
};

struct fragment_list_t {
  unsigned long long capacity;
  unsigned long long fragments;
  unsigned long long* fragment_numbers;
};

int bktable_init(bucketed_table_t* table, unsigned int maximum_interval_length, unsigned int expected_items);
void bktable_destroy(bucketed_table_t* table);
// Files (pos, detail) under chro; a null detail is ignored.  1 when memory
// runs out.
int bktable_append(bucketed_table_t* table, const char* chro, unsigned int pos, void* detail);
// Iteration callback freeing the detail records of a bucket's own interval.
void bktable_free_ptrs(void* key, void* value, HashTable* table);
void bktable_key_deallocator(void* key);
void bktable_bucket_deallocator(void* bucket);
// The bucket of chro holding pos's bucket start, or null.
bucketed_table_bucket_t* bktable_bucket_of(const bucketed_table_t* table, const char* chro, unsigned int pos);

int fraglist_init(fragment_list_t* list);
void fraglist_destroy(fragment_list_t* list);

int build_breakpoint_tables(global_context_t* global_context);
