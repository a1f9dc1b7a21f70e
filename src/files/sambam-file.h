// SAM and BAM files read as SAM text: header lines first, then one
// alignment line per call.  BAM input is inflated block by block (BGZF) into
// a stream buffer and each binary record becomes a SAM line.
#pragma once

#include <cstdint>
#include <cstdio>

class bgzf_decompressor;

// File types of SamBam_fopen.
enum : int { SAMBAM_FILE_SAM = 10, SAMBAM_FILE_BAM = 20 };
// Stages of a BAM file: header text, then alignments.
enum : int { BAM_FILE_STAGE_HEADER = 10, BAM_FILE_STAGE_ALIGNMENT = 20 };

// Initial size of the decompressed stream buffer; it grows for records that
// do not fit.
constexpr int BAM_INPUT_STREAM_BUFFER_SIZE = 140000;
// Unread bytes kept ahead before every header line and record.
constexpr int BAM_INPUT_LOOKAHEAD = 3000;
// The largest BAM record accepted (a longer block_size is taken as damage).
constexpr uint32_t BAM_MAX_RECORD_SIZE = 1u << 30;

struct SamBam_Reference_Info {
  char chro_name[100];
  unsigned int chro_length;
};

// The last record decoded.
struct SamBam_Alignment {
  char read_name[256];
  const char* chro_name;  // null for refID -1
  unsigned int chro_offset;  // 0-based
  unsigned short flags;
  const char* mate_chro_name;
  unsigned int mate_chro_offset;
  int templete_length;
  unsigned char mapping_quality;
  int NH_number;  // not filled by this reader
  char cigar[30000];
  char sequence[3000];
  char seq_quality[3000];
  char buff_for_seq[6000];
};

struct SamBam_FILE {
  FILE* os_file;
  int file_type;       // SAMBAM_FILE_SAM or SAMBAM_FILE_BAM
  int bam_file_stage;  // BAM_FILE_STAGE_*
  // Offsets in the decompressed stream: the end of the header text, the
  // next byte to read, the end of the decoded data, the buffer's first byte.
  unsigned long long bam_file_next_section_start;
  unsigned long long input_binary_stream_read_ptr;
  unsigned long long input_binary_stream_write_ptr;
  unsigned long long input_binary_stream_buffer_start_ptr;
  // BAM: 8 + l_text, then the offset of the first record once the reference
  // list is read (plus the size the made @SQ lines may take, below).  SAM: the bytes of the leading "@" lines, then an upper
  // bound after each "@" line read.
  unsigned long long header_length;
  SamBam_Reference_Info* bam_chro_table;  // in header order: refID indexes it
  int bam_chro_table_size;
  SamBam_Alignment* aln_buff;
  char* input_binary_stream_buffer;
  int is_eof;         // nothing more is decoded from the file
  int is_paired_end;  // 0 before the first alignment, then 10 + (FLAG & 1)
  // Damage was met (a block that does not inflate or fails its checks, a
  // truncated stream, a malformed record, a CIGAR too long for the line):
  // the input ended there.  Callers check it after the last line.
  int is_bam_broken;
  // Set by a caller that skips what it cannot parse (the block splitter):
  // a SAM line of fewer than 11 fields is then handed out, not damage.
  int keeps_short_sam_lines;

  // Reader state beyond the public fields.
  unsigned long long input_binary_stream_buffer_size;
  bgzf_decompressor* inflater;
  int broken_reported;
  unsigned char* compressed_block;
  // BAM header text without @SQ lines (older files keep their references
  // only in the binary list): @SQ lines are made from the list and handed
  // out after the text; the next reference to make a line of, while making.
  int header_text_has_SQ;
  int header_making_SQ;
  int header_made_SQ_next;
  int last_block_was_empty;  // the last block inflated was the end-of-file block
  unsigned long long sam_lines_read;
};

// Null when the file cannot be opened, or (type 20) is not BGZF, holds no
// data or does not begin with the BAM magic.
SamBam_FILE* SamBam_fopen(const char* fname, int file_type);
// The next line (ending in a line feed), or null at the end of the input.
// With is_read_needed 0, BAM alignments get "N" and "#" as SEQ and QUAL.
char* SamBam_fgets(SamBam_FILE* fp, char* buff, int buff_len, int is_read_needed);
void SamBam_fclose(SamBam_FILE* fp);

// FLAG bit 0x1 of the first alignment of a SAM or BAM file; 0 when there is
// none or the file cannot be read.
int is_paired_end_BAM(const char* fname);

// The complete SAM line of one BAM record (starting at its block_size), the
// columns separated by tabs, no line feed.  Every optional field is written.
// Returns the length written, or -1 when the record is malformed (a field
// runs past block_size, refID outside the table) or the line does not fit
// in sam_txt_size bytes.
int convert_BAM_binary_to_SAM(const SamBam_Reference_Info* chro_table, int chro_table_size, const char* bam_bin,
                              char* sam_txt, int sam_txt_size);

// The next BGZF block of a stream: its compressed data (at most
// buff_len bytes kept) and, in *block_size, its uncompressed size.  Returns
// the compressed data length, -1 at the end or on a block that is not BGZF,
// -2 on a damaged block.
int PBam_get_next_zchunk(FILE* bam_fp, char* buffer, int buffer_len, unsigned int* block_size);
// Inflates one raw-deflate block into out (at least 65,537 bytes): the bytes
// inflated, or -1.
int SamBam_unzip(char* out, char* in, int inlen);

// 1 when a whole BAM record (from its block_size) is sound: block_size of
// at least 32, a read name of at least one byte ending in its zero, name,
// CIGAR, sequence and qualities within the record, l_seq not negative,
// CIGAR operation codes 0 to 8, positions of at least -1, and (n_ref >= 0)
// refID and next_refID -1 or below n_ref.  The caller holds block_size + 4
// bytes.  0 otherwise.
int SamBam_record_is_sound(const char* bam_bin, int n_ref);

// The CIGAR letter of an operation code ("MIDNSHP=X").
char cigar_op_char(int ch);
// The base letter of a 4-bit code ("=ACMGRSVTWYHKDBN").
char read_int_char(int ch);
