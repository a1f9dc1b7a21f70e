// Layout of the aligners' usage texts.
#include "aligner/core-usage.h"

#include <string>

#include "foundation/zandrel.h"

namespace core_options {

namespace {

constexpr size_t DESCRIPTION_COLUMN = 20;
constexpr size_t LINE_WIDTH = 80;

void print_line(const std::string& line) { Rprintf("%s\n", line.c_str()); }

// The description starts at DESCRIPTION_COLUMN on the option's line, or on
// the next line when the option reaches that column; words wrap onto lines
// indented by as many blanks.
void print_option(const char* option, const char* text) {
  std::string line = std::string("  ") + option;
  if (line.size() + 1 > DESCRIPTION_COLUMN) {
    print_line(line);
    line.clear();
  }
  line.resize(DESCRIPTION_COLUMN, ' ');
  bool line_has_words = false;
  std::string rest = text;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = rest.find(' ', at);
    if (end == std::string::npos) end = rest.size();
    std::string word = rest.substr(at, end - at);
    if (line_has_words && line.size() + 1 + word.size() > LINE_WIDTH) {
      print_line(line);
      line.assign(DESCRIPTION_COLUMN, ' ');
      line_has_words = false;
    }
    if (line_has_words) line += ' ';
    line += word;
    line_has_words = true;
    at = end + 1;
  }
  print_line(line);
}

}  // namespace

void print_usage_entries(const usage_entry* entries, int count) {
  Rprintf("\nVersion %s\n\n", ZANDREL_VERSION_TEXT);
  for (int i = 0; i < count; i++) {
    if (entries[i].option)
      print_option(entries[i].option, entries[i].text);
    else
      print_line(entries[i].text);
  }
}

}  // namespace core_options
