// Seekable gzip reader and the transparent plain/gzip line reader.
//
// seekable_zfile_t inflates a gzip file (one or several members) into a ring
// of up to SEEKGZ_CHAIN_BLOCKS_NO text blocks that start on deflate block
// boundaries, so a saved position can be restored by restarting the inflater
// at that boundary instead of decoding from the start of the file.
//
// Threads: lines and bytes are consumed by one thread at a time (under the
// caller's read lock, or single-threaded).  Read-ahead may run in other
// threads at the same moment: it decodes into free ring slots under the
// reader's own write_lock and publishes each block by an atomic increment of
// blocks_in_chain, so it never needs the caller's read lock.  A consumer
// that finds the ring empty while data remains decodes the next block itself.
//
// The records are large (about 0.5 MB inline): allocate them on the heap.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>

#include "foundation/HelperFunctions.h"

constexpr int SEEKGZ_CHAIN_BLOCKS_NO = 15;
constexpr int SEEKGZ_ZLIB_WINDOW_SIZE = 32768;
constexpr int SEEKGZ_IN_BUFFER_SIZE = 1048576;

// One slot of the ring.
struct seekable_decompressed_block_t {
  unsigned long long block_start_in_file_offset;  // first compressed byte of the block
  unsigned int block_start_in_file_bits;          // high bits of the byte before it (0-7)
  char block_dict_window[SEEKGZ_ZLIB_WINDOW_SIZE];  // text before the block, same member
  unsigned int block_dict_window_size;
  char* block_txt;
  int block_txt_size;
  unsigned int* linebreak_positions;  // ascending offsets of every '\n' in block_txt
  int linebreaks;
};

struct seekable_zfile_t {
  FILE* gz_fp;
  z_stream stem;  // raw inflate, window bits -15
  unsigned char* in_zipped_buffer;  // SEEKGZ_IN_BUFFER_SIZE bytes
  unsigned int in_zipped_buff_read_ptr;  // unread bytes: stem.avail_in
  unsigned int current_block_txt_read_ptr;
  int blocks_in_chain;  // changed atomically (see above)
  int has_multi_thread_accessed;
  int block_chain_current_no;
  seekable_decompressed_block_t block_rolling_chain[SEEKGZ_CHAIN_BLOCKS_NO];
  // Set once the data is found damaged or cut short (inflate error, a
  // member ending early, a CRC-32 or length mismatch); it stays set.
  int internal_error;
  zandrel_lock_t write_lock;
  unsigned int rolling_dict_window_used;
  char rolling_dict_window[SEEKGZ_ZLIB_WINDOW_SIZE];
  unsigned long long next_block_file_offset;
  unsigned int next_block_file_bits;
  // Ring slot the next decoded block goes to; only under write_lock.
  int block_chain_fill_no;
  // The warning about bytes after the last member has been printed.
  int trailing_bytes_warned;
  // CRC-32 and length (modulo 2^32) of the current member's text decoded
  // so far; checked against the member's trailer when member_checkable
  // (decoding began at the member's start, not at a restored position).
  unsigned int member_crc32;
  unsigned int member_isize;
  int member_checkable;
  // A member has begun and its deflate data has not ended yet.
  int member_open;
  // The file name, for the messages of a damaged or cut file.
  char file_name[301];
};

// A saved read position; block_gzfile_offset all ones means the end of the data.
struct seekable_position_t {
  char dict_window[SEEKGZ_ZLIB_WINDOW_SIZE];
  unsigned long long block_gzfile_offset;
  unsigned int block_gzfile_bits;
  unsigned int block_dict_window_size;
  unsigned int in_block_text_offset;
};

// 0 on success; -1 when the file cannot be opened; 1 when the gzip header
// is not recognised or the inflater cannot start; negative when the first
// blocks cannot be inflated.  old_fp, when given, is an open stream whose
// first two bytes (the gzip magic) have been read; the reader owns it from
// here on, also when opening fails.  After a failure the reader holds
// nothing and seekgz_close on it is harmless.
int seekgz_open(const char* fname, seekable_zfile_t* fp, FILE* old_fp);
// Next line, '\n' included, at most len bytes of it plus a zero (buf holds
// len + 1 bytes); the rest of a longer line is dropped.  Bytes copied, 0 at
// the end of the data, -1 (empty buf) once the reader has failed: no text
// is handed out after the data has been found damaged or cut short.
int seekgz_gets(seekable_zfile_t* fp, char* buf, int len);
// The same for a line of any length, kept whole in *line.
long long seekgz_get_whole_line(seekable_zfile_t* fp, std::string* line);
// Next text byte as a signed 8-bit value, -1 at the end of the data or
// once the reader has failed (seekgz_has_failed tells them apart).
int seekgz_next_char(seekable_zfile_t* fp);
// 1 once the data has been found damaged or cut short (the reason has
// been printed), else 0.
int seekgz_has_failed(seekable_zfile_t* fp);
// Read-ahead; read_lock is the lock the consumers hold (null when the
// reader is used by one thread only).  0, or negative when inflating fails.
int seekgz_preload_buffer(seekable_zfile_t* fp, zandrel_lock_t* read_lock);
void seekgz_tell(seekable_zfile_t* fp, seekable_position_t* pos);
// Returns to a saved position: the in-block offset, negative on failure
// (also for a reader that has failed).
int seekgz_seek(seekable_zfile_t* fp, seekable_position_t* pos);
// 1 when every compressed byte has been consumed and the file is at its end.
int seekgz_eof(seekable_zfile_t* fp);
void seekgz_close(seekable_zfile_t* fp);

// Decodes one block into ring slot slot_no (caller holds write_lock): the
// text length, 0 at the end of the data, -1 on an inflate error.
int seekgz_load_1_block(seekable_zfile_t* fp, int slot_no);
// Fills free ring slots until bytes_target text bytes are decoded (-1: until
// the ring is full) or the data ends.  The read lock is not needed by the
// atomic hand-over and may be null.  0, or negative on an inflate error.
int seekgz_load_more_blocks(seekable_zfile_t* fp, int bytes_target, zandrel_lock_t* read_lock);

// A line reader over plain or gzip files, told apart by their first two bytes.
struct autozip_fp {
  char filename[301];
  int is_plain;
  FILE* plain_fp;
  seekable_zfile_t gz_fp;
  int is_first_chars;   // probe bytes of a plain file not yet handed back
  char first_chars[2];  // handed back in order, from first_chars[2 - is_first_chars]
};

// 0 plain file, 1 gzip file, -1 when the file cannot be opened, -2 when it
// begins as gzip but the reader cannot start on it (damaged or cut short
// data, said on the console).
int autozip_open(const char* fname, autozip_fp* fp);
// Next line with its '\n'; its length, 0 at the end, -1 when the file
// cannot be read on (a read error, or gzip data damaged or cut short; the
// reason is printed, and every later call gives -1 too).  A plain line
// holds at most size - 1 bytes (a longer one comes in pieces), a gzip line
// at most size bytes (the rest dropped): pass one less than the buffer.
int autozip_gets(autozip_fp* fp, char* buf, int size);
// 1 once autozip_gets has failed (or would fail) for the reasons above.
int autozip_has_failed(autozip_fp* fp);
void autozip_close(autozip_fp* fp);
