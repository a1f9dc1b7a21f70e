// Event-guided realignment of one kept location: the read is extended from
// its voted part towards both ends, jumping through the events of the event
// table where the read matches up to them, and the best explanations are
// turned into at most two CIGARs with soft clips and a quality.
#pragma once

#include "aligner/core-bigtable.h"
#include "aligner/core-types.h"
#include "aligner/run-context.h"

// Sections of one path (7 events at most).
constexpr int EXPLAIN_MAX_SECTIONS = 8;
// Events tried per explanation.
constexpr unsigned int EXPLAIN_MAX_TRIES = 50;

struct perfect_section_in_read_t {
  short read_pos_start;
  short read_pos_end;
  unsigned int abs_offset_for_start;
  char is_strand_jumped;
  char is_connected_to_large_side;
  chromosome_event_t* event_after_section;
};

struct explain_context_t {
  unsigned char tmp_search_sections;
  perfect_section_in_read_t tmp_search_junctions[EXPLAIN_MAX_SECTIONS];
  char current_is_strand_jumped;
  perfect_section_in_read_t result_back_junctions[2][EXPLAIN_MAX_SECTIONS];
  perfect_section_in_read_t result_front_junctions[2][EXPLAIN_MAX_SECTIONS];
  int result_back_junction_numbers[2];
  int result_front_junction_numbers[2];
  int all_back_alignments;
  int all_front_alignments;
  int known_junctions;
  unsigned int total_tries;
  int best_matching_bases;
  int best_second_match_diff;
  int second_best_matching_bases;
  int tmp_total_matched_bases;
  int is_currently_tie;
  int best_is_complex;
  int best_support_as_simple;
  int best_min_unsupport_as_simple;
  int best_min_support_as_complex;
  int best_is_pure_donor_found_explain;
  int tmp_support_as_simple;
  int tmp_min_unsupport;
  int tmp_min_support_as_complex;
  int tmp_is_pure_donor_found_explain;
  int full_read_len;
  int is_fully_covered;
  char* full_read_text;
  char* full_qual_text;
  char* read_name;
  int is_confirmed_section_negative_strand;
  long long pair_number;
  int is_second_read;
  int best_read_id;
  // The location explained.
  mapping_result_t* current_result;
};

// Explains location best_read_id of end is_second_read of fragment
// pair_number (its text and qualities in the location's strand) into up to
// two results; their number.
int explain_read(global_context_t* global_context, thread_context_t* thread_context,
                 realignment_result_t* final_realignments, zandrel_read_number_t pair_number, int read_len,
                 char* read_name, char* read_text, char* qual_text, int is_second_read, int best_read_id,
                 int is_negative_strand);

// Compares the path just finished with the best ones of its direction
// (search_to_back 1 backward); 1 when it became the only best.
int new_explain_try_replace(global_context_t* global_context, thread_context_t* thread_context,
                            explain_context_t* explain_context, int remainder_len, int search_to_back);

// Scores a CIGAR against the reference from read_head_abs_offset and may
// rewrite it with soft clips (cigar_string holds CORE_MAX_CIGAR_STR_LEN
// bytes); the quality, with the counts through the out pointers.
int final_CIGAR_quality(global_context_t* global_context, thread_context_t* thread_context, char* read_text,
                        char* qual_text, int read_len, char* cigar_string, unsigned int read_head_abs_offset,
                        int is_read_head_reversed, int* mismatched_bases, int covered_start, int covered_end,
                        char* read_name, int* non_clipped_length, int* total_indel_length, int* matched_bases,
                        int* chromosomal_length, int* full_section_clipped);

// Bases to clip at the head (search_to_tail 0) or tail of a section of
// test_len read bases mapped at mapped_pos.
int find_soft_clipping(global_context_t* global_context, thread_context_t* thread_context,
                       gene_value_index_t* current_value_index, const char* read_text, unsigned int mapped_pos,
                       int test_len, int search_to_tail, int search_center);
