// An R-loadable probe: its entry runs the fixed-slot bridge (with the
// stack-limit switch) on a main that prints what it received.
#include "foundation/bridge.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {
int printing_main(int argc, char** argv) {
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "argc=%d stack_check_off=%d", argc,
                R_CStackLimit == static_cast<uintptr_t>(-1));
  for (int i = 0; i < argc; i++) print_in_box(80, 0, 0, "arg%d=%s", i, argv[i]);
  return 0;
}
}  // namespace

extern "C" ZANDREL_EXPORT void R_bridge_probe(int* n, char** args) {
  run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, printing_main);
}

extern "C" ZANDREL_EXPORT void R_bridge_probe_stack_is_off(int* answer) {
  *answer = R_CStackLimit == static_cast<uintptr_t>(-1);
}
