// The long-indel pile-up pass is not built yet: it writes no pile-up and
// leaves the inputs where it found them.
#include "aligner/core-driver.h"

int do_iteration_three(global_context_t*, thread_context_t*) { return 0; }
