// Records that the short-read aligner core and the event modules share: the
// vote table of one read, one event, the event table and a worker's share of
// it, one realigned location and a worker's scratch buffers of the location
// choice.  The functions working on them live in their own headers.
#pragma once

#include <cstdint>

#include "foundation/HelperFunctions.h"
#include "foundation/hashtable.h"

struct mapping_result_t;
struct zanjunc_result_t;
struct simple_mapping_t;
struct vote_combination_t;

// ---------------------------------------------------------------- votes

// Bins of a vote table and candidates a bin holds.
constexpr int GENE_VOTE_TABLE_SIZE = 30;
constexpr int GENE_VOTE_SPACE = 24;
// Sections (triplets) an indel record holds, and its length in values.
constexpr int MAX_INDEL_SECTIONS = 7;
constexpr int MAX_INDEL_TOLERANCE = MAX_INDEL_SECTIONS;
constexpr int INDEL_RECORD_LEN = 3 * MAX_INDEL_SECTIONS;
// Mask of a candidate made by a reverse-strand zandrel.
constexpr short GENE_VOTE_REVERSED_MASK = 0x800;

// An indel record is a run of triplets (first zandrel number + 1, last
// zandrel number + 1, offset of the section's implied read start from the
// candidate's position), ended by a triplet whose first value is 0 when
// fewer than MAX_INDEL_SECTIONS are present.  Offsets are absolute: the last
// triplet's offset is the net indel of the read.
struct gene_vote_t {
  short max_vote;
  unsigned int max_position;
  int max_quality;
  short max_indel_recorder[INDEL_RECORD_LEN];
  short* max_tmp_indel_recorder;
  short max_mask;
  short noninformative_zandrels;

  unsigned short items[GENE_VOTE_TABLE_SIZE];
  unsigned int pos[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short votes[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  int quality[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short masks[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short last_zandrel_cluster[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short indel_recorder[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE][INDEL_RECORD_LEN];
  signed char current_indel_cursor[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  signed char toli[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short coverage_start[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short coverage_end[GENE_VOTE_TABLE_SIZE][GENE_VOTE_SPACE];
  short max_coverage_start;
  short max_coverage_end;
};

// ---------------------------------------------------------------- events

// event_type values; searches select types by a bit mask of them.
enum : unsigned char {
  CHRO_EVENT_TYPE_REMOVED = 0,
  CHRO_EVENT_TYPE_INDEL = 8,
  CHRO_EVENT_TYPE_LONG_INDEL = 16,
  CHRO_EVENT_TYPE_POTENTIAL_INDEL = 32,
  CHRO_EVENT_TYPE_JUNCTION = 64,
  CHRO_EVENT_TYPE_FUSION = 128,
};
// Bit of is_donor_found_or_annotation for an event taken from the annotation.
constexpr unsigned char EVENT_FLAG_ANNOTATED = 0x40;

// Top of the 16-bit support counters; counting stops there.
constexpr unsigned short EVENT_COUNTER_MAX = 0xFFFF;

// Bytes of the zero-filled block that holds n packed inserted bases.
constexpr int packed_insertion_bytes(int n) { return ((n > 0 ? n : 0) + 1) / 4 + 2; }

// The sequences that the reads of one insertion carry and how many reads
// carry each; made when a read disagrees with the event's bases (until
// then every supporting read carries them).  Sequence i is packed at
// packed + i * bytes.
struct inserted_bases_tally_t {
  unsigned int variants;
  unsigned int capacity;
  unsigned int bytes;
  unsigned int* reads;
  char* packed;
};

struct chromosome_event_t {
  // For an indel: the last reference base before it and the first after it
  // (small side + deleted length + 1 for a deletion, small side + 1 for an
  // insertion), 0-based linear positions.
  unsigned int event_small_side;
  unsigned int event_large_side;
  short indel_length;  // deleted bases, or minus the inserted bases
  short junction_flanking_left;
  short junction_flanking_right;
  unsigned char indel_at_junction;
  char is_negative_strand;
  char is_strand_jumped;
  unsigned char is_donor_found_or_annotation;
  char small_side_increasing_coordinate;
  char large_side_increasing_coordinate;
  signed char connected_next_event_distance;
  signed char connected_previous_event_distance;
  // Inserted bases, 2 bits each (A 0, G 1, C 2, T 3), first base in the
  // lowest bits; owned by the event (free()).
  char* inserted_bases;
  // Null, or the reads of each sequence seen for the insertion; owned by
  // the event (free_inserted_bases).
  inserted_bases_tally_t* inserted_bases_tally;
  unsigned short supporting_reads;
  unsigned short anti_supporting_reads;
  unsigned short final_counted_reads;
  unsigned short final_reads_mismatches;
  unsigned char event_type;
  unsigned int global_event_id;
  float event_quality;
  unsigned long long critical_read_id;
  int critical_supporting_reads;
};

// Event locks of the realignment pass: event i is guarded by lock
// i mod EVENT_BODY_LOCK_BUCKETS.
constexpr int EVENT_BODY_LOCK_BUCKETS = 14929;
// Rows and columns of the dynamic-programming scratch matrices.
constexpr int MAX_DP_TABLE_SIZE = 1210;
// Ids an entry-table list holds at most.
constexpr int MAX_EVENTS_AT_POSITION = 9;

// The event table (module slot 0 of the run context).  The entry table maps
// a linear position to a list of unsigned words: word 0 holds the capacity
// (or count) in its low 28 bits, then event ids plus one, 0 ending the list
// early.  Its appendix1 and appendix2 hold the small-side and large-side
// bitmaps (one bit per 8 bases), or null.
struct indel_context_t {
  HashTable* event_entry_table;
  unsigned int total_events;
  unsigned int current_max_event_number;
  chromosome_event_t* event_space_dynamic;
  HashTable* local_reassembly_pileup_files;
  zandrel_lock_t* event_body_locks;  // EVENT_BODY_LOCK_BUCKETS locks
  short** dynamic_align_table;       // MAX_DP_TABLE_SIZE rows
  char** dynamic_align_table_mask;
};

// A worker's share of the event table: a private table during the voting
// pass, the global table's lists and bodies (read only) and its own
// counters during the realignment pass.
struct indel_thread_context_t {
  HashTable* event_entry_table;
  unsigned int total_events;
  unsigned int current_max_event_number;
  chromosome_event_t* event_space_dynamic;
  unsigned short* final_counted_reads_array;
  unsigned short* final_reads_mismatches_array;
  short** dynamic_align_table;
  char** dynamic_align_table_mask;
};

// --------------------------------------------------------------- results

// Room of a CIGAR string, terminator included.
constexpr int CORE_MAX_CIGAR_STR_LEN = 110;
// Events one alignment passes at most.
constexpr int MAX_EVENTS_IN_READ = 8;

// One realigned location.
struct realignment_result_t {
  mapping_result_t* mapping_result;
  unsigned int first_base_position;  // soft-clipped bases included
  char cigar_string[CORE_MAX_CIGAR_STR_LEN];
  // Events passed in read order; null after the last.
  chromosome_event_t* supporting_chromosome_events[MAX_EVENTS_IN_READ];
  short flanking_size_left[MAX_EVENTS_IN_READ];
  short flanking_size_right[MAX_EVENTS_IN_READ];
  char crirical_support[MAX_EVENTS_IN_READ];
  char first_base_is_jumpped;
  short final_mismatched_bases;
  short final_matched_bases;
  short best_second_diff_bases;
  short realign_flags;
  short final_quality;
  short chromosomal_length;
  short MAPQ_adjustment;
  int known_junction_supp;
};

// Scratch buffers of the location choice, one set per worker context and
// one in the run context.
struct topK_buffer_t {
  zanjunc_result_t* junction_tmp_r1;       // multi_best_reads
  zanjunc_result_t* junction_tmp_r2;
  mapping_result_t* alignment_tmp_r1;      // multi_best_reads
  mapping_result_t* alignment_tmp_r2;
  simple_mapping_t* vote_simple_1_buffer;  // max_vote_simples
  simple_mapping_t* vote_simple_2_buffer;
  vote_combination_t* comb_buffer;         // max_vote_combinations
};
