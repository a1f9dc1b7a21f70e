// Scores an aligned section of a read against the packed reference:
// agreeing bases add, disagreeing ones subtract, weighted by error
// probability when qualities are given; also counts the mismatches and the
// high-quality mismatches.
#pragma once

#include "index/gene-value-index.h"

// Base space.  qual_txt may be null or empty (no qualities); phred_version
// non-zero Phred+33, 0 Phred+64.  Mismatch counters are added to.
float match_base_quality(const gene_value_index_t* array_index, const char* read_txt,
                         unsigned int pos, const char* qual_txt, int read_len, int is_negative,
                         int phred_version, int* high_qual_unmatch, int* all_mismatched,
                         int ql_kill, int head_clipped, int tail_clipped);

// Colour space (read_txt holds colour digits); qualities are not used.
float match_base_quality_cs(const gene_value_index_t* array_index, const char* read_txt,
                            unsigned int pos, const char* qual_txt, int read_len, int phred_version,
                            int* high_qual_unmatch, int* all_mismatched, int ql_kill,
                            int head_clipped, int tail_clipped);
