// The engine record: creation, the run with its one fix-up retry, reset,
// destruction and the removal of the engine's temporary files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "files/sambam-file.h"
#include "pairer/pairer-internal.h"

namespace {

// Sets up the engine record, drives a whole run and takes everything down again. Creation opens
// the input and gives each worker its buffers and tables. Unless sorting is turned off, a run then
// starts two rounds of threads, mate matching and orphan rescue, with a full join after each.
// Workers report trouble through flags in the shared record, which are read after the joins. A BAM
// pass that ends with the bad-format flag has its input rewritten, its state reset and its buffers
// enlarged before a second attempt. Destruction removes the temporary files before it frees the
// thread data their names are built from.
struct sigaction old_sig_TERM;
struct sigaction old_sig_INT;
char _MATEFIXER_delete_temp_prefix[301];

void MATEFIX_SIGINT_hook(int) {
  // Removing files is not async-signal-safe work; the engine removes them on destroy.
}

// Throws away the old buffers with their contents, so no worker may be running. After a failed
// malloc the pointer is null and its capacity 0, which a later call or the destroy step can free
// without a special case.
bool allocate_worker_buffers(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  free(t->input_buff_SBAM);
  free(t->input_buff_BIN);
  t->input_buff_SBAM = static_cast<char*>(malloc(pairer->input_buff_SBAM_size + 1));
  t->input_buff_BIN = static_cast<char*>(malloc(pairer->input_buff_BIN_size));
  t->input_buff_SBAM_capacity = t->input_buff_SBAM ? pairer->input_buff_SBAM_size : 0;
  t->input_buff_BIN_capacity = t->input_buff_BIN ? pairer->input_buff_BIN_size : 0;
  t->input_buff_SBAM_used = t->input_buff_SBAM_ptr = 0;
  t->input_buff_BIN_used = t->input_buff_BIN_ptr = 0;
  return t->input_buff_SBAM && t->input_buff_BIN;
}

// Runs fn once per worker and returns after all started threads have ended, so callers may use the
// shared record without locks afterwards. Each thread gets a start record of its own from the
// heap, because a local one would change or vanish under it.
void start_and_join(SAM_pairer_context_t* pairer, void* (*fn)(void*)) {
  int started = 0;
  for (int i = 0; i < pairer->total_threads; i++) {
    auto* start = new (std::nothrow) SAM_pairer_worker_start_t{pairer, i};
    if (!start || pthread_create(&pairer->threads[i].thread_stab, nullptr, fn, start) != 0) {
      // No thread took the record over, so it still belongs to this function; deleting null does
      // nothing.
      delete start;
      console_printf("ERROR: cannot start a worker thread.\n");
      pairer->is_internal_error = 1;
      break;
    }
    started++;
  }
  // Workers that did start see the error and finish their part; all are joined.
  for (int i = 0; i < started; i++) pthread_join(pairer->threads[i].thread_stab, nullptr);
}

// Rebuilds the possible file names from thread and block numbers and unlinks them; names that do
// not exist just fail, and the result is ignored. On destroy input_fp may still be reading the
// .fixbam file, which stays readable after its name is gone.
void SAM_pairer_remove_own_files(SAM_pairer_context_t* pairer) {
  if (!pairer->threads) return;
  for (int t = 0; t < pairer->total_threads; t++)
    for (int b = 0; b < pairer->threads[t].orphant_block_max; b++)
      unlink(SAM_pairer_spill_name(pairer, t, b).c_str());
  for (int i = 0; i < 5; i++) unlink(SAM_pairer_ftest_name(pairer, i).c_str());
  unlink(SAM_pairer_level_merge_name(pairer).c_str());
  unlink(SAM_pairer_merge_tmp_name(pairer).c_str());
  unlink((std::string(pairer->tmp_file_prefix) + ".fixbam").c_str());
}

void SAM_pairer_run_once(SAM_pairer_context_t* pairer) {
  start_and_join(pairer, SAM_pairer_thread_run);
  // A bad-format pass stops before the orphan round: the caller either starts over from the
  // beginning or gives up, so matching leftovers would be wasted work.
  if (pairer->is_bad_format) return;
  if (pairer->input_is_BAM) SAM_pairer_finish_margin_table(pairer);
  if (pairer->is_bad_format) return;
  // Any non-zero answer is treated as a failed write to the temporary files.
  if (SAM_pairer_probe_maxfp(pairer)) {
    console_printf(
        "ERROR: cannot write into the temporary file. Please check the disk space in the output directory.\n");
    pairer->is_internal_error = 1;
    return;
  }
  start_and_join(pairer, SAM_pairer_rescure_orphants_max_FP);
}

}  // namespace

// Grows by half plus 1024 until need fits: from capacity 0 and need 5000 it goes 1024, 2560, 4864,
// 8320. When realloc fails, the old buffer and capacity stay as they were and still belong to the
// caller. After a success, pointers into the old buffer must be worked out again.
bool pairer_grow_buffer(char** buffer, long long* capacity, long long need) {
  if (need <= *capacity) return true;
  long long n = *capacity > 0 ? *capacity : 1024;
  while (n < need) n += n / 2 + 1024;
  char* p = static_cast<char*>(realloc(*buffer, n));
  if (!p) {
    pairer_out_of_memory();
    return false;
  }
  *buffer = p;
  *capacity = n;
  return true;
}

void pairer_out_of_memory() { console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT); }

// Buffered data may fail to reach the disk only at the flush or the close, so both are checked
// along with errors from earlier writes. The stream is closed whatever the answer and must not be
// used again.
bool pairer_close_checked(FILE* fp) {
  bool ok = fflush(fp) == 0 && !ferror(fp);
  if (fclose(fp) != 0) ok = false;
  return ok;
}

// Hands a pair, or a lone record when bin2 is null, to the client on the calling worker's thread.
// The atomic exchange on is_bad_format lets one worker alone print the message when several meet
// broken records.
void SAM_pairer_deliver(SAM_pairer_context_t* pairer, int thread_no, char* bin1, char* bin2) {
  // BAM records are handed over as the file holds them, so a record whose
  // sizes do not add up never reaches the client: the input is bad (the
  // fix-up pass then names the record).
  if (pairer->input_is_BAM) {
    const int n_ref = static_cast<int>(pairer->BAM_n_ref);
    if (!SamBam_record_is_sound(bin1, n_ref) || (bin2 && !SamBam_record_is_sound(bin2, n_ref))) {
      // Without a fix-up pass to follow, say so here.
      if (!pairer->is_bad_format.exchange(1) && pairer->force_do_not_sort)
        console_printf("ERROR: the BAM file %s holds a broken alignment record.\n", pairer->in_file_name);
      return;
    }
  }
  // A refusal by the client marks the run as failed but does not stop this worker here.
  if (pairer->output_function(pairer, thread_no, bin1, bin2)) pairer->is_internal_error = 1;
}

// Answers 1 when the lower of the soft and hard limits is under 50; exactly 50 passes. When the
// limit cannot be read, the run goes ahead.
int SAM_pairer_warning_file_open_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t lower = limit.rlim_cur < limit.rlim_max ? limit.rlim_cur : limit.rlim_max;
  if (lower < 50) {
    console_printf(
        " ERROR: the maximum file open number (%d) is too low. Please increase this number to a number larger "
        "than 50 by using the 'ulimit -n' command. This program has to terminate now.\n\n",
        static_cast<int>(lower));
    return 1;
  }
  return 0;
}

// Returns 0, or 1 on failure with the record partly built. The locks_ready and signals_installed
// flags then tell SAM_pairer_destroy() which steps were reached. The record is constructed in
// place over the caller's storage, so it must not be called on a record that is still in use.
int SAM_pairer_create(SAM_pairer_context_t* pairer, int all_threads, int bin_buff_size_per_thread, int BAM_input,
                      int is_Tiny_Mode, int is_single_end_mode, int force_do_not_sort, int need_read_group_tag,
                      int display_progress, const char* in_file, SAM_pairer_reset_fn reset_output_function,
                      SAM_pairer_header_fn output_header_function, SAM_pairer_output_fn output_function,
                      const char* tmp_path, void* appendix1, int long_read_minimum_length) {
  new (pairer) SAM_pairer_context_t();
  // A leading '<' is cut off to get the path and hides the name from messages: "<in.sam" opens
  // in.sam but is shown as <STDIN>.
  if (in_file[0] == '<') {
    snprintf(pairer->in_file_name, sizeof(pairer->in_file_name), "%s", "<STDIN>");
    snprintf(pairer->in_file_path, sizeof(pairer->in_file_path), "%s", in_file + 1);
  } else {
    snprintf(pairer->in_file_name, sizeof(pairer->in_file_name), "%s", in_file);
    snprintf(pairer->in_file_path, sizeof(pairer->in_file_path), "%s", in_file);
  }
  pairer->input_fp = fopen(pairer->in_file_path, "rb");
  if (!pairer->input_fp) return 1;
  if (SAM_pairer_warning_file_open_limit()) {
    fclose(pairer->input_fp);
    pairer->input_fp = nullptr;
    return 1;
  }
  pairer->input_is_BAM = BAM_input;
  pairer->tiny_mode = is_Tiny_Mode;
  pairer->is_single_end_mode = is_single_end_mode;
  pairer->client_single_end_mode = is_single_end_mode;
  pairer->force_do_not_sort = force_do_not_sort;
  pairer->need_read_group_tag = need_read_group_tag;
  pairer->display_progress = display_progress;
  pairer->long_read_minimum_length = long_read_minimum_length;
  pairer->reset_output_function = reset_output_function;
  pairer->output_header = output_header_function;
  pairer->output_function = output_function;
  pairer->appendix1 = appendix1;
  pairer->total_threads = all_threads < 1 ? 1 : all_threads;
  // No block can have this size, so it stands for no block read yet; 0 would mean an empty block.
  pairer->last_block_isize = -1;
  pthread_mutex_init(&pairer->input_fp_lock, nullptr);
  pthread_mutex_init(&pairer->SAM_BAM_table_lock, nullptr);
  pthread_mutex_init(&pairer->unsorted_notification_lock, nullptr);
  pairer->locks_ready = 1;

  long long n = bin_buff_size_per_thread < 1 ? 1 : bin_buff_size_per_thread;
  if (BAM_input) {
    pairer->input_buff_SBAM_size = n * SAM_PAIRER_MIB;
  } else {
    // SAM chunks are never below 12 MiB: n = 1 gives 9 MiB and is raised, while n = 4 gives
    // exactly 12 MiB and larger values follow the formula.
    pairer->input_buff_SBAM_size = (n + 8) * SAM_PAIRER_MIB;
    if (pairer->input_buff_SBAM_size < 12582912) pairer->input_buff_SBAM_size = 12582912;
  }
  pairer->sam_chunk_reserve = 8 * SAM_PAIRER_MIB;
  pairer->input_buff_BIN_size =
      pairer->input_buff_SBAM_size < SAM_PAIRER_MIB ? SAM_PAIRER_MIB : pairer->input_buff_SBAM_size;

  // While the hook is installed, SIGTERM and SIGINT do not end the process, and SA_RESTART lets
  // interrupted system calls resume. The previous actions are kept at file level until the destroy
  // step restores them.
  struct sigaction hook = {};
  hook.sa_handler = MATEFIX_SIGINT_hook;
  sigemptyset(&hook.sa_mask);
  hook.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &hook, &old_sig_TERM);
  sigaction(SIGINT, &hook, &old_sig_INT);
  pairer->signals_installed = 1;
  snprintf(pairer->tmp_file_prefix, sizeof(pairer->tmp_file_prefix), "%s", tmp_path);
  snprintf(_MATEFIXER_delete_temp_prefix, sizeof(_MATEFIXER_delete_temp_prefix), "%s", tmp_path);

  // The zero fill matters: allocate_worker_buffers() frees the old pointers first, and destroy
  // frees all of them even when this loop stopped early.
  pairer->threads = static_cast<SAM_pairer_thread_t*>(calloc(pairer->total_threads, sizeof(SAM_pairer_thread_t)));
  // BAM input gets the margin table and SAM input the contig table; the other pointer stays null.
  if (BAM_input)
    pairer->bam_margin_table = new (std::nothrow) std::unordered_map<std::string, std::string>();
  else
    pairer->sam_contig_number_table = new (std::nothrow) SAM_pairer_contig_map();
  if (!pairer->threads || (BAM_input ? !pairer->bam_margin_table : !pairer->sam_contig_number_table)) {
    pairer_out_of_memory();
    return 1;
  }
  for (int i = 0; i < pairer->total_threads; i++) {
    SAM_pairer_thread_t* t = pairer->threads + i;
    t->thread_id = i;
    if (!allocate_worker_buffers(pairer, t)) {
      pairer_out_of_memory();
      return 1;
    }
    t->orphant_table = new (std::nothrow) SAM_pairer_orphan_map();
    t->contig_cache = new (std::nothrow) SAM_pairer_contig_map();
    if (!t->orphant_table || !t->contig_cache) {
      pairer_out_of_memory();
      return 1;
    }
    t->inflater = new (std::nothrow) bgzf_decompressor();
    if (!t->inflater || !t->inflater->ok()) {
      pairer_out_of_memory();
      return 1;
    }
    // In no-sort mode the dealing thread and the worker share this worker's chunk buffer. Destroy
    // uses the same condition, so the two must change together.
    if (force_do_not_sort) pthread_mutex_init(&t->SBAM_lock, nullptr);
  }
  return 0;
}

// Replaces the buffers, so it belongs between creation and the run. Small requests are raised:
// 1000 bytes for SAM become a 4096-byte chunk, a reserve of 2048 and a 262144-byte record buffer.
int SAM_pairer_set_chunk_size_for_tests(SAM_pairer_context_t* pairer, long long chunk_bytes) {
  if (pairer->input_is_BAM && chunk_bytes < 140000) chunk_bytes = 140000;
  if (!pairer->input_is_BAM && chunk_bytes < 4096) chunk_bytes = 4096;
  pairer->input_buff_SBAM_size = chunk_bytes;
  pairer->sam_chunk_reserve = pairer->input_is_BAM ? 0 : chunk_bytes / 2;
  pairer->input_buff_BIN_size = chunk_bytes < 262144 ? 262144 : chunk_bytes;
  for (int i = 0; i < pairer->total_threads; i++)
    if (!allocate_worker_buffers(pairer, pairer->threads + i)) {
      pairer_out_of_memory();
      return 1;
    }
  return 0;
}

void SAM_pairer_set_unsorted_notification(SAM_pairer_context_t* pairer, SAM_pairer_unsorted_fn callback) {
  pairer->unsorted_notification = callback;
}

int SAM_pairer_get_merge_max_fp(SAM_pairer_context_t* pairer) { return pairer->max_file_open_number; }
void SAM_pairer_set_merge_max_fp(SAM_pairer_context_t* pairer, int value) { pairer->max_file_open_number = value; }

// Brings counters, buffers' positions and tables back to their state before the first pass. It
// leaves fixup_done and long_cigar_mode alone, because SAM_pairer_run_body() still has to read
// them, and does not touch the error flags or input_fp.
static void SAM_pairer_reset(SAM_pairer_context_t* pairer) {
  pairer->is_finished = 0;
  pairer->BAM_header_parsed = 0;
  pairer->total_input_reads = 0;
  pairer->total_orphan_reads = 0;
  pairer->input_chunk_no = 0;
  pairer->sam_lines_read = 0;
  pairer->merge_level_finished = 0;
  pairer->last_block_isize = -1;
  // A long read or a misparsed record may have switched single-end mode on; the re-run starts as the client asked.
  pairer->is_single_end_mode = pairer->client_single_end_mode;
  for (int i = 0; i < pairer->total_threads; i++) {
    SAM_pairer_thread_t* t = pairer->threads + i;
    t->reads_in_SBAM = 0;
    t->input_buff_SBAM_used = t->input_buff_SBAM_ptr = 0;
    t->input_buff_BIN_used = t->input_buff_BIN_ptr = 0;
    // orphant_block_max keeps its value, so SAM_pairer_remove_own_files() still covers the block
    // numbers of the earlier pass.
    t->orphant_block_no = 0;
    t->readno_in_chunk = 0;
    t->need_find_start = 0;
    t->chunk_is_last = 0;
    t->spill_failed = 0;
    SAM_pairer_clear_held(t);
    t->orphant_space = 0;
    t->orphant_table->clear();
  }
  if (pairer->bam_margin_table) pairer->bam_margin_table->clear();
}

// Enlarges the chunk buffers five-fold for the re-run; false when out of memory.
static bool pairer_increase_SAMBAM_buffer(SAM_pairer_context_t* pairer) {
  // The record buffer keeps its 1 MiB floor: a chunk size of 140000 becomes 700000, and the record
  // buffer 1048576.
  pairer->input_buff_SBAM_size *= 5;
  pairer->input_buff_BIN_size =
      pairer->input_buff_SBAM_size < SAM_PAIRER_MIB ? SAM_PAIRER_MIB : pairer->input_buff_SBAM_size;
  for (int i = 0; i < pairer->total_threads; i++)
    if (!allocate_worker_buffers(pairer, pairer->threads + i)) {
      pairer_out_of_memory();
      return false;
    }
  return true;
}

// Returns 0 for a good run and a non-zero code otherwise. The loop makes at most two passes, since
// fixup_done ends it when the second one is bad too. SAM input is not retried, and no-sort mode
// has no second attempt.
static int SAM_pairer_run_body(SAM_pairer_context_t* pairer) {
  if (pairer->force_do_not_sort) {
    SAM_nosort_run_once(pairer);
    if (pairer->is_bad_format) return 1;
    return (pairer->is_internal_error || pairer->is_incomplete_BAM) ? 1 : 0;
  }
  for (;;) {
    SAM_pairer_run_once(pairer);
    if (!pairer->is_bad_format) break;
    if (!pairer->input_is_BAM || pairer->is_internal_error || pairer->is_incomplete_BAM) return 1;
    if (pairer->fixup_done) return 1;
    // Leftovers must go before the fix-up: the rewritten input carries the same prefix, and
    // cleaning up afterwards would delete it.
    delete_with_prefix(pairer->tmp_file_prefix);
    SAM_pairer_remove_own_files(pairer);
    int fixed = SAM_pairer_fix_format(pairer);
    if (fixed) pairer->is_internal_error = 1;
    if (pairer->is_internal_error || pairer->is_bad_format) return -1;
    pairer->fixup_done = 1;
    SAM_pairer_reset(pairer);
    // The failed pass may already have delivered pairs. Without this call the client would keep
    // them and get them again from the second pass.
    if (pairer->reset_output_function) pairer->reset_output_function(pairer);
    if (!pairer_increase_SAMBAM_buffer(pairer)) return -1;
    // The fix-up met a long read and left input_fp on the original file, so records are delivered
    // singly from there instead of being matched.
    if (pairer->long_cigar_mode) {
      int r = SAM_pairer_long_cigar_run(pairer);
      if (r) return r;
      return (pairer->is_internal_error || pairer->is_incomplete_BAM) ? 1 : 0;
    }
  }
  return (pairer->is_internal_error || pairer->is_incomplete_BAM) ? 1 : 0;
}

int SAM_pairer_run(SAM_pairer_context_t* pairer) {
  try {
    return SAM_pairer_run_body(pairer);
  } catch (...) {  // out of memory in the calling thread; the workers are joined already
    pairer_out_of_memory();
    pairer->is_internal_error = 1;
    return 1;
  }
}

// Also handles a record whose creation stopped half-way: null pointers and unset flags skip the
// steps that were not reached. The files go first because their names need the thread array.
void SAM_pairer_destroy(SAM_pairer_context_t* pairer) {
  if (pairer->threads) {
    SAM_pairer_remove_own_files(pairer);
    for (int i = 0; i < pairer->total_threads; i++) {
      SAM_pairer_thread_t* t = pairer->threads + i;
      delete t->inflater;
      free(t->input_buff_SBAM);
      free(t->input_buff_BIN);
      free(t->immediate_last_read_bin);
      if (pairer->force_do_not_sort) pthread_mutex_destroy(&t->SBAM_lock);
      delete t->orphant_table;
      delete t->contig_cache;
    }
  }
  delete pairer->bam_margin_table;
  delete pairer->sam_contig_number_table;
  pairer->bam_margin_table = nullptr;
  pairer->sam_contig_number_table = nullptr;
  if (pairer->locks_ready) {
    pthread_mutex_destroy(&pairer->input_fp_lock);
    pthread_mutex_destroy(&pairer->SAM_BAM_table_lock);
    pthread_mutex_destroy(&pairer->unsorted_notification_lock);
    pairer->locks_ready = 0;
  }
  // The prefix is still empty when creation failed before storing it, and then there is nothing to
  // delete by prefix.
  if (pairer->tmp_file_prefix[0]) delete_with_prefix(pairer->tmp_file_prefix);
  if (pairer->input_fp) fclose(pairer->input_fp);
  pairer->input_fp = nullptr;
  free(pairer->threads);
  pairer->threads = nullptr;
  if (pairer->signals_installed) {
    sigaction(SIGTERM, &old_sig_TERM, nullptr);
    sigaction(SIGINT, &old_sig_INT, nullptr);
    pairer->signals_installed = 0;
  }
}

void delete_with_prefix(const char* prefix) {
  if (prefix) delete_files_by_prefix(prefix, 199);
}
