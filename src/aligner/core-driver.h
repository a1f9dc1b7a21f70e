// The run driver of the two short-read aligners: set-up, the chunk loop over
// the index blocks, the pass runner with its worker threads, the reports
// and the tear-down.  Steps return 0 on success unless said otherwise.
#pragma once

#include "aligner/core-bigtable.h"
#include "aligner/run-context.h"

// Tasks of run_maybe_threads.
enum : int { CORE_TASK_VOTING = 10, CORE_TASK_REALIGNMENT = 30 };
// Types of locate_read_files / reward_read_files.
enum : int { SEEK_CHUNK_START = 0, SEEK_CHUNK_END = 2 };

// 0, or -1 when the inputs or the output settings are unusable.
int check_configuration(global_context_t* global_context);
// The set-up; 0, or -1 or 1 on failure (what it opened stays for
// destroy_global_context to release).
int load_global_context(global_context_t* global_context);
int init_modules(global_context_t* global_context);
int destroy_modules(global_context_t* global_context);
// Every chunk of reads over every index block; 0, 1 when a pass failed,
// -1 when an index block cannot be loaded.
int read_chunk_circles(global_context_t* global_context);
// Event reports, only after a run that was not cut short; 0.
int write_final_results(global_context_t* global_context);
// Releases everything the run opened, whatever step it reached, and
// deletes its temporary files (and the output when the run failed:
// run_failed non-zero).  0, or 1 when the output could not be completed.
int destroy_global_context(global_context_t* global_context, int run_failed);

// One pass (CORE_TASK_VOTING or CORE_TASK_REALIGNMENT) in the calling
// thread or in all_threads workers; the sum of the workers' results.
int run_maybe_threads(global_context_t* global_context, int task);

void locate_read_files(global_context_t* global_context, int type);
void reward_read_files(global_context_t* global_context, int type);
void clean_context_after_chunk(global_context_t* global_context);
void init_chunk_scanning_parameters(global_context_t* global_context, thread_context_t* thread_context,
                                    gene_input_t** ginp1, gene_input_t** ginp2);

// The packed-base block whose inner part holds [pos, pos + len), or null.
gene_value_index_t* find_current_value_index(global_context_t* global_context, unsigned int pos, int len);
// Makes that block current for a location (in the worker context, or the
// run context without one); 0, or 1 when no block covers it.
int locate_current_value_index(global_context_t* global_context, thread_context_t* thread_context,
                               mapping_result_t* result, int rlen);

// Sampling of a read end of len bases: the number of sampling points (0 for
// an end too short to vote) and the 16.16 step between them.
int zandrel_sampling_points(int len, int gap, int total_zandrels, int* step_out);
// The read offset of one lane's zandrel at a sampling point, or -1 when its
// 16 bases would run past the end of the read.
int zandrel_lane_offset(int point_offset, int lane, int gap, int len);
// 1 when an earlier kept location of the end makes location this_aln_id
// redundant for the indel discovery.
int has_better_mapping(global_context_t* global_context, thread_context_t* thread_context,
                       zandrel_read_number_t current_read_number, int is_second_read, int this_aln_id);

// The pass bodies.
int do_voting(global_context_t* global_context, thread_context_t* thread_context);
int do_iteration_two(global_context_t* global_context, thread_context_t* thread_context);
// The long-indel pile-up pass over the chunk, in the calling thread.
int do_iteration_three(global_context_t* global_context, thread_context_t* thread_context);
