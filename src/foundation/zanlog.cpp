/*
 * Turns messages, box lines and banners into console text and passes it to Rprintf through
 * console_write, which prints or queues it depending on the calling thread. For boxes,
 * print_in_box formats, print_box_line lays out one line, and zanlog_puts strips the colour codes
 * and adds the newline. The queue, the claim flag and the claiming thread's id share one mutex.
 * sambamout_fprintf bypasses all this and writes to the stream it is given.
 */
#include "foundation/zanlog.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zandrel.h"

namespace {

constexpr int MIN_SHOWN_LEVEL = 120;
constexpr size_t MESSAGE_BUFFER = 1200;
// A message keeps at most 1,198 characters.
constexpr size_t MESSAGE_MAX_CHARS = 1198;
constexpr size_t ESC_SCAN_LIMIT = 1199;
constexpr char ESC = 27;

// The thread that called into the library, and what other threads printed.
std::mutex console_queue_lock;
bool console_claimed = false;
std::thread::id console_thread;
std::vector<std::string> console_queue;

// Calling thread only: prints what other threads left.
void flush_console_queue() {
  // The queue is swapped out under the lock and printed after it is released, so other threads can
  // go on queuing while Rprintf runs.
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::mutex> hold(console_queue_lock);
    waiting.swap(console_queue);
  }
  for (const std::string& text : waiting) Rprintf("%s", text.c_str());
}

// Without a claim any thread prints directly. Waiting text goes out before the new text, so what
// was queued earlier also appears earlier.
void console_write(std::string text) {
  {
    std::lock_guard<std::mutex> hold(console_queue_lock);
    if (console_claimed && std::this_thread::get_id() != console_thread) {
      console_queue.push_back(std::move(text));
      return;
    }
  }
  flush_console_queue();
  Rprintf("%s", text.c_str());
}

// Counts the bytes outside ESC ... 'm' sequences: ESC "[36mab" gives 2. These are bytes, so a
// multibyte UTF-8 character counts more than once.
int visible_length(const std::string& s) {
  int n = 0;
  bool in_escape = false;
  for (char c : s) {
    if (in_escape) {
      if (c == 'm') in_escape = false;
    } else if (c == ESC) {
      in_escape = true;
    } else {
      n++;
    }
  }
  return n;
}

// Keeps everything up to and including the k-th visible character.
std::string keep_visible_prefix(const std::string& s, int k) {
  int seen = 0;
  bool in_escape = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (in_escape) {
      if (c == 'm') in_escape = false;
    } else if (c == ESC) {
      in_escape = true;
    } else if (++seen == k) {
      return s.substr(0, i + 1);
    }
  }
  return s;
}

// The second pass a boxed text line gets: "%%" becomes "%".
std::string collapse_percent_pairs(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    out.push_back(s[i]);
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') i++;
  }
  return out;
}

std::string escape_code(const char* code) {
  return std::string(1, ESC) + code;
}

// Lays out one line from byte counts; a caller whose text holds hidden bytes passes a line_width
// larger by that many. Plain "abc" at width 80 gets left 1 and right 72: 2 + 1 + 3 + 1 + 71 + 2 =
// 80 visible characters.
void print_box_line(int line_width, int is_boundary, int options, std::string text) {
  int width = line_width;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  int text_bytes = static_cast<int>(text.size());

  // The 70 kept characters and " ..." make 74 visible ones. The fixed width and byte count replace
  // the measured values because the cut text may still hold colour codes; uncentred, the line
  // again comes to 80. The reset code ends a colour whose own reset was cut away.
  if (visible_length(text) >= 74) {
    text = keep_visible_prefix(text, 70) + escape_code("[0m") + " ...";
    width = 80;
    text_bytes = 76;
  }

  std::string line;
  if (is_boundary) {
    const bool top = is_boundary == 1;
    const std::string open = top ? "//" : "\\\\";
    const std::string close = top ? "\\\\" : "//";
    if (text_bytes == 0) {
      line = open + std::string(std::max(0, width - 4), '=') + close;
    } else {
      // Ten bytes at width 80 give left 35 and right 34, hence 32 '=' on each side once the
      // corners and the two spaces are taken off.
      int left = (width - text_bytes) / 2;
      int right = width - text_bytes - left - 1;
      line = open + std::string(std::max(0, left - 3), '=') + escape_code("[36m") + " " + text + " " +
             escape_code("[0m") + std::string(std::max(0, right - 2), '=') + close;
    }
    zanlog_puts(ZANLOG_INFO, line.c_str());
    return;
  }

  // The 2 taken off is the "||" already in front. Ten bytes at width 80 give left 33 and right 33.
  int left = (options & PRINT_BOX_CENTERED) ? (width - text_bytes) / 2 - 2 : 1;
  if (left < 0) left = 0;
  int right = width - 4 - text_bytes - left;
  if (right < 1) right = 1;
  line = "||" + std::string(left, ' ') + text + " " + escape_code("[0m") + std::string(right - 1, ' ') + "||";
  zanlog_puts(ZANLOG_INFO, collapse_percent_pairs(line).c_str());
}

}  // namespace

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // real pass.
  va_list copy;
  va_copy(copy, args);
  const int needed = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    // The extra byte holds the terminator vsnprintf writes; the second resize drops it again.
    text.resize(static_cast<size_t>(needed) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  console_write(std::move(text));
}

// A false result tells a nested call that it does not own the claim and so must not release it.
bool console_claim_calling_thread() {
  std::lock_guard<std::mutex> hold(console_queue_lock);
  if (console_claimed) return false;
  console_claimed = true;
  console_thread = std::this_thread::get_id();
  return true;
}

void console_release_calling_thread() {
  // This must come before the lock is taken: flush_console_queue locks the same non-recursive
  // mutex.
  flush_console_queue();
  std::lock_guard<std::mutex> hold(console_queue_lock);
  console_claimed = false;
}

// Compacts in place, which works because write never passes read. An escape without a closing 'm'
// swallows the rest of the scanned text. With no escape found the text is left untouched, even
// beyond the scan limit.
void remove_ESC_effects(char* text) {
  bool in_escape = false;
  bool dropped = false;
  size_t write = 0;
  for (size_t read = 0; read < ESC_SCAN_LIMIT && text[read]; read++) {
    char c = text[read];
    if (in_escape) {
      if (c == 'm') in_escape = false;
    } else if (c == ESC) {
      in_escape = true;
      dropped = true;
    } else {
      text[write++] = c;
    }
  }
  if (dropped) text[write] = 0;
}

void zanlog_puts(int level, const char* text) {
  if (level < MIN_SHOWN_LEVEL) return;
  char buffer[MESSAGE_BUFFER];
  // The cut comes before the escapes are removed, so hidden bytes count towards the 1,198.
  size_t len = strnlen(text, MESSAGE_MAX_CHARS);
  memcpy(buffer, text, len);
  buffer[len] = 0;
  remove_ESC_effects(buffer);
  console_write(std::string(buffer) + "\n");
}

void zanlog_printf(long long stage, int level, const char* format, ...) {
  if (level < MIN_SHOWN_LEVEL) return;
  char buffer[MESSAGE_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, MESSAGE_MAX_CHARS + 1, format, args);
  va_end(args);
  remove_ESC_effects(buffer);
  console_write(std::string(buffer) + "\n");
}

void print_in_box(int line_width, int is_boundary, int options, const char* format, ...) {
  char buffer[MESSAGE_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);

  if (options & PRINT_BOX_WRAPWORD) {
    // At width 80 a piece has 73 bytes, just under the 74 visible characters at which
    // print_box_line shortens a line. A text of 160 bytes gives pieces of 73, 73 and 14. The
    // minimum of 1 keeps the loop advancing.
    const size_t piece = line_width > 7 ? static_cast<size_t>(line_width - 7) : 1;
    const std::string all(buffer);
    const int piece_options = options & ~PRINT_BOX_WRAPWORD;
    if (all.empty()) print_box_line(line_width, is_boundary, piece_options, all);
    for (size_t at = 0; at < all.size(); at += piece)
      print_box_line(line_width, is_boundary, piece_options, all.substr(at, piece));
    return;
  }
  print_box_line(line_width, is_boundary, options, buffer);
}

void core_version_number(const char* program) {
  console_printf("\n%s v%s\n\n", program, ZANDREL_VERSION_TEXT);
}

void char_strftime(char* buffer) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(buffer, 80, "%d-%b-%Y %H:%M:%S", &local);
}

void print_zandrel_logo() {
  // Six rows: a blue band, then one row of the product word in block letters.
  static const char* const band[6] = {"  ========  ", " ==      == ", " ==         ",
                                      "  ========  ", "         == ", " ========== "};
  static const char* const letters[6] = {
      " _____   _    _   _ ____  ____  _____ _     ",
      "|__  /  / \\  | \\ | |  _ \\|  _ \\| ____| |    ",
      "  / /  / _ \\ |  \\| | | | | |_) |  _| | |    ",
      " / /_ / ___ \\| |\\  | |_| |  _ <| |___| |___ ",
      "/____/_/   \\_\\_| \\_|____/|_| \\_\\_____|_____|",
      "                                            "};
  for (int row = 0; row < 6; row++) {
    // zanlog_printf strips these colour codes before printing, so the console gets the plain
    // characters.
    zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "       %c[44;37m%s%c[0m%c[36m%s%s", ESC, band[row], ESC, ESC,
                  letters[row], row == 5 ? "\x1b[0m" : "");
  }
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "       %s", ZANDREL_VERSION_TEXT);
}

void print_window_scrolling_bar(const char* hint, float width, int counter, float fraction) {
  // Formatting leaves "%%", which collapse_percent_pairs turns into "%". Width 81 makes up for
  // that lost byte, and the final newline is trimmed before layout.
  print_in_box(81, 0, 0, " [ %.1f%%%% finished ]    %c", fraction * 100.0, '\n');
}

int sambamout_fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(stream, format, args);
  va_end(args);
  return written;
}
