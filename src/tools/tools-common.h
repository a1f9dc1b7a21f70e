// Small pieces the auxiliary tools share: whole-line reading and output
// streams whose every write and close is checked.
#pragma once

#include <cstdio>
#include <string>

namespace tools_common {

// Reads one whole line, whatever its length, without its line feed.
// False at the end of the file (a last line without a line feed counts).
bool read_whole_line(FILE* fp, std::string& line);

// A file name option's value of at most `limit` characters; a longer one
// is refused with a message, never cut (a cut name would read or write
// another file).
bool take_file_name(const char* value, size_t limit, char option, std::string& out);

// The directory part of a path, up to and including its last '/', or "./".
std::string directory_of(const std::string& path);

// A stream that closes itself; close() reports whether every write, the
// flush and the close went through.
class checked_file {
 public:
  checked_file() = default;
  ~checked_file();
  checked_file(const checked_file&) = delete;
  checked_file& operator=(const checked_file&) = delete;
  bool open(const char* name, const char* mode);
  // Exclusive creation: the name must not exist yet.
  bool create_new(const char* name);
  FILE* get() const { return fp_; }
  explicit operator bool() const { return fp_ != nullptr; }
  bool write(const void* data, size_t length);
  bool puts(const std::string& text) { return write(text.data(), text.size()); }
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool failed() const { return failed_; }
  bool close();
  // After a failed run: takes back what this run wrote into the file it
  // opened for writing (closing it first).  A file the open made or
  // emptied is removed; one it appended to gets its old length back.  Only
  // regular files are touched: a device or a pipe named as output stays.
  void take_back();

 private:
  enum class undo { nothing, remove, shorten };
  FILE* fp_ = nullptr;
  bool failed_ = false;
  std::string name_;
  undo undo_ = undo::nothing;
  long long old_length_ = 0;
};

// A temporary file name that is removed when the object goes.
class temp_name {
 public:
  temp_name() = default;
  explicit temp_name(std::string name) : name_(std::move(name)) {}
  ~temp_name();
  temp_name(const temp_name&) = delete;
  temp_name& operator=(const temp_name&) = delete;
  void set(std::string name) { name_ = std::move(name); }
  const char* c_str() const { return name_.c_str(); }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

// A feature whose start lies after its end has no length: the tools that
// measure features skip it.  The annotation loader has already warned
// about its line, so nothing more is said.
inline bool is_reversed_feature(unsigned start, unsigned end) { return start > end; }

// "prefix-%06u-XXXXXXXXXXXX" with the process id and a random text.
std::string unique_suffix();

}  // namespace tools_common
