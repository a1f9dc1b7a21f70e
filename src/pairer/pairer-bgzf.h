// The engine's sequential BGZF block reader (the fix-up, long-read and
// no-sort passes).
#pragma once

#include <cstdio>
#include <vector>

#include "files/bgzf.h"

// Reads a BGZF stream block by block and hands out its inflated bytes.
class pairer_bgzf_reader {
 public:
  explicit pairer_bgzf_reader(FILE* fp);
  ~pairer_bgzf_reader();
  pairer_bgzf_reader(const pairer_bgzf_reader&) = delete;
  pairer_bgzf_reader& operator=(const pairer_bgzf_reader&) = delete;
  // 1 with n bytes, 0 at the clean end (no byte left), -1 when the data end
  // inside the n bytes, -2 when a block is broken.
  int read(void* dest, size_t n);
  // ISIZE of the last block read (0 for the end-of-file block), -1 before any.
  long long last_isize() const { return last_isize_; }
  bool ok() const { return inflater_.ok(); }

 private:
  int load_block();
  FILE* fp_;
  bgzf_decompressor inflater_;
  std::vector<unsigned char> comp_, data_;
  size_t ptr_ = 0;
  long long last_isize_ = -1;
};

