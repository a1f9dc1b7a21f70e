// A BAM writer that plugs into the read-pair engine as its reset, header and
// output callbacks: every pair lands with its two records side by side.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdio>

#include "files/bgzf.h"
#include "foundation/HelperFunctions.h"

constexpr int SAM_PAIRER_WRITER_BUFFER = 64000;

struct SAM_pairer_writer_thread_t {
  char BIN_buffer[SAM_PAIRER_WRITER_BUFFER];
  int BIN_buffer_ptr;
  bgzf_compressor* compressor;
};

struct SAM_pairer_writer_main_t {
  SAM_pairer_writer_thread_t* threads;
  int all_threads;
  int compression_level;
  int has_dummy;
  FILE* bam_fp;
  char bam_name[300];
  zandrel_lock_t output_fp_lock;
  std::atomic<int> write_failed;
  int header_refs_written;
};

// 0, or 1 when the output cannot be opened or the buffers cannot be made.
int SAM_pairer_writer_create(SAM_pairer_writer_main_t* bam_main, int all_threads, int has_dummy, int BAM_input,
                             int c_level, const char* out_file);
int SAM_pairer_multi_thread_header(void* pairer, int thread_no, int is_text, unsigned int items, char* bin,
                                   unsigned int bin_len);
int SAM_pairer_multi_thread_output(void* pairer, int thread_no, char* bin1, char* bin2);
void SAM_pairer_writer_reset(void* pairer);
// Writes the pending data and the end-of-file block and closes the file;
// 0, or 1 when any write, flush or close of the output failed.
int SAM_pairer_writer_destroy(SAM_pairer_writer_main_t* bam_main);
int SAM_pairer_multi_thread_compress(SAM_pairer_writer_main_t* bam_main, SAM_pairer_writer_thread_t* bam_thread);
// Builds R's unmapped dummy mate into out (at least 400 + R's name bytes);
// the dummy's length (block_size + 4).
int SAM_pairer_make_dummy(const char* rname, const char* bin, char* out_bin, int need_RG_tag);
