// What a file really holds, told from its first bytes and lines, and the
// boxed warnings shown when it is not what a tool expects.
#pragma once

// Probe codes.
enum : int {
  FILE_TYPE_SAM = 50,
  FILE_TYPE_BAM = 500,
  FILE_TYPE_FASTQ = 105,
  FILE_TYPE_FASTA = 110,
  FILE_TYPE_GZIP_FASTQ = 1105,
  FILE_TYPE_GZIP_FASTA = 1110,
  FILE_TYPE_UNKNOWN = 999,
  FILE_TYPE_EMPTY = 999990,
  FILE_TYPE_NONEXIST = 999999,
};
// Expected types of warning_file_type beyond the probe codes.
enum : int {
  FILE_TYPE_FAST_ = 100,       // FASTQ or FASTA, plain or gzip FASTQ
  FILE_TYPE_GZIP_FAST_ = 1000, // gzip FASTQ or FASTA
};

// The probe code; for SAM and BAM also, when asked, FLAG bit 0x1 of the
// first alignment and the header length the reader reports.
int probe_file_type_EX(const char* fname, int* is_first_read_PE, long long* header_length);
int probe_file_type(const char* fname, int* is_first_read_PE);
// Simpler rules: a file beginning with ">" is FASTA without further checks.
int probe_file_type_fast(const char* fname);
// 1 BAM, 0 SAM or another readable format, -1 unrecognised, empty or
// unreadable.
int is_certainly_bam_file(const char* fname, int* is_first_read_PE, long long* header_length);
// 1 when the file opens for reading but cannot be positioned (a pipe).
int is_pipe_file(const char* fname);
// 0 the file suits the expected type, 1 a warning was printed, -1 the file
// cannot be opened or is empty.
int warning_file_type(const char* fname, int expected_type);
