#include "foundation/tool-call.h"

#include <sys/stat.h>

#include <csignal>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

void tool_call_signal_hook(int) {}

namespace {

// The notices given in the current call, by file identity; emptied when
// the outermost call begins and ends.
struct call_notices {
  std::mutex lock;
  int depth = 0;
  std::set<std::tuple<std::string, dev_t, ino_t>> given;
};

call_notices& notices() {
  static call_notices table;
  return table;
}

void enter_call() {
  call_notices& n = notices();
  std::lock_guard<std::mutex> hold(n.lock);
  if (n.depth++ == 0) n.given.clear();
}

void leave_call() {
  call_notices& n = notices();
  std::lock_guard<std::mutex> hold(n.lock);
  if (--n.depth == 0) n.given.clear();
}

}  // namespace

bool first_notice_in_call(const char* notice, int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return true;
  call_notices& n = notices();
  std::lock_guard<std::mutex> hold(n.lock);
  if (n.depth == 0) return true;
  return n.given.emplace(notice, st.st_dev, st.st_ino).second;
}

tool_call_scope::tool_call_scope() : claimed_console_(console_claim_calling_thread()) {
  enter_call();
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
  leave_call();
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
