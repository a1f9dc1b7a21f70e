// Read input of the aligners: one or two inputs opened for a run, SAM/BAM
// input turned into SAM text whose mates stand on adjacent lines, and reads
// or pairs handed to the workers in input order, numbered within the chunk.
#pragma once

#include "aligner/run-context.h"

// Environment variable: a SAM/BAM input is taken as paired-end, sorted by
// name, without scanning it.
#define CORE_DO_NOT_CHECK_INPUT_ENV "ZANDREL_DO_NOT_CHECK_INPUT"

// Opens one input (half_number 1 or 2); 0, or non-zero after a message.
int core_geinput_open(global_context_t* global_context, gene_input_t* fp, int half_number, int is_init);

// Checks a SAM or BAM input and converts it into a temporary SAM when it is
// BAM or its mates are apart; the file name is then replaced by the
// temporary SAM's.  0, or non-zero after a message.
int convert_BAM_to_SAM(global_context_t* global_context, char* fname, int is_bam);

// A run of consecutive reads or pairs that a worker takes from the inputs
// under one hold of the input lock and then hands to its pass one by one.
struct read_run_t;
// Room for `capacity` reads or pairs; null when memory runs out.
read_run_t* create_read_run(int capacity);
void destroy_read_run(read_run_t* run);

// The next read or pair of the chunk: 0 with a read (its number in
// *read_no_in_chunk), 1 when there is none.  Buffers hold at least
// GENE_INPUT_MAX_NAME_LENGTH + 1 (names) and GENE_INPUT_MAX_READ_LENGTH + 1
// (texts) bytes; quality buffers may be null.  A worker context with a
// read run takes its reads from the run, refilled when it runs dry; without
// one every read is taken under its own hold of the lock.
int fetch_next_read_pair(global_context_t* global_context, thread_context_t* thread_context,
                         gene_input_t* ginp1, gene_input_t* ginp2, unsigned int* read_len_1, unsigned int* read_len_2,
                         char* read_name_1, char* read_name_2, char* read_text_1, char* read_text_2,
                         char* qual_text_1, char* qual_text_2, int remove_color_head,
                         zandrel_read_number_t* read_no_in_chunk);
