// The whole state of one short-read alignment run: its settings, the loaded
// index, the read inputs, the output, the module slots, the per-read result
// table, counters and timings; and the per-worker state of a pass.  Every
// step of the aligners and of the event modules works on a
// global_context_t.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "aligner/core-types.h"
#include "files/input-files.h"
#include "files/sambam-writer.h"
#include "foundation/HelperFunctions.h"
#include "foundation/hashtable.h"
#include "index/gene-offset.h"
#include "index/gene-value-index.h"
#include "index/sorted-hashtable.h"

// A read or fragment number: within a chunk reads are numbered from 0 in
// input order in every pass.
using zandrel_read_number_t = long long;

// Records defined by the modules that fill them.
struct bucketed_table_t;
struct fragment_list_t;
struct bigtable_cached_result_t;

// Room of every text setting (file names, prefixes, read group).
constexpr int CORE_MAX_PATH_LEN = 300;
// An index has at most this many blocks.
constexpr int CORE_MAX_INDEX_BLOCKS = 100;
constexpr int CORE_MODULE_SLOTS = 5;
// Slot of the event table (indel_context_t) in module_contexts and of the
// worker's event context in module_thread_contexts.
constexpr int MODULE_INDEL_ID = 0;
// Room for the workers of one pass.
constexpr int CORE_MAX_THREADS = 40;
// Reads a chunk may hold unless structural-variant detection raises it
// (halved for pairs and divided by the locations kept per read end at
// set-up).
constexpr long long CORE_DEFAULT_READS_PER_CHUNK = 20LL * 1024 * 1024;
constexpr int CORE_THREAD_CONTEXT_ROOM = 64;

// entry_program_name.
enum : int { CORE_PROGRAM_ZANDREL_ALIGN = 100, CORE_PROGRAM_ZANJUNC = 200 };
// experiment_type.
enum : int { CORE_EXPERIMENT_DNASEQ = 1000, CORE_EXPERIMENT_RNASEQ = 2000 };
// exon_annotation_file_type.
enum : int { FILE_TYPE_GTF = 100, FILE_TYPE_SAF = 10 };
// Bits of will_remove_input_file.
enum : int { CORE_REMOVE_FIRST_INPUT = 1, CORE_REMOVE_SECOND_INPUT = 2 };

struct configuration_t {
  // Threads and passes.
  int all_threads;
  int is_first_iteration_running;
  int is_second_iteration_running;
  int is_third_iteration_running;
  int use_memory_buffer;
  float memory_use_multiplex;
  char temp_file_prefix[CORE_MAX_PATH_LEN];
  zandrel_read_number_t reads_per_chunk;
  int fast_run;

  // Inputs.
  char first_read_file[CORE_MAX_PATH_LEN];
  char second_read_file[CORE_MAX_PATH_LEN];
  char exon_annotation_file[CORE_MAX_PATH_LEN];
  char exon_annotation_file_screen_out[CORE_MAX_PATH_LEN];
  char exon_annotation_alias_file[CORE_MAX_PATH_LEN];
  int exon_annotation_file_type;
  char exon_annotation_gene_id_column[100];
  char exon_annotation_feature_name_column[100];
  short read_trim_5;
  short read_trim_3;
  int is_first_read_reversed;
  int is_second_read_reversed;
  int space_type;
  int is_methylation_reads;
  int phred_score_format;
  int is_SAM_file_input;
  int is_gzip_fastq;
  char read_group_id[CORE_MAX_PATH_LEN];
  char read_group_txt[CORE_MAX_PATH_LEN];

  // Outputs.
  char output_prefix[CORE_MAX_PATH_LEN];
  int report_sam_file;
  int report_no_unpaired_reads;
  int min_mapped_fraction;
  int max_mismatch_exonic_reads;
  int max_mismatch_junction_reads;
  int ignore_unmapped_reads;
  int report_unmapped_using_mate_pos;
  int report_multi_mapping_reads;
  int downscale_mapping_quality;
  int is_BAM_input;
  int is_BAM_output;
  int is_input_read_order_required;
  int sort_reads_by_coordinates;
  int convert_color_to_base;
  int SAM_extra_columns;
  int report_multiple_best_in_pairs;
  unsigned int multi_best_reads;
  unsigned int reported_multi_best_reads;

  // Basic voting.
  char index_prefix[CORE_MAX_PATH_LEN];
  int top_scores;
  int max_vote_combinations;
  int max_vote_simples;
  int max_vote_number_cutoff;
  int total_zandrels;
  int minimum_zandrel_for_first_read;
  int minimum_zandrel_for_second_read;
  float minimum_exonic_zandrel_fraction;
  int minimum_pair_distance;
  int maximum_pair_distance;
  int restrected_read_order;
  int show_soft_cliping;
  int max_indel_length;
  int expected_pair_distance;
  int ambiguous_mapping_tolerance;
  int use_hamming_distance_break_ties;
  int use_quality_score_break_ties;
  int big_margin_record_size;
  int PE_predominant_weight;

  // Junctions, fusions and structural variants.
  int entry_program_name;
  int experiment_type;
  int do_breakpoint_detection;
  int do_big_margin_filtering_for_junctions;
  int do_big_margin_filtering_for_reads;
  int limited_tree_scan;
  int use_hamming_distance_in_exon;
  unsigned int maximum_intron_length;
  int high_quality_base_threshold;
  int max_insertion_at_junctions;
  int check_donor_at_junctions;
  int do_fusion_detection;
  int do_long_del_detection;
  int do_structural_variance_detection;
  int prefer_donor_receptor_junctions;
  int more_accurate_fusions;
  int maximum_translocation_length;
  int maximum_colocating_distance;

  // Indels and their reassembly.
  char do_superlong_indel_detection;
  char extending_search_indels;
  int k_mer_length;
  int realignment_minimum_variant_distance;
  int reassembly_start_read_number;
  int reassembly_key_length;
  int reassembly_zandrel_length;
  int reassembly_window_multiplex;
  int reassembly_tolerable_voting;
  int reassembly_window_alleles;
  int init_max_event_number;
  int use_dynamic_programming_indel;
  int use_bitmap_event_table;
  int maximise_sensitivity_indel;
  int flanking_zandrel_indel_mismatch;

  // Dynamic-programming scores.
  int DP_penalty_create_gap;
  int DP_penalty_extend_gap;
  int DP_match_score;
  int DP_mismatch_penalty;
};

// The read inputs of a run.
struct read_input_t {
  int is_paired_end_reads;
  // Raised when the inputs turn out to be inconsistent; raised and read by
  // the workers under input_lock.
  int is_internal_error;
  gene_input_t first_read_file;
  gene_input_t second_read_file;
  unsigned long long first_read_file_size;
  zandrel_lock_t input_lock;
  // Bytes of the first input per read or fragment.
  double avg_read_length;
};

// The own state of one worker of a pass.
struct thread_context_t {
  unsigned long long all_correct_PE_reads;
  int thread_id;
  pthread_t thread;
  void* module_thread_contexts[CORE_MODULE_SLOTS];
  gene_value_index_t* current_value_index;
  zandrel_lock_t output_lock;

  unsigned int all_mapped_reads;
  unsigned int not_properly_pairs_wrong_arrangement;
  unsigned int not_properly_pairs_different_chro;
  unsigned int not_properly_different_strands;
  unsigned int not_properly_pairs_TLEN_wrong;
  unsigned int all_unmapped_reads;
  unsigned int not_properly_pairs_only_one_end_mapped;
  unsigned int all_multimapping_reads;
  unsigned int all_uniquely_mapped_reads;

  topK_buffer_t topKbuff;
};

// Not used; kept so the context keeps its member of this type.
struct bigtable_t {
  int unused;
};

struct global_context_t {
  configuration_t config;

  gehash_t* current_index;
  gene_value_index_t* current_value_index;
  gene_value_index_t all_value_indexes[CORE_MAX_INDEX_BLOCKS];
  int index_block_number;
  int current_index_block_number;

  int will_remove_input_file;
  int is_phred_warning;
  int is_final_voting_run;
  zandrel_lock_t thread_initial_lock;

  SamBam_Writer* output_bam_writer;
  FILE* output_sam_fp;
  FILE* long_insertion_FASTA_fp;
  char* output_sam_inner_buffer;
  int output_sam_is_full;
  // A report that could not be written fails the run; the alignments,
  // written whole by then, stay.
  int report_write_failed;

  void* module_contexts[CORE_MODULE_SLOTS];
  thread_context_t* all_thread_contexts;
  zandrel_read_number_t last_written_fragment_number;
  int need_merge_buffer_now;

  read_input_t input_reads;
  bigtable_t bigtable;
  int rebuilt_command_line_size;
  char* rebuilt_command_line;
  zandrel_lock_t bigtable_lock;
  zandrel_lock_t output_lock;

  // The per-read result table (core-bigtable.h).
  int bigtable_cache_size;
  FILE* bigtable_cache_file_fp;
  long long bigtable_cache_file_loaded_fragments_begin;
  long long bigtable_cache_file_fragments;
  bigtable_cached_result_t* bigtable_cache;
  unsigned char* bigtable_cache_malloc_ptr;
  unsigned char* bigtable_cache_malloc_ptr_junc;
  unsigned int bigtable_chunked_fragments;
  int bigtable_dirty_data;

  gene_offset_t chromosome_table;

  // Wall-clock seconds (miltime).
  double start_time;
  double align_start_time;
  double timecost_load_index;
  double timecost_voting;
  double timecost_before_realign;
  double timecost_for_realign;

  unsigned long long all_processed_reads;
  unsigned long long all_correct_PE_reads;
  unsigned int all_junctions;
  unsigned int all_fusions;
  unsigned int all_indels;
  unsigned int all_mapped_reads;
  unsigned int not_properly_pairs_wrong_arrangement;
  unsigned int not_properly_pairs_different_chro;
  unsigned int not_properly_different_strands;
  unsigned int not_properly_pairs_TLEN_wrong;
  unsigned int all_unmapped_reads;
  unsigned int not_properly_pairs_only_one_end_mapped;
  unsigned int all_multimapping_reads;
  unsigned int all_uniquely_mapped_reads;

  // Where the current chunk starts and ends in the inputs.
  unsigned long long current_circle_start_abs_offset_file1;
  gene_inputfile_position_t current_circle_start_position_file1;
  gene_inputfile_position_t current_circle_start_position_file2;
  gene_inputfile_position_t current_circle_end_position_file1;
  gene_inputfile_position_t current_circle_end_position_file2;
  zandrel_read_number_t processed_reads_in_chunk;
  // Reads fetched so far in the running pass; counted under the input lock.
  zandrel_read_number_t running_processed_reads_in_chunk;

  // Structural-variant tables and fragment lists.
  bucketed_table_t* funky_table_BC;
  bucketed_table_t* funky_table_DE;
  fragment_list_t* funky_list_A;
  fragment_list_t* funky_list_DE;
  bucketed_table_t* breakpoint_table_P;
  bucketed_table_t* breakpoint_table_QR;
  bucketed_table_t* breakpoint_table_YZ;
  bucketed_table_t* translocation_result_table;
  bucketed_table_t* inversion_result_table;

  // Scratch buffers of the voting pass without workers.
  topK_buffer_t topKbuff;
  zandrel_read_number_t read_block_start;

  unsigned char* exonic_region_bitmap;
  HashTable* sam_chro_to_anno_chr_alias;
  HashTable* annotation_chro_table;

  // Raised (std::atomic_ref) when ordered output must stop: waiting workers
  // then leave their turn (record-output.h).
  int output_stop_requested;

  // What the run driver has opened so far (CORE_OPENED_* bits), so that the
  // tear-down releases exactly that whatever step failed.
  unsigned int driver_opened;
};

enum : unsigned int {
  CORE_OPENED_INPUT_LOCK = 1,
  CORE_OPENED_OUTPUT_LOCK = 2,
  CORE_OPENED_OUTPUT_FILE = 4,
  CORE_OPENED_CHROMOSOMES = 8,
  CORE_OPENED_THREAD_LOCK = 16,
};

// A zero-filled context on the heap (not yet given its defaults), or null
// when memory runs out; free_global_context releases the record itself
// (not what its fields point to).
global_context_t* create_global_context();
void free_global_context(global_context_t* global_context);

// Gives every setting its default and starts the clocks.
void init_global_context(global_context_t* global_context);

// Builds temp_file_prefix from output_prefix: the output's directory (or
// "./"), then "/core-temp-sum-%06u-%s".  0, or 1 after a message when the
// directory is too long for the prefix and the names made from it.
int init_core_temp_path(global_context_t* global_context);

// Longest suffix appended to temp_file_prefix by this subsystem's own
// temporary names (".sam" of a converted input).
constexpr int CORE_TEMP_SUFFIX_ROOM = 4;

// The aligners' SIGINT/SIGTERM handler: does nothing.
void COREMAIN_SIGINT_hook(int param);
