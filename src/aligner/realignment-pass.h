// Pieces of the realignment-and-output pass that the location choice and
// the tests use: the pair test on realigned CIGARs and the buffer that
// keeps one alignment from being written twice.
#pragma once

#include <string>
#include <vector>

#include "aligner/core-types.h"
#include "aligner/run-context.h"

// Entries are two slots (end 1, end 2): a position and a CIGAR each; a
// missing end counts as position 0 and CIGAR "*".
struct repeated_buffer_t {
  std::vector<unsigned int> positions;
  std::vector<std::string> cigars;
  int count = 0;  // slots used
};

void clear_repeated_buffer(global_context_t* global_context, repeated_buffer_t* buffer);
// 1 when the two results repeat an entry; otherwise stores them while room
// is left and returns 0.
int add_repeated_buffer(global_context_t* global_context, repeated_buffer_t* buffer, realignment_result_t* res1,
                        realignment_result_t* res2);

// The reference position after an alignment of CIGAR from p (a leading S
// moves the start); N and D add to all_skipped_len; with an exon bitmap an
// M block outside the exons clears is_exonic_regions.
unsigned int calc_end_pos(unsigned int p, const char* cigar, unsigned int* all_skipped_len, int* is_exonic_regions,
                          global_context_t* global_context);
void test_PE_and_same_chro_cigars(global_context_t* global_context, unsigned int pos1, unsigned int pos2,
                                  int* is_exonic_regions, int* is_PE_distance, int* is_same_chromosome,
                                  int read_len_1, int read_len_2, const char* cigar1, const char* cigar2,
                                  const char* read_name);
void test_PE_and_same_chro_align(global_context_t* global_context, realignment_result_t* res1,
                                 realignment_result_t* res2, int* is_exonic_regions, int* is_PE_distance,
                                 int* is_same_chromosome, int read_len_1, int read_len_2, const char* read_name);

// Scores of the choice among realigned candidates: of a pair (matched and
// mismatched bases of both ends together) and of one end.
unsigned long long realignment_pair_score(int experiment_type, int matched, int mismatched, int is_exonic,
                                          int is_PE_distance, int is_same_chromosome, int known_junction_supp);
unsigned long long realignment_single_score(int experiment_type, int matched, int mismatched,
                                            int known_junction_supp);
