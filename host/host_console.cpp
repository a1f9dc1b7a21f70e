#include "host.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {
std::mutex console_lock;
bool capturing = false;
std::string captured;
bool thread_checked = false;
std::thread::id calling_thread;
}  // namespace

// R's default is the size of the main thread's stack; any value other than
// all ones will do for the bridges that switch it.
extern "C" {
uintptr_t R_CStackLimit = 8u << 20;
}

extern "C" void Rprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);

  // One call is one write: worker threads never interleave inside it.
  std::lock_guard<std::mutex> hold(console_lock);
  if (thread_checked && std::this_thread::get_id() != calling_thread)
    fprintf(stderr, "zandrel host: console text from a thread other than the calling one: %s\n", text.c_str());
  if (capturing) {
    captured += text;
  } else {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }
}

void host_console_capture_begin() {
  std::lock_guard<std::mutex> hold(console_lock);
  capturing = true;
  captured.clear();
}

std::string host_console_capture_end() {
  std::lock_guard<std::mutex> hold(console_lock);
  capturing = false;
  std::string out;
  out.swap(captured);
  return out;
}

void host_console_only_from_this_thread() {
  std::lock_guard<std::mutex> hold(console_lock);
  thread_checked = true;
  calling_thread = std::this_thread::get_id();
}
