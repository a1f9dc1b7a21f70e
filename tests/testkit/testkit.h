// Helpers shared by the unit tests.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "host.h"

namespace testkit {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// A character device that fails every write with "no space left" (the
// kernel's full device, 1:7), made in dir under name, so that a full-disk
// test never writes to, or could remove, the system's own node.  Empty when
// this process may not make device nodes; the test then skips with
// kNoFullDevice.
std::string make_full_device(const TempDir& dir, const std::string& name = "full");
inline constexpr const char* kNoFullDevice = "a full disk needs the right to make device nodes (root)";

namespace detail {
inline void append_piece(std::string& s, const std::string& piece) { s += piece; }
inline void append_piece(std::string& s, const char* piece) { s += piece; }
inline void append_piece(std::string& s, char piece) { s += piece; }
template <typename T>
  requires std::is_integral_v<T>
void append_piece(std::string& s, T number) {
  s += std::to_string(number);
}
}  // namespace detail

// Texts and integers one after another: cat("r", 7, "\t") is "r7\t".  Built
// by appending, which the optimiser reads without the false overlap that
// "r" + std::to_string(7) shows it in a Release build.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string s;
  (detail::append_piece(s, pieces), ...);
  return s;
}

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// Runs a shell command; returns its exit status and fills out with stdout.
int run_command(const std::string& command, std::string* out = nullptr);
// What a shell command prints on its standard output; "popen failed" when
// it cannot be started.
std::string command_output(const std::string& command);

// Collects everything printed on the console while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() { host_console_capture_begin(); }
  ~ConsoleCapture() {
    if (!done_) host_console_capture_end();
  }
  std::string text() {
    done_ = true;
    return host_console_capture_end();
  }

 private:
  bool done_ = false;
};

}  // namespace testkit
