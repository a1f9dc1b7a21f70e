// The R entry bridge: turns R's one joined argument string into an
// argument vector and runs a tool's main on it.
#pragma once

#include <cstddef>

using tool_main_t = int (*)(int argc, char** argv);

// How one fixed-slot bridge cuts its string.
struct bridge_rule_t {
  char delimiter;
  size_t work_buffer;        // bytes of the copy, the string keeps one less
  const char* fixed_slot0;   // program name put in slot 0, or nullptr: slot 0 is the first token
  bool switch_stack_limit;   // turn R's native stack check off while the main runs
};

constexpr size_t BRIDGE_SLOT_BYTES = 300;
constexpr int READSUMMARY_MIN_TOKENS = 13;

// The rules of the bridge table.
constexpr bridge_rule_t BRIDGE_COMMA{',', 1000, nullptr, false};
constexpr bridge_rule_t BRIDGE_COMMA_STACK{',', 1000, nullptr, true};
constexpr bridge_rule_t BRIDGE_SELVADON{';', 15000, "R_selvadon", false};
constexpr bridge_rule_t BRIDGE_ISOVANT{'\t', 15000, "R_isovant", false};

// Runs main on the cut string.  Returns the main's status, or -1 when the
// arguments break the bridge's limits (the main is then not run).
int run_fixed_slot_bridge(const bridge_rule_t& rule, const int* n, char** joined, tool_main_t main_fn);

// The read-summarisation bridge: exact-length tokens, refuses empty fields
// and argument lists too short for the tool's fixed slots.
int run_readSummary_bridge(const int* n, char** joined, tool_main_t main_fn);
