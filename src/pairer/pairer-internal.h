// Declarations shared by the engine's own modules; clients use pairer.h.
#pragma once

#include "foundation/HelperFunctions.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "pairer/pairer-context.h"

// Little-endian field access on byte buffers of any alignment.
inline int32_t pairer_get_i32(const void* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint32_t pairer_get_u32(const void* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint16_t pairer_get_u16(const void* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline void pairer_put_i32(void* p, int32_t v) { memcpy(p, &v, 4); }
inline void pairer_put_u32(void* p, uint32_t v) { memcpy(p, &v, 4); }
inline void pairer_put_u16(void* p, uint16_t v) { memcpy(p, &v, 2); }

constexpr long long SAM_PAIRER_MIB = 1048576;
constexpr int SAM_PAIRER_BGZF_ROOM = 66000;  // free chunk bytes needed to add a block
constexpr int SAM_PAIRER_MAX_BIN_READ = 24576;
constexpr int SAM_PAIRER_MAX_VALID_BS = 24572;
constexpr int SAM_PAIRER_START_WINDOW = 24576;

// Grows a malloc'd buffer to at least need bytes; false when out of memory.
bool pairer_grow_buffer(char** buffer, long long* capacity, long long need);
void pairer_out_of_memory();
// Creates a temporary file exclusively for binary writing.
// fwrite that answers whether every byte went out.
inline bool pairer_write_all(FILE* fp, const void* data, size_t len) {
  return len == 0 || fwrite(data, 1, len, fp) == len;
}
bool pairer_close_checked(FILE* fp);

using pairer_lock_guard = zandrel_lock_guard;

// What a starter hands each worker thread; the thread deletes it.
struct SAM_pairer_worker_start_t {
  SAM_pairer_context_t* pairer;
  int thread_no;
};

// Runs a worker thread's body; nothing may escape a thread, so an exception
// (out of memory) becomes a failed run.
void* pairer_run_worker_guarded(void* arg, void* (*body)(void*));

// Callback wrappers: a non-zero answer of the output callback is an internal error.
void SAM_pairer_deliver(SAM_pairer_context_t* pairer, int thread_no, char* bin1, char* bin2);

// Input side.
void SAM_pairer_fill_BIN_buff(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, int* is_finished);
int SAM_pairer_get_next_read_BIN(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, char** bin,
                                 int* bin_len);
// The message of a SAM record line that cannot be converted (text without its line feed).
void SAM_pairer_report_bad_line(long long line_no, const char* line, long long len);
int is_read_bin_ONE(const char* bin, long long len, unsigned int n_ref, int* block_size);
int is_read_bin(const char* bin, long long len, unsigned int n_ref);
int SAM_pairer_verify_read_bin_ONE(SAM_pairer_context_t* pairer, const char* bin, long long len);
// Builds the reference list and fills the contig table from SAM header text.
std::string SAM_pairer_sam_header_reflist(SAM_pairer_context_t* pairer, const char* text, long long len,
                                          unsigned int* items);

// Mate matching.
void* SAM_pairer_thread_run(void* arg);
void SAM_pairer_do_one_BIN(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, char* bin,
                           int bin_len);
void SAM_pairer_do_read_test(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, int name_len,
                             const char* name, int bin_len, char* bin, int flags);
void SAM_pairer_finish_margin_table(SAM_pairer_context_t* pairer);
void SAM_pairer_clear_held(SAM_pairer_thread_t* thread_context);

// Orphans.
int SAM_pairer_update_orphant_table(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context);
int SAM_pairer_probe_maxfp(SAM_pairer_context_t* pairer);
void* SAM_pairer_rescure_orphants_max_FP(void* arg);
unsigned int SAM_pairer_osr_hash(const char* key);
// Test seam: walks a spill file; its entry count, or -1 when it is cut short or damaged.
long long SAM_pairer_count_spill_entries(const char* name);
std::string SAM_pairer_spill_name(SAM_pairer_context_t* pairer, int thread_no, int block_no);
std::string SAM_pairer_level_merge_name(SAM_pairer_context_t* pairer);
std::string SAM_pairer_merge_tmp_name(SAM_pairer_context_t* pairer);
std::string SAM_pairer_ftest_name(SAM_pairer_context_t* pairer, int n);

// Fix-up, long-read and no-sort passes.
int SAM_pairer_fix_format(SAM_pairer_context_t* pairer);
int SAM_pairer_long_cigar_run(SAM_pairer_context_t* pairer);
void SAM_nosort_run_once(SAM_pairer_context_t* pairer);

// SAM conversion, read key and tags.
// Converts one SAM line (len bytes, no line feed) into a BAM record at out;
// the record length (block_size + 4), or -1.  out must hold 2 * len + 300 bytes.
int SAM_pairer_convert_line(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* line,
                            long long len, char* out, int include_sequence, int tiny);
int reduce_SAM_to_BAM(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, int include_sequence);
int online_register_contig(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* name);
int SAM_pairer_lookup_contig(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* name);
