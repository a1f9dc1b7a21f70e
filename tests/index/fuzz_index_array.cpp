// The packed-base file (".array"): load it and read bases and comparisons
// over the positions it claims to cover.
#include <cstdint>
#include <string>

#include "fuzz-support.h"
#include "files/files.h"
#include "index/index.h"

// A file that loads is walked from start_point in steps of 7, at most 586 positions within the
// first 4096, then probed around its claimed end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  const std::string path = fuzzkit::write_input("idx.00.b.array", data, size);
  gene_value_index_t index;
  if (gvindex_load(&index, path.c_str()) != 0) return 0;
  const char read[] = "ACGTACGTACGTACGTACGTACGTACGTACGT";
  const int rl = 32;
  // The sum is taken in 64 bits, so a start near the 32-bit limit cannot wrap and make the range
  // look empty.
  const unsigned long long first = index.start_point, end = first + index.length;
  char text[40];
  for (unsigned long long p = first; p < end && p < first + 4096; p += 7) {
    const unsigned pos = static_cast<unsigned>(p);
    gvindex_get(&index, pos);
    if (p + rl < end) {
      // The step is odd, so p & 1 flips on each pass and both values of the last argument get
      // used.
      gvindex_get_string(text, &index, pos, rl, static_cast<int>(p & 1));
      match_chro(read, &index, pos, rl, static_cast<int>(p & 1), GENE_SPACE_BASE);
      match_chro_maxerror(read, &index, pos, rl, 0, GENE_SPACE_BASE, 3);
    }
  }
  if (index.length > 64) {
    gvindex_get(&index, static_cast<unsigned>(end - 1));
    gvindex_get(&index, static_cast<unsigned>(end));
  }
  gvindex_destory(&index);
  return 0;
}
