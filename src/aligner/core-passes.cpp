// The pass runner: one pass over the chunk in the calling thread, or in
// worker threads that each get their own event context, scratch buffers
// and start record, are all joined, and whose event tables and counters go
// into the run's after the join.
#include <pthread.h>

#include <memory>
#include <new>

#include "aligner/core-driver.h"
#include "aligner/core-input.h"
#include "aligner/event-table.h"
#include "aligner/location-choice.h"
#include "aligner/record-output.h"
#include "events/events.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// One start record per worker: the worker copies its own record under the
// hand-off lock and releases the lock itself, so no thread ever releases a
// lock another one took.
struct worker_start_t {
  global_context_t* global_context;
  thread_context_t* thread_context;
  int task;
  zandrel_lock_t* init_lock;
  int* ret_value_pointer;
};

int run_pass_body(global_context_t* global_context, thread_context_t* thread_context, int task) {
  if (task == CORE_TASK_VOTING) return do_voting(global_context, thread_context);
  if (task == CORE_TASK_REALIGNMENT) return do_iteration_two(global_context, thread_context);
  return 0;
}

// Reads a worker takes under one hold of the input lock: enough that the
// lock is taken rarely, few enough that the workers share a small chunk.
constexpr int READ_RUN_LENGTH = 64;

// Ordered output keeps taking one read at a time: a worker holding a run
// would keep every later fragment waiting for its whole run.
bool takes_read_runs(global_context_t* global_context, int task) {
  return task == CORE_TASK_VOTING || (task == CORE_TASK_REALIGNMENT && !core_output_keeps_order(global_context));
}

bool junction_contexts_wanted(const configuration_t& c) {
  return c.do_breakpoint_detection || c.do_fusion_detection || c.do_long_del_detection;
}

void add_worker_counters(global_context_t* g, const thread_context_t* t) {
  g->all_mapped_reads += t->all_mapped_reads;
  g->all_correct_PE_reads += t->all_correct_PE_reads;
  g->not_properly_pairs_wrong_arrangement += t->not_properly_pairs_wrong_arrangement;
  g->not_properly_pairs_different_chro += t->not_properly_pairs_different_chro;
  g->not_properly_different_strands += t->not_properly_different_strands;
  g->not_properly_pairs_TLEN_wrong += t->not_properly_pairs_TLEN_wrong;
  g->all_unmapped_reads += t->all_unmapped_reads;
  g->not_properly_pairs_only_one_end_mapped += t->not_properly_pairs_only_one_end_mapped;
  g->all_multimapping_reads += t->all_multimapping_reads;
  g->all_uniquely_mapped_reads += t->all_uniquely_mapped_reads;
}

}  // namespace

extern "C" void* run_in_thread(void* pointer) {
  auto* record = static_cast<worker_start_t*>(pointer);
  zandrel_lock_occupy(record->init_lock);
  const worker_start_t mine = *record;
  zandrel_lock_release(record->init_lock);
  *mine.ret_value_pointer = run_pass_body(mine.global_context, mine.thread_context, mine.task);
  return nullptr;
}

int run_maybe_threads(global_context_t* global_context, int task) {
  configuration_t* c = &global_context->config;
  if (task == CORE_TASK_REALIGNMENT) global_context->last_written_fragment_number = -1;

  if (c->all_threads < 2) {
    int result = run_pass_body(global_context, nullptr, task);
    if (task == CORE_TASK_VOTING) {
      if (sort_global_event_table(global_context) != 0 || sort_junction_entry_table(global_context) != 0) {
        console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        result = 1;
      }
    }
    return result;
  }

  const int workers = c->all_threads > CORE_MAX_THREADS ? CORE_MAX_THREADS : c->all_threads;
  std::unique_ptr<thread_context_t[]> contexts(new (std::nothrow) thread_context_t[CORE_THREAD_CONTEXT_ROOM]());
  std::unique_ptr<worker_start_t[]> starts(new (std::nothrow) worker_start_t[CORE_THREAD_CONTEXT_ROOM]());
  std::unique_ptr<int[]> results(new (std::nothrow) int[CORE_THREAD_CONTEXT_ROOM]());
  if (!contexts || !starts || !results) {
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  global_context->all_thread_contexts = contexts.get();

  int failed = 0;
  bool started_flags[CORE_THREAD_CONTEXT_ROOM] = {};
  for (int i = 0; i < workers && !failed; i++) {
    thread_context_t* t = &contexts[i];
    t->thread_id = i;
    if (init_indel_thread_contexts(global_context, t, task) != 0) {
      failed = 1;
      break;
    }
    if (junction_contexts_wanted(*c) && init_junction_thread_contexts(global_context, t, task) != 0) failed = 1;
    if (!failed && task == CORE_TASK_VOTING && zandrel_init_topKbuff(global_context, &t->topKbuff) != 0) {
      console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      failed = 1;
    }
    if (!failed && takes_read_runs(global_context, task)) {
      t->read_run = create_read_run(READ_RUN_LENGTH);
      if (!t->read_run) {
        Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        failed = 1;
      }
    }
    if (failed) break;
    {
      zandrel_lock_guard hold(&global_context->thread_initial_lock);
      starts[i] = worker_start_t{global_context, t, task, &global_context->thread_initial_lock, &results[i]};
    }
    if (pthread_create(&t->thread, nullptr, run_in_thread, &starts[i]) != 0) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "ERROR: cannot start a worker thread.");
      failed = 1;
      break;
    }
    started_flags[i] = true;
  }
  // Workers already running finish the chunk; their turns in the ordered
  // output are theirs to pass.
  if (failed && task == CORE_TASK_REALIGNMENT) core_output_request_stop(global_context);

  for (int i = 0; i < workers; i++) {
    if (!started_flags[i]) continue;
    pthread_join(contexts[i].thread, nullptr);
    failed += results[i];
  }
  for (int i = 0; i < workers; i++) {
    if (task == CORE_TASK_REALIGNMENT) add_worker_counters(global_context, &contexts[i]);
    if (task == CORE_TASK_VOTING) zandrel_free_topKbuff(global_context, &contexts[i].topKbuff);
    destroy_read_run(contexts[i].read_run);
    contexts[i].read_run = nullptr;
  }
  if (finalise_indel_and_junction_thread(global_context, contexts.get(), task) != 0) failed = 1;
  if (task == CORE_TASK_VOTING && sort_junction_entry_table(global_context) != 0) {
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    failed = 1;
  }
  global_context->all_thread_contexts = nullptr;
  return failed;
}
