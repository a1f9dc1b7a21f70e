// Seekable gzip reader: member headers, block-wise raw inflate into the
// ring, line reading, tell/seek at deflate block boundaries.
#include "foundation/seek-zlib.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/tool-call.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// A refill runs only when at most 524287 bytes are unread, just under half of the 1048576-byte
// buffer, so each fread has at least 524289 free bytes to fill.
constexpr unsigned int SEEKGZ_REFILL_BELOW = 524287;
constexpr int SEEKGZ_INITIAL_TEXT_SPACE = 262144;
// Deflate blocks shorter than this are joined, so one ring slot may span several of them, and even
// several members. A position saved in the slot refers to the start of the first.
constexpr int SEEKGZ_MIN_BLOCK_TEXT = 10000;
constexpr int SEEKGZ_INITIAL_LINEBREAKS = 5000;
// Stands in a saved position for the end of the data. seekgz_seek tests for it before it uses the
// offset for anything else.
constexpr unsigned long long SEEKGZ_END_OF_DATA = ~0ULL;

// Paces read-ahead across all readers; its value only decides when to fill.
std::atomic<int> seekgz_preload_calls{0};

// Read-ahead threads and the consumer meet only on this counter: a block
// is complete before it is counted in, and freed before it is counted out.
std::atomic_ref<int> held_blocks(seekable_zfile_t* fp) { return std::atomic_ref<int>(fp->blocks_in_chain); }
// Set by the first preload call that passes a read lock. From then on, preload calls without a
// lock do nothing.
std::atomic_ref<int> multi_thread_flag(seekable_zfile_t* fp) {
  return std::atomic_ref<int>(fp->has_multi_thread_accessed);
}
// Set by whichever thread decodes, read by the consumer.
std::atomic_ref<int> failed_flag(seekable_zfile_t* fp) { return std::atomic_ref<int>(fp->internal_error); }

const char* shown_name(const seekable_zfile_t* fp) { return fp->file_name[0] ? fp->file_name : "(unnamed)"; }

// The data is damaged or cut short: said once, and the reader hands out
// nothing more.
void seekgz_fail(seekable_zfile_t* fp, const char* why) {
  // The message cannot repeat through decoding, because seekgz_load_1_block returns at once when
  // the flag is set. The release store pairs with the acquire loads of the consumer.
  console_printf("ERROR: the gzip file %s %s.\n", shown_name(fp), why);
  failed_flag(fp).store(1, std::memory_order_release);
}

// Moves the unread bytes to the front and tops the buffer up from the file.
// -1 on a read error.
int seekgz_fill_input(seekable_zfile_t* fp) {
  // At the end of the file this returns 0 even with nothing unread, so callers must test avail_in
  // themselves to learn whether there is input.
  if (feof(fp->gz_fp) || fp->stem.avail_in > SEEKGZ_REFILL_BELOW) return 0;
  // The two ranges can overlap, hence memmove. With nothing unread, resetting the read index below
  // is enough.
  if (fp->stem.avail_in > 0 && fp->in_zipped_buff_read_ptr > 0)
    memmove(fp->in_zipped_buffer, fp->in_zipped_buffer + fp->in_zipped_buff_read_ptr, fp->stem.avail_in);
  fp->in_zipped_buff_read_ptr = 0;
  size_t got = fread(fp->in_zipped_buffer + fp->stem.avail_in, 1, SEEKGZ_IN_BUFFER_SIZE - fp->stem.avail_in,
                     fp->gz_fp);
  fp->stem.avail_in += static_cast<unsigned int>(got);
  fp->stem.next_in = fp->in_zipped_buffer;
  if (ferror(fp->gz_fp)) {
    console_printf("ERROR: unable to read the compressed input file.\n");
    return -1;
  }
  return 0;
}

// Refills before testing, because feof turns true only after a read has run past the end. A read
// error counts as exhausted too, so that callers stop asking for bytes.
bool seekgz_input_exhausted(seekable_zfile_t* fp) {
  if (seekgz_fill_input(fp) < 0) return true;
  return fp->stem.avail_in == 0 && feof(fp->gz_fp);
}

// File offset of the next unread compressed byte.
unsigned long long seekgz_unread_offset(seekable_zfile_t* fp) {
  // The file position lies behind everything buffered, so the unread part is taken off: position
  // 1048576 with 1000 bytes unread gives 1047576.
  return static_cast<unsigned long long>(ftello(fp->gz_fp)) - fp->stem.avail_in;
}

// Returns the byte as 0 to 255, or -1 when there is none. The read index, avail_in and next_in
// move together, so header and trailer bytes can be taken from the same buffer that inflate reads.
int seekgz_read_byte(seekable_zfile_t* fp) {
  if (fp->stem.avail_in == 0 && seekgz_input_exhausted(fp)) return -1;
  int c = fp->in_zipped_buffer[fp->in_zipped_buff_read_ptr];
  fp->in_zipped_buff_read_ptr++;
  fp->stem.avail_in--;
  fp->stem.next_in = fp->in_zipped_buffer + fp->in_zipped_buff_read_ptr;
  return c;
}

// Forgets the buffered bytes but does not move the file, so the caller has to position the stream
// next.
void seekgz_drop_input(seekable_zfile_t* fp) {
  fp->stem.avail_in = 0;
  fp->in_zipped_buff_read_ptr = 0;
  fp->stem.next_in = fp->in_zipped_buffer;
}

// Nothing is left to decode: the buffer is emptied and the file moved to
// its end, so that seekgz_eof() answers 1.
void seekgz_end_input(seekable_zfile_t* fp) {
  seekgz_drop_input(fp);
  // With no member open, seekgz_load_1_block takes the missing input for a normal end of the data
  // and not for a cut member.
  fp->member_open = 0;
  // A stream that cannot seek, such as a pipe, is read to its end instead. A successful fseeko
  // clears the end-of-file mark, so the extra fgetc below is needed to set it again for the feof
  // tests.
  if (fseeko(fp->gz_fp, 0, SEEK_END) != 0) {
    std::vector<char> sink(65536);
    while (fread(sink.data(), 1, sink.size(), fp->gz_fp) > 0) {
    }
  }
  (void)fgetc(fp->gz_fp);
}

// HEADER_NOT_GZIP: the bytes there are no gzip magic; HEADER_CUT: a member
// header begins but the file ends inside it.
enum : int { HEADER_READ = 0, HEADER_NO_MEMBER = 1, HEADER_NOT_GZIP = 2, HEADER_CUT = 3 };

// One RFC 1952 member header.  The next block starts after it, and the
// member's text is checked from its start.
int seekgz_read_member_header(seekable_zfile_t* fp) {
  int id1 = seekgz_read_byte(fp);
  // No byte at all is the regular end after the last member. A lone 31 at the end of the file
  // gives HEADER_NOT_GZIP, since the missing second byte reads as -1.
  if (id1 < 0) return HEADER_NO_MEMBER;
  int id2 = seekgz_read_byte(fp);
  if (id1 != 31 || id2 != 139) return HEADER_NOT_GZIP;
  if (seekgz_read_byte(fp) < 0) return HEADER_CUT;  // method
  int flags = seekgz_read_byte(fp);
  if (flags < 0) return HEADER_CUT;
  // Skips the modification time (4 bytes), the extra flags and the operating system byte.
  for (int i = 0; i < 6; i++)
    if (seekgz_read_byte(fp) < 0) return HEADER_CUT;
  // The extra field carries its own little-endian length: lo = 4 and hi = 1 mean that 260 bytes
  // are skipped.
  if (flags & 4) {
    int lo = seekgz_read_byte(fp), hi = seekgz_read_byte(fp);
    if (lo < 0 || hi < 0) return HEADER_CUT;
    for (int i = 0; i < lo + 256 * hi; i++)
      if (seekgz_read_byte(fp) < 0) return HEADER_CUT;
  }
  // Bit 8 announces the file name and bit 16 the comment. Both are zero-terminated and stored in
  // this order, so each is skipped up to its zero byte.
  for (int flag : {8, 16}) {
    if (!(flags & flag)) continue;
    for (;;) {
      int c = seekgz_read_byte(fp);
      if (c < 0) return HEADER_CUT;
      if (c == 0) break;
    }
  }
  // The two bytes of the header checksum are stepped over without being compared.
  if (flags & 2)
    for (int i = 0; i < 2; i++)
      if (seekgz_read_byte(fp) < 0) return HEADER_CUT;
  fp->next_block_file_offset = seekgz_unread_offset(fp);
  fp->next_block_file_bits = 0;
  // Deflate data cannot refer back into an earlier member, so the dictionary starts empty.
  // seekgz_seek later reads an empty dictionary as the start of a member.
  fp->rolling_dict_window_used = 0;
  fp->member_crc32 = static_cast<unsigned int>(crc32(0L, Z_NULL, 0));
  fp->member_isize = 0;
  fp->member_checkable = 1;
  fp->member_open = 1;
  return HEADER_READ;
}

// The 8-byte trailer of the member just ended: CRC-32 and length of its
// text, little-endian.  False (after the message) when it is cut or does
// not match.
bool seekgz_check_trailer(seekable_zfile_t* fp) {
  unsigned int stored[2] = {0, 0};
  for (int i = 0; i < 8; i++) {
    int c = seekgz_read_byte(fp);
    if (c < 0) {
      seekgz_fail(fp, "is cut short: it ends inside the trailer of a gzip member");
      return false;
    }
    // Bytes 0 to 3 build the CRC-32 and bytes 4 to 7 the length, lowest byte first: 0x10 0x27 0 0
    // becomes 0x2710, which is 10000.
    stored[i / 4] |= static_cast<unsigned int>(c) << (8 * (i % 4));
  }
  if (!fp->member_checkable) return true;  // decoding began inside this member
  if (stored[0] != fp->member_crc32) {
    seekgz_fail(fp, "is damaged: the CRC-32 of a gzip member does not match its text");
    return false;
  }
  if (stored[1] != fp->member_isize) {
    seekgz_fail(fp, "is damaged: the length of a gzip member does not match its text");
    return false;
  }
  return true;
}

// Keeps the last 32768 bytes of the member's text, or fewer near its start, as the dictionary from
// which inflate can restart at the next block.
void seekgz_roll_dict(seekable_zfile_t* fp, const char* text, unsigned int len) {
  if (len >= SEEKGZ_ZLIB_WINDOW_SIZE) {
    memcpy(fp->rolling_dict_window, text + len - SEEKGZ_ZLIB_WINDOW_SIZE, SEEKGZ_ZLIB_WINDOW_SIZE);
    fp->rolling_dict_window_used = SEEKGZ_ZLIB_WINDOW_SIZE;
    return;
  }
  // With a full window and 10000 new bytes, keep is 22768: the oldest 10000 bytes drop out, the
  // rest moves to the front and the new text follows it.
  unsigned int keep = std::min(fp->rolling_dict_window_used, SEEKGZ_ZLIB_WINDOW_SIZE - len);
  memmove(fp->rolling_dict_window, fp->rolling_dict_window + fp->rolling_dict_window_used - keep, keep);
  memcpy(fp->rolling_dict_window + keep, text, len);
  fp->rolling_dict_window_used = keep + len;
}

// Clearing the pointers lets the same slot be freed again without effect, which seekgz_drop_ring
// relies on when it walks over empty slots.
void seekgz_free_block(seekable_decompressed_block_t* block) {
  free(block->block_txt);
  free(block->linebreak_positions);
  block->block_txt = nullptr;
  block->linebreak_positions = nullptr;
  block->block_txt_size = 0;
  block->linebreaks = 0;
}

// Stores the offset of every newline, so "ab\ncd\n" gives 2 and 5. The block takes over the array
// only on success; on failure the array is freed here and the text stays with the block.
int seekgz_index_linebreaks(seekable_decompressed_block_t* block) {
  int capacity = SEEKGZ_INITIAL_LINEBREAKS;
  auto* positions = static_cast<unsigned int*>(malloc(sizeof(unsigned int) * capacity));
  if (!positions) return -1;
  int count = 0;
  const char* text = block->block_txt;
  const char* end = text + block->block_txt_size;
  for (const char* p = text; (p = static_cast<const char*>(memchr(p, '\n', end - p))) != nullptr; p++) {
    if (count == capacity) {
      capacity *= 2;
      auto* grown = static_cast<unsigned int*>(realloc(positions, sizeof(unsigned int) * capacity));
      if (!grown) {
        free(positions);
        return -1;
      }
      positions = grown;
    }
    positions[count++] = static_cast<unsigned int>(p - text);
  }
  block->linebreak_positions = positions;
  block->linebreaks = count;
  return 0;
}

// The current block has been read to its end.
void seekgz_release_current(seekable_zfile_t* fp) {
  seekgz_free_block(&fp->block_rolling_chain[fp->block_chain_current_no]);
  fp->current_block_txt_read_ptr = 0;
  // The slot number wraps from 14 to 0. The slot is counted out last, since a read-ahead thread
  // may refill it from that moment.
  fp->block_chain_current_no = (fp->block_chain_current_no + 1) % SEEKGZ_CHAIN_BLOCKS_NO;
  held_blocks(fp).fetch_sub(1, std::memory_order_release);
}

// Under write_lock: decodes one block into the fill slot and counts it in
// (the slot belongs to the consumer from then on).  The text length of the
// block added, 0 at the end of the data, negative on error.
int seekgz_add_1_block(seekable_zfile_t* fp) {
  int produced = seekgz_load_1_block(fp, fp->block_chain_fill_no);
  // At the end or on failure neither the fill slot nor the count moves, so each block counted in
  // holds at least one byte of text.
  if (produced <= 0) return produced;
  fp->block_chain_fill_no = (fp->block_chain_fill_no + 1) % SEEKGZ_CHAIN_BLOCKS_NO;
  held_blocks(fp).fetch_add(1, std::memory_order_release);
  return produced;
}

// The consumer found the ring empty: unless the data has truly ended,
// decode the next block now rather than end or cut the line here.
bool seekgz_ensure_block(seekable_zfile_t* fp) {
  if (held_blocks(fp).load(std::memory_order_acquire) > 0) return true;
  zandrel_lock_guard hold(&fp->write_lock);
  // Asked again under the lock, because a read-ahead thread may have added a block while this one
  // was waiting for it.
  if (held_blocks(fp).load(std::memory_order_acquire) > 0) return true;
  return seekgz_add_1_block(fp) > 0;
}

// Both slot numbers return to 0, so the next block decoded lands in slot 0, where seekgz_seek
// looks for it.
void seekgz_drop_ring(seekable_zfile_t* fp) {
  for (auto& block : fp->block_rolling_chain) seekgz_free_block(&block);
  held_blocks(fp).store(0, std::memory_order_release);
  fp->block_chain_current_no = 0;
  fp->block_chain_fill_no = 0;
  fp->current_block_txt_read_ptr = 0;
}

void seekgz_release_all(seekable_zfile_t* fp) {
  // The input buffer marks a reader in use. The memset at the end clears it, so a second close, or
  // a close after a failed open, returns here.
  if (!fp->in_zipped_buffer) return;
  seekgz_drop_ring(fp);
  // When opening failed before inflateInit2, the zeroed stream has no state and zlib merely
  // returns an error code.
  inflateEnd(&fp->stem);
  if (fp->gz_fp) fclose(fp->gz_fp);
  free(fp->in_zipped_buffer);
  zandrel_destroy_lock(&fp->write_lock);
  memset(fp, 0, sizeof(*fp));
}

}  // namespace

// Inflates deflate block by deflate block until at least SEEKGZ_MIN_BLOCK_TEXT bytes are collected
// at a block boundary, passing over member ends on the way. The slot receives the text only after
// decoding has succeeded, so a failed attempt leaves no text in it.
int seekgz_load_1_block(seekable_zfile_t* fp, int slot_no) {
  if (failed_flag(fp).load(std::memory_order_acquire)) return -1;
  if (seekgz_fill_input(fp) < 0) {
    failed_flag(fp).store(1, std::memory_order_release);
    return -1;
  }
  if (fp->stem.avail_in == 0 && feof(fp->gz_fp)) {
    // The data may end only between members, not between two deflate blocks.
    if (!fp->member_open) return 0;
    seekgz_fail(fp, "is cut short: it ends inside a gzip member");
    return -1;
  }
  seekable_decompressed_block_t* block = &fp->block_rolling_chain[slot_no];
  // The start position and dictionary are copied before decoding, because the loop below moves
  // both on to the block that follows.
  block->block_start_in_file_offset = fp->next_block_file_offset;
  block->block_start_in_file_bits = fp->next_block_file_bits;
  memcpy(block->block_dict_window, fp->rolling_dict_window, fp->rolling_dict_window_used);
  block->block_dict_window_size = fp->rolling_dict_window_used;

  int capacity = SEEKGZ_INITIAL_TEXT_SPACE;
  char* text = static_cast<char*>(malloc(capacity));
  if (!text) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  int produced = 0;
  for (;;) {
    // Refilled on every round, since one deflate block can take more compressed bytes than the
    // buffer holds.
    if (seekgz_fill_input(fp) < 0) {
      failed_flag(fp).store(1, std::memory_order_release);
      free(text);
      return -1;
    }
    if (fp->stem.avail_in == 0) {
      // Only a member cut short ends here: a complete one ends at Z_STREAM_END.
      seekgz_fail(fp, "is cut short: it ends inside a gzip member");
      free(text);
      return -1;
    }
    // Growing at three quarters leaves inflate room to write in each round: the first 262144 bytes
    // are doubled once more than 196608 are used. Capacity stops at 2^30, as another doubling
    // would not fit an int.
    if (produced > capacity / 4 * 3) {
      if (capacity > (1 << 29)) {
        console_printf("ERROR: a deflate block of the compressed input decodes into more than 512 MB of text.\n");
        free(text);
        return -1;
      }
      char* grown = static_cast<char*>(realloc(text, capacity * 2));
      if (!grown) {
        console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
        free(text);
        return -1;
      }
      text = grown;
      capacity *= 2;
    }
    unsigned int in_before = fp->stem.avail_in;
    fp->stem.next_in = fp->in_zipped_buffer + fp->in_zipped_buff_read_ptr;
    fp->stem.next_out = reinterpret_cast<Bytef*>(text + produced);
    fp->stem.avail_out = static_cast<uInt>(capacity - produced);
    // Z_BLOCK makes inflate return at the end of each deflate block, where a restart is possible.
    // It also returns when input or output space runs out, so a single block may need several
    // rounds.
    int ret = inflate(&fp->stem, Z_BLOCK);
    unsigned int used_in = in_before - fp->stem.avail_in;
    int new_text = capacity - produced - static_cast<int>(fp->stem.avail_out);
    fp->in_zipped_buff_read_ptr += used_in;
    if (ret != Z_OK && ret != Z_STREAM_END) {
      console_printf("ERR  INFLATINHG: RET=%d BY IN %d zipped bytes  ==>  %d PLAIN TXT\n", ret,
                     static_cast<int>(used_in), new_text);
      console_printf("ERR  INFLATINHG: BEND=%d\n", (fp->stem.data_type & 128) ? 1 : 0);
      seekgz_fail(fp, "is damaged: its compressed data cannot be inflated");
      free(text);
      return -1;
    }
    // The window, checksum and length must take in this text before the next member header is read
    // below, because that header resets all three.
    seekgz_roll_dict(fp, text + produced, static_cast<unsigned int>(new_text));
    fp->member_crc32 = static_cast<unsigned int>(
        crc32(fp->member_crc32, reinterpret_cast<const Bytef*>(text + produced), static_cast<uInt>(new_text)));
    fp->member_isize += static_cast<unsigned int>(new_text);
    produced += new_text;

    bool at_boundary = false;
    if (ret == Z_STREAM_END) {
      at_boundary = true;
      fp->member_open = 0;
      if (!seekgz_check_trailer(fp)) {
        free(text);
        return -1;
      }
      // Trailer and header are read from the bytes inflate left unread, which works because the
      // read index was advanced by used_in above.
      int header = seekgz_read_member_header(fp);
      if (header == HEADER_CUT) {
        seekgz_fail(fp, "is cut short: it ends inside the header of a gzip member");
        free(text);
        return -1;
      }
      if (header == HEADER_READ) {
        // Each member is a deflate stream of its own. The reset keeps the raw mode and the unread
        // input.
        if (inflateReset(&fp->stem) != Z_OK) {
          console_printf("FATAL: UNABLE TO INIT STREAM!\n\n\n");
          failed_flag(fp).store(1, std::memory_order_release);
          free(text);
          return -1;
        }
      } else {
        if (header == HEADER_NOT_GZIP) {
          if (!fp->trailing_bytes_warned && first_notice_in_call("bytes after the last member", fileno(fp->gz_fp)))
            console_printf("WARNING: the compressed input has bytes after its last gzip member; they are ignored.\n");
          fp->trailing_bytes_warned = 1;
        }
        // This is the one way out of the loop with less than SEEKGZ_MIN_BLOCK_TEXT bytes, so the
        // last block of a file may be short.
        seekgz_end_input(fp);
        break;
      }
    } else if ((fp->stem.data_type & 128) && !(fp->stem.data_type & 64)) {
      // Bit 128 of data_type says that inflate stopped just after a deflate block, bit 64 that it
      // was the member's last. After the last one comes the trailer and no further block, so that
      // case waits for Z_STREAM_END.
      at_boundary = true;
      fp->next_block_file_offset = seekgz_unread_offset(fp);
      // The low three bits count the unused bits of the last byte consumed. With 3, the next block
      // begins in the top 3 bits of the byte before the recorded offset.
      fp->next_block_file_bits = static_cast<unsigned int>(fp->stem.data_type & 7);
    }
    if (at_boundary && produced >= SEEKGZ_MIN_BLOCK_TEXT) break;
  }

  // Reached without text only when the remaining members were empty, so 0 correctly reports the
  // end of the data.
  if (produced == 0) {
    free(text);
    return 0;
  }
  block->block_txt = text;
  block->block_txt_size = produced;
  if (seekgz_index_linebreaks(block) < 0) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    failed_flag(fp).store(1, std::memory_order_release);
    seekgz_free_block(block);
    return -1;
  }
  return produced;
}

int seekgz_load_more_blocks(seekable_zfile_t* fp, int bytes_target, zandrel_lock_t* read_lock) {
  long long decoded = 0;
  for (;;) {
    // The lock is taken anew for every block, which gives a consumer waiting in
    // seekgz_ensure_block a chance to get in between.
    zandrel_lock_guard hold(&fp->write_lock);
    if (held_blocks(fp).load(std::memory_order_acquire) >= SEEKGZ_CHAIN_BLOCKS_NO) return 0;
    // Whole blocks are counted, so the text decoded may exceed the target by part of a block.
    if (bytes_target >= 0 && decoded >= bytes_target) return 0;
    int added = seekgz_add_1_block(fp);
    if (added < 0) return added;
    if (added == 0) return 0;
    decoded += added;
  }
}

int seekgz_open(const char* fname, seekable_zfile_t* fp, FILE* old_fp) {
  // Zeroing comes first, so that closing is harmless after any early return. It also leaves the
  // allocator hooks of the zlib stream null, which selects zlib's defaults.
  memset(fp, 0, sizeof(*fp));
  FILE* stream = old_fp ? old_fp : fopen(fname, "rb");
  if (!stream) return -1;
  auto* buffer = static_cast<unsigned char*>(malloc(SEEKGZ_IN_BUFFER_SIZE));
  if (!buffer) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    fclose(stream);
    return -1;
  }
  fp->gz_fp = stream;
  snprintf(fp->file_name, sizeof(fp->file_name), "%s", fname ? fname : "");
  fp->in_zipped_buffer = buffer;
  fp->stem.next_in = buffer;
  // Puts the two magic bytes the caller has already read back in front, so the header is parsed as
  // usual. They count as unread, which keeps the file offsets right as well.
  if (old_fp) {
    buffer[0] = 31;
    buffer[1] = 139;
    fp->stem.avail_in = 2;
  }
  // Must precede the header check, since seekgz_release_all destroys the lock on each failure path
  // below.
  zandrel_init_lock(&fp->write_lock);
  int header = seekgz_read_member_header(fp);
  if (header != HEADER_READ) {
    if (header == HEADER_CUT) seekgz_fail(fp, "is cut short: it ends inside the header of a gzip member");
    seekgz_release_all(fp);
    return 1;
  }
  unsigned int unread = fp->stem.avail_in;
  // Negative window bits select raw deflate with a 32 KB window. Headers and trailers are handled
  // by the functions above, not by zlib.
  if (inflateInit2(&fp->stem, -15) != Z_OK) {
    seekgz_release_all(fp);
    return 1;
  }
  fp->stem.next_in = buffer + fp->in_zipped_buff_read_ptr;
  fp->stem.avail_in = unread;
  // Decoding the first blocks here lets damage near the start show up as a failed open. A file
  // whose members hold no text still opens with 0.
  int ret = seekgz_load_more_blocks(fp, 300000, nullptr);
  if (ret < 0) {
    seekgz_release_all(fp);
    return ret;
  }
  return 0;
}

int seekgz_eof(seekable_zfile_t* fp) {
  // The test may refill the input buffer, which read-ahead threads also change. The answer
  // concerns compressed input only: the ring can still hold unread text when it is 1.
  zandrel_lock_guard hold(&fp->write_lock);
  return seekgz_input_exhausted(fp) ? 1 : 0;
}

void seekgz_close(seekable_zfile_t* fp) { seekgz_release_all(fp); }

int seekgz_preload_buffer(seekable_zfile_t* fp, zandrel_lock_t* read_lock) {
  int calls = seekgz_preload_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  int held = held_blocks(fp).load(std::memory_order_acquire);
  if (!read_lock) {
    // Without a read lock the ring is topped up once no more than 2 blocks are left, and then
    // filled completely.
    if (multi_thread_flag(fp).load(std::memory_order_relaxed) || held > 2) return 0;
    return seekgz_load_more_blocks(fp, -1, nullptr);
  }
  multi_thread_flag(fp).store(1, std::memory_order_relaxed);
  if (held <= 2) return seekgz_load_more_blocks(fp, -1, read_lock);
  // A ring with 3 to 14 blocks is filled only once 2000 preload calls have been counted over all
  // readers, so most calls return without taking write_lock.
  if (held < SEEKGZ_CHAIN_BLOCKS_NO && calls >= 2000) {
    seekgz_preload_calls.store(0, std::memory_order_relaxed);
    return seekgz_load_more_blocks(fp, -1, read_lock);
  }
  return 0;
}

int seekgz_has_failed(seekable_zfile_t* fp) { return failed_flag(fp).load(std::memory_order_acquire) ? 1 : 0; }

namespace {

// Hands the pieces of the next line ('\n' included) to put, in order.
template <class Put>
void seekgz_line_pieces(seekable_zfile_t* fp, Put put) {
  while (seekgz_ensure_block(fp)) {
    seekable_decompressed_block_t* block = &fp->block_rolling_chain[fp->block_chain_current_no];
    unsigned int start = fp->current_block_txt_read_ptr;
    const unsigned int* breaks = block->linebreak_positions;
    // Finds the first newline at or after the read position. With breaks at 2 and 5 and start 3 it
    // finds 5, so end is 6 and the piece has 3 bytes, newline included.
    const unsigned int* found = std::lower_bound(breaks, breaks + block->linebreaks, start);
    bool line_ends = found != breaks + block->linebreaks;
    unsigned int end = line_ends ? *found + 1 : static_cast<unsigned int>(block->block_txt_size);
    // The piece points into the block, so put must copy it before the release below frees the
    // text.
    put(block->block_txt + start, static_cast<int>(end - start));
    fp->current_block_txt_read_ptr = end;
    // Releasing a block as soon as it is used up keeps the read position inside the current block,
    // which seekgz_next_char relies on when it reads without a bounds check.
    if (end >= static_cast<unsigned int>(block->block_txt_size)) seekgz_release_current(fp);
    if (line_ends) break;
  }
}

}  // namespace

int seekgz_gets(seekable_zfile_t* fp, char* buf, int len) {
  int copied = 0;
  if (seekgz_has_failed(fp)) {
    buf[0] = 0;
    return -1;
  }
  seekgz_line_pieces(fp, [&](const char* piece, int piece_len) {
    // Once buf is full, take is 0 and the remaining pieces are only consumed, so the next call
    // starts on a new line.
    int take = std::min(piece_len, len - copied);
    if (take > 0) {
      memcpy(buf + copied, piece, take);
      copied += take;
    }
  });
  // A line that ran into damaged data is not handed out.
  if (seekgz_has_failed(fp)) copied = -1;
  buf[copied < 0 ? 0 : copied] = 0;
  return copied;
}

long long seekgz_get_whole_line(seekable_zfile_t* fp, std::string* line) {
  line->clear();
  if (seekgz_has_failed(fp)) return -1;
  seekgz_line_pieces(fp, [&](const char* piece, int piece_len) { line->append(piece, piece_len); });
  if (seekgz_has_failed(fp)) {
    line->clear();
    return -1;
  }
  return static_cast<long long>(line->size());
}

int seekgz_next_char(seekable_zfile_t* fp) {
  // The failure test comes first, so text still waiting in the ring is withheld after damage has
  // been found.
  if (seekgz_has_failed(fp) || !seekgz_ensure_block(fp)) return -1;
  seekable_decompressed_block_t* block = &fp->block_rolling_chain[fp->block_chain_current_no];
  int c = static_cast<signed char>(block->block_txt[fp->current_block_txt_read_ptr]);
  fp->current_block_txt_read_ptr++;
  if (fp->current_block_txt_read_ptr >= static_cast<unsigned int>(block->block_txt_size))
    seekgz_release_current(fp);
  return c;
}

void seekgz_tell(seekable_zfile_t* fp, seekable_position_t* pos) {
  // A block may just have been released, so the next one is fetched first. The position then names
  // the start of that block and not an empty slot.
  if (!seekgz_ensure_block(fp)) {
    pos->block_gzfile_offset = SEEKGZ_END_OF_DATA;
    pos->block_gzfile_bits = 0;
    pos->block_dict_window_size = 0;
    pos->in_block_text_offset = 0;
    return;
  }
  const seekable_decompressed_block_t* block = &fp->block_rolling_chain[fp->block_chain_current_no];
  pos->block_gzfile_offset = block->block_start_in_file_offset;
  pos->block_gzfile_bits = block->block_start_in_file_bits;
  pos->block_dict_window_size = block->block_dict_window_size;
  // The position carries its own copy of the dictionary, so it stays usable after the block has
  // left the ring.
  memcpy(pos->dict_window, block->block_dict_window, block->block_dict_window_size);
  pos->in_block_text_offset = fp->current_block_txt_read_ptr;
}

// A failed seek leaves the reader at the end of its data, so that nothing
// is read from a wrong place afterwards.
int seekgz_seek(seekable_zfile_t* fp, seekable_position_t* pos) {
  if (seekgz_has_failed(fp)) return -1;
  {
    zandrel_lock_guard hold(&fp->write_lock);
    seekgz_drop_ring(fp);
    // fseeko clears the end-of-file mark but not the error mark, which seekgz_fill_input tests
    // after each read.
    clearerr(fp->gz_fp);
    if (pos->block_gzfile_offset == SEEKGZ_END_OF_DATA) {
      seekgz_end_input(fp);
      return 0;
    }
    auto fail = [fp]() {
      seekgz_end_input(fp);
      return -1;
    };
    seekgz_drop_input(fp);
    // Bounds the bit count and the dictionary size before they are used for shifting and copying.
    // Offset 0 with leftover bits would mean a byte before the start of the file.
    if (pos->block_gzfile_bits > 7 || pos->block_dict_window_size > SEEKGZ_ZLIB_WINDOW_SIZE ||
        (pos->block_gzfile_offset == 0 && pos->block_gzfile_bits))
      return fail();
    unsigned long long offset = pos->block_gzfile_offset - (pos->block_gzfile_bits ? 1 : 0);
    if (fseeko(fp->gz_fp, static_cast<off_t>(offset), SEEK_SET) != 0) return fail();
    if (inflateReset(&fp->stem) != Z_OK) {
      console_printf("FATAL: UNABLE TO INIT STREAM!\n\n\n");
      return fail();
    }
    if (pos->block_gzfile_bits) {
      int c = fgetc(fp->gz_fp);
      if (c == EOF) return fail();
      int bits = static_cast<int>(pos->block_gzfile_bits);
      // For offset 500 with 3 bits, the byte at 499 is read and shifted right by 5, which feeds
      // its top 3 bits to inflate; the file then stands at 500. This has to follow inflateReset,
      // which empties the bit buffer.
      if (inflatePrime(&fp->stem, bits, c >> (8 - bits)) != Z_OK) return fail();
    }
    if (pos->block_dict_window_size &&
        inflateSetDictionary(&fp->stem, reinterpret_cast<const Bytef*>(pos->dict_window),
                             pos->block_dict_window_size) != Z_OK) {
      console_printf("FATAL: UNABLE TO RESET STREAM!\n\n\n");
      return fail();
    }
    // The next block decoded copies its dictionary from this window, so a position saved after the
    // seek is complete again.
    memcpy(fp->rolling_dict_window, pos->dict_window, pos->block_dict_window_size);
    fp->rolling_dict_window_used = pos->block_dict_window_size;
    // An empty dictionary means no text of this member precedes the block,
    // so its trailer can be checked again; elsewhere the start is unseen.
    fp->member_crc32 = static_cast<unsigned int>(crc32(0L, Z_NULL, 0));
    fp->member_isize = 0;
    fp->member_checkable = pos->block_dict_window_size == 0;
    fp->member_open = 1;
    fp->next_block_file_offset = pos->block_gzfile_offset;
    fp->next_block_file_bits = pos->block_gzfile_bits;
  }
  // The lock taken above has been released by now, because seekgz_load_more_blocks takes
  // write_lock itself. The ring was emptied, so the restored block is in slot 0, and its text must
  // reach beyond the saved offset.
  bool loaded = seekgz_load_more_blocks(fp, 30000, nullptr) >= 0 &&
                held_blocks(fp).load(std::memory_order_acquire) > 0 &&
                pos->in_block_text_offset < static_cast<unsigned int>(fp->block_rolling_chain[0].block_txt_size);
  if (!loaded) {
    // The position does not lie in this file's data.
    zandrel_lock_guard hold(&fp->write_lock);
    seekgz_drop_ring(fp);
    seekgz_end_input(fp);
    return -1;
  }
  fp->current_block_txt_read_ptr = pos->in_block_text_offset;
  return static_cast<int>(pos->in_block_text_offset);
}
