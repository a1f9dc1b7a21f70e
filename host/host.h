// The host layer: what R provides to the library, for builds without R.
#pragma once

#include <string>

#include "foundation/zandrel.h"

// Console text is written to standard output unless a capture is active, in
// which case it is collected (tests read it back).
void host_console_capture_begin();
std::string host_console_capture_end();

// R's console is not thread-safe: from now on console text from any other
// thread than this one is reported on standard error.
void host_console_only_from_this_thread();
