// Records shared by the modules of the long-read aligner: the run context,
// the worker context, the per-read record and the index it loads.
#pragma once

#include <pthread.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/bgzf.h"
#include "index/gene-value-index.h"

inline constexpr int LRM_MAX_THREADS = 64;
inline constexpr int LRM_MAX_READ_LENGTH = 1200000;  // buffer size; reads keep one less
inline constexpr int LRM_MAX_NAME_LENGTH = 256;
inline constexpr int LRM_VOTE_BUCKETS = 64973;
inline constexpr int LRM_VOTE_ITEMS = 51;
inline constexpr int LRM_MAX_ZANDRELS = 1200000;
inline constexpr int LRM_OUTPUT_FLUSH_BYTES = 53000;
inline constexpr int LRM_BAM_PIECE_BYTES = 63000;
inline constexpr int LRM_DP_MAX_ROWS = 15000;
inline constexpr int LRM_DP_MAX_HALF_BAND = 37500;
inline constexpr int LRM_END_HALF_BAND = 12500;
inline constexpr unsigned int LRM_MARKER_VALUE = 0xFFFF0000u;

// ---- input ----

// The sequential gzip reader: one raw inflate stream over a multi-member file.
struct LRMseekable_zfile_t {
  FILE* gz_fp = nullptr;
  std::vector<unsigned char> current_chunk_txt;
  std::vector<unsigned char> current_chunk_bin;
  z_stream stem{};
  bool stem_ready = false;
  unsigned int in_bin_used = 0;      // compressed bytes held
  unsigned int in_pointer = 0;       // next compressed byte
  unsigned int in_chunk_offset = 0;  // next text byte
  unsigned int txt_buffer_used = 0;
  unsigned long long bin_file_offset = 0;  // file offset of current_chunk_bin[0]
  bool file_at_end = false;
  bool in_member = false;            // inside a deflate stream
  unsigned int member_crc32 = 0;     // CRC-32 of the current member's text so far
  unsigned int member_isize = 0;     // its length, modulo 2^32
  bool input_finished = false;       // bytes after the last member were passed over
  int internal_error = 0;
};

struct LRMgene_input_t {
  char filename[500] = {0};
  int file_type = 0;  // 1 plain FASTQ, 51 gzip FASTQ
  FILE* plain_fp = nullptr;
  std::unique_ptr<LRMseekable_zfile_t> gz;
  unsigned long long read_chunk_start = 0;
  unsigned long long records = 0;  // records read, for messages
  bool broken = false;  // the gzip stream ended early or failed, or a record was cut or malformed
};

// ---- index ----

// The seed table of block 00, compacted as it is read: bucket b holds the
// entries first_entry[b] .. first_entry[b + 1] - 1 of the two arrays.
struct LRMgehash_t {
  int version_number = 0;
  unsigned long long current_items = 0;
  int buckets_number = 0;
  unsigned char is_small_table = 0;
  std::vector<unsigned int> first_entry;  // buckets_number + 1 values
  std::vector<short> new_item_keys;       // key quotients, in the file's order
  std::vector<unsigned int> item_values;  // linear positions
  int index_gap = 0;
  int padding = 0;
};

// ---- votes ----

struct LRMvote_item_t {
  unsigned int pos;
  unsigned int coverage_start;
  unsigned int coverage_end;
  unsigned short votes;
  short masks;  // 4: voted by the reverse-complemented read
};

struct LRMgene_vote_t {
  std::unique_ptr<unsigned short[]> items;   // per bucket
  // Item-major (item x 64,973 + bucket): a read touches only the first few
  // items of its buckets, so only those layers of the table become resident.
  std::unique_ptr<LRMvote_item_t[]> table;
  LRMvote_item_t& at(int bucket, int item) { return table[static_cast<size_t>(item) * LRM_VOTE_BUCKETS + bucket]; }
  const LRMvote_item_t& at(int bucket, int item) const {
    return table[static_cast<size_t>(item) * LRM_VOTE_BUCKETS + bucket];
  }
};

struct LRMsorted_vote_t {
  unsigned int location;
  unsigned int zandrel_no;  // bucket x 65536 + item
  unsigned short votes;
  unsigned char is_negative_strand;
};

struct LRMread_iteration_context_t {
  long long read_no_in_chunk = -1;
  unsigned int read_length = 0;
  char read_name[LRM_MAX_NAME_LENGTH] = {0};
  std::string read_text;   // working copy, oriented by is_reversed
  std::string qual_text;
  std::string input_text;  // the bases as given
  std::string input_qual;
  int is_reversed = 0;
  LRMgene_vote_t vote_table;

  std::vector<LRMsorted_vote_t> sorted;
  std::vector<LRMsorted_vote_t> sort_scratch;

  int sorted_window_vote_start[3] = {0};
  int sorted_window_vote_stop[3] = {0};
  int sorted_window_total_votes[3] = {0};
  int sorted_window_is_negative_strand[3] = {0};

  unsigned int chain_tosmall_items = 0, chain_tolarge_items = 0, chain_total_items = 0;
  std::vector<unsigned int> chain_cov_start, chain_cov_end, chain_chro_at_cov_start;
  std::vector<unsigned int> chain_used_gaps;  // start, end per chain

  std::vector<unsigned int> zandrel_keys;
  std::vector<int> zandrel_offsets;
  double zandrel_extract_gap = 0;
  int zandrel_total = 0;
  int current_alignment_no = 0;
  unsigned int final_mapping_location = 0;
};

// ---- context ----

struct LRMcontext_t;

struct LRMthread_context_t {
  int thread_id = 0;
  std::vector<char> out_SAMBAM_buffer;
  size_t out_buff_used = 0;
  std::vector<unsigned char> bam_block_buffer;
  std::unique_ptr<bgzf_compressor> bam_file_output_stream;
  // DP storage, sized per call
  std::vector<int> dp_score_rows;
  std::vector<char> dynamic_programming_movement_buffer;
  std::vector<int> dp_row_kmin, dp_row_kmax;
  std::vector<size_t> dp_row_offset;
  std::string dynamic_programming_indel_movement_buf;  // move text
  std::string final_cigar_string;
  std::string end_moves;
  std::string ref_window;  // reference bases of the current DP call, upper case
  unsigned int mapped_reads = 0;
  bool out_of_memory = false;
};

struct LRMcontext_t {
  std::string user_command_line;
  char input_file_name[500] = {0};
  char output_file_name[500] = {0};
  char index_prefix[500] = {0};

  int threads = 1;
  int is_SAM_output = 0;
  int max_dynamic_indel_length = 5000;
  int max_read_indel_length = 0;
  int multi_best_read_alignments = 1;
  int is_Phred_64 = 0;
  int min_matched_bases_in_alignment = 40;
  int result_merge_tolerance = 15000;
  int max_cigars_in_read = 65000;
  int is_RNAseq_mode = 0;
  double start_running_time = 0;

  pthread_t running_threads[LRM_MAX_THREADS];
  std::unique_ptr<LRMthread_context_t> thread_contexts[LRM_MAX_THREADS];
  pthread_mutex_t input_lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t console_lock = PTHREAD_MUTEX_INITIALIZER;
  LRMgene_input_t input_file;

  LRMgehash_t current_index;
  int current_index_padding = 0;
  gene_value_index_t current_base_index{};
  bool base_index_loaded = false;

  int input_exhausted = 0;
  long long processed_reads_in_chunk = 0;
  long long all_processed_reads = 0;
  unsigned long long mapped_reads = 0;

  bool sam_bam_file_header_written = false;
  FILE* sam_bam_file = nullptr;
  pthread_mutex_t sam_bam_file_lock = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<int> output_failed{0};
  std::atomic<int> worker_failed{0};

  std::vector<unsigned int> chromosome_size_list;  // end entries
  std::unordered_map<std::string, long long> chromosome_size_table;
  std::unordered_map<std::string, int> sam_bam_chromosome_table;  // 1-based
  std::vector<std::string> sam_bam_chromosome_list;

  int dynamic_programming_score_match = 6;
  int dynamic_programming_score_mismatch = 0;
  int dynamic_programming_score_create_gap = -6;
  int dynamic_programming_score_extend_gap = -1;
};

// ---- sort (lrm-sort.cpp) ----
// Merge sort by location; ranges of 6 or fewer by selection; equal
// locations take the second half's item first.
void LRMmerge_sort_votes(std::vector<LRMsorted_vote_t>& items, std::vector<LRMsorted_vote_t>& scratch);

// ---- input (lrm-input.cpp) ----
int LRMgeinput_open(const char* filename, LRMgene_input_t* input);
void LRMgeinput_close(LRMgene_input_t* input);
int LRMgeinput_getc(LRMgene_input_t* input);
// One FASTQ record; the read length (0 for an empty sequence), or -1 at the end.
int LRMgeinput_next_read(LRMgene_input_t* input, char* name, std::string& bases, std::string& quals);
int LRMfetch_next_read(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* iteration);
void LRMreverse_read(char* bases, int length);
void LRMreverse_quality(char* quals, int length);
int LRMseekgz_open(const char* filename, LRMseekable_zfile_t* reader);
int LRMseekgz_next_char(LRMseekable_zfile_t* reader);
void LRMseekgz_close(LRMseekable_zfile_t* reader);

// ---- index (lrm-index.cpp) ----
int LRMload_index(LRMcontext_t* context);
int LRMgehash_load(LRMgehash_t* table, const char* file_name);
int LRMgehash_load_option(const char* prefix, int option_no, int* result);
int LRMgvindex_load(gene_value_index_t* index, const char* file_name);
int LRMload_offsets(LRMcontext_t* context);
int LRMlocate_gene_position(const LRMcontext_t* context, unsigned int linear, const char** name, int* offset);
void LRMgehash_go_QQ(const LRMgehash_t* table, unsigned int key, int offset, int strand, LRMgene_vote_t* vote);
void LRMgehash_destory(LRMgehash_t* table);
// Cache hints for a lookup to come: stage 0 the bucket record, 1 its keys.
void LRMgehash_prefetch(const LRMgehash_t* table, unsigned int key, int stage);
char LRMgvindex_get(const LRMcontext_t* context, unsigned int position);

// ---- output (lrm-output.cpp) ----
int LRMsambam_write_header(LRMcontext_t* context, LRMthread_context_t* thread);
int LRMwrite_chunk_add_buffered_output(LRMcontext_t* context, LRMthread_context_t* thread,
                                       LRMread_iteration_context_t* iteration, int flag, const char* chro_name,
                                       int chro_pos, int mapq, const char* cigar, int nm, bool reversed_row);
int LRMwrite_chunk_check_buffer_write(LRMcontext_t* context, LRMthread_context_t* thread, int force);
int LRMwrite_bam_tail(LRMcontext_t* context);

// ---- DP (lrm-dp.cpp) ----
int LRMdynamic_in_middle(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* iteration,
                         int last_correct_base, int first_correct_base, unsigned int last_correct_base_on_chro,
                         int expected_indels);
int LRMdynamic_to_ends(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* iteration,
                       int last_mapped_in_read, unsigned int last_correct_base_on_chro, int search_to_3end);
// Soft clip of one end's moves (index 0 far end); the kept moves from last_M on
// and the clipped base count.  -1 when nothing fits.
int LRMsoftclipping_moves(const std::string& moves, int bases_in_read, int* last_M, int* clipped);

// ---- voting and chaining (lrm-chain.cpp) ----
void LRMdo_one_voting_read(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* iteration);
int LRMdo_dynamic_programming_read(LRMcontext_t* context, LRMthread_context_t* thread,
                                   LRMread_iteration_context_t* iteration);
// Move text to CIGAR; returns read bases counted, fills matched.
int LRMmoves_to_cigar(const std::string& moves, std::string& cigar, int* matched_bases);
int LRMfind_top_windows(LRMcontext_t* context, LRMread_iteration_context_t* iteration);

// Console text from workers.
void LRMprintf(LRMcontext_t* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
