// The tools the harness can run, by name.
#pragma once

#include "foundation/bridge.h"

struct harness_tool_t {
  const char* name;
  tool_main_t main_fn;
};

// Ends with an entry whose name is null.
extern const harness_tool_t HARNESS_TOOLS[];
