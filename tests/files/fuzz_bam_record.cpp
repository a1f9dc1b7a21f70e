// The complete BAM-record-to-SAM converter on one record against a table of
// three references.  The first byte sets the size of the text buffer; the
// rest is the record after its block_size, which is set to match.
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  static const SamBam_Reference_Info table[3] = {{"chr1", 1000}, {"chr2", 5000}, {"chrM", 16000}};
  const int text_size = 1 + data[0] * 64;
  const uint32_t block_size = static_cast<uint32_t>(size - 1);
  std::vector<char> record(4 + size - 1);
  memcpy(record.data(), &block_size, 4);
  if (size > 1) memcpy(record.data() + 4, data + 1, size - 1);
  std::vector<char> text(text_size);
  convert_BAM_binary_to_SAM(table, 3, record.data(), text.data(), text_size);
  return 0;
}
