// BGZF blocks: gzip members of at most 64 KiB carrying their own size in a
// "BC" extra field, so a reader can jump from block to block.  Every BGZF
// writer and reader of the library compresses and inflates its blocks here
// (whole-buffer deflate: a block is an independent stream of at most 64 KiB).
#pragma once

#include <cstddef>
#include <cstdio>

// Largest whole block (header, deflate data and trailer); BSIZE is 16 bits.
inline constexpr int BGZF_MAX_BLOCK_SIZE = 65536;
// Largest uncompressed payload of one block.
inline constexpr int BGZF_MAX_BLOCK_INPUT = 65536;
// A payload this long always fits one block, even when it does not compress.
inline constexpr int BGZF_SAFE_BLOCK_INPUT = 0xff00;
// Writers cut a block once it holds more than this many bytes.
inline constexpr int BGZF_FLUSH_THRESHOLD = 55000;
inline constexpr int BGZF_BLOCK_HEADER_SIZE = 18;
inline constexpr int BGZF_BLOCK_FOOTER_SIZE = 8;
inline constexpr int BGZF_EOF_BLOCK_SIZE = 28;

// The empty block that ends every BGZF file.
extern const unsigned char BGZF_EOF_BLOCK[BGZF_EOF_BLOCK_SIZE];
// What a reader says of a BAM whose last block is not that one: cut at a
// block boundary, it would otherwise read as whole.
inline constexpr const char* BGZF_NO_EOF_BLOCK_TEXT =
    "ERROR: the BAM file has no end-of-file block; it may be incomplete.\n";

// The gzip CRC-32 of the data, from its initial value.
unsigned int SamBam_CRC32(const void* data, int length);

// The 18-byte member header of a block whose deflate data is compressed_length long.
void bgzf_put_block_header(unsigned char* out, int compressed_length);

// Upper bound of the bytes bgzf_compressor::compress_blocks produces for length bytes.
size_t bgzf_blocks_bound(size_t length);

// Writes the end-of-file block; 0, or -1 on a short write.
int bgzf_write_eof(FILE* fp);

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Raw deflate of whole blocks, reused from block to block.  Not thread-safe:
// one compressor per thread.
class bgzf_compressor {
 public:
  // level: 0 (stored blocks) to 9 with zlib's meaning, or -1 for the default (6).
  explicit bgzf_compressor(int level = 1);
  ~bgzf_compressor();
  bgzf_compressor(const bgzf_compressor&) = delete;
  bgzf_compressor& operator=(const bgzf_compressor&) = delete;

  // False when the compressor could not be set up; every call then fails.
  bool ok() const { return ready_; }

  // One whole block of the data (at most BGZF_MAX_BLOCK_INPUT bytes) into
  // out, which holds BGZF_MAX_BLOCK_SIZE bytes.  The block length, or -1
  // when the data is too long or does not fit one block.
  int compress_block(const void* data, int length, unsigned char* out);

  // Any amount of data as consecutive blocks of at most
  // BGZF_SAFE_BLOCK_INPUT payload bytes each (none for empty data) into out
  // (capacity at least bgzf_blocks_bound(length)).  Bytes produced, or -1.
  long long compress_blocks(const void* data, size_t length, unsigned char* out, size_t out_capacity);

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;
  bool ready_ = false;
};

// What bgzf_decompressor::inflate_block returns beyond a length: the codes
// zlib gives for the same faults, which the readers report.
inline constexpr int BGZF_INFLATE_BAD_DATA = -3;  // not a complete deflate stream
inline constexpr int BGZF_INFLATE_NO_ROOM = -5;   // inflates to more than the room given
inline constexpr int BGZF_INFLATE_NOT_READY = -4; // the decompressor could not be set up

// Raw inflate of whole blocks.  Not thread-safe: one per thread.
class bgzf_decompressor {
 public:
  bgzf_decompressor();
  ~bgzf_decompressor();
  bgzf_decompressor(const bgzf_decompressor&) = delete;
  bgzf_decompressor& operator=(const bgzf_decompressor&) = delete;

  bool ok() const { return decompressor_ != nullptr; }

  // Inflates one block's deflate data (in_length bytes; anything after the
  // end of the stream is ignored) into out, which holds out_capacity bytes.
  // The bytes produced, or one of the BGZF_INFLATE_ codes.  The caller checks
  // ISIZE and the CRC-32.
  int inflate_block(const void* in, size_t in_length, void* out, size_t out_capacity);

 private:
  libdeflate_decompressor* decompressor_ = nullptr;
};
