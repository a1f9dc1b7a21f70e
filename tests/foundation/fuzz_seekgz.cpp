// The seekable gzip reader over arbitrary bytes.  First byte bit 0 set:
// the rest is gzip-compressed here first (valid members, any text), else
// taken as the file itself (damaged gzip).  Lines and characters are read,
// a position is saved after a few lines and restored, and read-ahead runs
// between reads.  With bits 0 and 1 set the text is first repeated past
// a few deflate blocks, so positions carry a dictionary window; bit 2
// damages one compressed byte.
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
  if ((data[0] & 3) == 3 && !body.empty()) {
    std::string big;
    for (int i = 0; big.size() < 200000; i++) big += std::to_string(i) + body;
    body.swap(big);
  }
  if (data[0] & 1) {
    body = fuzzkit::gzip_bytes(body);
    // Bit 2: one byte of the member damaged, chosen by the text's length.
    if ((data[0] & 4) && body.size() > 10) body[10 + (size * 7919) % (body.size() - 10)] ^= 0x5a;
  }
  const std::string path = fuzzkit::write_input("in.gz", body);
  auto fp = std::make_unique<seekable_zfile_t>();
  if (seekgz_open(path.c_str(), fp.get(), nullptr) != 0) {
    seekgz_close(fp.get());
    return 0;
  }
  const int line_len = 4 + (data[0] >> 1) * 8;
  std::vector<char> line(line_len + 1);
  auto pos = std::make_unique<seekable_position_t>();
  bool saved = false;
  for (int i = 0; i < 100000; i++) {
    if (i == 3 || i == 2000) {
      seekgz_tell(fp.get(), pos.get());
      saved = true;
    }
    if (i % 5 == 4) seekgz_preload_buffer(fp.get(), nullptr);
    int n = (i % 7 == 6) ? (seekgz_next_char(fp.get()) < 0 ? 0 : 1) : seekgz_gets(fp.get(), line.data(), line_len);
    if (n <= 0 || seekgz_eof(fp.get())) break;
  }
  if (saved && seekgz_seek(fp.get(), pos.get()) >= 0)
    for (int i = 0; i < 5; i++)
      if (seekgz_gets(fp.get(), line.data(), line_len) <= 0) break;
  seekgz_close(fp.get());
  return 0;
}
