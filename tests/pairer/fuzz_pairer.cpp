// The read-pair engine's input side through its public create/run with a
// client that reads every byte it is handed.  First byte: bit 0 BAM input
// (the rest is the decompressed BAM stream, cut into BGZF blocks of
// varying size here; with bit 1 also set the rest is the file as it is),
// bit 2 two workers, bit 3 no-sort mode, bit 4 single-end mode, bit 5 tiny
// mode, bit 6 long-read mode from 30 bases, bit 7 read-group tags.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/bgzf.h"
#include "fuzz-support.h"
#include "pairer/pairer.h"

namespace {

unsigned long long g_sink;

void touch_record(SAM_pairer_context_t* pairer, int thread_no, const char* bin) {
  int32_t block_size;
  memcpy(&block_size, bin, 4);
  // Read the whole record as the client may.
  for (int i = 0; i < block_size + 4; i++) g_sink += static_cast<unsigned char>(bin[i]);
  if (block_size < 32) return;
  char key[SAM_PAIRER_KEY_BUFFER];
  int flags = 0;
  SAM_pairer_get_read_full_name(pairer, &pairer->threads[thread_no], bin, block_size + 4, key, &flags);
  const long long off = SAM_pairer_tag_area_offset(bin);
  if (off >= 36 && off <= block_size + 4) {
    int value = 0;
    char type = 0;
    const char* where = nullptr;
    const auto* tags = reinterpret_cast<const unsigned char*>(bin + off);
    const int len = static_cast<int>(block_size + 4 - off);
    SAM_pairer_iterate_int_tags(tags, len, "NH", &value);
    SAM_pairer_iterate_tags(tags, len, "RG", &type, &where);
  }
}

void on_reset(void*) {}

int on_header(void* p, int, int, unsigned int, char* bin, unsigned int bin_len) {
  for (unsigned int i = 0; i < bin_len; i++) g_sink += static_cast<unsigned char>(bin[i]);
  (void)p;
  return 0;
}

int on_output(void* p, int thread_no, char* bin1, char* bin2) {
  auto* pairer = static_cast<SAM_pairer_context_t*>(p);
  touch_record(pairer, thread_no, bin1);
  if (bin2) touch_record(pairer, thread_no, bin2);
  return 0;
}

void on_unsorted(void*, char*, char*) {}

std::string bgzf_file(const std::string& stream, unsigned seed) {
  bgzf_compressor zipper;
  std::string out;
  std::vector<unsigned char> block(BGZF_MAX_BLOCK_SIZE);
  size_t at = 0;
  for (unsigned i = 0; at < stream.size(); i++) {
    size_t piece = 40 + (seed * 131 + i * 7919) % 4000;
    if (piece > stream.size() - at) piece = stream.size() - at;
    int n = zipper.compress_block(stream.data() + at, static_cast<int>(piece), block.data());
    if (n < 0) return std::string();
    out.append(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(n));
    at += piece;
  }
  out.append(reinterpret_cast<const char*>(BGZF_EOF_BLOCK), BGZF_EOF_BLOCK_SIZE);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  const unsigned mode = data[0];
  const bool bam = mode & 1;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (bam && !(mode & 2)) body = bgzf_file(body, static_cast<unsigned>(size));
  const std::string path = fuzzkit::write_input(bam ? "in.bam" : "in.sam", body);
  const std::string prefix = fuzzkit::ScratchDir::get().file("pairer-fuzz-prefix");
  SAM_pairer_context_t pairer;
  if (SAM_pairer_create(&pairer, (mode & 4) ? 2 : 1, 1, bam, (mode >> 5) & 1, (mode >> 4) & 1, (mode >> 3) & 1,
                        (mode >> 7) & 1, 0, path.c_str(), on_reset, on_header, on_output, prefix.c_str(), nullptr,
                        (mode & 64) ? 30 : 99999999) != 0)
    return 0;
  SAM_pairer_set_unsorted_notification(&pairer, on_unsorted);
  // Small chunks, so that records cross chunk edges and spill.
  if (SAM_pairer_set_chunk_size_for_tests(&pairer, bam ? 140000 : 4096) == 0) SAM_pairer_run(&pairer);
  SAM_pairer_destroy(&pairer);
  return 0;
}
