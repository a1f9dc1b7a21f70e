// zandrel <tool> [args...]: runs one tool's argument-vector main without R,
// with argv as given (argv[0] becomes the tool name).
#include <cstdio>
#include <cstring>
#include <new>

#include "host.h"
#include "entries/harness-tools.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: zandrel <tool> [arguments...]\nTools:");
    for (const harness_tool_t* t = HARNESS_TOOLS; t->name; t++) fprintf(stderr, " %s", t->name);
    fprintf(stderr, "\n");
    return 2;
  }
  for (const harness_tool_t* t = HARNESS_TOOLS; t->name; t++) {
    if (strcmp(t->name, argv[1]) == 0) {
      try {
        int status = t->main_fn(argc - 1, argv + 1);
        return status == 0 ? 0 : 1;
      } catch (const std::bad_alloc&) {
        Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        return 1;
      }
    }
  }
  fprintf(stderr, "zandrel: unknown tool '%s'. Known tools:", argv[1]);
  for (const harness_tool_t* t = HARNESS_TOOLS; t->name; t++) fprintf(stderr, " %s", t->name);
  fprintf(stderr, "\n");
  return 2;
}
