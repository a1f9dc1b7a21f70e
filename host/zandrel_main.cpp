// zandrel <tool> [args...]: runs one tool's argument-vector main without R,
// with argv as given (argv[0] becomes the tool name).
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "entries/harness-tools.h"
#include "foundation/tool-call.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: zandrel <tool> [arguments...]\nTools:");
    for (const harness_tool_t* t = HARNESS_TOOLS; t->name; t++) fprintf(stderr, " %s", t->name);
    fprintf(stderr, "\n");
    return 2;
  }
  for (const harness_tool_t* t = HARNESS_TOOLS; t->name; t++) {
    if (strcmp(t->name, argv[1]) == 0) {
      host_console_only_from_this_thread();
      // The same call scope as R's entries: quiet signals, console text
      // from this thread only.
      const int status = call_tool_main(t->main_fn, argc - 1, argv + 1);
      // The defaults are back now; a signal that comes while the process
      // ends stays pending, so the exit status is the tool's.
      sigset_t quit_signals;
      sigemptyset(&quit_signals);
      sigaddset(&quit_signals, SIGINT);
      sigaddset(&quit_signals, SIGTERM);
      sigprocmask(SIG_BLOCK, &quit_signals, nullptr);
      return status == 0 ? 0 : 1;
    }
  }
  fprintf(stderr, "zandrel: unknown tool '%s'. Known tools:", argv[1]);
  for (const harness_tool_t* t = HARNESS_TOOLS; t->name; t++) fprintf(stderr, " %s", t->name);
  fprintf(stderr, "\n");
  return 2;
}
