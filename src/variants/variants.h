// What the other subsystems may use of the variant calling: the block
// splitter that cuts SAM/BAM alignments into per-chromosome block files of
// BASE_BLOCK_LENGTH bases (record formats and file naming are those of
// files/block-files.h), and the two tool mains.
#pragma once

#include "files/block-files.h"
#include "foundation/hashtable.h"

// Room callers allocate for a known-chromosome table: at most 249,999
// chromosomes and the empty-named entry that ends the table.
constexpr int KNOWN_CHROMOSOME_TABLE_SIZE = 250000;

// Splits a SAM or BAM file into block files named prefix + "NAME-%04u.bin"
// (block_file_suffix).  The @SQ header lines are appended to
// known_chromosomes.  Every line that is not a header line takes the next
// read number (from 0), skipped lines included; *real_read_count is the
// number of such lines.
//
// is_sequence_needed 1: every aligned run of a kept read becomes records
// with its bases (the two mates of a pair carry one read number and follow
// each other in each block file); base_ignored_head_tail bases at each read
// end are left out; the written bases are added to *all_mapped_bases and,
// when event_table is given, the CIGAR's deletions and insertions are
// recorded in it; known variants of VCF_file (when given and not empty) are
// written too.
// is_sequence_needed 0: one 20-byte record per kept read at its SAM
// position (read_pos 0, read_len its length), in input order.
//
// array_index and chromosome_table must be null (re-scoring is not built).
// Returns 0; 1 when the input cannot be opened; -1 when the table is full,
// a block file cannot be opened or the input is broken; 2 when a write
// into the block files failed.  Block files already written stay for the
// caller to delete.
int break_SAM_file(const char* in_SAM_file, int is_BAM_file, const char* temp_file_prefix,
                   unsigned int* real_read_count, int* block_no, chromosome_t* known_chromosomes,
                   int is_sequence_needed, int base_ignored_head_tail, const void* array_index,
                   const void* chromosome_table, unsigned long long* all_mapped_bases, HashTable* event_table,
                   const char* VCF_file);

// Reads only the header and appends its @SQ chromosomes; 0, or -1 when the
// table is full or the file cannot be read.
int get_known_chromosomes(const char* in_SAM_file, chromosome_t* known_chromosomes);

// The indel event table of the splitter (string keys, no destructors);
// null when out of memory.
HashTable* create_cigar_event_table();
// Frees every key, inserted-base copy, both arrays and the table; null is
// ignored.
void destroy_cigar_event_table(HashTable* event_table);

// The SNP caller and the VCF intersection tool.
int main_snp_calling_test(int argc, char** argv);
int findCommonVariants(int argc, char** argv);
