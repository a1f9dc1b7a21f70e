// Alignment records: a realigned location turned into chromosome, position,
// CIGAR, FLAG, TLEN, MAPQ and optional fields, written as SAM text or into
// the BAM writer, in input order when that is asked for.
#pragma once

#include "aligner/core-bigtable.h"
#include "aligner/core-types.h"
#include "aligner/run-context.h"

// Sections of a chimeric CIGAR.
constexpr int CHIMERIC_MAX_SECTIONS = 12;
// Room of one section's CIGAR: a section never holds more than its whole
// CIGAR and a soft clip on each side.
constexpr int CHIMERIC_SECTION_CIGAR_LEN = CORE_MAX_CIGAR_STR_LEN + 20;
// Room of an end's own optional fields (CG/CP/CT/CC, XS, NM).
constexpr int OUTPUT_ADDITIONAL_INFO_LEN = 401;

// One end's record before writing.
struct zandrel_output_tmp_t {
  char current_cigar_decompress[CORE_MAX_CIGAR_STR_LEN + 1];
  char cigar[CORE_MAX_CIGAR_STR_LEN];
  unsigned short chimeric_sections;
  unsigned int out_poses[CHIMERIC_MAX_SECTIONS];
  short out_lens[CHIMERIC_MAX_SECTIONS];
  char out_cigars[CHIMERIC_MAX_SECTIONS][CHIMERIC_SECTION_CIGAR_LEN];
  char out_strands[CHIMERIC_MAX_SECTIONS];
  char additional_information[OUTPUT_ADDITIONAL_INFO_LEN];
  mapping_result_t* raw_result;
  unsigned int linear_position;
  short soft_clipping_movements;
  char* chro;
  int offset;  // 1-based
  int strand;  // 1 = negative
  int is_first_section_jumpped;
  int mapping_quality;
  int is_NM_appied;
};

// A worker's scratch of the realignment pass.
struct zandrel_output_context_t {
  long long* PE_distance;  // multi_best_reads, paired-end runs only
  char out_cigar_buffer[CHIMERIC_MAX_SECTIONS][CHIMERIC_SECTION_CIGAR_LEN];
  zandrel_output_tmp_t* r1;
  zandrel_output_tmp_t* r2;  // paired-end runs only
  zandrel_output_tmp_t** out_pairs;  // 2 x multi_best_reads
  mapping_result_t** out_raws;       // 2 x multi_best_reads
};

// 0, or 1 when memory runs out (nothing is then left allocated).
int init_output_context(global_context_t* global_context, zandrel_output_context_t* out_context);
void destroy_output_context(global_context_t* global_context, zandrel_output_context_t* out_context);

// Writes one location of a fragment.  A null realignment: the end has no
// location; both null with number_of_locations 0 writes the fragment
// unmapped.  The texts are not changed.  0, or 1 when the output has
// stopped (a failed write, or a stop requested by a pass).
int write_realignments_for_fragment(global_context_t* global_context, thread_context_t* thread_context,
                                    zandrel_output_context_t* out_context, zandrel_read_number_t fragment_number,
                                    realignment_result_t* res1, realignment_result_t* res2, char* read_name_1,
                                    char* read_name_2, char* read_text_1, char* read_text_2, char* qual_text_1,
                                    char* qual_text_2, int read_len_1, int read_len_2, int number_of_locations,
                                    int this_location_index, int noninformative_zandrels_1,
                                    int noninformative_zandrels_2);

// Fills rec from a realignment of end is_second_read; 1 when the end can be
// reported as mapped.
int convert_read_to_tmp(global_context_t* global_context, zandrel_output_context_t* out_context,
                        zandrel_read_number_t fragment_number, int is_second_read, int read_len, char* read_text,
                        char* qual_text, realignment_result_t* current_result, zandrel_output_tmp_t* rec,
                        char* read_name);

// Splits a chimeric CIGAR into sections; their number, or -1 when a
// section's chromosome cannot be found or a section does not fit.
int chimeric_cigar_parts(global_context_t* global_context, unsigned int sel_pos, int is_first_section_negative_strand,
                         int is_first_section_reversed, const char* in_cigar, unsigned int* out_poses,
                         char out_cigars[][CHIMERIC_SECTION_CIGAR_LEN], char* out_strands, int read_len,
                         short* out_lens, const char* read_name);

// Soft-clips head_cut read bases at the head and tail_cut at the tail of a
// CIGAR of at most CORE_MAX_CIGAR_STR_LEN - 1 characters, in place; 1 when
// the result still has an M operation, 0 (CIGAR unchanged) when the cuts
// do not fall in M operations or the result would not fit.
int add_head_tail_cut_softclipping(global_context_t* global_context, unsigned int linear_position, char* cigar,
                                   int read_len, int head_cut, int tail_cut);

// The length of the first operation when it is S, else 0.
int get_soft_clipping_length(const char* cigar);

// FLAG of end is_second_read (rec1/rec2: records of mapped ends, or null);
// counts pairing problems once per pair at location 0.
int calc_flags(global_context_t* global_context, thread_context_t* thread_context, zandrel_output_tmp_t* rec1,
               zandrel_output_tmp_t* rec2, int is_second_read, int read_len_1, int read_len_2,
               int current_location_index, long long tlen, int this_mapped, int mate_mapped);
// Unsigned template length of two mapped ends on one chromosome.
long long calc_tlen(global_context_t* global_context, zandrel_output_tmp_t* rec1, zandrel_output_tmp_t* rec2,
                    int read_len_1, int read_len_2);
int calc_should_reverse(global_context_t* global_context, zandrel_output_tmp_t* rec1, zandrel_output_tmp_t* rec2,
                        int is_second_read);
// NM: mismatches plus the inserted and deleted bases of the CIGAR.
int calc_edit_dist(global_context_t* global_context, mapping_result_t* current_result, const char* cigar,
                   unsigned int pos, const char* read_text, int all_mismatched);

// "%s:%u" (chromosome, 0-based position) of a linear position.
void absoffset_to_posstr(global_context_t* global_context, unsigned int pos, char* res, int res_size);

// Counts, under the event locks, the reads that finally pass every event
// of a realignment.
void add_realignment_event_support(global_context_t* global_context, realignment_result_t* res);

// ------------------------------------------------------------ output turns

// One end's SAM fields as they are written.
struct sam_record_fields_t {
  const char* read_name;
  int flag;
  const char* chro;
  unsigned int pos;
  int mapq;
  const char* cigar;
  const char* next_chro;
  unsigned int next_pos;
  long long tlen;
  int read_len;
  const char* seq;
  const char* qual;
  const char* optional_fields;  // without a leading tab; "" for none
};

// 1 when workers write their fragments by turns in fragment order (SAM
// output, or BAM keeping the input order).
int core_output_keeps_order(const global_context_t* global_context);

// Writes a fragment from a worker: into the worker's own BAM buffer, or by
// turns in fragment order (SAM output, or BAM keeping the input order).
// rec2 is null for single-end runs and for a fragment that writes nothing
// (rec1 null too).  0, or 1 when the output has stopped.
int add_buffered_fragment(global_context_t* global_context, thread_context_t* thread_context,
                          zandrel_read_number_t fragment_number, const sam_record_fields_t* rec1,
                          const sam_record_fields_t* rec2, int number_of_locations, int this_location_index);

// A worker that leaves its pass holding a fragment number it will not write
// passes that fragment's turn, so later fragments are still written.
void core_output_pass_turn(global_context_t* global_context, thread_context_t* thread_context,
                           zandrel_read_number_t fragment_number);

// Makes every worker waiting for its turn leave without writing; the run
// then ends with an error.  Raised by the writer when a write fails and by
// a pass that stops on an input error.
void core_output_request_stop(global_context_t* global_context);
// Non-zero once the output has stopped: a stop was requested, a SAM write
// failed, the BAM writer failed or the inputs turned out inconsistent.
// Safe to call from any worker.
int core_output_is_stopped(global_context_t* global_context);
// Marks the SAM output as full (a write failed) and stops the output.
void core_output_mark_sam_full(global_context_t* global_context);
