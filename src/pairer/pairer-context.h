// The read-pair engine: reads one SAM or BAM file in any record order and
// hands every alignment record, with its mate where it has one, to a client
// through callbacks that run in the engine's worker threads.
#pragma once

#include <pthread.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "files/bgzf.h"
#include "foundation/HelperFunctions.h"

// A read key: a name of at most 254 characters and five fields of at most
// 12 characters each, with room to spare.
constexpr int SAM_PAIRER_KEY_BUFFER = 400;
// SAM QNAMEs must fit BAM's 8-bit l_read_name with its terminating zero.
constexpr int SAM_PAIRER_MAX_QNAME = 254;

using SAM_pairer_reset_fn = void (*)(void* pairer);
using SAM_pairer_output_fn = int (*)(void* pairer, int thread_no, char* bin1, char* bin2);
using SAM_pairer_header_fn = int (*)(void* pairer, int thread_no, int is_text, unsigned int items, char* bin,
                                     unsigned int bin_len);
using SAM_pairer_unsorted_fn = void (*)(void* pairer, char* bin1, char* bin2);

// Key -> record copy (the record with its block_size).
using SAM_pairer_orphan_map = std::unordered_map<std::string, std::string>;
using SAM_pairer_contig_map = std::unordered_map<std::string, int>;

struct SAM_pairer_thread_t {
  int thread_id;
  char* input_buff_SBAM;
  long long input_buff_SBAM_capacity;  // bytes allocated (SAM chunks and no-sort queues grow)
  long long input_buff_SBAM_used;
  long long input_buff_SBAM_ptr;
  int reads_in_SBAM;
  zandrel_lock_t SBAM_lock;
  unsigned long long input_buff_SBAM_file_start;
  unsigned long long input_buff_SBAM_file_end;
  unsigned int chunk_number;
  unsigned int readno_in_chunk;
  long long input_buff_SBAM_first_line;  // SAM input: line number of the chunk's first line
  char* input_buff_BIN;
  long long input_buff_BIN_capacity;
  long long input_buff_BIN_used;
  long long input_buff_BIN_ptr;
  int orphant_block_no;
  int orphant_block_max;  // highest spill block number ever used + 1 (for removal)
  int need_find_start;
  int chunk_is_last;          // the chunk read met the end of the input
  unsigned long long orphant_space;
  bgzf_decompressor* inflater;  // this worker's own: not thread-safe
  char* immediate_last_read_bin;
  long long immediate_last_read_bin_capacity;
  char immediate_last_read_full_name[SAM_PAIRER_KEY_BUFFER];
  int immediate_last_read_flags;
  int immediate_last_read_bin_len;
  int immediate_last_read_name_len;
  int spill_failed;
  SAM_pairer_orphan_map* orphant_table;
  SAM_pairer_contig_map* contig_cache;  // worker's copy of the SAM contig table
  pthread_t thread_stab;
};

struct SAM_pairer_context_t {
  FILE* input_fp;
  int input_is_BAM;
  std::atomic<int> tiny_mode;
  int display_progress;
  std::atomic<int> is_bad_format;
  std::atomic<int> is_single_end_mode;
  int client_single_end_mode;  // restored by a reset
  int force_do_not_sort;
  std::atomic<int> long_cigar_mode;
  int long_read_minimum_length;
  std::atomic<int> is_finished;
  int merge_level_finished;
  int max_file_open_number;
  int level_merge_groups;  // merges run by the last probe
  zandrel_lock_t input_fp_lock;
  zandrel_lock_t SAM_BAM_table_lock;
  zandrel_lock_t unsorted_notification_lock;
  std::atomic<unsigned long long> total_input_reads;
  std::atomic<unsigned long long> total_orphan_reads;
  SAM_pairer_contig_map* sam_contig_number_table;
  std::unordered_map<std::string, std::string>* bam_margin_table;
  int sam_contig_count;
  int total_threads;
  int input_chunk_no;
  long long sam_lines_read;  // SAM input: lines handed to the workers so far (for error messages)
  long long input_buff_SBAM_size;
  long long input_buff_BIN_size;
  long long sam_chunk_reserve;  // bytes of a SAM chunk buffer kept for completing the last line
  long long last_block_isize;   // ISIZE of the last BGZF block read from the input; -1 before any
  char tmp_file_prefix[301];
  char in_file_name[301];
  char in_file_path[301];
  SAM_pairer_thread_t* threads;
  std::atomic<int> BAM_header_parsed;
  unsigned int BAM_l_text;
  unsigned int BAM_n_ref;
  std::atomic<int> is_unsorted_notified;
  std::atomic<int> is_incomplete_BAM;
  int need_read_group_tag;
  std::atomic<int> is_internal_error;
  std::atomic<unsigned long long> skipped_sam_lines;
  SAM_pairer_reset_fn reset_output_function;
  SAM_pairer_output_fn output_function;
  SAM_pairer_header_fn output_header;
  SAM_pairer_unsorted_fn unsorted_notification;
  void* appendix1;
  void* appendix2;
  void* appendix3;
  void* appendix4;
  void* appendix5;
  int locks_ready;
  int signals_installed;
  int fixup_done;
};

int SAM_pairer_create(SAM_pairer_context_t* pairer, int all_threads, int bin_buff_size_per_thread, int BAM_input,
                      int is_Tiny_Mode, int is_single_end_mode, int force_do_not_sort, int need_read_group_tag,
                      int display_progress, const char* in_file, SAM_pairer_reset_fn reset_output_function,
                      SAM_pairer_header_fn output_header_function, SAM_pairer_output_fn output_function,
                      const char* tmp_path, void* appendix1, int long_read_minimum_length);
void SAM_pairer_set_unsorted_notification(SAM_pairer_context_t* pairer, SAM_pairer_unsorted_fn callback);
// 0 success; 1 bad or incomplete input, refused header or internal error; -1 failed BAM fix-up.
int SAM_pairer_run(SAM_pairer_context_t* pairer);
void SAM_pairer_destroy(SAM_pairer_context_t* pairer);
int SAM_pairer_warning_file_open_limit();
void delete_with_prefix(const char* prefix);

// Test seam: shrinks the chunk buffers to chunk_bytes (BAM: at least 140,000)
// so that small inputs cross chunks, spill and get rescued.  Call between
// create and run; 0, or 1 when the buffers cannot be allocated.
int SAM_pairer_set_chunk_size_for_tests(SAM_pairer_context_t* pairer, long long chunk_bytes);

int SAM_pairer_get_merge_max_fp(SAM_pairer_context_t* pairer);
void SAM_pairer_set_merge_max_fp(SAM_pairer_context_t* pairer, int value);
