// BAM output from alignments given as SAM fields.  Records are packed into
// one buffer per worker thread (or the shared buffer) and written as BGZF
// blocks under one lock; in sorting mode they are kept, sorted by coordinate
// at close and indexed (sambam-sort.h).
#pragma once

#include <cstdio>

#include "files/bgzf.h"
#include "foundation/HelperFunctions.h"
#include "foundation/hashtable.h"

// Records of a fragment share a block while the block stays below this.
inline constexpr int SAMBAM_BLOCK_FLUSH_SIZE = BGZF_FLUSH_THRESHOLD;
// Working size of an output block: flushed before a record would pass it.
inline constexpr int SAMBAM_BLOCK_MAX_INPUT = BGZF_SAFE_BLOCK_INPUT;
inline constexpr int SAMBAM_CHUNK_BUFFER_SIZE = 70000;
inline constexpr long long SAMBAM_HEADER_BUFFER_SIZE = 100000000;
// CIGAR operations a record of the writer may carry.
inline constexpr int SAMBAM_MAX_CIGAR_OPS = 96;
inline constexpr int SAMBAM_CHROMOSOME_BUCKETS = 1603;

struct SamBam_Writer {
  FILE* bam_fp;
  FILE* BAI_fp;
  long long current_BAM_pos;
  char tmpf_prefix[300];
  bgzf_compressor* output_stream;
  char* chunk_buffer;
  unsigned char* compressed_chunk_buffer;
  char* header_plain_text_buffer;
  long long header_plain_text_buffer_used;
  long long header_plain_text_buffer_max;
  long long chunk_buffer_used;
  long long chunk_buffer_max_size;
  int writer_state;
  // Raised by any worker: read and written through std::atomic_ref.
  int is_internal_error;
  int keep_in_memory;
  int sorted_batch_id;
  unsigned int crc0;
  int threads;
  bgzf_compressor** threads_output_stream;
  char** threads_chunk_buffer;
  unsigned char** threads_chunk_buffer_compressed;
  long long* threads_chunk_buffer_used;
  long long* threads_chunk_buffer_max_size;
  HashTable* chromosome_name_table;
  HashTable* chromosome_id_table;
  HashTable* chromosome_len_table;
  zandrel_lock_t thread_bam_lock;

  // Capacity of the compressed buffers (shared and per thread).
  long long compressed_chunk_buffer_size;
  long long* threads_chunk_buffer_compressed_size;
  // Sorting mode: a worker's buffer becomes a sort bin once it holds more
  // than this many bytes (0: only when the worker finalises).
  long long sort_chunk_size;
  // Sort bins this writer created and has not removed yet, by bin number.
  unsigned char* sorted_bin_alive;
  int sorted_bin_alive_size;
  char BAM_file_name[1000];
  int is_no_space_reported;
  int is_header_sent;
};

// threads: 1 or fewer use the shared buffer only.  sort_flag: sort by
// coordinate and write "%s.bai".  0, or -1 (with a message) when an output
// cannot be created or memory runs out.
int SamBam_writer_create(SamBam_Writer* writer, const char* BAM_fname, int threads, int sort_flag,
                         const char* tmpfile_prefix);
// Knob for small sort bins (tests): bytes a worker's buffer holds before it is written as a bin.
void SamBam_writer_set_sort_chunk_size(SamBam_Writer* writer, long long bytes);
int SamBam_writer_add_header(SamBam_Writer* writer, const char* header_text, int add_chro);
int SamBam_writer_add_chromosome(SamBam_Writer* writer, const char* chro_name, unsigned int chro_length,
                                 int add_header);
void SamBam_writer_finish_header(SamBam_Writer* writer);
// thread_no -1 (or any, for a writer of fewer than 2 threads) is the shared
// buffer.  chro_position and next_chro_pos are 1-based (0: none).
// committable marks the last record of a read or pair.  0, or 1 with a
// message when the record cannot be written.
int SamBam_writer_add_read(SamBam_Writer* writer, int thread_no, const char* read_name, unsigned int flags,
                           const char* chro_name, unsigned int chro_position, int mapping_quality,
                           const char* cigar, const char* next_chro_name, unsigned int next_chro_pos, int temp_len,
                           int read_len, const char* read_text, const char* qual_text,
                           const char* additional_columns, int committable);
void SamBam_writer_finalise_thread(SamBam_Writer* writer, int thread_no);
void SamBam_writer_finalise_one_thread(SamBam_Writer* writer);
// Finishes the file and releases the writer; 0, or -1 when anything failed
// (the BAM then lacks its end-of-file block and no index is left).
int SamBam_writer_close(SamBam_Writer* writer);
int SamBam_writer_is_failed(SamBam_Writer* writer);
void SamBam_writer_set_failed(SamBam_Writer* writer);

// CIGAR text to BAM operations; "*" gives 0.  The operation count, or -1
// when the CIGAR has more than max_cigars operations.
int SamBam_compress_cigar(const char* cigar, int* cigar_int, int* ret_coverage, int max_cigars);
// Packs read_len bases two to a byte, first base in the high nibble.
void SamBam_read2bin(const char* read_txt, char* read_bin);
void SamBam_read2bin_len(const char* read_txt, int read_len, char* read_bin);
// SAM optional fields to their BAM form (at most 780 bytes into bin); the byte count.
int SamBam_compress_additional(const char* additional_columns, char* bin);
int SamBam_reg2bin(int beg, int end);

// Writes the BGZF blocks of a buffer under the writer's lock (shared use:
// the merge pass).  Internal to the files subsystem.
void SamBam_writer_add_chunk(SamBam_Writer* writer, int thread_no);
int SamBam_writer_chromosome_count(SamBam_Writer* writer);
