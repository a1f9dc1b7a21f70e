// The chromosome table of an index and the linear coordinates: every
// chromosome of an index lives in one unsigned 32-bit position space.  With
// padding P the first chromosome starts at P; a chromosome starting at S
// with L bases has end entry E = S + L - 16 + P and the next starts at E + P.
#pragma once

#include "foundation/hashtable.h"

// Bytes of one name slot (at most 99 characters and the terminator).
constexpr int MAX_CHROMOSOME_NAME_LEN = 100;

struct gene_offset_t {
  int total_offsets;
  char* read_names;             // total_offsets slots of 100 bytes
  unsigned int* read_offsets;   // end entry of each chromosome, then 0
  HashTable* read_name_to_index;  // name -> 1-based number (keys owned)
  int padding;
};

// Loads "%s.reads" and the padding of block 00.  0, or 1 (the table is
// then left empty and needs no destroy_offsets).
int load_offsets(gene_offset_t* offsets, const char index_prefix[]);
void destroy_offsets(gene_offset_t* offsets);

// Linear position of a 0-based chromosome offset; 0xFFFFFFFF for an unknown
// name or a position that does not fit the 32-bit space.
unsigned int linear_gene_position(const gene_offset_t* offsets, const char* chro_name,
                                  unsigned int chro_pos);

// Chromosome and 0-based offset of a linear position.  0 found; 1 the
// stretch of rl bases lies in padding or beyond the chromosome and cannot
// be cut (head_cut_length / tail_cut_length, when given, receive the bases
// to cut); -1 at or beyond the last end entry.
int locate_gene_position_max(unsigned int linear, const gene_offset_t* offsets, char** chro_name,
                             int* pos, int* head_cut_length, int* tail_cut_length, int rl);
int locate_gene_position(unsigned int linear, const gene_offset_t* offsets, char** chro_name,
                         int* pos);
