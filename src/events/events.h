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

// Discovery on one kept location of a read end (the last block's voting),
// into the worker's event table, or the global one when thread_context is
// null.  find_new_indels turns the offset changes of the location's indel
// record (and the uncovered head and tail when extending_search_indels is
// set) into indels; read_text is in the location's orientation.
int find_new_indels(global_context_t* global_context, thread_context_t* thread_context,
                    zandrel_read_number_t pair_number, char* read_name, char* read_text, char* qual_text,
                    int read_len, int is_second_read, int best_read_id);
int find_new_junctions(global_context_t* global_context, thread_context_t* thread_context,
                       zandrel_read_number_t pair_number, char* read_name, char* read_text, char* qual_text,
                       int read_len, int is_second_read, int best_read_id);
// The short-exon search at the uncovered head and tail of a read over 160
// bases placed at P1_Pos / P2_Pos (the two halves); nothing for shorter.
void core_search_short_exons(global_context_t* global_context, thread_context_t* thread_context, const char* read_text,
                             const char* qual_text, int rl, unsigned int P1_Pos, unsigned int P2_Pos,
                             short read_coverage_start, short read_coverage_end);
// Two reference bases at pos (reverse-complemented when asked), and the
// splice-site pairs: (GT, AG) and (CT, AC), or (AG, GT) and (AC, CT) when
// is_reverse is 1.
void get_chro_2base(char* buf, const gene_value_index_t* index, unsigned int pos, int is_negative_strand);
int paired_chars_part(const char* ch1, const char* ch2, int is_reverse);
// The best splice point between read bases placed at pos1 (before it) and
// pos2 (after it) within test_range of the guess: 1 with *real_break_point
// and *is_GTAG (the donor pair's kind), else 0.
int core13_test_donor(const char* read, int read_len, unsigned int pos1, unsigned int pos2, int guess_break_point,
                      int test_range, int* real_break_point, const gene_value_index_t* index, int is_reversed,
                      int space_type, int* is_GTAG);
// Votes the halves of a long read end that may span a fragile junction.
int core_fragile_junction_voting(global_context_t* global_context, thread_context_t* thread_context,
                                 char* read_name, char* read_text, char* qual_text, unsigned int read_len,
                                 int is_negative_strand, int space_type, unsigned int low_border,
                                 unsigned int high_border, gene_vote_t* vote_fg);

// Supports the event of the same small side and length (storing its id
// through old_event_id when given; null returned) or records a new indel,
// which is returned.  Null too when the new event cannot be stored.
chromosome_event_t* local_add_indel_event(global_context_t* global_context, thread_context_t* thread_context,
                                          HashTable* event_table, const char* read_text, unsigned int left_edge,
                                          int indels, int score_supporting_read_added, int* old_event_id);
// Room of the movement buffer of core_dynamic_align.
constexpr int DP_MOVEMENT_BUFFER_LEN = 1728;
// Banded alignment of read_len read bases against the reference from
// begin_position, expecting the read to end expected_offset bases further
// on the reference; movement codes in read order (0 match, 3 mismatch,
// 1 deletion, 2 insertion) and their number, or 0 when none is made.
int core_dynamic_align(global_context_t* global_context, thread_context_t* thread_context, const char* read,
                       int read_len, unsigned int begin_position, char* movement_buffer, int expected_offset);
// Looks for one indel each in the uncovered head and tail of a read placed
// at read_start_pos; writes a side's split and movement only when found.
int core_extend_covered_region_15(const gene_value_index_t* array_index, unsigned int read_start_pos,
                                  const char* read, int read_len, int cover_start, int cover_end, int window_size,
                                  int indel_tolerance, int space_type, int tail_indel, short* head_indel_pos,
                                  int* head_indel_movement, short* tail_indel_pos, int* tail_indel_movement);
// Inserted bases packed 2 bits a base (A 0, G 1, C 2, T 3), first base in
// the lowest bits: a zero-filled block of packed_insertion_bytes(n) bytes,
// or null when memory runs out.
void set_insertion_sequence(char** binary_bases, const char* read_text, int insertions);
// Packs n bases into a zero-filled block of packed_insertion_bytes(n).
void pack_insertion_sequence(char* binary_bases, const char* read_text, int insertions);
// The letters of a packed insertion and a terminating zero.
void get_insertion_sequence(const char* binary_bases, char* read_text, int insertions);

// Between the voting and the realignment pass of a chunk.
int load_known_junctions(global_context_t* global_context);
// Adds to every event's anti_supporting_reads the chunk's mapped reads
// whose confident span runs across one of its sides.
int anti_supporting_read_scan(global_context_t* global_context);
// Removes (event_type 0) the events shadowed by a better neighbour.
void remove_neighbour(global_context_t* global_context);

// The third pass hands every read end near a realigned location to the
// long-indel pile-up: anchored at its own location (use_mate_pos 0) or at
// its mate's shifted by the expected pair distance.  read_text and
// qual_text are trimmed in place; -1 when the pile-up cannot be written.
int build_local_reassembly(global_context_t* global_context, thread_context_t* thread_context,
                           zandrel_read_number_t pair_number, char* read_name, char* read_text, char* qual_text,
                           int read_len, int mate_read_len, int is_second_read, int best_read_id, int use_mate_pos,
                           mapping_result_t* current_result, mapping_result_t* mate_result);

// After the last chunk and at the end of the run.
int finalise_long_insertions(global_context_t* global_context);
int finalise_structural_variances(global_context_t* global_context);
int write_indel_final_results(global_context_t* global_context);
int write_junction_final_results(global_context_t* global_context);
int write_fusion_final_results(global_context_t* global_context);
