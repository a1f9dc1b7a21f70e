// The event discovery is not built yet: its steps find nothing, filter
// nothing and report nothing, so that reads align through the events the
// run already knows.  Each step keeps the place and the arguments the
// aligner core calls it with.
#include "events/events.h"


int core_fragile_junction_voting(global_context_t*, thread_context_t*, char*, char*, char*, unsigned int, int, int,
                                 unsigned int, unsigned int, gene_vote_t*) {
  return 0;
}


