/*
 * Delivers sequencing reads one by one from plain text, FASTA, FASTQ (gzip-compressed too) and SAM
 * input through one gene_input_t handle. Opening settles the file type and whether the bases are
 * letters or colour digits, and places the stream at the first read; geinput_next_read_trim then
 * picks the parser for that type. A FASTQ or SAM parser that meets a damaged record sets
 * is_input_broken, after which no more reads come, and geinput_has_failed tells this from a normal
 * end. The input_fp pointer is a FILE or a gzip reader depending on file_type, so the type must be
 * set before the line helpers run.
 */
#include "files/input-files.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// Gzip lines are read through a fixed staging buffer.
constexpr int GZ_LINE_MAX = 3000;
// The mandatory columns of a SAM line; the bases are the tenth and the qualities the eleventh.
constexpr int SAM_MIN_FIELDS = 11;

// Built at compile time. Every byte starts as N, so only the letters listed in from, with or
// without the top bit set, have a complement of their own; U gives A, as T does.
struct complement_table_t {
  char map[256];
  constexpr complement_table_t() : map() {
    for (int i = 0; i < 256; i++) map[i] = 'N';
    const char from[] = "ACGTU";
    const char to[] = "TGCAA";
    for (int k = 0; k < 5; k++) {
      map[static_cast<unsigned char>(from[k])] = to[k];
      map[static_cast<unsigned char>(from[k]) | 0x80] = to[k];
    }
  }
};
constexpr complement_table_t COMPLEMENT;

inline char complement_base(char c) { return COMPLEMENT.map[static_cast<unsigned char>(c)]; }

// input_fp carries no type of its own, so is_gzip_input must be asked before choosing between this
// cast and gz_fp.
inline FILE* plain_fp(gene_input_t* input) { return static_cast<FILE*>(input->input_fp); }

inline seekable_zfile_t* gz_fp(gene_input_t* input) { return static_cast<seekable_zfile_t*>(input->input_fp); }

// The caller owns the returned reader and releases it with close_gz_reader; null means that memory
// ran out or the file did not open.
seekable_zfile_t* open_gz_reader(const char* filename) {
  auto* z = new (std::nothrow) seekable_zfile_t;
  if (!z) {
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return nullptr;
  }
  if (seekgz_open(filename, z, nullptr) != 0) {
    seekgz_close(z);
    delete z;
    return nullptr;
  }
  return z;
}

void close_gz_reader(seekable_zfile_t* z) {
  seekgz_close(z);
  delete z;
}

inline bool is_gzip_input(const gene_input_t* input) { return input->file_type == GENE_INPUT_GZIP_FASTQ; }

// Takes off a whole run of trailing CR and LF and keeps the length in step: "AC\r\n" with length 4
// becomes "AC" with 2.
inline void strip_line_end(char* buff, int* len) {
  while (*len > 0 && (buff[*len - 1] == '\n' || buff[*len - 1] == '\r')) buff[--*len] = 0;
}

void upper_case(char* text, int len) {
  for (int i = 0; i < len; i++) text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
}

// Lines of plain inputs are read with fgets, which finds the line break in
// the stream's buffer in one scan.  The bytes it read, NUL bytes included,
// end at the last NUL of the piece because the piece is kept filled with
// bytes that are not NUL beyond what the last read wrote.
struct line_piece_t {
  // fgets stores at most ROOM - 1 bytes and a NUL, so a full piece holds 4,095 bytes.
  static constexpr int ROOM = 4096;
  char bytes[ROOM];
  line_piece_t() { memset(bytes, 1, sizeof(bytes)); }
  // The bytes read (line break included), or -1 when none could be.
  int read(FILE* fp) {
    if (!fgets_unlocked(bytes, ROOM, fp)) return -1;
    // Without NUL bytes in the line its first NUL ends it.
    const int first = static_cast<int>(strlen(bytes));
    // A NUL right after a line feed or in the last place must be the one fgets wrote. In other
    // cases the line may hold NUL bytes itself, and the backward search decides.
    if (first == ROOM - 1 || (first > 0 && bytes[first - 1] == '\n')) return first;
    // For the bytes A, NUL, B, line feed, strlen says 1, but the last NUL is at 4, so 4 bytes were
    // read.
    return static_cast<int>(static_cast<const char*>(memrchr(bytes, 0, ROOM)) - bytes);
  }
  // Covers the n bytes read and the NUL behind them. It must run after each read, or a stale NUL
  // further back would make the next, shorter piece look longer.
  void restore(int n) { memset(bytes, 1, static_cast<size_t>(n) + 1); }
};
// One buffer per thread keeps threads that read different inputs apart, and the full fill of 4,096
// bytes is done once per thread instead of once per line.
thread_local line_piece_t this_thread_piece;

// The next line of the input without its line break (a trailing carriage
// return is dropped too): at most keep characters are stored in buff (which
// holds keep + 1 bytes), the rest of a longer line is consumed and dropped.
// -1 at the end of the input.
int next_line(gene_input_t* input, char* buff, int keep) {
  if (!input->input_fp) return -1;
  if (is_gzip_input(input)) {
    char staging[GZ_LINE_MAX + 2];
    // Gzip lines are kept to 3,000 characters even when the caller's buffer has more room, because
    // they pass through staging.
    if (keep > GZ_LINE_MAX) keep = GZ_LINE_MAX;
    seekable_zfile_t* z = gz_fp(input);
    seekgz_preload_buffer(z, nullptr);
    int got = seekgz_gets(z, staging, keep + 1);
    if (got <= 0) return -1;
    int len = got;
    strip_line_end(staging, &len);
    if (len > keep) len = keep;
    memcpy(buff, staging, len);
    buff[len] = 0;
    return len;
  }
  FILE* fp = plain_fp(input);
  line_piece_t& piece = this_thread_piece;
  int len = 0;
  bool any = false;
  for (;;) {
    const int n = piece.read(fp);
    if (n < 0) break;
    any = true;
    const bool ends = n > 0 && piece.bytes[n - 1] == '\n';
    const int data = ends ? n - 1 : n;
    // Once buff is full this is 0 and the loop only consumes. With keep at 1,210, a line of 5,000
    // characters arrives as pieces of 4,095 and 906 bytes, the line feed included, and only its
    // first 1,210 characters are stored.
    const int take = data < keep - len ? data : keep - len;
    if (take > 0) {
      memcpy(buff + len, piece.bytes, take);
      len += take;
    }
    piece.restore(n);
    // A piece that filled the buffer without a line break leaves the rest
    // of the line (or the end of the input) to the next piece.
    if (ends || n < line_piece_t::ROOM - 1) break;
  }
  // Tested on any and not on len, because an empty line also stores nothing but must return 0.
  if (!any) return -1;
  buff[len] = 0;
  strip_line_end(buff, &len);
  return len;
}

// The next line of any length (plain inputs), without its line break.
bool next_long_line(FILE* fp, std::string* line) {
  line->clear();
  char piece[4096];
  bool any = false;
  while (fgets(piece, sizeof(piece), fp)) {
    any = true;
    size_t n = strlen(piece);
    line->append(piece, n);
    // Without a line feed either the piece was full or the file ended; the next fgets tells which.
    if (n > 0 && piece[n - 1] == '\n') break;
  }
  if (!any) return false;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

// The next line that is not empty; -1 at the end of the input.
int next_nonempty_line(gene_input_t* input, char* buff, int keep) {
  for (;;) {
    int len = next_line(input, buff, keep);
    // Passes -1 on as well, so the loop cannot hang at the end of the input.
    if (len != 0) return len;
  }
}

unsigned long long plain_offset(gene_input_t* input) {
  // A stream that cannot tell its position, such as a pipe, counts as being at 0.
  off_t off = ftello(plain_fp(input));
  return off < 0 ? 0 : static_cast<unsigned long long>(off);
}

void plain_seek(gene_input_t* input, unsigned long long off) { fseeko(plain_fp(input), static_cast<off_t>(off), SEEK_SET); }

// Splits a SAM line on tabs into at most max_fields pieces.
int split_tabs(std::string& line, char** fields, int max_fields) {
  // Cuts the line in place: tabs become NULs and the fields point into line, so they hold only
  // until line is changed or refilled. When max_fields is reached, the last field keeps the rest
  // of the line with its tabs.
  int n = 0;
  char* p = line.data();
  fields[n++] = p;
  while (n < max_fields && (p = strchr(p, '\t'))) {
    *p++ = 0;
    fields[n++] = p;
  }
  return n;
}

// Shared by all inputs of the process: the exchange in geinput_next_char lets a single caller
// print the note, and geinput_open clears the flag so that the next file can report again.
std::atomic<bool> carriage_return_reported{false};

// Marks the input broken; the message has been printed.
int broken_record(gene_input_t* input) {
  input->is_input_broken = 1;
  return -1;
}

// Shows the place of the error as well as the input allows: plain FASTQ gets a line number, while
// gzip input, which has no line count, gets the offending line and up to three lines after it.
void fastq_format_error(gene_input_t* input, int offending, bool plus_missing, const char* line) {
  input->is_input_broken = 1;
  if (input->file_type == GENE_INPUT_FASTQ) {
    long long line_no = tell_current_line_no(input);
    if (plus_missing)
      console_printf("ERROR: a format issue %c is found on the %lld-th line in input file '%s'!\nProgram aborted!\n",
                     offending, line_no, geinput_shown_name(input));
    else
      console_printf("ERROR: a format issue %d is found on the %lld-th line in input file '%s'!\nProgram aborted!\n",
                     offending, line_no, geinput_shown_name(input));
    return;
  }
  if (plus_missing)
    console_printf("ERROR: a format issue %d  (should be +) is found on the input file '%s'!\nProgram aborted!\n",
                   offending, geinput_shown_name(input));
  else
    console_printf("ERROR: a format issue %d is found on the input file '%s'!\nProgram aborted!\n", offending,
                   geinput_shown_name(input));
  console_printf("The lines after the error point:\n");
  console_printf("%s\n", line);
  char more[GENE_INPUT_MAX_LINE_LENGTH + 1];
  for (int i = 0; i < 3; i++) {
    if (next_line(input, more, GENE_INPUT_MAX_LINE_LENGTH) < 0) break;
    console_printf("%s\n", more);
  }
}

// A record begun but not finished is lost data, not the end of the reads.
int fastq_record_cut(gene_input_t* input, const char* name) {
  console_printf("ERROR: the input file '%s' ends in the middle of a read (the read '%s').\n",
                 geinput_shown_name(input), name);
  return broken_record(input);
}

// Reads the four lines of a record and skips blank lines between them. Returns the number of
// bases, or -1. When no further header line is found the -1 leaves is_input_broken alone; a record
// that is cut short or malformed sets it.
int next_fastq_read(gene_input_t* input, char* read_name, char* read_string, char* quality_string) {
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  char name[GENE_INPUT_MAX_NAME_LENGTH + 1];
  // The header is cut at 99 characters, so a name has at most 98 after the '@'.
  int len = next_nonempty_line(input, line, 99);
  if (len < 0) return -1;
  if (line[0] != '@') {
    fastq_format_error(input, static_cast<unsigned char>(line[0]), false, line);
    return -1;
  }
  int n = 0;
  // The name ends at the first blank: "@r7 1:N:0" gives "r7".
  for (int i = 1; i < len && line[i] != ' ' && line[i] != '\t'; i++) name[n++] = line[i];
  name[n] = 0;
  if (read_name) memcpy(read_name, name, n + 1);
  int rlen = next_nonempty_line(input, read_string, GENE_INPUT_MAX_READ_LENGTH);
  // Skipped when the bases are missing; len then still holds the header's length, which is why
  // rlen is tested along with it.
  if (rlen >= 0) len = next_nonempty_line(input, line, GENE_INPUT_MAX_LINE_LENGTH);
  if (rlen < 0 || len < 0) return fastq_record_cut(input, name);
  if (line[0] != '+') {
    fastq_format_error(input, line[0], true, line);
    return -1;
  }
  // A caller that wants no qualities still needs the line consumed and its length checked, so it
  // goes into line, whose '+' text is no longer needed.
  char* qual = quality_string ? quality_string : line;
  int qlen = next_nonempty_line(input, qual, GENE_INPUT_MAX_READ_LENGTH);
  if (qlen < 0) return fastq_record_cut(input, name);
  // Trailing blanks are not qualities: "IIII " counts as 4 and fits four bases.
  qlen = static_cast<int>(fastq_quality_length(qual, qlen));
  qual[qlen] = 0;
  if (!fastq_qualities_fit(read_string, rlen, qlen)) {
    console_printf("ERROR: the read '%s' in '%s' has %d bases but %d quality characters.\n", name,
                   geinput_shown_name(input), rlen, qlen);
    return broken_record(input);
  }
  return rlen;
}

// Joins the wrapped lines of one sequence into a single upper-case read. The quality string is set
// empty, as FASTA has none. A header with no bases after it returns 0, which is a read and not the
// end.
int next_fasta_read(gene_input_t* input, char* read_name, char* read_string, char* quality_string) {
  FILE* fp = plain_fp(input);
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  for (;;) {
    int len = next_line(input, line, GENE_INPUT_MAX_LINE_LENGTH);
    if (len < 0) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_DEBUG, "The input file normally exhausted.");
      return -1;
    }
    if (line[0] == '>') {
      if (read_name) {
        int n = 0;
        for (int i = 1; i < len && line[i] != ' ' && line[i] != '\t' && n < GENE_INPUT_MAX_NAME_LENGTH; i++)
          read_name[n++] = line[i];
        read_name[n] = 0;
      }
      break;
    }
    if (len > 0) zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "The input file may be broken.");
  }
  int rlen = 0;
  for (;;) {
    // Looks at one character and pushes it back, so that a new header stays in the stream for the
    // next call.
    int c = getc_unlocked(fp);
    if (c == EOF) break;
    ungetc(c, fp);
    if (c == '>') break;
    int len = next_line(input, line, GENE_INPUT_MAX_LINE_LENGTH);
    if (len < 0) break;
    int take = len;
    // When the read has reached its maximum length this becomes 0, and the loop goes on only to
    // reach the next header.
    if (take > GENE_INPUT_MAX_READ_LENGTH - rlen) take = GENE_INPUT_MAX_READ_LENGTH - rlen;
    memcpy(read_string + rlen, line, take);
    rlen += take;
  }
  read_string[rlen] = 0;
  upper_case(read_string, rlen);
  if (quality_string) quality_string[0] = 0;
  return rlen;
}

// A FLAG field: decimal digits only.
bool is_sam_flag(const char* text) {
  // An empty field has no character that could fail the loop below, which would let it pass as a
  // number.
  if (!*text) return false;
  for (const char* p = text; *p; p++)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Copies src into dst, keeping at most keep characters.
void copy_capped(char* dst, const char* src, int keep) {
  int n = 0;
  while (src[n] && n < keep) {
    dst[n] = src[n];
    n++;
  }
  dst[n] = 0;
}

// Returns the read in the direction it was sequenced, undoing the reversal that alignment may have
// applied. Lines are taken whole, so an over-long read is reported as an error and not shortened.
// Header lines are not looked for here: geinput_open_sam has already moved past them.
int next_sam_read(gene_input_t* input, char* read_name, char* read_string, char* quality_string, int* is_secondary) {
  FILE* fp = plain_fp(input);
  std::string line;
  do {
    if (!next_long_line(fp, &line)) return -1;
  } while (line.empty());  // blank lines hold no read
  // One slot more than the mandatory fields, so that the quality field is cut off from the
  // optional tags, which all stay together in the twelfth.
  char* fields[SAM_MIN_FIELDS + 1] = {};
  int n = split_tabs(line, fields, SAM_MIN_FIELDS + 1);
  if (n < SAM_MIN_FIELDS) {
    // A line cut short is lost data, not the end of the reads.
    console_printf("ERROR: a SAM line in '%s' has fewer than 11 fields; the file may be truncated.\n",
                   geinput_shown_name(input));
    return broken_record(input);
  }
  const char* name = fields[0];
  if (!is_sam_flag(fields[1])) {
    console_printf("ERROR: the FLAG of the read '%s' in '%s' is not a number.\n", name, geinput_shown_name(input));
    return broken_record(input);
  }
  int flag = atoi(fields[1]);
  const char* seq = fields[9];
  const char* qual = fields[10];
  // A lone "*" stands for absent qualities; as an empty string it passes the length check below.
  if (strcmp(qual, "*") == 0) qual = "";
  int rlen = static_cast<int>(strlen(seq));
  int qlen = static_cast<int>(strlen(qual));
  if (rlen > GENE_INPUT_MAX_READ_LENGTH) {
    console_printf("ERROR: the read '%s' in '%s' has %d bases; at most %d are supported.\n", name,
                   geinput_shown_name(input), rlen, GENE_INPUT_MAX_READ_LENGTH);
    return broken_record(input);
  }
  if (qlen > 0 && qlen != rlen) {
    console_printf("ERROR: the read '%s' in '%s' has %d bases but %d quality characters.\n", name,
                   geinput_shown_name(input), rlen, qlen);
    return broken_record(input);
  }
  if (read_name) copy_capped(read_name, name, GENE_INPUT_MAX_NAME_LENGTH);
  memcpy(read_string, seq, rlen + 1);
  if (quality_string) memcpy(quality_string, qual, qlen + 1);
  // Bit 0x100 marks a secondary alignment and bit 0x10 bases stored as the reverse complement. A
  // flag of 272 (256 + 16) has both.
  if (is_secondary) *is_secondary = (flag & 0x100) ? 1 : 0;
  if (flag & 0x10) {
    if (quality_string) reverse_quality(quality_string, qlen);
    reverse_read(read_string, rlen, input->space_type);
  }
  // In paired input the mates take turns, so the line after this one belongs to the other mate and
  // is thrown away. At the end of the file there is none, and the result does not matter.
  if (input->file_type != GENE_INPUT_SAM_SINGLE) next_long_line(fp, &line);
  return rlen;
}

void reset_fasta_messages() { carriage_return_reported = false; }

}  // namespace

// Besides equal lengths, one quality fewer is accepted for a letter followed by colour digits:
// T0123 fits four qualities. ACGT with three does not fit, because its tail is all letters.
bool fastq_qualities_fit(const char* bases, size_t bases_len, size_t quals_len) {
  if (quals_len == bases_len) return true;
  // Colour-space reads begin with a primer base that has no quality.
  return quals_len + 1 == bases_len && isalpha(static_cast<unsigned char>(bases[0])) && is_read(bases + 1) == 2;
}

// Only counts; the caller puts the NUL at the returned length.
size_t fastq_quality_length(const char* quals, size_t quals_len) {
  while (quals_len > 0 && (quals[quals_len - 1] == ' ' || quals[quals_len - 1] == '\t')) quals_len--;
  return quals_len;
}

// 1 for a base symbol, 2 for a colour digit, 0 for a character that can be neither. is_read relies
// on the difference between 1 and 2.
int is_gene_char(char c) {
  if (c == '-' || c == '.') return 1;
  if (c >= 'A' && c <= 'Y') return 1;
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= '0' && c <= '8') return 2;
  return 0;
}

// The result doubles as a space type: one foreign character makes the whole text 0, else a single
// digit makes it colour space (2), else it is 1. "T0120" gives 2 and ">chr1" gives 0. An empty
// text gives 1, so callers must deal with blank lines first.
int is_read(const char* text) {
  bool colour = false;
  for (const char* p = text; *p; p++) {
    if (*p == '\n' || *p == '\r') continue;
    int kind = is_gene_char(*p);
    if (kind == 0) return 0;
    if (kind == 2) colour = true;
  }
  return colour ? 2 : 1;
}

// Keeps at most max_len - 1 characters and consumes the rest of the line. A byte 0xFF ends the
// line as a line feed does. An empty line and the end of the file both return 0.
int read_line(int max_len, FILE* fp, char* buff, int must_upper) {
  int len = 0;
  for (;;) {
    int c = getc_unlocked(fp);
    if (c == EOF || c == '\n' || c == 0xFF) break;
    if (len < max_len - 1) buff[len++] = static_cast<char>(must_upper ? toupper(c) : c);
  }
  buff[len] = 0;
  return len;
}

int read_line_noempty(int max_len, gene_input_t* input, char* buff, int must_upper) {
  // With max_len below 1 there would be no room even for the final NUL.
  if (!input->input_fp || max_len < 1) return 0;
  int len = 0;
  if (is_gzip_input(input)) {
    len = next_line(input, buff, max_len - 1);
    if (len < 0) len = 0;
    if (must_upper) upper_case(buff, len);
    return len;
  }
  FILE* fp = plain_fp(input);
  int c = getc_unlocked(fp);
  while (c == '\n') c = getc_unlocked(fp);
  while (c != EOF && c != '\n') {
    if (len < max_len - 1) buff[len++] = static_cast<char>(must_upper ? toupper(c) : c);
    c = getc_unlocked(fp);
  }
  buff[len] = 0;
  return len;
}

// Counts the line feeds before the current position by rereading the file from its start, then
// goes back, so the cost grows with the offset. Called just after the fifth line and its line feed
// were read, it returns 5, that line's number counted from 1. Gzip input and streams without a
// position give -1.
long long tell_current_line_no(gene_input_t* input) {
  if (!input->input_fp || is_gzip_input(input)) return -1;
  FILE* fp = plain_fp(input);
  off_t here = ftello(fp);
  if (here < 0) return -1;
  rewind(fp);
  long long lines = 0;
  for (off_t i = 0; i < here; i++) {
    int c = getc_unlocked(fp);
    if (c == EOF) break;
    if (c == '\n') lines++;
  }
  fseeko(fp, here, SEEK_SET);
  return lines;
}

// Judges the format by content, not by the file name. Two leading bytes decide for gzip; otherwise
// the first telling line does: base characters throughout mean plain reads, '>' means FASTA and
// '@' FASTQ. Returns 0 with the stream at the start of that line, or 1 with nothing left open.
int geinput_open(const char* filename, gene_input_t* input) {
  // A zeroed handle counts as closed: after the early returns input_fp is null, which the other
  // functions test before they touch the stream.
  memset(input, 0, sizeof(*input));
  if (strlen(filename) >= 299) return 1;
  strcpy(input->filename, filename);
  reset_fasta_messages();
  FILE* fp = f_zanr_open(filename, "rb");
  if (!fp) return 1;
  int b1 = getc(fp), b2 = getc(fp);
  // 31 and 139 are the bytes that open every gzip stream. The FILE is closed first because the
  // gzip reader opens the file by name.
  if (b1 == 31 && b2 == 139) {
    fclose(fp);
    input->file_type = GENE_INPUT_GZIP_FASTQ;
    seekable_zfile_t* z = open_gz_reader(filename);
    if (!z) return 1;
    input->input_fp = z;
    char line[1001];
    int nonempty = 0;
    for (int i = 0; i < 1000; i++) {
      int len = next_line(input, line, 1000);
      if (len < 0) break;
      if (len == 0) continue;
      // In FASTQ the second line with text holds the bases, so it alone decides between letters
      // and colours.
      if (++nonempty == 2) {
        input->space_type = is_read(line);
        break;
      }
    }
    // Sampling has used up lines, so a new reader is opened to begin again at the first record.
    // input_fp is null in between, so a failed reopening does not leave a pointer to the freed
    // reader.
    close_gz_reader(z);
    input->input_fp = nullptr;
    z = open_gz_reader(filename);
    if (!z) return 1;
    input->input_fp = z;
    input->read_chunk_start = geinput_file_offset(input);
    if (input->space_type == 0) input->space_type = GENE_SPACE_BASE;
    return 0;
  }
  rewind(fp);
  input->input_fp = fp;
  char line[GENE_INPUT_MAX_LINE_LENGTH + 1];
  for (;;) {
    // Noted before the line is read, because the stream must return here once the line has settled
    // the format.
    unsigned long long line_start = plain_offset(input);
    int len = next_line(input, line, GENE_INPUT_MAX_LINE_LENGTH);
    if (len < 0) {
      // The file ended before any line settled the format.
      geinput_close(input);
      return 1;
    }
    if (len == 0) continue;
    int kind = is_read(line);
    if (kind) {
      input->file_type = GENE_INPUT_PLAIN;
      input->space_type = kind;
    } else if (line[0] == '>') {
      input->file_type = GENE_INPUT_FASTA;
      if (next_line(input, line, GENE_INPUT_MAX_LINE_LENGTH) >= 0) input->space_type = is_read(line);
    } else if (line[0] == '@') {
      input->file_type = GENE_INPUT_FASTQ;
      if (next_nonempty_line(input, line, GENE_INPUT_MAX_LINE_LENGTH) >= 0) input->space_type = is_read(line);
    } else {
      continue;
    }
    plain_seek(input, line_start);
    break;
  }
  input->read_chunk_start = plain_offset(input);
  // 0 means that the sampled line held a foreign character or that there was no such line; letters
  // are assumed then.
  if (input->space_type == 0) input->space_type = GENE_SPACE_BASE;
  return 0;
}

void geinput_show_as(gene_input_t* input, const char* name) {
  snprintf(input->shown_name, sizeof(input->shown_name), "%s", name);
}

const char* geinput_shown_name(const gene_input_t* input) {
  return input->shown_name[0] ? input->shown_name : input->filename;
}

// half_number 0 takes every alignment line, 1 the first and 2 the second line of each pair. It is
// added to GENE_INPUT_SAM_SINGLE, so the three SAM types must keep consecutive values in this
// order. Returns 1 when the first line after the headers has fewer than 11 fields or there is
// none.
int geinput_open_sam(const char* filename, gene_input_t* input, int half_number) {
  memset(input, 0, sizeof(*input));
  if (strlen(filename) >= 299 || half_number < 0 || half_number > 2) return 1;
  strcpy(input->filename, filename);
  FILE* fp = f_zanr_open(filename, "rb");
  if (!fp) return 1;
  input->input_fp = fp;
  input->file_type = GENE_INPUT_SAM_SINGLE + half_number;
  std::string line;
  for (;;) {
    unsigned long long line_start = plain_offset(input);
    if (!next_long_line(fp, &line)) break;
    if (line.empty() || line[0] == '@') continue;
    char* fields[SAM_MIN_FIELDS + 1] = {};
    int n = split_tabs(line, fields, SAM_MIN_FIELDS + 1);
    if (n < SAM_MIN_FIELDS) break;
    input->space_type = is_read(fields[9]);
    if (input->space_type == 0) input->space_type = GENE_SPACE_BASE;
    // For the second mates the stream stays behind the first alignment line, so that it begins at
    // its mate; next_sam_read then skips every other line from there.
    if (half_number != 2) plain_seek(input, line_start);
    input->read_chunk_start = plain_offset(input);
    return 0;
  }
  geinput_close(input);
  return 1;
}

// Returns the length after trimming, or -1 at the end, on a closed handle and once the input is
// broken; geinput_has_failed separates these cases. read_name, quality_string and is_secondary may
// be null, read_string may not.
int geinput_next_read_trim(gene_input_t* input, char* read_name, char* read_string, char* quality_string,
                           short trim_5, short trim_3, int* is_secondary) {
  if (!input->input_fp || input->is_input_broken) return -1;
  if (is_secondary) *is_secondary = 0;
  int rlen = -1;
  switch (input->file_type) {
    case GENE_INPUT_PLAIN: {
      rlen = next_line(input, read_string, GENE_INPUT_MAX_READ_LENGTH);
      // Plain text has no record marks, so a line of fewer than three characters, a blank one
      // included, is taken as the end of the reads.
      if (rlen < 3) return -1;
      if (read_name) read_name[0] = 0;
      if (quality_string) quality_string[0] = 0;
      break;
    }
    case GENE_INPUT_SAM_SINGLE:
    case GENE_INPUT_SAM_PAIR_1:
    case GENE_INPUT_SAM_PAIR_2:
      rlen = next_sam_read(input, read_name, read_string, quality_string, is_secondary);
      break;
    case GENE_INPUT_FASTQ:
    case GENE_INPUT_GZIP_FASTQ:
      rlen = next_fastq_read(input, read_name, read_string, quality_string);
      break;
    case GENE_INPUT_FASTA:
      rlen = next_fasta_read(input, read_name, read_string, quality_string);
      break;
    default:
      return -1;
  }
  if (rlen < 0) return -1;
  if (trim_5 || trim_3) rlen = trim_read_inner(read_string, quality_string, rlen, trim_5, trim_3);
  return rlen;
}

int geinput_next_read(gene_input_t* input, char* read_name, char* read_string, char* quality_string) {
  return geinput_next_read_trim(input, read_name, read_string, quality_string, 0, 0, nullptr);
}

// Cuts both strings in place; negative trims count as 0. Of 10 bases, trims of 3 and 2 keep the 5
// at indices 3 to 7, which move to the front. When the trims meet or overlap, both strings become
// empty and 0 is returned.
int trim_read_inner(char* read_text, char* qual_text, int rlen, short trim_5, short trim_3) {
  int t5 = trim_5 > 0 ? trim_5 : 0;
  int t3 = trim_3 > 0 ? trim_3 : 0;
  // Plain and FASTA reads come with an empty quality string; shifting it would bring old bytes
  // behind its NUL to the front.
  bool has_qual = qual_text && qual_text[0];
  if (t5 >= rlen) {
    read_text[0] = 0;
    if (qual_text) qual_text[0] = 0;
    return 0;
  }
  if (t5 > 0) {
    memmove(read_text, read_text + t5, rlen - t5);
    if (has_qual) memmove(qual_text, qual_text + t5, rlen - t5);
  }
  int remaining = rlen - t5;
  if (t3 >= remaining) {
    read_text[0] = 0;
    if (qual_text) qual_text[0] = 0;
    return 0;
  }
  int kept = remaining - t3;
  read_text[kept] = 0;
  if (has_qual) qual_text[kept] = 0;
  return kept;
}

// Returns the next character of a chromosome in upper case, -1 where the next sequence begins, -2
// at the end of the file and -3 for a handle that is not open FASTA. An unknown character is
// reported and returned as N, so the bases after it keep their positions.
int geinput_next_char(gene_input_t* input) {
  if (input->file_type != GENE_INPUT_FASTA || !input->input_fp) {
    console_printf("Only the FASTA format is accepted for input chromosome data.\n");
    return -3;
  }
  FILE* fp = plain_fp(input);
  // Starts false in each call, so it says only whether this call has crossed a line feed.
  bool passed_line_feed = false;
  for (;;) {
    int c = getc_unlocked(fp);
    if (c == EOF) return -2;
    if (c == ' ' || c == '\t') continue;
    if (c == '\n') {
      passed_line_feed = true;
      continue;
    }
    if (c == '\r') {
      if (!carriage_return_reported.exchange(true))
        console_printf(
            "The input FASTA file contains \\r characters. This should not result in any problem but we suggest to "
            "use UNIX-style line breaks.\n");
      continue;
    }
    if (c >= 127) console_printf("\nUnrecognised char = #%d\n", c);
    if (c == '>' && passed_line_feed) {
      // The '>' goes back so that the caller can read the whole header line.
      ungetc(c, fp);
      return -1;
    }
    if (c < 127 && is_gene_char(static_cast<char>(c))) return toupper(c);

    // Walks back byte by byte to the start of the line so that the message can show it in full.
    // This is slow, but runs only for a character that is not accepted.
    off_t after = ftello(fp);
    off_t char_at = after - 1;
    off_t line_start = char_at;
    while (line_start > 0) {
      fseeko(fp, line_start - 1, SEEK_SET);
      if (getc_unlocked(fp) == '\n') break;
      line_start--;
    }
    fseeko(fp, line_start, SEEK_SET);
    char text[GENE_INPUT_MAX_LINE_LENGTH + 1];
    read_line(sizeof(text), fp, text, 0);
    int tlen = static_cast<int>(strlen(text));
    strip_line_end(text, &tlen);
    // A '>' at a line start without a line feed crossed in this call means that the stream already
    // stood there, as it does after a header line has been read: the sequence has no bases.
    if (c == '>' && line_start == char_at) {
      console_printf("\nEmpty chromosome sequence before '%s'. The file offset is %llu\n", text,
                     static_cast<unsigned long long>(char_at));
      fseeko(fp, char_at, SEEK_SET);
      return -1;
    }
    console_printf("\nUnknown character in the chromosome data: '%c' (ASCII:%02X), ignored. The file offset is %llu\n",
                   c, c, static_cast<unsigned long long>(char_at));
    console_printf("%s\n", text);
    // Puts the caret under the character: at offset 105 in a line that starts at 100, five spaces
    // come first.
    std::string marker(static_cast<size_t>(char_at - line_start), ' ');
    console_printf("%s^\n", marker.c_str());
    // Printing the line has moved the stream past its end; without going back, the bases behind
    // the bad character would be lost.
    fseeko(fp, after, SEEK_SET);
    return 'N';
  }
}

// buff needs GENE_INPUT_MAX_LINE_LENGTH + 1 bytes. An empty line and the end of the input both
// return 0, so the result cannot tell them apart.
int geinput_readline(gene_input_t* input, char* buff, int conv_to_upper) {
  if (!input->input_fp) {
    buff[0] = 0;
    return 0;
  }
  int len;
  if (is_gzip_input(input)) {
    len = next_line(input, buff, GENE_INPUT_MAX_LINE_LENGTH);
    if (len < 0) len = 0;
    if (conv_to_upper) upper_case(buff, len);
    return len;
  }
  len = read_line(GENE_INPUT_MAX_LINE_LENGTH + 1, plain_fp(input), buff, conv_to_upper);
  strip_line_end(buff, &len);
  return len;
}

// Must be asked before geinput_close, since a closed handle answers 0.
int geinput_has_failed(gene_input_t* input) {
  if (!input->input_fp) return 0;
  if (input->is_input_broken) return 1;
  if (is_gzip_input(input)) return seekgz_has_failed(gz_fp(input));
  return ferror(plain_fp(input)) ? 1 : 0;
}

int geinput_preload_buffer(gene_input_t* input, zandrel_lock_t* read_lock) {
  if (is_gzip_input(input) && input->input_fp) return seekgz_preload_buffer(gz_fp(input), read_lock);
  return 0;
}

// Fills the gzip or the plain member depending on the input's type, so the position is of use only
// to geinput_seek on an input of the same type.
void geinput_tell(gene_input_t* input, gene_inputfile_position_t* pos) {
  memset(pos, 0, sizeof(*pos));
  if (!input->input_fp) return;
  if (is_gzip_input(input)) {
    seekgz_tell(gz_fp(input), &pos->seekable_gzip_position);
    return;
  }
  pos->simple_file_position = plain_offset(input);
}

void geinput_seek(gene_input_t* input, gene_inputfile_position_t* pos) {
  if (!input->input_fp) return;
  if (is_gzip_input(input)) {
    seekgz_seek(gz_fp(input), &pos->seekable_gzip_position);
    return;
  }
  plain_seek(input, pos->simple_file_position);
}

unsigned long long geinput_file_offset(gene_input_t* input) {
  if (!input->input_fp) return 0;
  if (is_gzip_input(input)) {
    seekable_zfile_t* z = gz_fp(input);
    // Read-ahead in another thread publishes blocks atomically.
    if (__atomic_load_n(&z->blocks_in_chain, __ATOMIC_ACQUIRE) < 1) return 0;
    const auto& block = z->block_rolling_chain[z->block_chain_current_no];
    // The offset of the block is known, but the place inside it is an estimate that scales the
    // text read by 5/16: 3,200 characters into the block add 1,000 bytes.
    return block.block_start_in_file_offset + z->current_block_txt_read_ptr * 5ULL / 16;
  }
  return plain_offset(input);
}

// Clearing input_fp makes a second close do nothing.
void geinput_close(gene_input_t* input) {
  if (!input->input_fp) return;
  if (is_gzip_input(input)) {
    close_gz_reader(gz_fp(input));
    input->input_fp = nullptr;
    return;
  }
  fclose(plain_fp(input));
  input->input_fp = nullptr;
}

void reverse_quality(char* InBuff, int read_len) {
  // An empty string is left alone whatever read_len says, because a swap would move its NUL.
  if (!InBuff || !InBuff[0] || read_len < 2) return;
  for (int i = 0, j = read_len - 1; i < j; i++, j--) {
    char t = InBuff[i];
    InBuff[i] = InBuff[j];
    InBuff[j] = t;
  }
}

namespace {
// One colour step from a base: 0 keeps it, 1 swaps A/C and G/T, 2 swaps A/G
// and C/T, 3 swaps A/T and C/G.
char colour_next_base(char base, char colour) {
  static const char order[] = "ACGT";
  int b;
  switch (toupper(static_cast<unsigned char>(base))) {
    case 'A': b = 0; break;
    case 'C': b = 1; break;
    case 'G': b = 2; break;
    case 'T': b = 3; break;
    default: return base;
  }
  // A character that is no colour, such as '.', leaves the base as it is.
  if (colour < '0' || colour > '3') return base;
  // With A, C, G and T numbered 0 to 3, a colour step is an XOR: G (2) with colour 1 gives 3, a T.
  return order[b ^ (colour - '0')];
}
}  // namespace

void reverse_read(char* InBuff, int read_len, int space_type) {
  if (!InBuff || read_len < 1) return;
  if (space_type == GENE_SPACE_COLOR) {
    if (isalpha(static_cast<unsigned char>(InBuff[0]))) {
      char base = InBuff[0];
      for (int i = 1; i <= read_len; i++) base = colour_next_base(base, InBuff[i]);
      InBuff[0] = complement_base(static_cast<char>(toupper(static_cast<unsigned char>(base))));
      for (int i = 1, j = read_len; i < j; i++, j--) {
        char t = InBuff[i];
        InBuff[i] = InBuff[j];
        InBuff[j] = t;
      }
    } else {
      for (int i = 0, j = read_len - 2; i < j; i++, j--) {
        char t = InBuff[i];
        InBuff[i] = InBuff[j];
        InBuff[j] = t;
      }
    }
    return;
  }
  // Base space: swaps from both ends and complements on the way, so ACCG becomes CGGT.
  int i = 0, j = read_len - 1;
  for (; i < j; i++, j--) {
    char t = InBuff[i];
    InBuff[i] = complement_base(InBuff[j]);
    InBuff[j] = complement_base(t);
  }
  // An odd length leaves a middle base that no swap has touched; it still needs its complement, as
  // in ACG to CGT.
  if (i == j) InBuff[i] = complement_base(InBuff[i]);
}

void fastq_64_to_33(char* qs) {
  if (!qs) return;
  // 31 is the distance between the offsets 64 and 33: 'h' (104) becomes 'I' (73), a quality of 40
  // in both.
  for (; *qs; qs++) *qs = static_cast<char>(*qs - 31);
}

// Returns the average number of file bytes per read over at most 3,000 reads, and through the
// optional pointers the range of quality characters seen. -1 means that the file did not open or
// had no read to count, -2 that reading failed.
double guess_reads_density_format(const char* fname, int is_sam, int* min_phred_score, int* max_phred_score,
                                  int* tested_reads, const char* shown_name) {
  gene_input_t input;
  // is_sam 1 takes every alignment line; any other value but 0 takes the first mate of each pair.
  int failed = is_sam == 0 ? geinput_open(fname, &input) : geinput_open_sam(fname, &input, is_sam == 1 ? 0 : 1);
  if (failed) return -1;
  if (shown_name) geinput_show_as(&input, shown_name);
  char name[GENE_INPUT_MAX_NAME_LENGTH + 1];
  char bases[GENE_INPUT_MAX_LINE_LENGTH + 1];
  char qual[GENE_INPUT_MAX_LINE_LENGTH + 1];
  // This read lies before the measured span and is not counted, so a file with a single read gives
  // -1.
  geinput_next_read(&input, name, bases, qual);
  unsigned long long start = geinput_file_offset(&input);
  // When no read carries qualities these starting values, 127 and -1, are what the caller gets.
  int lowest = 127, highest = -1, reads = 0;
  for (; reads < 3000; reads++) {
    qual[0] = 0;
    int rlen = geinput_next_read(&input, name, bases, qual);
    if (rlen < 0) break;
    for (const char* q = qual; *q; q++) {
      int c = *q;
      if (c < lowest) lowest = c;
      if (c > highest) highest = c;
    }
  }
  unsigned long long end = geinput_file_offset(&input);
  const bool broken = geinput_has_failed(&input) != 0;
  geinput_close(&input);
  if (broken) return -2;
  if (tested_reads) *tested_reads = reads;
  if (min_phred_score) *min_phred_score = lowest;
  if (max_phred_score) *max_phred_score = highest;
  if (reads == 0) return -1;
  // The gzip offset is an estimate and may step back at a block change.
  double span = end > start ? static_cast<double>(end - start) : 0.0;
  return span / reads;
}

// Estimates the number of bases from file sizes alone, without opening a file: each size less 150,
// summed and scaled by 70/71, so one file of 7,250 bytes gives 7,000. A negative result names the
// file that could not be examined, -1 for the first.
long long guess_gene_bases(char** fnames, int number) {
  long long total = 0;
  for (int i = 0; i < number; i++) {
    struct stat st;
    if (stat(fnames[i], &st) != 0) return -(i + 1);
    total += static_cast<long long>(st.st_size) - 150;
    // Keeps tiny files from pulling the sum below 2, which still comes out as 1 after the scaling
    // and so cannot be mistaken for an error.
    if (total < 2) total = 2;
  }
  return total * 70 / 71;
}
