// The choice of locations from votes: after a read (or pair) has voted
// against one seed-table block, each read end keeps its best locations in
// the per-read result table, competing with the locations kept from earlier
// blocks and strand passes; pairs are chosen together through scored
// pairings; with breakpoint detection every kept location also gets the
// best second half of a split read (the minor half) from the same table.
#pragma once

#include "aligner/core-bigtable.h"
#include "aligner/core-types.h"
#include "aligner/run-context.h"

// One candidate location of one read end.
struct simple_mapping_t {
  int is_vote_t_item;  // 1 a candidate of the vote table, 0 a kept location
  int item_index_i;    // bin of the candidate, or index of the kept location
  int item_index_j;    // slot of the candidate
  unsigned int mapping_position;
  int major_half_votes;
  unsigned short read_start_base;
};

// One pairing of the two ends.
struct vote_combination_t {
  simple_mapping_t* r1_loc;
  simple_mapping_t* r2_loc;
  unsigned long long score_adj;
};

// Most entries of a top-score list.
constexpr int MAX_TOP_SCORES = 9;

// The scratch buffers of a worker context or of the run context: 0, or 1
// when memory runs out (nothing is kept then).
int zandrel_init_topKbuff(global_context_t* global_context, topK_buffer_t* topKbuff);
void zandrel_free_topKbuff(global_context_t* global_context, topK_buffer_t* topKbuff);

// Keeps the best locations of pair (or read) pair_number from vote_1 (and
// vote_2 for a pair).  The read texts are in the orientation of the last
// strand pass; with breakpoint detection a text may be reverse-complemented
// and restored while a split is scored.  0.
int process_voting_junction(global_context_t* global_context, thread_context_t* thread_context,
                            zandrel_read_number_t pair_number, gene_vote_t* vote_1, gene_vote_t* vote_2,
                            char* read_name_1, char* read_name_2, char* read_text_1, char* read_text_2,
                            int read_len_1, int read_len_2, int is_negative_strand, int v1_all_zandrels,
                            int v2_all_zandrels);

// Fills one result from candidate (vote_i, vote_j) and, with a non-null
// junc_res under breakpoint detection, searches its minor half.
void copy_vote_to_alignment_res(global_context_t* global_context, thread_context_t* thread_context,
                                mapping_result_t* align_res, zanjunc_result_t* junc_res, gene_vote_t* current_vote,
                                int vote_i, int vote_j, int curr_read_len, char* read_name, char* curr_read_text,
                                int used_zandrels_in_vote, int noninformative_zandrels_in_vote,
                                zandrel_read_number_t pair_number, int is_second_read, int is_fully_covered);

// The top_scores highest distinct vote counts, descending, 0 for empty.
void update_top_three(global_context_t* global_context, int* top_buffer, int new_value);
// 1 when one same-strand group of candidates covers more than 54 of the
// read's 64 segments.
int test_fully_covered(global_context_t* global_context, gene_vote_t* vote, int read_length);
// Keeps (votes, start, end) in the end's big-margin record, descending by
// votes; sections of the negative strand are stored in the read's forward
// orientation.
void insert_big_margin_record(global_context_t* global_context, unsigned short* big_margin_record,
                              unsigned char votes, short read_pos_start, short read_pos_end, int read_len,
                              int is_negative);
// The number of big-margin entries that conflict with a location when more
// than one does, else 0.
int is_ambiguous_voting(global_context_t* global_context, zandrel_read_number_t pair_number, int is_second_read,
                        int selected_vote, int max_start, int max_end, int read_len, int is_negative);
void simple_PE_and_same_chro(global_context_t* global_context, simple_mapping_t* r1, simple_mapping_t* r2,
                             int* is_PE_distance, int* is_same_chromosome, int rlen1, int rlen2);

// GT..AG and CT..AC (is_reverse 0), AG..GT and AC..CT (is_reverse 1).
int paired_chars_part_core(char c1, char c2, char c3, char c4, int is_reverse);
unsigned int abs32uint(unsigned int x);
