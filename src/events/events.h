// What the short-read aligner core may call of the event discovery: the
// discovery steps of the voting pass, the filters between the passes, the
// long-indel pile-up and the event reports.  Every function works on the
// run context and returns 0 on success unless said otherwise.
#pragma once

#include "aligner/aligner.h"

// Junction, fusion and breakpoint tables of a run and of a voting worker;
// made only when junction, fusion or long-deletion detection is on.
int init_junction_tables(global_context_t* global_context);
int destroy_junction_tables(global_context_t* global_context);
int init_junction_thread_contexts(global_context_t* global_context, thread_context_t* thread_context, int task);

// Discovery on one kept location of a read end (the last block's voting).
int find_new_indels(global_context_t* global_context, thread_context_t* thread_context,
                    zandrel_read_number_t pair_number, char* read_name, char* read_text, char* qual_text,
                    int read_len, int is_second_read, int best_read_id);
int find_new_junctions(global_context_t* global_context, thread_context_t* thread_context,
                       zandrel_read_number_t pair_number, char* read_name, char* read_text, char* qual_text,
                       int read_len, int is_second_read, int best_read_id);
// Votes the halves of a long read end that may span a fragile junction.
int core_fragile_junction_voting(global_context_t* global_context, thread_context_t* thread_context,
                                 char* read_name, char* read_text, char* qual_text, unsigned int read_len,
                                 int is_negative_strand, int space_type, unsigned int low_border,
                                 unsigned int high_border, gene_vote_t* vote_fg);

// Between the voting and the realignment pass of a chunk.
int load_known_junctions(global_context_t* global_context);
int anti_supporting_read_scan(global_context_t* global_context);
void remove_neighbour(global_context_t* global_context);

// After the last chunk and at the end of the run.
int finalise_long_insertions(global_context_t* global_context);
int finalise_structural_variances(global_context_t* global_context);
int write_indel_final_results(global_context_t* global_context);
int write_junction_final_results(global_context_t* global_context);
int write_fusion_final_results(global_context_t* global_context);
