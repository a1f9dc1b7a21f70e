// Sequence lines of a FASTQ file, and the share of A, T, G, C and other
// characters in such lines, overall and per read position.  Both are
// pointer-argument entries: they print nothing and work on files only.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/HelperFunctions.h"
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

void retrieve_sequence(const char* input, const char* output) {
  tools_common::checked_file out;
  file_ptr in = open_input_and_output(input, output, out);
  if (!in) return;
  std::string line, sequence;
  // A record is four lines, so a quality line beginning with '@' is never
  // taken for a header.
  while (tools_common::read_whole_line(in.get(), line)) {
    if (line.empty() || line[0] != '@') continue;
    if (!tools_common::read_whole_line(in.get(), sequence)) break;
    size_t end = 0;
    while (end < sequence.size() && !ends_sequence(sequence[end])) end++;
    sequence.resize(end);
    sequence += '\n';
    if (!out.puts(sequence)) break;
    if (!tools_common::read_whole_line(in.get(), line) || !tools_common::read_whole_line(in.get(), line)) break;
  }
  in.reset();
  if (!out.close()) unlink_output_file(output);
}

}  // namespace base_composition

void tools_atgcContent(char** input, char** output, int* basewise) {
  if (input && input[0] && output && output[0] && basewise)
    base_composition::atgc_content(input[0], output[0], *basewise);
}

void tools_retrieve_sequence(char** input, char** output) {
  if (input && input[0] && output && output[0]) base_composition::retrieve_sequence(input[0], output[0]);
}
