// The event discovery is not built yet: its steps find nothing, filter
// nothing and report nothing, so that reads align through the events the
// run already knows.  Each step keeps the place and the arguments the
// aligner core calls it with.
#include "events/events.h"

int init_junction_tables(global_context_t*) { return 0; }
int destroy_junction_tables(global_context_t*) { return 0; }
int init_junction_thread_contexts(global_context_t*, thread_context_t*, int) { return 0; }

int core_fragile_junction_voting(global_context_t*, thread_context_t*, char*, char*, char*, unsigned int, int, int,
                                 unsigned int, unsigned int, gene_vote_t*) {
  return 0;
}


int finalise_long_insertions(global_context_t*) { return 0; }
int finalise_structural_variances(global_context_t*) { return 0; }
int write_junction_final_results(global_context_t*) { return 0; }
int write_fusion_final_results(global_context_t*) { return 0; }
