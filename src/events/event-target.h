// The event table a discovery step writes: the worker's own during a
// threaded pass, else the global one.
#pragma once

#include "events/events.h"

struct event_target {
  HashTable* table;
  unsigned int* total_events;
  chromosome_event_t* bodies;
  const gene_value_index_t* index;
};

inline event_target target_of(global_context_t* global_context, thread_context_t* thread_context) {
  if (thread_context) {
    auto* worker = static_cast<indel_thread_context_t*>(thread_context->module_thread_contexts[MODULE_INDEL_ID]);
    return {worker->event_entry_table, &worker->total_events, worker->event_space_dynamic,
            thread_context->current_value_index};
  }
  indel_context_t* global = get_indel_context(global_context);
  return {global->event_entry_table, &global->total_events, global->event_space_dynamic,
          global_context->current_value_index};
}
