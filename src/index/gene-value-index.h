// One block of the packed reference: 2 bits per base (A 0, G 1, C 2, T 3),
// the base of the lowest position in the lowest bits of its byte; its
// ".array" file; and the read-to-reference comparisons that every aligner
// pass calls.  Loaded blocks are shared read-only by all workers.
#pragma once

#include "index/zandrel-keys.h"

struct gene_value_index_t {
  unsigned int memory_block_size;  // bytes allocated while building
  unsigned int start_base_offset;  // start_point rounded down to 4: byte 0
  unsigned int start_point;        // first linear position of the block
  unsigned int length;             // positions covered, padding included
  unsigned char* values;           // packed bases, owned
  unsigned int values_bytes;       // bytes held after a load
  void* appendix1;
  void* appendix2;
};

// Starts an empty block at start_point with a zero-filled build buffer.
// 0, or 1 after the out-of-memory message.
int gvindex_init(gene_value_index_t* index, unsigned int start_point);

// Byte and bit of a linear position within the block.
void gvindex_baseno2offset(unsigned int base_number, const gene_value_index_t* index,
                           unsigned int* offset_byte, unsigned int* offset_bit);

// Writes the 16 bases of a zandrel key at offset .. offset + 15 (key bits
// 31-30 at offset) and sets length = offset + padding - start_point + 16.
// The buffer grows first so that the whole of that length can be dumped.
// 0, or 1 (after the out-of-memory message) when growing fails; the block
// is unchanged then.
int gvindex_set(gene_value_index_t* index, unsigned int offset, gehash_key_t base_values,
                unsigned int padding);

// 'A', 'G', 'C' or 'T'; 'N' outside the loaded bytes (the last loaded byte
// counts as outside).
char gvindex_get(const gene_value_index_t* index, unsigned int offset);

// len letters from pos; on the negative strand the reverse complement.
// No terminator is written.
void gvindex_get_string(char* buf, const gene_value_index_t* index, unsigned int pos, int len,
                        int is_negative_strand);

// Writes / reads "%s.%02d.%c.array".  0, or 1 after a message.
int gvindex_dump(const gene_value_index_t* index, const char filename[]);
int gvindex_load(gene_value_index_t* index, const char filename[]);

void gvindex_destory(gene_value_index_t* index);

// Read characters agreeing with the reference over test_len positions from
// pos, either strand, space_type 1 bases or 2 colours.  0 when the stretch
// reaches the block end or pos is a non-informative mark (> 0xFFFF0000).
int match_chro(const char* read, const gene_value_index_t* index, unsigned int pos, int test_len,
               int is_negative_strand, int space_type);

// Positive-strand agreement count, plus the agreement runs at the read's
// left and right ends (either out pointer may be null).  No bound test.
int match_chro_wronglen(const char* read, const gene_value_index_t* index, unsigned int pos,
                        int test_len, int space_type, int* left_match_bases, int* right_match_bases);

// test_len x (agreeing counted bases) / (counted bases); with qualities only
// bases of error probability <= 0.3 count.  qual_format 1 Phred+33, 0 Phred+64.
float match_chro_support(const char* read, const gene_value_index_t* index, unsigned int pos,
                         int test_len, int is_negative_strand, int space_type, const char* qual_txt,
                         int qual_format);

// test_len minus the disagreements, or 0 once they pass max_error.
int match_chro_maxerror(const char* read, const gene_value_index_t* index, unsigned int pos,
                        int test_len, int is_negative_strand, int space_type, int max_error);

// Nearest position before (search_to_back 0) or after pos, within
// search_length, where the read matches exactly; 0xFFFFFFFF when none.
unsigned int match_chro_range(const char* read, const gene_value_index_t* index, unsigned int pos,
                              int read_len, int search_length, int search_to_back);

// Test seam: the first build buffer's size in bytes (0 restores the
// 100,000,000-byte default).
void gvindex_set_initial_size_for_tests(unsigned int bytes);
