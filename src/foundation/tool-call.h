// One call of a tool from outside the library (R's .C, or the harness).
// For its whole length SIGINT and SIGTERM reach handlers that do nothing,
// and console text reaches the host only from the calling thread; when the
// call returns, the host's handlers are back and every queued line is out.
#pragma once

#include <csignal>

#include "foundation/bridge.h"

class tool_call_scope {
 public:
  tool_call_scope();
  ~tool_call_scope();
  tool_call_scope(const tool_call_scope&) = delete;
  tool_call_scope& operator=(const tool_call_scope&) = delete;

 private:
  struct sigaction old_int_;
  struct sigaction old_term_;
  bool claimed_console_;
};

// The do-nothing handler installed while a tool runs.
void tool_call_signal_hook(int signal_number);

// A tool may open one input several times (a counting pass and a sampling
// pass, a probe before the reading): a notice about the file itself is
// given once per call.  True the first time in this call that `notice` is
// given about the open file `fd` (the same file by whatever name); outside
// a call, and for a file that cannot be examined, always true.
bool first_notice_in_call(const char* notice, int fd);

// Runs a tool's main inside a call scope.  No exception leaves it: a failed
// allocation prints the out-of-memory text, anything else an internal-error
// message, and the status is then -1.
int call_tool_main(tool_main_t main_fn, int argc, char** argv);

// Runs a pointer-argument entry inside a call scope; these print nothing
// and report nothing, so an exception just ends the call.
template <typename Body>
void call_pointer_entry(Body body) {
  tool_call_scope scope;
  try {
    body();
  } catch (...) {
  }
}
