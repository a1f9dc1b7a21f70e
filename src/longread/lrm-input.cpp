// Long-read input: one FASTQ file, plain or gzip, read once from start to
// end by the workers under the input lock.  Gzip goes through a sequential
// reader of its own (one inflate stream, multi-member files read as one,
// every member's CRC-32 and length checked against its text).
#include <cstring>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "longread/lrm-config.h"

namespace {

constexpr unsigned int GZ_BUFFER_BYTES = 1048576;
constexpr unsigned int GZ_REFILL_BELOW = 524288;

void gz_refill(LRMseekable_zfile_t* z) {
  if (z->file_at_end) return;
  const unsigned int unread = z->in_bin_used - z->in_pointer;
  if (unread >= GZ_REFILL_BELOW) return;
  if (z->in_pointer > 0) {
    memmove(z->current_chunk_bin.data(), z->current_chunk_bin.data() + z->in_pointer, unread);
    z->bin_file_offset += z->in_pointer;
    z->in_pointer = 0;
    z->in_bin_used = unread;
  }
  const size_t want = z->current_chunk_bin.size() - z->in_bin_used;
  const size_t got = fread(z->current_chunk_bin.data() + z->in_bin_used, 1, want, z->gz_fp);
  z->in_bin_used += static_cast<unsigned int>(got);
  if (got < want) z->file_at_end = true;
}

// The next compressed byte, or -1 at the end of the file.
int gz_bin_byte(LRMseekable_zfile_t* z) {
  if (z->in_pointer >= z->in_bin_used) gz_refill(z);
  if (z->in_pointer >= z->in_bin_used) return -1;
  return z->current_chunk_bin[z->in_pointer++];
}

enum { GZ_HEADER_READ = 0, GZ_HEADER_NOT_GZIP = 1, GZ_HEADER_BROKEN = 2 };

// Skips one member header (RFC 1952): GZ_HEADER_READ, GZ_HEADER_NOT_GZIP
// when the bytes do not begin with the gzip magic, GZ_HEADER_BROKEN when
// a header begun is cut or cannot be inflated.
int gz_skip_header(LRMseekable_zfile_t* z) {
  int id1 = gz_bin_byte(z), id2 = gz_bin_byte(z);
  if (id1 != 0x1f || id2 != 0x8b) return GZ_HEADER_NOT_GZIP;
  int method = gz_bin_byte(z);
  int flags = gz_bin_byte(z);
  if (method != 8 || flags < 0) return GZ_HEADER_BROKEN;
  for (int i = 0; i < 6; i++)
    if (gz_bin_byte(z) < 0) return GZ_HEADER_BROKEN;
  if (flags & 4) {
    int lo = gz_bin_byte(z), hi = gz_bin_byte(z);
    if (lo < 0 || hi < 0) return GZ_HEADER_BROKEN;
    for (int i = 0; i < lo + hi * 256; i++)
      if (gz_bin_byte(z) < 0) return GZ_HEADER_BROKEN;
  }
  for (int bit : {8, 16}) {
    if (flags & bit) {
      int c;
      do {
        c = gz_bin_byte(z);
      } while (c > 0);
      if (c < 0) return GZ_HEADER_BROKEN;
    }
  }
  if (flags & 2)
    for (int i = 0; i < 2; i++)
      if (gz_bin_byte(z) < 0) return GZ_HEADER_BROKEN;
  return GZ_HEADER_READ;
}

void gz_start_member(LRMseekable_zfile_t* z) {
  z->member_crc32 = static_cast<unsigned int>(crc32(0L, Z_NULL, 0));
  z->member_isize = 0;
  z->in_member = true;
}

// The 8-byte trailer of the member just ended: CRC-32 and length of its
// text, little-endian.  False (after the message) when it is cut or does
// not match, so that a damaged input fails the run instead of passing for
// a shorter one.
bool gz_check_trailer(LRMseekable_zfile_t* z) {
  unsigned int stored[2] = {0, 0};
  for (int i = 0; i < 8; i++) {
    const int c = gz_bin_byte(z);
    if (c < 0) {
      console_printf("ERROR: the gzip input is cut short: it ends inside the trailer of a gzip member.\n");
      return false;
    }
    stored[i / 4] |= static_cast<unsigned int>(c) << (8 * (i % 4));
  }
  if (stored[0] != z->member_crc32) {
    console_printf("ERROR: the gzip input is damaged: the CRC-32 of a gzip member does not match its text.\n");
    return false;
  }
  if (stored[1] != z->member_isize) {
    console_printf("ERROR: the gzip input is damaged: the length of a gzip member does not match its text.\n");
    return false;
  }
  return true;
}

void gz_fail(LRMseekable_zfile_t* z, int code) {
  console_printf("FATAL: INFLATE-ERROR=%d   POS=%lld\n", code,
                 static_cast<long long>(z->bin_file_offset + z->in_pointer));
  z->internal_error = 1;
}

// Inflates the next piece of text.  0 with text held, -1 at the end of the
// input or after an error.
int gz_decompress_next_chunk(LRMseekable_zfile_t* z) {
  z->txt_buffer_used = 0;
  z->in_chunk_offset = 0;
  while (z->txt_buffer_used == 0) {
    gz_refill(z);
    if (!z->in_member) {
      // Between members: the end of the file, or the next member's header.
      if (z->input_finished || z->in_pointer >= z->in_bin_used) return -1;
      const int header = gz_skip_header(z);
      if (header == GZ_HEADER_NOT_GZIP) {
        // Padding after the last member (gzip itself accepts zeros there).
        console_printf("WARNING: the compressed input has bytes after its last gzip member; they are ignored.\n");
        z->input_finished = true;
        return -1;
      }
      if (header == GZ_HEADER_BROKEN) {
        console_printf("ERROR: the gzip input is cut short or damaged: a gzip member header cannot be read.\n");
        z->internal_error = 1;
        return -1;
      }
      inflateReset(&z->stem);
      gz_start_member(z);
      continue;
    }
    z->stem.next_in = z->current_chunk_bin.data() + z->in_pointer;
    z->stem.avail_in = z->in_bin_used - z->in_pointer;
    z->stem.next_out = z->current_chunk_txt.data();
    z->stem.avail_out = static_cast<unsigned int>(z->current_chunk_txt.size());
    const unsigned int avail_before = z->stem.avail_in;
    int ret = inflate(&z->stem, Z_NO_FLUSH);
    z->in_pointer += avail_before - z->stem.avail_in;
    z->txt_buffer_used = static_cast<unsigned int>(z->current_chunk_txt.size()) - z->stem.avail_out;
    if (z->txt_buffer_used > 0) {
      z->member_crc32 = static_cast<unsigned int>(crc32(z->member_crc32, z->current_chunk_txt.data(), z->txt_buffer_used));
      z->member_isize += z->txt_buffer_used;
    }
    if (ret == Z_STREAM_END) {
      if (!gz_check_trailer(z)) {
        z->internal_error = 1;
        return z->txt_buffer_used ? 0 : -1;
      }
      z->in_member = false;
    } else if (ret == Z_BUF_ERROR || (ret == Z_OK && z->txt_buffer_used == 0)) {
      if (z->stem.avail_in == 0 && z->file_at_end) {
        console_printf("ERROR: the gzip input is cut short: it ends inside a gzip member.\n");
        z->internal_error = 1;
        return z->txt_buffer_used ? 0 : -1;
      }
    } else if (ret != Z_OK) {
      gz_fail(z, ret);
      return -1;
    }
  }
  return 0;
}

int raw_getc(LRMgene_input_t* input) {
  if (input->file_type == 51) return LRMseekgz_next_char(input->gz.get());
  return getc_unlocked(input->plain_fp);
}

// Reads up to a line feed or the end; keeps at most capacity - 1 characters
// and drops a carriage return before the line feed.  -1 when the input ended
// before any character.  *ended tells whether the input ended the line.
int readline(LRMgene_input_t* input, int capacity, std::string& out, bool* ended = nullptr) {
  out.clear();
  int c = raw_getc(input);
  if (ended) *ended = c < 0;
  if (c < 0) return -1;
  while (c >= 0 && c != '\n' && c != 0xFF) {
    if (static_cast<int>(out.size()) < capacity - 1) out.push_back(static_cast<char>(c));
    c = raw_getc(input);
  }
  if (ended) *ended = c < 0;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return static_cast<int>(out.size());
}

}  // namespace

int LRMseekgz_open(const char* filename, LRMseekable_zfile_t* z) {
  *z = LRMseekable_zfile_t();
  z->gz_fp = fopen(filename, "rb");
  if (!z->gz_fp) return -1;
  try {
    z->current_chunk_bin.resize(GZ_BUFFER_BYTES);
    z->current_chunk_txt.resize(GZ_BUFFER_BYTES);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  gz_refill(z);
  if (gz_skip_header(z) != GZ_HEADER_READ) return 1;
  if (inflateInit2(&z->stem, -15) != Z_OK) return 1;
  z->stem_ready = true;
  gz_start_member(z);
  return 0;
}

int LRMseekgz_next_char(LRMseekable_zfile_t* z) {
  if (z->internal_error && z->in_chunk_offset >= z->txt_buffer_used) return -1;
  if (z->in_chunk_offset >= z->txt_buffer_used) {
    if (z->internal_error || gz_decompress_next_chunk(z)) return -1;
  }
  return z->current_chunk_txt[z->in_chunk_offset++];
}

void LRMseekgz_close(LRMseekable_zfile_t* z) {
  if (z->stem_ready) inflateEnd(&z->stem);
  z->stem_ready = false;
  if (z->gz_fp) fclose(z->gz_fp);
  z->gz_fp = nullptr;
  z->current_chunk_bin = {};
  z->current_chunk_txt = {};
}

int LRMgeinput_open(const char* filename, LRMgene_input_t* input) {
  if (strlen(filename) >= 499) return 1;
  strcpy(input->filename, filename);
  FILE* fp = fopen(filename, "rb");
  if (!fp) return 1;
  int b1 = fgetc(fp), b2 = fgetc(fp);
  if (b1 == 0x1f && b2 == 0x8b) {
    fclose(fp);
    input->file_type = 51;
    input->gz = std::make_unique<LRMseekable_zfile_t>();
    int ret = LRMseekgz_open(filename, input->gz.get());
    if (ret) {
      LRMseekgz_close(input->gz.get());
      input->gz.reset();
      return 1;
    }
    return 0;
  }
  rewind(fp);
  input->file_type = 1;
  input->plain_fp = fp;
  return 0;
}

void LRMgeinput_close(LRMgene_input_t* input) {
  if (input->gz) {
    LRMseekgz_close(input->gz.get());
    input->gz.reset();
  }
  if (input->plain_fp) fclose(input->plain_fp);
  input->plain_fp = nullptr;
}

int LRMgeinput_getc(LRMgene_input_t* input) { return raw_getc(input); }

namespace {

// A broken record fails the run: a shorter input would pass for the whole.
int broken_record(LRMgene_input_t* input, const char* name, const char* what) {
  if (!input->broken)
    console_printf("ERROR: the input file '%s' is broken at its read %llu%s%s%s: %s.\n", input->filename,
            input->records + 1, name[0] ? " ('" : "", name, name[0] ? "')" : "", what);
  input->broken = true;
  return -1;
}

}  // namespace

int LRMgeinput_next_read(LRMgene_input_t* input, char* name, std::string& bases, std::string& quals) {
  name[0] = 0;
  if (input->broken) return -1;
  // The '@' (blank lines between records are passed over).
  int c;
  do {
    c = raw_getc(input);
  } while (c == '\n' || c == '\r');
  if (c < 0) return -1;
  if (c != '@') return broken_record(input, name, "it does not begin with '@'");
  std::string line;
  bool ended = false;
  if (readline(input, LRM_MAX_NAME_LENGTH, line, &ended) < 0) line.clear();
  size_t cut = line.size();
  for (size_t i = 1; i < line.size(); i++)
    if (line[i] == ' ' || line[i] == '\t') {
      cut = i;
      break;
    }
  line.resize(cut);
  memcpy(name, line.data(), line.size());
  name[line.size()] = 0;
  const char* cut_short = "the file ends in the middle of the read";
  if (ended) return broken_record(input, name, cut_short);
  if (line.empty()) return broken_record(input, name, "its name is empty");

  if (readline(input, LRM_MAX_READ_LENGTH, bases, &ended) < 0) bases.clear();
  if (ended) return broken_record(input, name, cut_short);
  if (bases.empty()) return broken_record(input, name, "its sequence line is empty");
  // The separator line.
  int got;
  do {
    got = readline(input, LRM_MAX_READ_LENGTH, line, &ended);
  } while (got == 0 && !ended);
  if (got <= 0) return broken_record(input, name, cut_short);
  if (line[0] != '+') return broken_record(input, name, "its third line does not begin with '+'");
  if (readline(input, LRM_MAX_READ_LENGTH, quals, &ended) < 0) return broken_record(input, name, cut_short);
  // No quality character is a blank: blanks after the qualities are none.
  while (!quals.empty() && (quals.back() == ' ' || quals.back() == '\t')) quals.pop_back();
  if (quals.size() != bases.size()) {
    if (ended && quals.size() < bases.size()) return broken_record(input, name, cut_short);
    const std::string what = "it has " + std::to_string(bases.size()) + " bases but " + std::to_string(quals.size()) +
                             " quality characters";
    return broken_record(input, name, what.c_str());
  }
  input->records++;
  return static_cast<int>(bases.size());
}

int LRMfetch_next_read(LRMcontext_t* context, LRMthread_context_t*, LRMread_iteration_context_t* iteration) {
  pthread_mutex_lock(&context->input_lock);
  int len = -1;
  if (!context->input_exhausted)
    len = LRMgeinput_next_read(&context->input_file, iteration->read_name, iteration->input_text,
                               iteration->input_qual);
  if (len < 0) {
    context->input_exhausted = 1;
    if (context->input_file.gz && context->input_file.gz->internal_error) context->input_file.broken = true;
    pthread_mutex_unlock(&context->input_lock);
    iteration->read_no_in_chunk = -1;
    return 1;
  }
  iteration->read_no_in_chunk = context->processed_reads_in_chunk++;
  pthread_mutex_unlock(&context->input_lock);
  iteration->read_length = static_cast<unsigned int>(len);
  return 0;
}

namespace {
struct reverse_table_t {
  char t[256];
  reverse_table_t() {
    for (int i = 0; i < 256; i++) t[i] = 'N';
    t[static_cast<int>('A')] = 'T';
    t[static_cast<int>('C')] = 'G';
    t[static_cast<int>('G')] = 'C';
    t[static_cast<int>('T')] = 'A';
    t[static_cast<int>('U')] = 'A';
  }
};
const reverse_table_t REVERSE_TABLE;
}  // namespace

void LRMreverse_read(char* bases, int length) {
  for (int i = 0, j = length - 1; i <= j; i++, j--) {
    char a = REVERSE_TABLE.t[static_cast<unsigned char>(bases[i])];
    char b = REVERSE_TABLE.t[static_cast<unsigned char>(bases[j])];
    bases[i] = b;
    bases[j] = a;
  }
}

void LRMreverse_quality(char* quals, int length) {
  for (int i = 0, j = length - 1; i < j; i++, j--) std::swap(quals[i], quals[j]);
}
