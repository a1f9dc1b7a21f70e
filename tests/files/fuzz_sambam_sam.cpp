// SamBam_FILE over SAM text: header lines, then alignment lines.
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  // The low seven bits give a buffer of 20 to 5100 bytes (20 + 127 * 40), so short buffers cut the
  // lines; bit 7 is the separate flag handed to SamBam_fgets.
  const int buff_len = 20 + (data[0] & 0x7f) * 40;
  const std::string path = fuzzkit::write_input("in.sam", data + 1, size - 1);
  SamBam_FILE* fp = SamBam_fopen(path.c_str(), SAMBAM_FILE_SAM);
  if (!fp) return 0;
  std::vector<char> line(buff_len);
  for (int i = 0; i < 100000; i++)
    if (!SamBam_fgets(fp, line.data(), buff_len, data[0] >> 7)) break;
  SamBam_fclose(fp);
  return 0;
}
