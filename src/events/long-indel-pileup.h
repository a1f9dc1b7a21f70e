// The long-indel pile-up of a run: reads near a candidate stored per
// reference block, reassembled after the last chunk.
#pragma once

#include <cstdio>
#include <string>

#include "aligner/aligner.h"

// Keeps the well-scored middle of a read: returns the kept length (bases
// and qualities moved to the front and terminated, *delta_position the
// bases cut at the head) or -1 when under a third would be left.  A read
// without qualities is kept whole.
int trim_read(char* read_text, char* qual_text, int read_len, int* delta_position);

// Appends a read anchored at anchor_pos to the pile-up of its block; 0 also
// when the read is not kept, -1 when the pile-up cannot be written.
int write_local_reassembly(global_context_t* global_context, HashTable* pileup_fp_table, unsigned int anchor_pos,
                           const char* read_name, char* read_text, char* qual_text, int read_len,
                           int is_anchor_certain);

// The pile-up file of chromosome number chro_no (its place in the
// chromosome table, never its name) and block block_no.
std::string pileup_file_name(const global_context_t* global_context, int chro_no, unsigned int block_no);

// Rebuilds the reads of one pile-up file into long-indel events and
// records of long_insertion_FASTA_fp: 0, also when the file does not exist;
// -1 when it is damaged or a record cannot be written.
int finalise_pileup_file(global_context_t* global_context, const char* temp_file_name, const char* chro_name,
                         int block_no);
