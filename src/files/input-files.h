// One open source of reads or reference sequence: FASTQ (plain or gzip),
// FASTA, one read per line, or a SAM file read as reads.  The format and the
// space (bases or colours) are found when the file is opened; positions can
// be saved and restored so a chunk of reads can be read several times.
#pragma once

#include <cstdio>

#include "foundation/HelperFunctions.h"

#include "foundation/seek-zlib.h"

// Format codes of gene_input_t::file_type.
enum : int {
  GENE_INPUT_PLAIN = 0,       // one read per line
  GENE_INPUT_FASTQ = 1,
  GENE_INPUT_FASTA = 2,
  GENE_INPUT_GZIP_FASTQ = 51,
  GENE_INPUT_SAM_SINGLE = 93,
  GENE_INPUT_SAM_PAIR_1 = 94,
  GENE_INPUT_SAM_PAIR_2 = 95,
};

// Space types.
enum : int { GENE_SPACE_BASE = 1, GENE_SPACE_COLOR = 2 };

// Longest read text and quality text handed out (callers give buffers of at
// least GENE_INPUT_MAX_READ_LENGTH + 1 bytes).
constexpr int GENE_INPUT_MAX_READ_LENGTH = 1209;
// Longest read name handed out (callers give buffers of at least
// GENE_INPUT_MAX_NAME_LENGTH + 1 bytes).
constexpr int GENE_INPUT_MAX_NAME_LENGTH = 100;
// Longest line geinput_readline keeps.
constexpr int GENE_INPUT_MAX_LINE_LENGTH = 1209;

struct gene_input_t {
  char filename[300];
  int space_type;
  int file_type;
  // FILE* of a plain file, or seekable_zfile_t* (owned) for code 51.
  void* input_fp;
  unsigned long long read_chunk_start;
  // Raised by the first broken record (a FASTQ record cut off by the end
  // of the file or breaking the four-line form, a SAM line with fewer than
  // its 11 fields, a FLAG that is no number or qualities that do not
  // match the bases): the input then hands out no further read, so every
  // reader and every thread count stops at the same record.
  int is_input_broken;
  // The name messages give when the file read is a temporary copy of the
  // user's file (empty: the file's own name); see geinput_show_as.
  char shown_name[300];
};

union gene_inputfile_position_t {
  unsigned long long simple_file_position;
  seekable_position_t seekable_gzip_position;
};

// 0 on success, 1 when the name is too long, the file cannot be opened or
// holds no record.
int geinput_open(const char* filename, gene_input_t* input);
// Messages about the records of an open input name `name`, the file the
// user gave, instead of the temporary copy that is read.
void geinput_show_as(gene_input_t* input, const char* name);
// The name messages give.
const char* geinput_shown_name(const gene_input_t* input);
// half_number 0: single-end SAM; 1 and 2: the first or second mates of a
// SAM file whose mates stand on adjacent lines.  0 or 1.
int geinput_open_sam(const char* filename, gene_input_t* input, int half_number);

// The next read: its length, or -1 at the end of the input, on a format
// error or when the input cannot be read on (the error is printed;
// geinput_has_failed tells the last from the end).  read_name,
// quality_string and is_secondary may be null.
int geinput_next_read_trim(gene_input_t* input, char* read_name, char* read_string, char* quality_string,
                           short trim_5, short trim_3, int* is_secondary);
int geinput_next_read(gene_input_t* input, char* read_name, char* read_string, char* quality_string);

// Reference FASTA, one base at a time: an upper-case base (odd characters
// become 'N' with a message), -1 when a header line follows, -2 at the end
// of the file, -3 for an input that is not FASTA.
int geinput_next_char(gene_input_t* input);
// One line (at most GENE_INPUT_MAX_LINE_LENGTH characters kept) without its
// line break; buff holds at least GENE_INPUT_MAX_LINE_LENGTH + 1 bytes.
int geinput_readline(gene_input_t* input, char* buff, int conv_to_upper);

// 1 when the input could not be read on: a read error, gzip data found
// damaged or cut short, or a broken record (its reads after that point are
// not handed out).
int geinput_has_failed(gene_input_t* input);
// Read-ahead of a gzip input under the caller's read lock.
int geinput_preload_buffer(gene_input_t* input, zandrel_lock_t* read_lock);
void geinput_tell(gene_input_t* input, gene_inputfile_position_t* pos);
void geinput_seek(gene_input_t* input, gene_inputfile_position_t* pos);
// Plain files: the offset; gzip: an estimate in compressed bytes.
unsigned long long geinput_file_offset(gene_input_t* input);
void geinput_close(gene_input_t* input);

// Reverse complement in place.
void reverse_read(char* InBuff, int read_len, int space_type);
void reverse_quality(char* InBuff, int read_len);
// Phred+64 to Phred+33 in place.
void fastq_64_to_33(char* qs);
// Removes trim_5 bases from the start and trim_3 from the end; the new length.
int trim_read_inner(char* read_text, char* qual_text, int rlen, short trim_5, short trim_3);

// Bytes per read from a sample of up to 3,000 reads, with the lowest and
// highest quality character met; -1 when the file cannot be opened or holds
// too few reads, -2 when the sample met a broken record or damaged data
// (after its message).  is_sam: 0 not SAM, 1 single-end, 2 first mates.
double guess_reads_density_format(const char* fname, int is_sam, int* min_phred_score, int* max_phred_score,
                                  int* tested_reads, const char* shown_name = nullptr);
// Estimated bases in FASTA files; -(i + 1) when file i cannot be examined.
long long guess_gene_bases(char** fnames, int number);

// Whether a FASTQ record's quality line fits its sequence line: one
// quality per base, or per colour after the primer base of a colour-space
// read.  bases is zero-terminated.
bool fastq_qualities_fit(const char* bases, size_t bases_len, size_t quals_len);
// The length of a quality line without the blanks that may trail it (no
// quality character is a blank).
size_t fastq_quality_length(const char* quals, size_t quals_len);

// 1 base ("-", ".", A-Y, a-z), 2 colour ("0"-"8"), 0 anything else.
int is_gene_char(char c);
// 0 when a character of kind 0 occurs (line breaks ignored), 2 when a colour
// occurs, else 1.
int is_read(const char* text);
// One line up to its line feed or the end of the file (a byte 0xFF also ends
// it); at most max_len - 1 characters kept, the rest of the line dropped.
int read_line(int max_len, FILE* fp, char* buff, int must_upper);
// The next non-empty line without its line feed.
int read_line_noempty(int max_len, gene_input_t* input, char* buff, int must_upper);
// Line feeds before the present offset of a plain input; -1 otherwise.
long long tell_current_line_no(gene_input_t* input);
