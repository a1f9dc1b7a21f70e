// Whether two read starts lie on one chromosome and at a pair distance.
#pragma once

#include "aligner/run-context.h"

// Both 0 unless pos1 and pos2 lie on one chromosome; then
// is_same_chromosome 1, and is_PE_distance 1 when the distance between the
// two offsets plus the length of the later read lies within
// [minimum_pair_distance, maximum_pair_distance].
void test_PE_and_same_chro(global_context_t* global_context, unsigned int pos1, unsigned int pos2,
                           int* is_PE_distance, int* is_same_chromosome, int read_len_1, int read_len_2);
