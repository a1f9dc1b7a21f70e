// Support of the events a reported alignment passes, counted in the shared
// event table under the event locks.
#include "aligner/record-output.h"

void add_realignment_event_support(global_context_t* global_context, realignment_result_t* res) {
  auto* events = static_cast<indel_context_t*>(global_context->module_contexts[MODULE_INDEL_ID]);
  if (!events || !events->event_body_locks) return;
  for (int i = 0; i < MAX_EVENTS_IN_READ; i++) {
    chromosome_event_t* event = res->supporting_chromosome_events[i];
    // finalise_explain_CIGAR packs the events from index 0 in a zeroed result, so the first null
    // ends the list.
    if (!event) break;
    // Events whose ids agree modulo EVENT_BODY_LOCK_BUCKETS share a lock; the guard ends with the
    // iteration, so one lock is held at a time.
    zandrel_lock_t* lock = &events->event_body_locks[event->global_event_id % EVENT_BODY_LOCK_BUCKETS];
    zandrel_lock_guard hold(lock);
    // Saturates rather than wrapping.
    if (event->final_counted_reads < EVENT_COUNTER_MAX) event->final_counted_reads++;
    if (event->junction_flanking_left < res->flanking_size_left[i])
      event->junction_flanking_left = res->flanking_size_left[i];
    if (event->junction_flanking_right < res->flanking_size_right[i])
      event->junction_flanking_right = res->flanking_size_right[i];
  }
}
