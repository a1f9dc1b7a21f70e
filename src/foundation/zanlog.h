// Console output: levelled messages, the 80-column box layout and a few
// fixed prints.  Every line the library shows goes through here.
#pragma once

#include <cstdio>

// Message levels in use.
enum : int {
  ZANLOG_DEBUG = 20,      // step notes, never shown
  ZANLOG_INFO = 120,      // ordinary console text
  ZANLOG_ERROR = 310,     // user errors
  ZANLOG_FATAL = 900,     // broken input, failed allocation
};
// Stages passed with messages; they do not change what is printed.
constexpr long long STAGE_GENERAL = 1048576;
constexpr long long STAGE_MODULE = 16;

// Console text from any thread.  While a tool call is open (see
// tool-call.h) only the thread that called in reaches the host's printer;
// text of other threads waits in order until that thread next prints or
// the call ends.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by the thread that opens a tool call: true when it became the
// console's calling thread (false inside a call already open).
bool console_claim_calling_thread();
// Prints what waits and gives the console back; the calling thread only.
void console_release_calling_thread();

// Prints one message and a newline when level >= 120 (colour escapes removed).
void zanlog_printf(long long stage, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints an already composed text as data at a level (no formatting pass).
void zanlog_puts(int level, const char* text);

// Removes colour escapes (ESC ... 'm') from text in place.
void remove_ESC_effects(char* text);

// One line of the box layout.  is_boundary: 0 text, 1 top border, else
// bottom border.  options: bit 0 centres, bit 2 cuts into pieces of
// line_width - 7 bytes.  line_width is 80 plus the hidden bytes of the text.
void print_in_box(int line_width, int is_boundary, int options, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

enum : int { PRINT_BOX_CENTERED = 1, PRINT_BOX_WRAPWORD = 4 };

// "\n%s v%s\n\n" with the program name and the version text.
void core_version_number(const char* program);

// Local date and time as "%d-%b-%Y %H:%M:%S" into a buffer of >= 80 bytes.
void char_strftime(char* buffer);

// The coloured start-up banner.
void print_zandrel_logo();

// Boxed progress line " [ 42.0% finished ]".
void print_window_scrolling_bar(const char* hint, float width, int counter, float fraction);

// Formatted write of SAM text to a stream; returns the characters written,
// negative on error.
int sambamout_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
