/*
 * Reads lines and names files for the tools, and wraps an output stream so that one failed write
 * is remembered until close() reports it. Opening records how the file can be undone: removed if
 * it was created or emptied, shortened if it was appended to. A caller writes, calls close(), and
 * calls take_back() when that or the run fails; the destructor merely closes, without reporting or
 * undoing anything.
 */
#include "tools/tools-common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"

namespace tools_common {

// Bytes pass through a fixed chunk to spare the string one append per character. An empty line
// returns true with an empty string; only end of file before any byte returns false.
bool read_whole_line(FILE* fp, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  char chunk[4096];
  size_t used = 0;
  while ((c = getc(fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    chunk[used++] = static_cast<char>(c);
    if (used == sizeof(chunk)) {
      line.append(chunk, used);
      used = 0;
    }
  }
  line.append(chunk, used);
  return any;
}

bool take_file_name(const char* value, size_t limit, char option, std::string& out) {
  if (std::strlen(value) > limit) {
    Rprintf("ERROR: the file name given to -%c is longer than %zu characters.\n", option, limit);
    return false;
  }
  out = value;
  return true;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

checked_file::~checked_file() {
  if (fp_) fclose(fp_);
}

bool checked_file::open(const char* name, const char* mode) {
  struct stat before;
  // Asked before fopen, because mode "a" creates a missing file and afterwards old and new look
  // alike.
  const bool existed = mode[0] == 'a' && stat(name, &before) == 0;
  fp_ = fopen(name, mode);
  failed_ = false;
  name_.clear();
  undo_ = undo::nothing;
  if (!fp_) return false;
  if (mode[0] == 'w' || (mode[0] == 'a' && !existed)) {
    name_ = name;
    undo_ = undo::remove;
  } else if (mode[0] == 'a') {
    // Nothing is appended yet: the length now is the file's old length.
    struct stat now;
    if (fstat(fileno(fp_), &now) == 0 && S_ISREG(now.st_mode)) {
      name_ = name;
      undo_ = undo::shorten;
      old_length_ = static_cast<long long>(now.st_size);
    }
  }
  return true;
}

bool checked_file::create_new(const char* name) {
  fp_ = f_zanr_open_new(name, "w");
  failed_ = false;
  name_.clear();
  undo_ = undo::nothing;
  if (fp_) {
    name_ = name;
    undo_ = undo::remove;
  }
  return fp_ != nullptr;
}

bool checked_file::write(const void* data, size_t length) {
  if (!fp_ || failed_) return false;
  // The failure sticks: later writes are refused, so nothing lands after a gap.
  if (length && fwrite(data, 1, length, fp_) != length) failed_ = true;
  return !failed_;
}

bool checked_file::printf(const char* format, ...) {
  if (!fp_ || failed_) return false;
  va_list args;
  va_start(args, format);
  int n = vfprintf(fp_, format, args);
  va_end(args);
  if (n < 0) failed_ = true;
  return !failed_;
}

bool checked_file::close() {
  if (!fp_) return false;
  bool ok = !failed_;
  // Buffered data may first reach the disk here, so a full disk can show up only now, after every
  // write succeeded.
  if (fflush(fp_) != 0 || ferror(fp_)) ok = false;
  if (fclose(fp_) != 0) ok = false;
  fp_ = nullptr;
  failed_ = !ok;
  return ok;
}

void checked_file::take_back() {
  if (fp_) {
    fclose(fp_);
    fp_ = nullptr;
  }
  failed_ = true;
  const undo what = undo_;
  // Cleared first, so a second call cannot remove or shorten a file that has since taken the name.
  undo_ = undo::nothing;
  struct stat st;
  if (what == undo::remove) {
    unlink_output_file(name_.c_str());
  } else if (what == undo::shorten && stat(name_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
             static_cast<long long>(st.st_size) > old_length_) {
    // A file that cannot be shortened keeps the tail; the run reports its
    // failure either way.
    if (truncate(name_.c_str(), static_cast<off_t>(old_length_)) != 0) return;
  }
}

temp_name::~temp_name() {
  if (!name_.empty()) unlink(name_.c_str());
}

std::string unique_suffix() {
  char rand_text[16];
  mac_or_rand_str(rand_text);
  char out[64];
  // A process id of 1234 gives "001234-" and then the random text.
  snprintf(out, sizeof(out), "%06u-%s", static_cast<unsigned>(getpid()), rand_text);
  return out;
}

}  // namespace tools_common
