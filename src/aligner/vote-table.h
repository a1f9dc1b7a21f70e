// The vote table of one read (or strand) and the seed lookup that fills it:
// every hit of a zandrel key proposes a read start, and proposals within the
// indel tolerance of each other gather on one candidate, which records its
// votes, the read range its zandrels covered and where the proposed start
// shifted along the read (the indel record).
#pragma once

#include <cstddef>

#include "aligner/core-types.h"
#include "index/sorted-hashtable.h"

// Clears the bin counts and the best-vote fields before a read votes; the
// candidate arrays are written when a candidate is made.
void init_gene_vote(gene_vote_t* vote);

// Looks one zandrel up and votes.  offset is the zandrel's first base in the
// read (as oriented for this strand); a new candidate is made only for a
// read start in [low_border, high_border].  1 when the key occurs in the
// table (and, in a classic table, is informative), else 0.  read_len is not
// used.
size_t gehash_go_q(const gehash_t* the_table, gehash_key_t raw_key, int offset, int read_len, int is_reversed,
                   gene_vote_t* vote, int indel_tolerance, int zandrel_number, unsigned int low_border,
                   unsigned int high_border);

// Asks for the key's bucket in the seed table from memory ahead of its
// lookup; nothing else changes.
void gehash_prefetch(const gehash_t* the_table, gehash_key_t raw_key);
// The same for the middle of the bucket's keys, once its bucket is at hand.
void gehash_prefetch_items(const gehash_t* the_table, gehash_key_t raw_key);

// Votes with the key and with every variant of it that substitutes up to
// max_error_bases of its last zandrel_len bases; the sum of the lookups'
// results.  weight, quality and max_match_number are not used.
size_t gehash_go_q_tolerable(const gehash_t* the_table, gehash_key_t key, int offset, int read_len,
                             int is_reversed, gene_vote_t* vote, int weight, int quality, int max_match_number,
                             int indel_tolerance, int zandrel_number, int max_error_bases, int zandrel_len,
                             unsigned int low_border, unsigned int high_border);

// max_position, max_mask and the best coverage from the last candidate (in
// bin and slot order) holding max_vote votes.
void select_best_vote(gene_vote_t* vote);

// Copies max_tmp_indel_recorder, when set, into max_indel_recorder.
void finalise_vote(gene_vote_t* vote);

// Copies the triplets of an indel record into dst (dst_len values of room;
// the terminating 0 is written when it fits) and returns the last copied
// triplet's offset, the record's net indel; 0 for an empty record.
short indel_recorder_copy(short* dst, const short* src, int dst_len);
