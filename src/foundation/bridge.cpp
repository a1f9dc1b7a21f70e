/*
 * Two bridges cut R's joined string into tokens, copy each token into a zeroed heap slot and run
 * the tool's main on the resulting argv. Arguments are checked before the main starts, and a
 * refusal prints a message and returns -1. The slots and the saved stack limit belong to local
 * objects, so normal returns and exceptions both release them. The two public functions at the end
 * turn an exception into a message and -1.
 */
#include "foundation/bridge.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/tool-call.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// Turns R's native stack-limit check off for the life of the object.
class stack_limit_switch {
 public:
  explicit stack_limit_switch(bool active) : active_(active), saved_(R_CStackLimit) {
    if (active_) R_CStackLimit = static_cast<uintptr_t>(-1);
  }
  ~stack_limit_switch() {
    if (active_) R_CStackLimit = saved_;
  }
  // A copy would restore the limit in its own destructor, possibly while the main still runs.
  stack_limit_switch(const stack_limit_switch&) = delete;
  stack_limit_switch& operator=(const stack_limit_switch&) = delete;

 private:
  bool active_;
  uintptr_t saved_;
};

// Splits on runs of the delimiter; no token is empty.
std::vector<std::string> split_skipping_runs(const std::string& text, char delimiter) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == delimiter) at++;
    // Trailing delimiters end here; without this test they would add an empty token. With ',' the
    // text ",a,,b," gives "a" and "b".
    if (at >= text.size()) break;
    size_t end = text.find(delimiter, at);
    if (end == std::string::npos) end = text.size();
    tokens.emplace_back(text, at, end - at);
    at = end;
  }
  return tokens;
}

void refuse(const char* why) {
  zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "The arguments cannot be passed to the program: %s", why);
}

// The argument vector owns its slots through its own pointers: the main
// (getopt) may reorder argv, which must not change what gets freed.
class argument_vector {
 public:
  // A slot_bytes of 0 asks for an exact fit. Otherwise the token must be shorter than slot_bytes,
  // because memcpy does not check. The zeroed slot supplies the terminating null.
  void add(const std::string& token, size_t slot_bytes) {
    size_t bytes = slot_bytes ? slot_bytes : token.size() + 1;
    std::unique_ptr<char[]> slot(new char[bytes]());
    memcpy(slot.get(), token.data(), token.size());
    argv_.push_back(slot.get());
    owned_.push_back(std::move(slot));
  }
  int argc() const { return static_cast<int>(argv_.size()); }
  char** argv() {
    // The main gets a copy of the pointer list, ended by the null that argc does not count. The
    // pointer returned stays valid until the next call or the end of the object.
    argv_with_end_ = argv_;
    argv_with_end_.push_back(nullptr);
    return argv_with_end_.data();
  }

 private:
  std::vector<std::unique_ptr<char[]>> owned_;
  std::vector<char*> argv_;
  std::vector<char*> argv_with_end_;
};

int call_main(tool_main_t main_fn, argument_vector& args) { return call_tool_main(main_fn, args.argc(), args.argv()); }

int fixed_slot_bridge(const bridge_rule_t& rule, const int* n, char** joined, tool_main_t main_fn) {
  stack_limit_switch stack_switch(rule.switch_stack_limit);
  if (!n || *n < 1) {
    refuse("the argument count must be at least 1.");
    return -1;
  }
  if (!joined || !joined[0]) {
    refuse("no argument string was given.");
    return -1;
  }
  const size_t limit = rule.work_buffer - 1;
  // Reads at most one byte past the limit. With a work_buffer of 1000, 999 characters pass and
  // 1000 are refused.
  const size_t length = strnlen(joined[0], limit + 1);
  if (length > limit) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR,
                  "The arguments cannot be passed to the program: the argument string is longer than %zu characters.",
                  limit);
    return -1;
  }
  const int wanted = *n;
  std::vector<std::string> tokens = split_skipping_runs(std::string(joined[0], length), rule.delimiter);
  if (static_cast<long long>(tokens.size()) < wanted) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR,
                  "The arguments cannot be passed to the program: %d arguments were expected but only %zu were given.",
                  wanted, tokens.size());
    return -1;
  }
  // Surplus tokens are dropped: a count of 3 with "a,b,c,d" keeps a, b and c.
  tokens.resize(wanted);
  for (const std::string& token : tokens) {
    // Keeps the precondition of add: 299 characters and the null fill a slot, 300 do not fit.
    if (token.size() >= BRIDGE_SLOT_BYTES) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR,
                    "The arguments cannot be passed to the program: an argument is longer than %zu characters.",
                    BRIDGE_SLOT_BYTES - 1);
      return -1;
    }
  }
  argument_vector args;
  if (rule.fixed_slot0) args.add(rule.fixed_slot0, BRIDGE_SLOT_BYTES);
  for (const std::string& token : tokens) args.add(token, BRIDGE_SLOT_BYTES);
  return call_main(main_fn, args);
}

int readSummary_bridge(const int* n, char** joined, tool_main_t main_fn) {
  stack_limit_switch stack_switch(true);
  if (!joined || !joined[0]) {
    refuse("no argument string was given.");
    return -1;
  }
  const std::string copy(joined[0]);
  // The splitter would swallow an empty field and shift later arguments into wrong positions.
  if (copy.find(",,") != std::string::npos) {
    Rprintf("No input files are provided. \n");
    return -1;
  }
  const int wanted = n ? *n : 0;
  std::vector<std::string> tokens = split_skipping_runs(copy, ',');
  // The count can only shorten the list; a larger count leaves it as it is. A null count acts as 0
  // and ends in the refusal below.
  if (wanted < static_cast<long long>(tokens.size())) tokens.resize(wanted > 0 ? wanted : 0);
  if (static_cast<int>(tokens.size()) < READSUMMARY_MIN_TOKENS) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR,
                  "The arguments cannot be passed to the program: at least %d arguments are needed but %zu were given.",
                  READSUMMARY_MIN_TOKENS, tokens.size());
    return -1;
  }
  argument_vector args;
  for (const std::string& token : tokens) args.add(token, 0);
  return call_main(main_fn, args);
}

}  // namespace

int run_fixed_slot_bridge(const bridge_rule_t& rule, const int* n, char** joined, tool_main_t main_fn) {
  // Unwinding has already freed the slots and restored the stack limit when the handler runs.
  try {
    return fixed_slot_bridge(rule, n, joined, main_fn);
  } catch (...) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
}

int run_readSummary_bridge(const int* n, char** joined, tool_main_t main_fn) {
  try {
    return readSummary_bridge(n, joined, main_fn);
  } catch (...) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
}
