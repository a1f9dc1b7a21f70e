// Rewrites paired SAM text so that the two mates of every pair stand on
// adjacent lines, first mate first: alignment lines go into 229 bucket files
// by a key both mates share, and each bucket is then paired in memory.  A
// mate without its partner gets a dummy partner line.
#pragma once

#include <cstdio>

constexpr int SAM_SORT_BLOCKS = 229;

struct SAM_sort_writer {
  unsigned long long output_file_size;
  unsigned long long current_chunk_size;
  unsigned int current_chunk;
  unsigned long long written_reads;
  unsigned long long unpaired_reads;
  FILE* current_block_fp_array[SAM_SORT_BLOCKS];
  // Only used to test that the temporary directory is writable.
  FILE* all_chunks_header_fp;
  FILE* out_fp;
  char tmp_path[300];
};

// Prepares the writer, installs the SIGINT/SIGTERM handlers and creates the
// output (which must not exist yet).  tmp_dir may be null: the bucket files
// then go beside the output.  0, or -1 when the temporary directory or the
// output cannot be written.
int sort_SAM_create(SAM_sort_writer* writer, const char* out_file, const char* tmp_dir);
// 0; -1 for a malformed line or an over-long name or reference name; -2
// when a write failed.
int sort_SAM_add_line(SAM_sort_writer* writer, const char* SAM_line, int line_len);
// Writes the pairs, removes the bucket files, closes the output and puts the
// previous signal handlers back.  0, or 1 when reading a bucket or writing
// the output failed.
int sort_SAM_finalise(SAM_sort_writer* writer);
// For a sort given up before sort_SAM_finalise: closes and removes the
// bucket files, closes the output and puts the previous handlers back.
void sort_SAM_abandon(SAM_sort_writer* writer);

// 1 when alignment line number line_no (0 for the first alignment) breaks
// the rule that mates stand on adjacent lines, first mate first; else 0.
// tmp_name holds at least 100 bytes and carries the name between calls.
int is_SAM_unsorted(const char* SAM_line, char* tmp_name, short* sam_flag, long long line_no);

// From 5,381: hash x 33 + each character as a signed byte, 64-bit.
unsigned long long sort_SAM_hash(const char* str);
// "\t%s:i:%d" for an integer tag found in the line, or an empty text.
// out holds at least 30 bytes.
void find_tag_out(const char* read_line_buf, const char* tag, char* hi_tag_out);
void SAM_SORT_SIGINT_hook(int param);

// Test seam: the bytes after which a new chunk of bucket files starts (0
// restores the default of 117,324,326,388).
void sort_SAM_set_chunk_size_for_tests(unsigned long long bytes);
