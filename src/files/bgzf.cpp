/*
 * Turns byte buffers into BGZF blocks and inflates the deflate data of such blocks, with
 * libdeflate doing the compression. compress_blocks cuts its input into pieces and hands each to
 * compress_block, which deflates behind a gap left for the header, then fills in the header and
 * the trailer. No end-of-file block is added there; bgzf_write_eof has to follow the last data.
 * Each object owns one libdeflate handle, and a failed setup shows up as an error code from the
 * later calls.
 */
#include "files/bgzf.h"

#include <libdeflate.h>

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
  if (length <= 0) return 0;
  return libdeflate_crc32(0, data, static_cast<size_t>(length));
}

// The size field holds the whole block length minus one, which lets 65536 fit 16 bits: 100
// compressed bytes give 100 + 18 + 8 - 1 = 125.
void bgzf_put_block_header(unsigned char* out, int compressed_length) {
  static const unsigned char fixed[16] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C', 2, 0};
  memcpy(out, fixed, sizeof(fixed));
  put_u16(out + 16, static_cast<unsigned>(compressed_length + BGZF_BLOCK_HEADER_SIZE + BGZF_BLOCK_FOOTER_SIZE - 1));
}

// Rounds up to whole pieces and counts a full 64 KiB for each, as compress_blocks demands that
// much free room before every piece: 100000 bytes need 2 blocks, so 131072.
size_t bgzf_blocks_bound(size_t length) {
  size_t blocks = (length + BGZF_SAFE_BLOCK_INPUT - 1) / BGZF_SAFE_BLOCK_INPUT;
  return blocks * static_cast<size_t>(BGZF_MAX_BLOCK_SIZE);
}

int bgzf_write_eof(FILE* fp) {
  return fwrite(BGZF_EOF_BLOCK, 1, BGZF_EOF_BLOCK_SIZE, fp) == static_cast<size_t>(BGZF_EOF_BLOCK_SIZE) ? 0 : -1;
}

bgzf_compressor::bgzf_compressor(int level) {
  // zlib's range; libdeflate's levels 1 to 9 match zlib's in intent.
  if (level < -1 || level > 9) return;
  level_ = level == -1 ? 6 : level;
  compressor_ = libdeflate_alloc_compressor(level_);
  ready_ = compressor_ != nullptr;
}

bgzf_compressor::~bgzf_compressor() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

int bgzf_compressor::compress_block(const void* data, int length, unsigned char* out) {
  if (!ready_ || length < 0 || length > BGZF_MAX_BLOCK_INPUT) return -1;
  if (length == 0 && level_ > 0) {
    // The shortest empty stream, so an empty block is byte for byte the end-of-file block.
    memcpy(out, BGZF_EOF_BLOCK, BGZF_EOF_BLOCK_SIZE);
    return BGZF_EOF_BLOCK_SIZE;
  }
  // Holding back header and trailer leaves 65510 bytes, so the finished block cannot exceed 65536.
  const size_t capacity = BGZF_MAX_BLOCK_SIZE - BGZF_BLOCK_HEADER_SIZE - BGZF_BLOCK_FOOTER_SIZE;
  const size_t compressed = libdeflate_deflate_compress(compressor_, data, static_cast<size_t>(length),
                                                        out + BGZF_BLOCK_HEADER_SIZE, capacity);
  if (compressed == 0) return -1;  // does not fit one block
  // The header can only be written now, since it carries the compressed length.
  bgzf_put_block_header(out, static_cast<int>(compressed));
  unsigned char* trailer = out + BGZF_BLOCK_HEADER_SIZE + compressed;
  put_u32(trailer, SamBam_CRC32(data, length));
  put_u32(trailer + 4, static_cast<unsigned>(length));
  return static_cast<int>(compressed) + BGZF_BLOCK_HEADER_SIZE + BGZF_BLOCK_FOOTER_SIZE;
}

long long bgzf_compressor::compress_blocks(const void* data, size_t length, unsigned char* out,
                                           size_t out_capacity) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  size_t produced = 0;
  while (length > 0) {
    // compress_block is not told how much room is left and may fill a whole block, so less than
    // that is refused up front.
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

bgzf_decompressor::bgzf_decompressor() : decompressor_(libdeflate_alloc_decompressor()) {}

bgzf_decompressor::~bgzf_decompressor() {
  if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

int bgzf_decompressor::inflate_block(const void* in, size_t in_length, void* out, size_t out_capacity) {
  if (!decompressor_) return BGZF_INFLATE_NOT_READY;
  size_t produced = 0;
  // Passing &produced makes a stream that ends before out is full a success; with a null pointer
  // libdeflate would report short output.
  const libdeflate_result r =
      libdeflate_deflate_decompress_ex(decompressor_, in, in_length, out, out_capacity, nullptr, &produced);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return BGZF_INFLATE_NO_ROOM;
  if (r != LIBDEFLATE_SUCCESS) return BGZF_INFLATE_BAD_DATA;
  return static_cast<int>(produced);
}
