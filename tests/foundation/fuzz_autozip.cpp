// The transparent plain/gzip line reader; first byte bit 0 set compresses
// the rest first, bits 1-7 choose the line size.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/seek-zlib.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) body = fuzzkit::gzip_bytes(body);
  const std::string path = fuzzkit::write_input("in.txt", body);
  auto fp = std::make_unique<autozip_fp>();
  if (autozip_open(path.c_str(), fp.get()) < 0) return 0;
  const int size_given = 2 + (data[0] >> 1);
  // As the header says: the buffer holds one byte more than the size passed.
  std::vector<char> line(size_given + 1);
  for (int i = 0; i < 100000; i++)
    if (autozip_gets(fp.get(), line.data(), size_given) <= 0) break;
  autozip_close(fp.get());
  return 0;
}
