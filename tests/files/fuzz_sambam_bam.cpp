// SamBam_FILE over BAM.  First byte bit 0 clear: the rest is the
// decompressed BAM stream (magic, header text, reference list, records),
// cut into valid BGZF blocks here so the fuzzer reaches the record
// decoder (bit 3: small blocks of varying size); set: the rest is the file
// as it is (damaged BGZF).  Bit 1 chooses the line buffer size, bit 2
// whether sequences are needed.
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(data[0] & 1)) {
    // Blocks of varying size, so that header parts and records cross them.
    bgzf_compressor zipper;
    std::string blocks;
    std::vector<unsigned char> block(BGZF_MAX_BLOCK_SIZE);
    const bool small = data[0] & 8;
    for (size_t at = 0, i = 0; at < body.size(); i++) {
      size_t piece = small ? 1 + (size * 131 + i * 7919) % 300 : BGZF_SAFE_BLOCK_INPUT;
      if (piece > body.size() - at) piece = body.size() - at;
      int n = zipper.compress_block(body.data() + at, static_cast<int>(piece), block.data());
      if (n < 0) return 0;
      blocks.append(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(n));
      at += piece;
    }
    blocks.append(reinterpret_cast<const char*>(BGZF_EOF_BLOCK), BGZF_EOF_BLOCK_SIZE);
    body.swap(blocks);
  }
  const std::string path = fuzzkit::write_input("in.bam", body);
  is_paired_end_BAM(path.c_str());
  SamBam_FILE* fp = SamBam_fopen(path.c_str(), SAMBAM_FILE_BAM);
  if (!fp) return 0;
  const int buff_len = (data[0] & 2) ? 3000 : 120;
  std::vector<char> line(buff_len);
  for (int i = 0; i < 100000; i++)
    if (!SamBam_fgets(fp, line.data(), buff_len, (data[0] >> 2) & 1)) break;
  SamBam_fclose(fp);
  return 0;
}
