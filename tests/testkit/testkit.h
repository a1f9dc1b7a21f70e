// Helpers shared by the unit tests.
#pragma once

#include <string>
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

// A device that refuses every write, as /dev/full does, made in the
// folder: a full-disk test never touches the machine's own.  Empty when it
// cannot be made (mknod needs root); the test is then skipped.
std::string full_device(const TempDir& dir, const std::string& name = "full");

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
