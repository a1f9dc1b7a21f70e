#include "files/bgzf.h"

#include <cstring>

const unsigned char BGZF_EOF_BLOCK[BGZF_EOF_BLOCK_SIZE] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00,
                                                           0x00, 0x00, 0xff, 0x06, 0x00, 0x42, 0x43,
                                                           0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

void put_u16(unsigned char* out, unsigned value) {
  out[0] = value & 0xff;
  out[1] = (value >> 8) & 0xff;
}

void put_u32(unsigned char* out, unsigned value) {
  out[0] = value & 0xff;
  out[1] = (value >> 8) & 0xff;
  out[2] = (value >> 16) & 0xff;
  out[3] = (value >> 24) & 0xff;
}

}  // namespace

unsigned int SamBam_CRC32(const void* data, int length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  if (length > 0) crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length));
  return static_cast<unsigned int>(crc);
}

void bgzf_put_block_header(unsigned char* out, int compressed_length) {
  static const unsigned char fixed[16] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C', 2, 0};
  memcpy(out, fixed, sizeof(fixed));
  put_u16(out + 16, static_cast<unsigned>(compressed_length + BGZF_BLOCK_HEADER_SIZE + BGZF_BLOCK_FOOTER_SIZE - 1));
}

size_t bgzf_blocks_bound(size_t length) {
  size_t blocks = (length + BGZF_SAFE_BLOCK_INPUT - 1) / BGZF_SAFE_BLOCK_INPUT;
  return blocks * static_cast<size_t>(BGZF_MAX_BLOCK_SIZE);
}

int bgzf_write_eof(FILE* fp) {
  return fwrite(BGZF_EOF_BLOCK, 1, BGZF_EOF_BLOCK_SIZE, fp) == static_cast<size_t>(BGZF_EOF_BLOCK_SIZE) ? 0 : -1;
}

bgzf_compressor::bgzf_compressor(int level) {
  ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

bgzf_compressor::~bgzf_compressor() {
  if (ready_) deflateEnd(&stream_);
}

int bgzf_compressor::compress_block(const void* data, int length, unsigned char* out) {
  if (!ready_ || length < 0 || length > BGZF_MAX_BLOCK_INPUT) return -1;
  if (deflateReset(&stream_) != Z_OK) return -1;
  const int capacity = BGZF_MAX_BLOCK_SIZE - BGZF_BLOCK_HEADER_SIZE - BGZF_BLOCK_FOOTER_SIZE;
  // zlib never writes through next_in; the cast only meets its old API.
  stream_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  stream_.avail_in = static_cast<uInt>(length);
  stream_.next_out = out + BGZF_BLOCK_HEADER_SIZE;
  stream_.avail_out = static_cast<uInt>(capacity);
  if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return -1;
  const int compressed = capacity - static_cast<int>(stream_.avail_out);
  bgzf_put_block_header(out, compressed);
  unsigned char* trailer = out + BGZF_BLOCK_HEADER_SIZE + compressed;
  put_u32(trailer, SamBam_CRC32(data, length));
  put_u32(trailer + 4, static_cast<unsigned>(length));
  return compressed + BGZF_BLOCK_HEADER_SIZE + BGZF_BLOCK_FOOTER_SIZE;
}

long long bgzf_compressor::compress_blocks(const void* data, size_t length, unsigned char* out,
                                           size_t out_capacity) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  size_t produced = 0;
  while (length > 0) {
    if (out_capacity - produced < static_cast<size_t>(BGZF_MAX_BLOCK_SIZE)) return -1;
    const int piece = length > static_cast<size_t>(BGZF_SAFE_BLOCK_INPUT) ? BGZF_SAFE_BLOCK_INPUT
                                                                           : static_cast<int>(length);
    const int written = compress_block(in, piece, out + produced);
    if (written < 0) return -1;
    produced += static_cast<size_t>(written);
    in += piece;
    length -= static_cast<size_t>(piece);
  }
  return static_cast<long long>(produced);
}
