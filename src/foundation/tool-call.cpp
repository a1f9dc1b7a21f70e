#include "foundation/tool-call.h"

#include <csignal>
#include <exception>
#include <new>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

void tool_call_signal_hook(int) {}

tool_call_scope::tool_call_scope() : claimed_console_(console_claim_calling_thread()) {
  struct sigaction hook = {};
  hook.sa_handler = tool_call_signal_hook;
  sigemptyset(&hook.sa_mask);
  // Restarted system calls: a signal during a read or write of the run
  // must not turn into a failed read or write.
  hook.sa_flags = SA_RESTART;
  sigaction(SIGINT, &hook, &old_int_);
  sigaction(SIGTERM, &hook, &old_term_);
}

tool_call_scope::~tool_call_scope() {
  if (claimed_console_) console_release_calling_thread();
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

int call_tool_main(tool_main_t main_fn, int argc, char** argv) {
  tool_call_scope scope;
  try {
    return main_fn(argc, argv);
  } catch (const std::bad_alloc&) {
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
  } catch (const std::exception& e) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "The program stopped on an internal error: %s", e.what());
  } catch (...) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "The program stopped on an internal error.");
  }
  return -1;
}
