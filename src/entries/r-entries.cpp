// The entry points R calls by name.  Each cuts its joined argument string
// by the rule of the bridge table and runs its tool's main.
#include "foundation/bridge.h"
#include "entries/tool-mains.h"
#include "foundation/zandrel.h"
extern "C" ZANDREL_EXPORT void R_readSummary_wrapper(int* n, char** args) { run_readSummary_bridge(n, args, readSummary); }
extern "C" ZANDREL_EXPORT void R_buildindex_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_buildindex); }
extern "C" ZANDREL_EXPORT void R_SNPcalling_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_snp_calling_test); }
extern "C" ZANDREL_EXPORT void R_selvadon(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_SELVADON, n, args, findCommonVariants); }
