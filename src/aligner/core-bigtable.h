// The per-read result table: for every read end of the current chunk its
// kept locations (mapping_result_t, with a zanjunc_result_t beside each when
// junctions are looked for) and one big-margin record.  One fragment number
// belongs to one worker in a pass, so the table is used without locks.
#pragma once

#include "aligner/run-context.h"

// Length of the indel record of a location (triplets, 0-terminated).
constexpr int MAPPING_RESULT_INDEL_RECORD_LEN = 22;
// Values of one read end's big-margin record; the location choice uses the
// first big_margin_record_size of them.
constexpr int BIG_MARGIN_DATA_LEN = 27;

// Bits of mapping_result_t::result_flags.
enum : short {
  MAPPING_FLAG_DONOR_CODE = 3,         // the donor strand code of a split read
  MAPPING_FLAG_STRAND_JUMPED = 4,      // the two halves lie on opposite strands
  MAPPING_FLAG_NEGATIVE_STRAND = 8,
  MAPPING_FLAG_REALIGNED = 0x10,
  MAPPING_FLAG_ANTI_SUPPORT_TESTED = 0x20,
  MAPPING_FLAG_GAVE_EVENT = 0x40,      // gave or supported an event
};

struct mapping_result_t {
  unsigned int selected_position;
  short result_flags;
  short read_length;
  short selected_votes;
  short used_zandrels_in_vote;
  unsigned char noninformative_zandrels_in_vote;
  char indels_in_confident_coverage;
  char is_fully_covered;
  short selected_indel_record[MAPPING_RESULT_INDEL_RECORD_LEN];
  unsigned short confident_coverage_start;
  unsigned short confident_coverage_end;
  short zandrel_quality;
};

struct zanjunc_result_t {
  short split_point;
  short minor_votes;
  char double_indel_offset;
  char indel_at_junction;
  char small_side_increasing_coordinate;
  char large_side_increasing_coordinate;
  unsigned int minor_position;
  unsigned short minor_coverage_start;
  unsigned short minor_coverage_end;
};

struct bigtable_cached_result_t {
  int status;
  zandrel_read_number_t pair_number;
  int is_second_read;
  unsigned short big_margin_data[BIG_MARGIN_DATA_LEN];
  mapping_result_t* alignment_res;
  zanjunc_result_t* zanjunc_res;
};

// Creates the table; 0, or 1 (nothing allocated) when memory runs out.
int init_paired_votes(global_context_t* global_context);
// rewinding 0 creates the table, 1 clears it for the next chunk; 0 or 1.
int init_bigtable_results(global_context_t* global_context, int is_rewinding);
// Frees the entries and both record blocks; 0.
int finalise_bigtable_results(global_context_t* global_context);

// Pointers into the table for fragment number pair_number, end
// is_second_read (0 or 1) and location index best_read_id; either out
// pointer may be null.  zanjunc results exist only with breakpoint
// detection.
void bigtable_retrieve_result(global_context_t* global_context, thread_context_t* thread_context,
                              zandrel_read_number_t pair_number, int best_read_id, int is_second_read,
                              mapping_result_t** return_ptr, zanjunc_result_t** return_junction_ptr);
mapping_result_t* _global_retrieve_alignment_ptr(global_context_t* global_context,
                                                 zandrel_read_number_t pair_number, int is_second_read,
                                                 int best_read_id);
zanjunc_result_t* _global_retrieve_zanjunc_ptr(global_context_t* global_context,
                                               zandrel_read_number_t pair_number, int is_second_read,
                                               int best_read_id);
unsigned short* _global_retrieve_big_margin_ptr(global_context_t* global_context,
                                                zandrel_read_number_t pair_number, int is_second_read);
// Copies of the stored records; either destination may be null.
void bigtable_readonly_result(global_context_t* global_context, thread_context_t* thread_context,
                              zandrel_read_number_t pair_number, int best_read_id, int is_second_read,
                              mapping_result_t* return_ptr, zanjunc_result_t* return_junction_ptr);
