// The SAM line parser and the temporary block files: one file per
// chromosome and block of BASE_BLOCK_LENGTH bases, holding fixed binary
// records of the reads or known variants that fall into the block, written
// through a bounded pool of open streams.
#pragma once

#include <cstdio>

#include "foundation/hashtable.h"

// Bases per block (process-wide).
extern int BASE_BLOCK_LENGTH;

// One known chromosome from the @SQ header lines; a table of them ends with
// an entry whose name is empty.
struct chromosome_t {
  char chromosome_name[100];
  unsigned long long known_length;
};

// Read record of a block file (20 bytes, little-endian); with the sequence
// it is followed by a 16-bit length L, L bases and L quality characters.
struct base_block_temp_read_t {
  unsigned char record_type;  // 100
  unsigned char mapping_quality;
  unsigned short read_pos;
  unsigned short read_len;
  unsigned short flags;
  unsigned int read_number;
  unsigned int pos;
  signed char strand;
  char reserved[3];
};
static_assert(sizeof(base_block_temp_read_t) == 20, "block-file read record is 20 bytes");

// Known-variant record of a block file (12 bytes, little-endian).
struct VCF_temp_read_t {
  unsigned char record_type;  // 200
  char reserved[3];
  unsigned int pos;
  short type;  // 256 for a known SNP
  char reserved2[2];
};
static_assert(sizeof(VCF_temp_read_t) == 12, "block-file variant record is 12 bytes");

constexpr unsigned char BLOCK_RECORD_READ = 100;
constexpr unsigned char BLOCK_RECORD_VCF = 200;
constexpr int BLOCK_FILE_MAX_READ_LENGTH = 1210;
// Buffer size callers give for a block-file suffix.
constexpr int BLOCK_FILE_SUFFIX_SIZE = 200;

// Parses one SAM line; every text buffer holds the line's size.  0 mapped,
// 1 unmapped (MAPQ reported as 0), -1 malformed (fewer than 11 fields).
int parse_SAM_line(const char* line, char* read_name, int* flags, char* chro, unsigned int* pos, char* cigar,
                   int* mapping_quality, unsigned int* pair_dist, char* sequence, char* quality_string, int* rl,
                   int* repeated);
// Runs of M, = and X become one M operation; "*" and malformed text stay.
void fix_cigar_SAM14(char* cigar);

// The block-file suffix "NAME-%04u.bin" of a chromosome and block number.
// NAME is the chromosome name with every character outside [A-Za-z0-9._+-]
// written as %XX (so names from input files cannot reach other
// directories); over-long names end in a hash.  out holds
// BLOCK_FILE_SUFFIX_SIZE bytes.
void block_file_suffix(char* out, const char* chro, unsigned int block_no);

// For a 1-based position on a known chromosome: writes the block-file
// suffix and, when asked, the block's last usable position.  1 when the
// chromosome is unknown or the position is not on it.
int get_read_block(const char* chro, unsigned int pos, char* temp_file_suffix, chromosome_t* known_chromosomes,
                   unsigned int* max_base_position);

// The number of streams a pool keeps open: min(3000, max(100, open-file
// limit)) x 2 / 3.
int temp_file_pool_limit();
// A pool (string keys owned, streams closed by my_fclose) with its limit in
// appendix1; counter1 holds the number of streams it keeps open.
HashTable* create_temp_file_pool(long long buckets);
// The stream of a block file, created exclusively the first time it is
// named and reopened for appending afterwards; null (with a message) when
// it cannot be opened.  *close_now = 1 when the caller must close the
// stream after writing its record.
FILE* get_temp_file_pointer(const char* file_name, HashTable* fp_table, int* close_now);
// Closes every kept stream (checking each close) and, when asked, deletes
// every file the pool has named; then destroys the pool.  0, or -1 when a
// close failed.
int destroy_temp_file_pool(HashTable* fp_table, int remove_files);

// Writes one read record; 0, or -1 when the length is not 1 to 1,210 or a
// write fell short.
int write_read_block_file(FILE* temp_fp, unsigned int read_number, const char* read_name, int flags, const char* chro,
                          unsigned int pos, const char* cigar, int mapping_quality, const char* sequence,
                          const char* quality_string, int rl, int is_sequence_needed, char strand,
                          unsigned short read_pos, unsigned short read_len);
