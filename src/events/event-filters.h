// Inside the event filters: a worker of the anti-support scan and the
// sorted side arrays it searches.
#pragma once

#include "events/events.h"

struct AT_context_t {
  int thread_id;
  zandrel_read_number_t block_start;  // the worker's reads, end excluded
  zandrel_read_number_t block_end;
  HashTable* result_tab;              // event number + 1 -> count
  const unsigned int* small_side_ordered_event_ids;
  const unsigned int* large_side_ordered_event_ids;
  const chromosome_event_t* event_space;
  int total_events;
  global_context_t* global_context;
};

// Index in the sorted ids of an event whose side equals pos, else of the
// last whose side is below pos (-1 when none).
int BINsearch_event(const chromosome_event_t* event_space, const unsigned int* event_ids, int is_small_side,
                    unsigned int pos, int events);
void anti_support_thread_run(AT_context_t* context);
// Iteration callback: adds one worker's count to the event's anti-support.
void anti_support_add_count(void* key, void* value, HashTable* table);
