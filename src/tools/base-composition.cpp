// Sequence lines of a FASTQ file, and the share of A, T, G, C and other
// characters in such lines, overall and per read position.  Both are
// pointer-argument entries that work on files only; they print nothing but
// the reason a FASTQ input is refused.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/input-files.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"
#include "tools/tools.h"

namespace base_composition {

constexpr int POSITIONS = 1000;
// Lines are read in pieces of this size less one, each piece a line.
constexpr int LINE_BUFFER = 100000;
constexpr int CLASSES = 5;

int get_index(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'T': case 't': return 1;
    case 'G': case 'g': return 2;
    case 'C': case 'c': return 3;
    default: return 4;
  }
}

bool ends_sequence(char c) {
  int low = c & 0x7F;
  return low == '\n' || low == ' ';
}

struct counts {
  std::array<long long, CLASSES> total_app{};
  std::vector<std::array<long long, CLASSES>> app = std::vector<std::array<long long, CLASSES>>(POSITIONS);
};

using file_ptr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The input, with the output opened beside it; nothing when the two are one
// file (the output would wipe the input) or either cannot be opened.
file_ptr open_input_and_output(const char* input, const char* output, tools_common::checked_file& out) {
  if (output_is_an_input({output}, {input})) return {nullptr, fclose};
  file_ptr in(fopen(input, "r"), fclose);
  if (!in || !out.open(output, "w")) return {nullptr, fclose};
  return in;
}

void atgc_content(const char* input, const char* output, int basewise) {
  tools_common::checked_file out;
  file_ptr in = open_input_and_output(input, output, out);
  if (!in) return;
  counts c;
  std::vector<char> line(LINE_BUFFER);
  long long lines = 0, read_length = 0;
  while (fgets(line.data(), LINE_BUFFER, in.get())) {
    lines++;
    read_length = 0;
    for (const char* p = line.data(); *p && !ends_sequence(*p); p++, read_length++) {
      int k = get_index(*p);
      c.total_app[k]++;
      if (read_length < POSITIONS) c.app[read_length][k]++;
    }
  }
  in.reset();
  out.puts("A,T,G,C,N\n");
  // An empty last line or no line at all leaves nothing to divide by.
  auto share = [&](long long count) {
    return read_length > 0 && lines > 0 ? static_cast<double>(count) / read_length / lines : 0.0;
  };
  out.printf("%2.4f,%2.4f,%2.4f,%2.4f,%2.4f\n", share(c.total_app[0]), share(c.total_app[1]), share(c.total_app[2]),
             share(c.total_app[3]), share(c.total_app[4]));
  if (basewise == 1) {
    const long long rows = read_length < POSITIONS ? read_length : POSITIONS;
    for (long long i = 0; i < rows; i++) {
      const auto& a = c.app[i];
      const double r = static_cast<double>(lines);
      out.printf("%2.4f,%2.4f,%2.4f,%2.4f,%2.4f\n", a[0] / r, a[1] / r, a[2] / r, a[3] / r, a[4] / r);
    }
  }
  // A table cut short would be read back as complete.
  if (!out.close()) unlink_output_file(output);
}

// Line length without a carriage return before its line feed.
size_t text_length(const std::string& line) {
  return !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
}

// A broken record would leave the sequences of the records before it
// passing for the whole file: said, and the output goes.
bool broken_record(const char* input, unsigned long long record, const std::string& header, const char* what) {
  const std::string name = header.size() > 1 && header[0] == '@' ? header.substr(1, header.find_first_of(" \t\r") - 1) : "";
  Rprintf("ERROR: the FASTQ file '%s' is broken at its read %llu%s%s%s: %s.\n", input, record, name.empty() ? "" : " ('",
          name.c_str(), name.empty() ? "" : "')", what);
  return true;
}

void retrieve_sequence(const char* input, const char* output) {
  tools_common::checked_file out;
  file_ptr in = open_input_and_output(input, output, out);
  if (!in) return;
  std::string line, sequence, separator, quality;
  unsigned long long record = 0;
  bool broken = false;
  // A record is four lines, so a quality line beginning with '@' is never
  // taken for a header.
  while (!broken && tools_common::read_whole_line(in.get(), line)) {
    if (text_length(line) == 0) continue;  // blank lines between records
    record++;
    if (line[0] != '@') {
      broken = broken_record(input, record, line, "it does not begin with '@'");
      break;
    }
    if (!tools_common::read_whole_line(in.get(), sequence) || !tools_common::read_whole_line(in.get(), separator) ||
        !tools_common::read_whole_line(in.get(), quality)) {
      broken = broken_record(input, record, line, "the file ends in the middle of the read");
      break;
    }
    if (separator[0] != '+') {
      broken = broken_record(input, record, line, "its third line does not begin with '+'");
      break;
    }
    const size_t bases = text_length(sequence);
    sequence.resize(bases);
    if (!fastq_qualities_fit(sequence.c_str(), bases, fastq_quality_length(quality.data(), text_length(quality)))) {
      broken = broken_record(input, record, line, "its quality line does not match its bases");
      break;
    }
    size_t end = 0;
    while (end < sequence.size() && !ends_sequence(sequence[end])) end++;
    sequence.resize(end);
    sequence += '\n';
    if (!out.puts(sequence)) break;
  }
  in.reset();
  if (!out.close() || broken) unlink_output_file(output);
}

}  // namespace base_composition

void tools_atgcContent(char** input, char** output, int* basewise) {
  if (input && input[0] && output && output[0] && basewise)
    base_composition::atgc_content(input[0], output[0], *basewise);
}

void tools_retrieve_sequence(char** input, char** output) {
  if (input && input[0] && output && output[0]) base_composition::retrieve_sequence(input[0], output[0]);
}
