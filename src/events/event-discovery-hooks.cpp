// The event discovery is not built yet: its steps find nothing, filter
// nothing and report nothing, so that reads align through the events the
// run already knows.  Each step keeps the place and the arguments the
// aligner core calls it with.
#include "events/events.h"

int init_junction_tables(global_context_t*) { return 0; }
int destroy_junction_tables(global_context_t*) { return 0; }
int init_junction_thread_contexts(global_context_t*, thread_context_t*, int) { return 0; }

int find_new_indels(global_context_t*, thread_context_t*, zandrel_read_number_t, char*, char*, char*, int, int,
                    int) {
  return 0;
}
int find_new_junctions(global_context_t*, thread_context_t*, zandrel_read_number_t, char*, char*, char*, int, int,
                       int) {
  return 0;
}
int core_fragile_junction_voting(global_context_t*, thread_context_t*, char*, char*, char*, unsigned int, int, int,
                                 unsigned int, unsigned int, gene_vote_t*) {
  return 0;
}

int load_known_junctions(global_context_t*) { return 0; }
int anti_supporting_read_scan(global_context_t*) { return 0; }
void remove_neighbour(global_context_t*) {}

int finalise_long_insertions(global_context_t*) { return 0; }
int finalise_structural_variances(global_context_t*) { return 0; }
int write_indel_final_results(global_context_t*) { return 0; }
int write_junction_final_results(global_context_t*) { return 0; }
int write_fusion_final_results(global_context_t*) { return 0; }
