// sam2bed: one BED line per mapped SAM line, its interval the read's start
// and a fixed read length (the CIGAR is not looked at).
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entries/tool-mains.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"

namespace sam2bed_tool {

// The columns of a line, runs of tabs counting as one separator.
std::vector<std::string> split_tabs(const std::string& line, size_t wanted) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < wanted && at < line.size()) {
    while (at < line.size() && line[at] == '\t') at++;
    if (at >= line.size()) break;
    size_t end = line.find('\t', at);
    if (end == std::string::npos) end = line.size();
    fields.emplace_back(line, at, end - at);
    at = end;
  }
  return fields;
}

// Digits only, no sign, 1 to INT_MAX.
bool read_length_value(const char* text, int* out) {
  if (!text[0]) return false;
  long long v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
  }
  if (v < 1) return false;
  *out = static_cast<int>(v);
  return true;
}

// BAM and gzip begin with the gzip magic; read as text they give junk lines.
bool is_compressed(FILE* in) {
  const int b0 = getc(in), b1 = getc(in);
  rewind(in);
  return b0 == 0x1f && b1 == 0x8b;
}

int run(int argc, char** argv) {
  if (argc < 5) {
    Rprintf("ERROR: sam2bed needs the read length, the input SAM file and the output BED file.\n");
    return -1;
  }
  int read_length = 0;
  if (!read_length_value(argv[2], &read_length)) {
    Rprintf("ERROR: the read length must be a whole number from 1 to %d: '%s'.\n", INT_MAX, argv[2]);
    return -1;
  }
  const char* input = argv[3];
  const char* output = argv[4];
  if (refuse_output_over_input({output}, {input})) return -1;
  FILE* in = fopen(input, "r");
  if (!in) {
    Rprintf("ERROR: unable to open the input file '%s'.\n", input);
    return -1;
  }
  if (is_compressed(in)) {
    Rprintf("ERROR: the input file '%s' is compressed (BAM or gzip); sam2bed reads SAM text.\n", input);
    fclose(in);
    return -1;
  }
  tools_common::checked_file out;
  if (!out.open(output, "w")) {
    Rprintf("ERROR: unable to open the output file '%s'.\n", output);
    fclose(in);
    return -1;
  }
  std::string line;
  unsigned long long short_lines = 0, bad_positions = 0;
  while (tools_common::read_whole_line(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '@') continue;
    std::vector<std::string> f = split_tabs(line, 5);
    if (f.size() < 5) {
      short_lines++;
      continue;
    }
    if (f[2][0] == '*') continue;
    const int flag = atoi(f[1].c_str());
    const int mapq = atoi(f[4].c_str());
    // POS as SAM allows it (0 to 2^31 - 1); the end is computed in 64 bits.
    char* pos_end = nullptr;
    errno = 0;
    const long long pos = strtoll(f[3].c_str(), &pos_end, 10);
    if (errno || *pos_end || pos_end == f[3].c_str() || pos < 0 || pos > 2147483647LL) {
      bad_positions++;
      continue;
    }
    const long long start = pos - 1;
    if (!out.printf("%s\t%lld\t%lld\t%s\t%d\t%c\n", f[2].c_str(), start, start + read_length, ".", mapq,
                    (flag & 0x10) ? '-' : '+'))
      break;
  }
  const bool read_failed = ferror(in) != 0;
  fclose(in);
  if (read_failed) {
    // A directory or an unreadable file gives no lines, not an empty BED.
    out.take_back();
    Rprintf("ERROR: unable to read the input file '%s'.\n", input);
    return -1;
  }
  if (!out.close()) {
    out.take_back();
    Rprintf("ERROR: cannot write into the output file '%s'.\n", output);
    return -1;
  }
  if (short_lines) Rprintf("Warning: %llu lines with fewer than five columns were skipped.\n", short_lines);
  if (bad_positions)
    Rprintf("Warning: %llu lines whose POS is not a number from 0 to 2147483647 were skipped.\n", bad_positions);
  return 0;
}

}  // namespace sam2bed_tool

int sam2bed(int argc, char** argv) { return sam2bed_tool::run(argc, argv); }
