// Fuzz target: argument vectors (NUL-separated) through both aligners'
// option parsers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "aligner/aligner.h"
#include "host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"align"};
  std::string current;
  // At most 63 arguments follow the program name. A NUL ends one, so two NULs in a row give an
  // empty argument, and bytes after the last NUL form a final one.
  for (size_t i = 0; i < size && args.size() < 64; i++) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  for (int tool = 0; tool < 2; tool++) {
    // argv holds writable pointers into these strings, so each parser gets a fresh copy and
    // whatever the first one does to them cannot reach the second.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    global_context_t* c = create_global_context();
    if (!c) return 0;
    init_global_context(c);
    host_console_capture_begin();
    if (tool == 0)
      parse_opts_aligner(static_cast<int>(copy.size()), argv.data(), c);
    else
      parse_opts_zanjunc(static_cast<int>(copy.size()), argv.data(), c);
    host_console_capture_end();
    std::free(c->rebuilt_command_line);
    free_global_context(c);
  }
  return 0;
}
