// The SNP caller's run record and the steps of one run: split, scan of the
// reference by worker threads, pile-up and calling per block.
#pragma once

#include <atomic>
#include <cstdio>

#include "files/block-files.h"
#include "foundation/HelperFunctions.h"
#include "foundation/hashtable.h"

// Settings and counters of one run.  Workers only read it, apart from the
// shared counters and flags, which are atomic.
struct SNP_Calling_Parameters {
  float supporting_read_rate = 0;
  std::atomic<int> empty_blocks{0};
  int max_supporting_read_number = 1000000;
  int min_supporting_read_number = 1;
  int min_alternative_read_number = 1;
  int neighbour_filter_testlen = -1;
  float neighbour_filter_rate = 1e-9f;
  int bases_ignored_head_tail = 3;
  int all_blocks = 0;
  int is_phred_64 = 0;
  int is_BAM_file_input = 0;
  std::atomic<int> is_paired_end_data{0};
  int is_coverage_calculation = 0;
  int fisher_exact_testlen = 5;
  int min_phred_score = 13;
  int excellent_phred_score = 39;
  int final_phred_score = 0;
  int test_two_strands = 0;
  int neighbour_abundance_test = 0;
  int snp_interval = 0;
  float cutoff_multiplex = 12;
  float cutoff_upper_bound = 0.005f;
  zandrel_lock_t* output_fp_lock = nullptr;
  char pile_file_name[300] = "";
  int delete_piles = 1;
  std::atomic<int> disk_is_full{0};
  char background_input_file[300] = "";
  char known_SNP_vcf[300] = "";
  std::atomic<unsigned int> known_SNPs_number{0};
  HashTable* cigar_event_table = nullptr;
  unsigned long long all_mapped_bases = 0;
  unsigned int fisher_normalisation_target = 50;
  double start_time = 0;
  unsigned int real_read_count = 0;
  std::atomic<unsigned int> reported_SNPs{0};
  std::atomic<unsigned int> reported_indels{0};
  std::atomic<int> supporting_read_excessed_reported{0};
  // Raised when a worker cannot run, so the others stop after their block.
  std::atomic<int> stop_workers{0};
};

// Bases of reference read ahead behind a full block, for indel rows near
// its end.
constexpr int SNP_BLOCK_LOOKAHEAD = 10000;

// Calls one block: ref holds the block's L bases followed by the bases read
// ahead and a terminating zero.  end_pos is the 1-based chromosome position
// of the block's last base.  0 (also for a block without a file); 1 when a
// row write failed or the block file is broken; -1 when memory is short.
int process_snp_votes(FILE* out_fp, unsigned int end_pos, int L, const char* ref, const char* chro,
                      const char* temp_prefix, SNP_Calling_Parameters* parameters);

// Reads one block file into the pile-up (4 counters per position); the
// known-SNP bitmap is created when the file holds known variants and a slot
// is given.  0, or -1 when the file is broken.
int read_tmp_block(SNP_Calling_Parameters* parameters, FILE* fp, unsigned char** bitmap, unsigned int* pile,
                   int block_no, int L, const char* ref, const char* chro, unsigned int block_start,
                   int quality_threshold);

// The flanking-window test of every position with non-reference bases.
void fishers_test_on_block(const SNP_Calling_Parameters* parameters, float* pvalues, const unsigned int* pile,
                           const char* ref, int L, const unsigned char* bitmap, double multiplex,
                           unsigned int* bg_matched, unsigned int* bg_unmatched, int all_results);

// Writes the VCF header, scans the reference with T workers and closes the
// output: 0; 1 when a write failed (the output is deleted); -1 when a file
// cannot be opened or a worker fails.
int parse_read_lists_maybe_threads(const char* in_FASTA_file, const char* out_BED_file, const char* temp_prefix,
                                   chromosome_t* chromosomes, SNP_Calling_Parameters* parameters, int threads);

// The progress function a host may set: (stage, step, progress in
// ten-thousandths).
using snp_progress_function_t = void (*)(int stage, int step, int progress);
extern "C" snp_progress_function_t snp_progress_report_callback;
