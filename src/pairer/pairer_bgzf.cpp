// Sequential BGZF reading and single-block writing for the engine's own passes.
#include "pairer/pairer-bgzf.h"

#include <cstring>

#include "files/bgzf.h"
#include "foundation/zandrel.h"
#include "pairer/pairer-internal.h"

// Inflates a BGZF file block by block and serves it as a plain byte stream. read() copies from the
// current block and calls load_block() when that is used up, so a request may span blocks.
// load_block() checks the header, the size and the CRC before any byte is handed out, and keeps
// the size of the last block so that callers can test for an empty final one.
pairer_bgzf_reader::pairer_bgzf_reader(FILE* fp) : fp_(fp) {
  comp_.resize(65536 + 64);
  data_.reserve(70000);
}

pairer_bgzf_reader::~pairer_bgzf_reader() = default;

// Bytes inflated, -1 at the clean end of the file, -2 when the block is broken.
int pairer_bgzf_reader::load_block() {
  unsigned char h[18];
  size_t got = fread(h, 1, 12, fp_);
  if (got == 0) return -1;
  if (got < 12 || h[0] != 31 || h[1] != 139 || h[2] != 8 || !(h[3] & 4)) return -2;
  int xlen = pairer_get_u16(h + 10);
  std::vector<unsigned char> extra(xlen);
  if (fread(extra.data(), 1, xlen, fp_) != static_cast<size_t>(xlen)) return -2;
  int bsize = -1;
  for (int p = 0; p + 4 <= xlen;) {
    int slen = pairer_get_u16(extra.data() + p + 2);
    if (extra[p] == 'B' && extra[p + 1] == 'C' && slen == 2 && p + 6 <= xlen) bsize = pairer_get_u16(extra.data() + p + 4);
    p += 4 + slen;
  }
  if (bsize < xlen + 19) return -2;
  // BSIZE is the block length minus one: 12 header bytes, xlen extra bytes, the payload and 8
  // trailer bytes. With xlen 6 and bsize 27 the payload is 27 - 6 - 19 = 2 bytes.
  size_t payload = bsize - xlen - 19;
  if (fread(comp_.data(), 1, payload + 8, fp_) != payload + 8) return -2;
  uint32_t crc = pairer_get_u32(comp_.data() + payload);
  uint32_t isize = pairer_get_u32(comp_.data() + payload + 4);
  if (isize > 65536) return -2;
  data_.resize(isize + 1);
  const int inflated = inflater_.inflate_block(comp_.data(), payload, data_.data(), isize + 1);
  if (inflated < 0 || static_cast<uint32_t>(inflated) != isize) return -2;
  if (SamBam_CRC32(data_.data(), static_cast<int>(isize)) != crc) return -2;
  data_.resize(isize);
  ptr_ = 0;
  last_isize_ = isize;
  return static_cast<int>(isize);
}

int pairer_bgzf_reader::read(void* dest, size_t n) {
  if (!inflater_.ok()) return -2;
  unsigned char* d = static_cast<unsigned char*>(dest);
  size_t done = 0;
  while (done < n) {
    if (ptr_ >= data_.size()) {
      int r = load_block();
      if (r == -2) return -2;
      // An end before the first wanted byte is clean (0); an end part-way through a request is a
      // truncation (-1).
      if (r == -1) return done == 0 ? 0 : -1;
      continue;
    }
    size_t take = data_.size() - ptr_;
    if (take > n - done) take = n - done;
    memcpy(d + done, data_.data() + ptr_, take);
    ptr_ += take;
    done += take;
  }
  return 1;
}
