// Records and internal interfaces of the read-summarisation tool.
#pragma once

#include <pthread.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "files/files.h"
#include "foundation/foundation.h"
#include "pairer/pairer.h"

// One read is 0x10000: counts are 16.16 fixed point.
using read_count_type_t = unsigned long long;
// A half read is 0x8000. A third cut to whole units is 0x5555, so three thirds add up to 65535,
// one unit short of a read. The 48 bits above the fraction leave room for about 281 million
// million reads.
constexpr read_count_type_t CV_ONE_READ = 0x10000;

constexpr int CV_MAX_THREADS = 64;
constexpr int CV_MAX_M_LIMIT = 65536;          // room of the per-worker section arrays
// Shifting a position right by 17 gives its bin: 100000 falls in bin 0 and 300000 in bin 2, so a
// block between them touches bins 0, 1 and 2. Positions of 32 bits need at most 32768 bins, which
// fits an unsigned short.
constexpr int CV_REVERSE_TABLE_BIN_BITS = 17;  // 2^17-base bins
// The largest 32-bit value, so a real block number must stay below it.
constexpr unsigned int CV_NO_BLOCK = 0xFFFFFFFFu;
constexpr int CV_MAX_EXTRA_COLUMNS = 15;
// The terminator is included, so the longest text is 299 bytes. Fields of this size are cut to fit
// and not refused.
constexpr int CV_NAME_FIELD = 300;             // input/output name fields
constexpr int CV_DETAILS_BUFFER = 130006;
constexpr int CV_DETAILS_MAX_RECORD = 30003;
// 2 MiB. It is both the first allocation of the string pool and the size recorded for it.
constexpr unsigned int CV_POOL_INITIAL = 2097152;
constexpr long long CV_HEADER_BUFFER = 12582912;

// Order of the summary rows.
struct cv_read_counters {
  unsigned long long assigned_reads;
  unsigned long long unassigned_unmapped;
  unsigned long long unassigned_mappingquality;
  unsigned long long unassigned_chimericreads;
  unsigned long long unassigned_fragmentlength;
  unsigned long long unassigned_duplicate;
  unsigned long long unassigned_multimapping;
  unsigned long long unassigned_secondary;
  unsigned long long unassigned_junction_condition;
  unsigned long long unassigned_nofeatures;
  unsigned long long unassigned_overlapping_length;
  unsigned long long unassigned_ambiguous;
};
void cv_add_counters(cv_read_counters* into, const cv_read_counters* from);
// The names of a ';'-separated input list, empty names skipped.
std::vector<std::string> cv_split_input_list(const std::string& list);

// One line of the annotation. Names are kept as integer positions and not as pointers, so they
// keep their meaning if the text they refer to is moved to a larger block.
struct cv_feature_info_t {
  unsigned int feature_name_pos;
  unsigned int start;
  unsigned int end;
  unsigned int sorted_order;
  // A 16-bit distance: a value above 65535 would wrap and lead to the wrong text.
  unsigned short chro_name_pos_delta;
  // Three states, so test for 1 explicitly; a plain truth test would treat -1 as the minus strand
  // too.
  signed char is_negative_strand;  // 0 '+', 1 '-', -1 other
  char* extra_columns;
};

// The features of a chromosome are given as a start and a count, its blocks as a start and an end.
// Keep the two forms apart when walking the tables.
struct cv_chromosome_index_info {
  unsigned int chro_number;
  unsigned int chro_features;
  unsigned int chro_feature_table_start;
  unsigned int chro_block_table_start;
  unsigned int chro_block_table_end;
  unsigned int chro_possible_length;
  unsigned short chro_reverse_table_current_size;
  unsigned int* reverse_table_start_index;
  // The length of the array above. The two must change together when the array grows.
  int reverse_table_start_index_size;
};

// A stretch of reference covered by a read, with the insertions met inside it. The chromosome name
// is a pointer, so its text must outlive the interval.
struct CIGAR_interval_t {
  char* chro;
  unsigned int start_pos;
  unsigned int chromosomal_length;
  // Says how many entries of the two arrays below are filled. Entry i of both describes the same
  // insertion, and the count must not pass 8.
  short insertions;
  unsigned int insertion_start_pos[8];
  unsigned short insertion_lengths[8];
};

// The four tables of one read group.
struct cv_RG_tables_t {
  // The same kinds of table as a worker keeps for the whole input: counts in 16.16 fixed point,
  // category counters, junctions and splicing points.
  read_count_type_t* count_table;
  cv_read_counters* counters;
  HashTable* junction_counting_table;
  HashTable* splicing_point_table;
};

// The private state of one worker: its counts, its category counters and the scratch arrays for
// the read or pair in hand. Keeping these per worker lets reads be counted without a lock on
// shared totals, which means the results have to be added up after the workers finish.
struct cv_thread_thread_context_t {
  unsigned short thread_id;
  unsigned long long nreads_mapped_to_exon;
  unsigned long long all_reads;
  unsigned int count_table_size;
  read_count_type_t* count_table;

  // One capacity for the hit arrays of both ends. They are parallel, with entry i of each
  // belonging to the same hit, so growing one means growing the rest.
  int hits_number_capacity;
  unsigned int* hits_start_pos1;
  unsigned int* hits_start_pos2;
  unsigned short* hits_length1;
  unsigned short* hits_length2;
  char** hits_chro1;
  char** hits_chro2;
  long long* hits_indices1;
  long long* hits_indices2;

  // From here to proc_Event_After_Section the arrays have one entry per aligned section and match
  // the output arrays of parse_bin in type and order.
  unsigned int* proc_Starting_Chro_Points_1BASE;
  unsigned short* proc_Starting_Read_Points;
  unsigned short* proc_Section_Read_Lengths;
  char** proc_ChroNames;
  char* proc_Event_After_Section;
  // The intervals exist once per end while the section arrays exist once per worker, so intervals
  // of both ends can be held side by side.
  CIGAR_interval_t* proc_CIGAR_intervals_R1;
  CIGAR_interval_t* proc_CIGAR_intervals_R2;

  char** scoring_buff_gap_chros;
  unsigned int* scoring_buff_gap_starts;
  unsigned short* scoring_buff_gap_lengths;
  long long scoring_buff_gap_capacity;

  char* read_details_buff;
  char* bam_compressed_buff;
  // Bytes filled in read_details_buff. Text still below this mark when the input ends has not
  // reached the file and must be written before the file is closed.
  int read_details_buff_used;

  unsigned int* scoring_buff_numbers;
  int* scoring_buff_flags;
  unsigned int* scoring_buff_overlappings;
  long long* scoring_buff_exon_ids;

  char chro_name_buff[256];
  bgzf_compressor* bam_file_output_stream;
  HashTable* junction_counting_table;
  HashTable* splicing_point_table;
  HashTable* RG_table;
  // Held by value, so it can be passed straight to cv_add_counters as the source.
  cv_read_counters read_counters;

  // Per-end junctions of one read or pair (heap, sized by max_M).
  struct cv_junction_info_t* junctions_end1;
  // The struct keyword is needed in these two members because the type is defined further down; a
  // pointer does not need the full definition.
  struct cv_junction_info_t* junctions_end2;
  // One capacity for both ends, counted in records and not in bytes.
  int junctions_capacity;
};

struct cv_junction_gene_t {
  char gene_name[256];
  unsigned int pos_first_base;
  unsigned int pos_last_base;
};

// A growing array in which used must not pass space. It holds pointers, so a gene record keeps its
// address when the array itself is moved.
struct gene_info_list_t {
  int space;
  int used;
  cv_junction_gene_t** genes;
};

// A junction between two exon ends. The bases named are the last and first ones inside the exons:
// with 100 on the left and 201 on the right, the intron is 101 to 200. Each side has its own
// chromosome name, so a junction may join two chromosomes. A record takes about 524 bytes, so
// large arrays of it do not belong on the stack.
struct cv_junction_info_t {
  char chromosome_name_left[257];
  char chromosome_name_right[257];
  unsigned int last_exon_base_left;
  unsigned int first_exon_base_right;
};

// The state shared by the whole run. Settings are written once by cv_thread_init_global_context
// before the workers start and can then be read without a lock. Members that may change while
// workers run are atomic or belong to one of the two mutexes. A new member that owns memory must
// also be freed in cv_thread_release_global_context.
struct cv_thread_global_context_t {
  int is_gene_level;
  int is_paired_end_input_file;
  int is_paired_end_mode_assign;
  int is_multi_overlap_allowed;
  // Holds the whole dotted list, one mode per input, and not just the mode of the current file.
  // The field has room for 150 single-digit modes: 150 digits and 149 dots make 299 characters.
  char strand_check_mode[CV_NAME_FIELD];
  int is_strand_checked;
  int is_both_end_required;
  int is_chimertc_disallowed;
  int is_PE_distance_checked;
  int is_multi_mapping_allowed;
  int is_primary_alignment_only;
  int is_SAM_file;
  // More than a yes or no: the value that turns details on also carries the format, so compare it
  // with the format codes and do not reduce it to 1.
  std::atomic<int> is_read_details_out;
  // This and the next two flags record that a message has been shown. They are atomic because the
  // workers share them, and an exchange lets just one worker find the flag still clear.
  std::atomic<int> is_junction_no_chro_shown;
  std::atomic<int> is_SEPEmix_warning_shown;
  std::atomic<int> is_read_too_long_to_SAM_BAM_shown;
  int is_split_or_exonic_only;
  int is_duplicate_ignored;
  int is_first_read_reversed;
  int is_second_read_straight;
  int is_verbose;
  int long_read_minimum_length;
  int assign_reads_to_RG;
  int use_stdin_file;
  int do_not_sort;
  int reduce_5_3_ends_to_one;
  int use_fraction_multi_mapping;
  int do_junction_counting;
  int do_detection_call;
  // This and the next flag are derived in cv_thread_init_global_context and not passed in. A new
  // option that depends on a length must be added to the tests there, or the length will not be
  // computed for it.
  int need_calculate_overlap_len;
  int need_calculate_fragment_len;
  int min_mapping_quality_score;
  int min_paired_end_distance;
  int max_paired_end_distance;
  // Atomic because workers share it. Arrays already allocated keep the size they were made with,
  // so bounds have to follow the recorded capacity.
  std::atomic<int> max_M;
  int longest_chro_name;
  int five_end_extension;
  int three_end_extension;
  int read_shift_type;
  int read_shift_size;
  int fragment_minimum_overlapping;
  float fractional_minimum_overlapping;
  float fractional_minimum_feature_overlapping;
  int use_overlapping_break_tie;
  int max_missing_bases_in_read;
  int max_missing_bases_in_feature;
  unsigned short thread_number;
  cv_thread_thread_context_t* thread_contexts;
  // The item count and the table are separate atomics, so a reader can meet a new value of one
  // with an old value of the other. The order of the stores and loads therefore matters to code
  // that indexes the table by this count.
  std::atomic<int> sambam_chro_table_items;
  std::atomic<int> is_input_bad_format;
  // Workers read the current table without the lock; a replaced table is
  // kept until the engine has finished, then freed.
  std::atomic<SamBam_Reference_Info*> sambam_chro_table;
  // A vector is not safe for concurrent changes, so a table has to be added under
  // sambam_chro_table_lock.
  std::vector<SamBam_Reference_Info*>* retired_chro_tables;
  // Guards replacement of the table, not its reading.
  pthread_mutex_t sambam_chro_table_lock;
  pthread_mutex_t read_details_out_lock;
  SAM_pairer_context_t read_pairer;
  char* unistr_buffer_space;
  // Set from the buffer_size argument and raised by print_CV_configuration, so its final value is
  // known only after the inputs have been looked at.
  long long max_BAM_header_size;
  // Capacity and fill mark of the pool, with used not above size. Both are 32-bit, the same range
  // as feature_name_pos.
  unsigned int unistr_buffer_size;
  unsigned int unistr_buffer_used;
  int unistr_buffer_exhausted;
  HashTable* junction_features_table;
  HashTable* junction_bucket_table;
  fasta_contigs_t* fasta_contigs;
  HashTable* gene_name_table;
  // Null when no alias file was given, so test it before a lookup.
  HashTable* BAM_chros_to_anno_table;
  HashTable* GCcontent_table;
  // One block released with free. Its capacity and fill position are kept apart in the next two
  // members.
  char* RGnames_set;
  int RGnames_capacity;
  int RGnames_ptr;
  char alias_file_name[CV_NAME_FIELD];
  // The alias file opened but could not be read to its end: the run stops.
  int alias_file_unreadable;
  char input_file_name[CV_NAME_FIELD];
  char* input_file_short_name;
  char raw_input_file_name[CV_NAME_FIELD];
  char output_file_path[CV_NAME_FIELD];
  char temp_file_dir[CV_NAME_FIELD];
  char read_details_path[CV_NAME_FIELD];
  char annotation_file_screen_output[CV_NAME_FIELD];
  char** gene_name_array;
  int input_file_unique;
  char* reported_extra_columns;
  HashTable* exontable_chro_table;
  int exontable_nchrs;
  int exontable_exons;
  long long* exontable_geneid;
  char* exontable_strand;
  char** exontable_chr;
  long long* exontable_start;
  long long* exontable_stop;
  // Shorter than the path fields: 99 characters and the terminator. The copies use sizeof of the
  // field, so changing the size here is enough.
  char feature_name_column[100];
  char gene_id_column[100];
  long long* exontable_block_end_index;
  long long* exontable_block_max_end;
  long long* exontable_block_min_start;
  int exontable_nblocks;
  FILE* read_details_out_FP;
  int details_text_written;
  int details_refs_written;
  // The header text given to SAM details holds @SQ lines; without them the
  // reference list is written as @SQ lines.
  int details_text_has_SQ;
  // Atomic so that a worker can report a failed write without taking the output lock.
  std::atomic<int> details_write_failed;
  double start_time;
  char* cmd_rebuilt;
};

// Context and screen.
void cv_thread_init_global_context(cv_thread_global_context_t* global_context, long long buffer_size,
                                   unsigned short threads, int is_PE_data, int min_pe_dist, int max_pe_dist,
                                   int is_gene_level, int is_overlap_allowed, const char* strand_check_mode,
                                   const char* output_fname, int is_sam_out, int is_both_end_required,
                                   int is_chimertc_disallowed, int is_PE_distance_checked,
                                   const char* feature_name_column, const char* gene_id_column,
                                   int min_map_qual_score, int is_multi_mapping_allowed, int is_SAM,
                                   const char* alias_file_name, char* cmd_rebuilt, int isCVersion,
                                   int fiveEndExtension, int threeEndExtension, int minFragmentOverlap,
                                   int is_split_or_exonic_only, int reduce_5_3_ends_to_one,
                                   const char* debug_command, int is_duplicate_ignored, int is_not_sort,
                                   int use_fraction_multimapping, int useOverlappingBreakTie,
                                   int do_junction_cnt, int max_M, float fracOverlap, const char* temp_dir,
                                   int use_stdin_file, int assign_reads_to_RG, int long_read_minimum_length,
                                   int is_verbose, float frac_feature_overlap, int do_detection_call,
                                   int max_missing_bases_in_read, int max_missing_bases_in_feature,
                                   int is_primary_alignment_only, const char* Rpath,
                                   const char* extra_column_names, const char* annotation_file_screen_output,
                                   int read_shift_type, int read_shift_size);
void cv_thread_release_global_context(cv_thread_global_context_t* global_context);
// The result is an error flag, so 0 means that the lists match.
int Input_Files_And_Strand_Mode_Pair(const char* fnames, const char* smodes);
int print_CV_configuration(cv_thread_global_context_t* global_context, const char* annotation_file,
                           const char* input_list, const char* output_file, int is_SAM, int is_GTF,
                           int* n_input_files, int is_read_details_out);
void print_CV_results(cv_thread_global_context_t* global_context, const char* output_file);
// The buffer must hold CV_NAME_FIELD bytes, because that is the limit the function cuts to; it is
// not told the real size.
void get_temp_dir_from_out(char* tmp, const char* out);

// Annotation and feature index.
int load_feature_info(cv_thread_global_context_t* global_context, const char* annotation_file, int file_type,
                      cv_feature_info_t** loaded_features);
long long unistr_cpy(cv_thread_global_context_t* global_context, const char* text, int length);
void sort_feature_info(cv_thread_global_context_t* global_context, unsigned int features,
                       cv_feature_info_t* loaded_features);
long long find_or_insert_gene_name(cv_thread_global_context_t* global_context, const char* name);
void register_reverse_table(long long block_no, long long this_block_min_start, long long this_block_max_end,
                            cv_chromosome_index_info* chro_info);
void cv_free_feature_index(cv_thread_global_context_t* global_context);

// Counting core.
void process_line_buffer(cv_thread_global_context_t* global_context, cv_thread_thread_context_t* thread_context,
                         char* bin1, char* bin2);
int reverse_flag(int flag);
unsigned int calc_fixed_fraction(int nh);
read_count_type_t calculate_multi_overlap_fraction(cv_thread_global_context_t* global_context,
                                                   read_count_type_t fixed_fractional_count, int maximum_total_count);
// In a 16.16 count the whole reads lie above the low 16 bits: 0x18000 is 1 whole read plus 0x8000
// / 65536, or 0.5.
int calc_float_fraction(read_count_type_t count, unsigned long long* integer_count, double* float_count);
int calc_total_has_overlap(unsigned int start1, unsigned int end1, unsigned int start2, unsigned int end2,
                           unsigned int* overlap_start, unsigned int* overlap_end);
// Decodes one record (or, with bin null, the missing mate from its mate).
struct cv_parsed_end_t {
  char* read_name;
  int flag;
  char* chro;
  // BAM stores positions from 0 with -1 for none, so counting from 1 leaves 0 for a read without a
  // position.
  unsigned int pos;  // 1-based
  int mapq;
  char* mate_chro;
  unsigned int mate_pos;
  // Signed, since SAM gives the leftmost segment of a pair a positive length and the rightmost a
  // negative one.
  long long tlen;
  int is_junction_read;
  // The number of valid entries in the section arrays passed to parse_bin; entries past it may be
  // left from an earlier read.
  int sections;
  int nh;
  char* read_group;
  // BAM uses -1 for no reference, so check this and mate_refid before indexing the reference
  // table.
  int refid;
  int mate_refid;
};
// The results go into arrays supplied by the caller, which must have room for max_M sections. They
// are reused from read to read, so take what is needed before the next call on the same arrays.
int parse_bin(const SamBam_Reference_Info* chro_table, int chro_items, char* bin, char* bin2,
              cv_parsed_end_t* out, unsigned int* section_starts, unsigned short* read_offsets,
              unsigned short* section_lengths, char** section_chros, char* section_events, int max_M,
              CIGAR_interval_t* intervals, int* n_intervals, int need_read_group);
void get_readname_from_bin(char* bin, char** read_name);

// Per-file run and callbacks.
int readSummary_single_file(cv_thread_global_context_t* global_context, read_count_type_t* column_numbers,
                            unsigned int nexons, cv_read_counters* my_read_counter, HashTable* junc_glob_table,
                            HashTable* splicing_point_table, HashTable* merged_RG_table);
cv_RG_tables_t* get_RG_tables(cv_thread_global_context_t* global_context,
                              cv_thread_thread_context_t* thread_context, const char* rg_name);
// The void pointer gives it the same form as free, so it can serve as the value deallocator of a
// HashTable.
void disallocate_RG_tables(void* tables);
void warning_anno_BAM_chromosomes(cv_thread_global_context_t* global_context);
HashTable* cv_new_junction_table(long long buckets);

// Junctions.
void register_junc_feature(cv_thread_global_context_t* global_context, const char* gene_name, const char* chro,
                           unsigned int start, unsigned int stop);
// Belongs between the last register_junc_feature and the first locate_junc_features, since
// features added afterwards would not be in order.
void sort_bucket_table(cv_thread_global_context_t* global_context);
// The array ret_genes needs max_ret_genes slots. It receives pointers and not copies, so the gene
// records must stay alive while the results are used.
int locate_junc_features(cv_thread_global_context_t* global_context, const char* chro, unsigned int pos,
                         cv_junction_gene_t** ret_genes, int max_ret_genes);
void process_line_junctions(cv_thread_global_context_t* global_context, cv_thread_thread_context_t* thread_context,
                            char* bin1, char* bin2);
// The three vectors are parallel, so entry i of each must belong to the same output column.
int cv_write_final_junctions(cv_thread_global_context_t* global_context, const char* output_file_name,
                             const std::vector<std::string>& column_names,
                             const std::vector<HashTable*>& junction_global_table_list,
                             const std::vector<HashTable*>& splicing_global_table_list);

// Writers: 0, or -1 when the file cannot be made or written.
int cv_write_final_results(cv_thread_global_context_t* global_context, const char* out_file, unsigned int features,
                           const std::vector<read_count_type_t*>& column_numbers,
                           const std::vector<std::string>& column_names, cv_feature_info_t* loaded_features,
                           int isCVersion);
int cv_write_final_gene_results(cv_thread_global_context_t* global_context, const char* out_file,
                                unsigned int features, const std::vector<read_count_type_t*>& column_numbers,
                                const std::vector<std::string>& column_names, cv_feature_info_t* loaded_features,
                                int isCVersion);
int cv_write_final_counts(cv_thread_global_context_t* global_context, const char* out_file,
                          const std::vector<std::string>& column_names,
                          const std::vector<cv_read_counters*>& read_counters, int isCVersion);
// Changes the string in place, so it must be given a writable buffer and not a literal.
void merge_repeated_extra_columns(char* text);

// Assignment details.
int cv_open_details_file(cv_thread_global_context_t* global_context);
// The assignment-details file of the current input.
void cv_details_file_name(cv_thread_global_context_t* global_context, char* name, size_t size);
int write_read_details_FP(cv_thread_global_context_t* global_context, cv_thread_thread_context_t* thread_context,
                          const char* status, int targets, const char* target_text, char* bin1, char* bin2);
void write_read_detailed_remainder(cv_thread_global_context_t* global_context,
                                   cv_thread_thread_context_t* thread_context);
void cv_details_write_header(cv_thread_global_context_t* global_context, int is_text, unsigned int items,
                             const char* bin, unsigned int bin_len);
void cv_close_details_file(cv_thread_global_context_t* global_context);

// The missing-mate FLAG as seen from its mate.
inline const char* cv_short_name(const char* path) { return get_short_fname(path); }
