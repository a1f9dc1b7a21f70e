// SAM text lines: the line parser, the CIGAR merger and the SAM-to-BAM
// field packers fed with the same line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  std::string line(reinterpret_cast<const char*>(data), size);
  line.resize(strlen(line.c_str()));
  const size_t cap = line.size() + 1;
  std::vector<char> name(cap), chro(cap), cigar(cap), seq(cap), qual(cap);
  int flags = 0, mapq = 0, rl = 0, repeated = 0;
  unsigned int pos = 0, dist = 0;
  int ret = parse_SAM_line(line.c_str(), name.data(), &flags, chro.data(), &pos, cigar.data(), &mapq, &dist, seq.data(),
                           qual.data(), &rl, &repeated);
  if (ret < 0) return 0;

  std::vector<char> merged(cigar.begin(), cigar.end());
  fix_cigar_SAM14(merged.data());
  int ops[SAMBAM_MAX_CIGAR_OPS];
  int coverage = 0;
  SamBam_compress_cigar(cigar.data(), ops, &coverage, SAMBAM_MAX_CIGAR_OPS);

  char suffix[BLOCK_FILE_SUFFIX_SIZE];
  block_file_suffix(suffix, chro.data(), pos / 1024);

  // Optional fields: everything after the eleventh column.
  size_t at = 0;
  for (int tabs = 0; at < line.size() && tabs < 11; at++)
    if (line[at] == '\t') tabs++;
  std::vector<char> bin(800 + line.size());
  if (at < line.size()) SamBam_compress_additional(line.c_str() + at, bin.data());
  return 0;
}
