// The long-read FASTQ reader and its gzip reader on hostile bytes.  The
// first byte chooses how the rest reaches the reader: as it is, or gzip
// compressed (one or two members) so that the text paths are reached too.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-support.h"
#include "longread/lrm-config.h"

namespace {
std::string gzip_of(const std::string& text) {
  std::string out(compressBound(text.size()) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<unsigned>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<unsigned>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  const int mode = data[0] % 4;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 1) body = gzip_of(body);
  if (mode == 2) body = gzip_of(body.substr(0, body.size() / 2)) + gzip_of(body.substr(body.size() / 2));
  if (mode == 3) {
    // Compressed, then cut or with a byte flipped.
    std::string z = gzip_of(body);
    if (!z.empty()) z.resize(z.size() - 1 - (body.size() % z.size()) / 2);
    body = z;
  }
  const std::string path =
      fuzzkit::write_input("in.fq", reinterpret_cast<const uint8_t*>(body.data()), body.size());
  LRMgene_input_t input;
  if (LRMgeinput_open(path.c_str(), &input) == 0) {
    char name[LRM_MAX_NAME_LENGTH];
    std::string bases, quals;
    for (int i = 0; i < 100000 && LRMgeinput_next_read(&input, name, bases, quals) >= 0; i++) {
      if (bases.size() >= static_cast<size_t>(LRM_MAX_READ_LENGTH) || strlen(name) >= LRM_MAX_NAME_LENGTH) __builtin_trap();
      LRMreverse_read(bases.data(), static_cast<int>(bases.size()));
      LRMreverse_quality(quals.data(), static_cast<int>(quals.size()));
    }
  }
  LRMgeinput_close(&input);
  return 0;
}
