// Printing of the aligners' usage texts: options with descriptions aligned
// at column 21 and wrapped at 80 columns.  Internal to the front ends.
#pragma once

namespace core_options {

// One line of a usage text: a heading or blank line (option null), or an
// option with its description.
struct usage_entry {
  const char* option;
  const char* text;
};

// Prints the version line, then every entry, one console line each.
void print_usage_entries(const usage_entry* entries, int count);

}  // namespace core_options
