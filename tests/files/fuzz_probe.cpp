// File-type probing and the format warnings over arbitrary first bytes;
// with the first byte odd the rest is gzip-compressed first.
#include <cstdint>
#include <string>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) body = fuzzkit::gzip_bytes(body);
  const std::string path = fuzzkit::write_input("probe", body);
  int pe = 0;
  long long header = 0;
  probe_file_type_EX(path.c_str(), &pe, &header);
  probe_file_type(path.c_str(), nullptr);
  probe_file_type_fast(path.c_str());
  is_certainly_bam_file(path.c_str(), &pe, &header);
  is_paired_end_BAM(path.c_str());
  static const int expected[] = {FILE_TYPE_SAM, FILE_TYPE_BAM, FILE_TYPE_FAST_, FILE_TYPE_GZIP_FAST_,
                                 FILE_TYPE_FASTA, FILE_TYPE_FASTQ};
  warning_file_type(path.c_str(), expected[(data[0] >> 1) % 6]);
  return 0;
}
