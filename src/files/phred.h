// Quality characters to error probabilities, and the mean-quality test of
// the junction finder.
#pragma once

// floor(1,000,000 x 10^(-q/10)) for q = 0 to 63.
extern const int PROB_QUAL_INT_TABLE[64];
// 10^(-q/10) rounded to 9 decimal places, q = 0 to 63.
extern const float PROB_QUAL_TABLE[64];

// Error probability x 1,000,000 of a Phred+33 or Phred+64 character;
// characters outside the table's range take its first or last entry.
int get_base_error_prob33i(char quality_char);
int get_base_error_prob64i(char quality_char);

// Mean of (Phred value - 2) over the bases whose Phred value is above 3;
// not a number when there is no such base.  format: 1 Phred+33, 0 Phred+64.
float read_quality_score(const char* qualityb, int rl, int format);
