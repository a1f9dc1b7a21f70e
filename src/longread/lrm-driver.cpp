// Front end and driver of the long-read aligner: options, the run context,
// the workers that fetch, vote, chain and write every read, and the run
// summary.  One call is one run; everything it opens is released on return.
#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "longread/longread.h"
#include "longread/lrm-config.h"

namespace {

// Carries one run from the command line to a closed output file. The entry point at the end builds
// a context on the heap, fills it from the options, loads the index and starts the workers, which
// pull reads from the shared input until it ends or a failure flag is set. The workers are joined
// before their leftover buffers are written and their counts are added up. Workers have no return
// value, so they report failure through flags in the context, which are turned into the run's
// status afterwards. Release happens in one place after success and failure alike, and a failed
// run's output is removed.
constexpr int TASK_MAPPING = 10;
constexpr size_t OUTPUT_BUFFER_BYTES = 3000000;

void print_version() { Rprintf("\nZanlong v%s\n\n", ZANDREL_VERSION_TEXT); }

void print_usage() {
  print_version();
  static const char* const lines[] = {
      "Usage:",
      "",
      "./zanlong [options] -i <index_name> -r <input> -o <output>",
      "",
      "## Mandatory arguments:",
      "",
      " -i <string>   Base name of the index. The index must be built as a full index",
      "               and has only one block.",
      "",
      " -r <string>   Name of an input read file. Acceptable formats include gzipped",
      "               FASTQ and FASTQ (automatically identified).",
      "",
      " -o <string>   Name of an output file in BAM format.",
      "",
      "## Optional arguments:",
      "# input reads and output",
      "",
      " --SAMoutput   Save mapping results in SAM format.",
      "",
      "# number of CPU threads",
      "",
      " -T <int>      Number of CPU threads used. 1 by default.",
      "",
      "# others",
      "",
      " -v            Output version of the program.",
      "",
      " -X            Turn on the RNA-seq mode.",
      "",
      "Refer to Users Manual for detailed description to the arguments.",
      "",
  };
  for (const char* line : lines) Rprintf("%s\n", line);
}

double minutes_since(const LRMcontext_t* context) { return (miltime() - context->start_running_time) / 60.0; }

// The target must hold 500 bytes: 499 characters and the terminating zero. The length is tested
// before the copy, so a name that is too long leaves the target as it was.
bool copy_name(char* to, const char* from) {
  if (strlen(from) > 499) return false;
  strcpy(to, from);
  return true;
}

// 0 to go on; 1 to stop the run.
int parse_options(LRMcontext_t* context, int argc, char** argv) {
  static const struct option long_options[] = {{"SAMoutput", no_argument, nullptr, 's'}, {nullptr, 0, nullptr, 0}};
  // Zero makes getopt start its scan afresh. The parser keeps its place in globals, so a second
  // run in the same process would otherwise go on from where the former one stopped.
  optind = 0;
  opterr = 1;
  optopt = '?';
  int c, index = 0;
  while ((c = getopt_long(argc, argv, "Xr:i:o:B:T:v", long_options, &index)) != -1) {
    switch (c) {
      case 'i':
      case 'r':
      case 'o': {
        char* target = c == 'i' ? context->index_prefix : (c == 'r' ? context->input_file_name : context->output_file_name);
        if (!copy_name(target, optarg)) {
          Rprintf("The file name of -%c is longer than 499 characters.\n", c);
          return 1;
        }
        break;
      }
      case 'T':
        // Text that is not a number parses as 0 and is raised to 1, so "-T abc" runs with one
        // thread; values above LRM_MAX_THREADS are lowered to it.
        context->threads = std::clamp(static_cast<int>(strtol(optarg, nullptr, 10)), 1, LRM_MAX_THREADS);
        break;
      case 'B':
        context->multi_best_read_alignments = std::clamp(static_cast<int>(strtol(optarg, nullptr, 10)), 1, 20);
        break;
      case 'X':
        // The mode changes the four alignment scores together: a match gains 6, a mismatch costs
        // nothing, opening a gap costs 6 and extending it costs 1.
        context->is_RNAseq_mode = 1;
        context->dynamic_programming_score_match = 6;
        context->dynamic_programming_score_mismatch = 0;
        context->dynamic_programming_score_create_gap = -6;
        context->dynamic_programming_score_extend_gap = -1;
        break;
      case 's':
        context->is_SAM_output = 1;
        // A BAM record stores its count of CIGAR operations in 16 bits, at most 65535. SAM text
        // has no such field, so the limit can be higher here.
        context->max_cigars_in_read = 99900;
        break;
      case 'v':
        // Printing the version ends the run through the same status 1 as a wrong option does.
        print_version();
        return 1;
      default:
        print_usage();
        return 1;
    }
  }
  // Tested after the whole command line is read, so the options may come in any order. It relies
  // on the three names being empty strings before parsing.
  if (!context->input_file_name[0] || !context->output_file_name[0] || !context->index_prefix[0]) {
    Rprintf("Please specify the input, output files and the index.\n");
    print_usage();
    return 1;
  }
  return 0;
}

// Returns 1 at the first step that fails and leaves what it has opened in the context; the caller
// must pass the context to LRMdestroy_context in either case.
int LRMvalidate_and_init_context(LRMcontext_t* context, int argc, char** argv) {
  context->start_running_time = miltime();
  if (parse_options(context, argc, argv)) return 1;
  // Each argument is put in double quotes and followed by a blank, so the arguments -T and 4 are
  // recorded as "-T" "4" with a blank at the end.
  for (int i = 0; i < argc; i++) {
    context->user_command_line += '"';
    context->user_command_line += argv[i];
    context->user_command_line += "\" ";
  }
  const std::string index = context->index_prefix;
  // Must come before the output is opened: mode "w" empties an existing file at once, which would
  // destroy a read or index file given as the output by mistake.
  if (refuse_output_over_input({context->output_file_name}, {context->input_file_name, index + ".reads",
                                                             index + ".00.b.tab", index + ".00.b.array"}))
    return 1;
  // A missing chromosome file lets the run go on with every read unplaced;
  // a malformed one stops it.
  if (LRMload_offsets(context) < 0) return 1;
  // Opened before the output is created, so a wrong input name leaves an older output file
  // untouched.
  if (LRMgeinput_open(context->input_file_name, &context->input_file)) {
    Rprintf("ERROR: cannot open the input file '%s'.\n", context->input_file_name);
    return 1;
  }
  context->sam_bam_file = fopen(context->output_file_name, "w");
  if (!context->sam_bam_file) {
    Rprintf("ERROR: cannot create the output file '%s'.\n", context->output_file_name);
    return 1;
  }
  return 0;
}

void LRMshow_conf(const LRMcontext_t* context) {
  Rprintf("\n ====== Zandrel long read mapping %s======\n\n", context->is_RNAseq_mode ? "(RNA-seq) " : "");
  Rprintf("Threads: %d\n", context->threads);
  Rprintf("Input file: %s\n", context->input_file_name);
  Rprintf("Output file: %s (%s)\n", context->output_file_name, context->is_SAM_output ? "SAM" : "BAM");
  Rprintf("Index: %s\n\n", context->index_prefix);
}

// Start parameters of one worker. The block is allocated by the starter and owned by the new
// thread, which frees it; if the thread cannot be created, the starter frees it.
struct LRMthread_arg_t {
  LRMcontext_t* context;
  int thread_no;
  int task;
};

// The body of one worker. Its iteration context is allocated once and reused for each read it
// fetches. Allocation failures are caught here, because an exception that leaves a thread's start
// function ends the whole process.
void LRMchunk_read_iteration(LRMcontext_t* context, int thread_no, int task) {
  LRMthread_context_t* thread = context->thread_contexts[thread_no].get();
  std::unique_ptr<LRMread_iteration_context_t> it;
  try {
    it = std::make_unique<LRMread_iteration_context_t>();
    // Left uninitialised: only the per-bucket counts are cleared per read.
    it->vote_table.items.reset(new unsigned short[LRM_VOTE_BUCKETS]);
    it->vote_table.table.reset(new LRMvote_item_t[static_cast<size_t>(LRM_VOTE_BUCKETS) * LRM_VOTE_ITEMS]);
  } catch (const std::bad_alloc&) {
    LRMprintf(context, ZANDREL_OUT_OF_MEMORY_TEXT);
    context->worker_failed.store(1);
    return;
  }
  // The flags are polled between reads, so when one worker fails the others finish the read in
  // hand and then stop.
  while (!context->output_failed.load() && !context->worker_failed.load()) {
    try {
      // A non-zero result means no more reads, whether the input ended or is broken; LRMrun_task
      // tells the two apart after the join.
      if (LRMfetch_next_read(context, thread, it.get())) break;
      LRMdo_one_voting_read(context, thread, it.get());
      if (LRMdo_dynamic_programming_read(context, thread, it.get())) {
        context->worker_failed.store(1);
        break;
      }
    } catch (const std::bad_alloc&) {
      LRMprintf(context, ZANDREL_OUT_OF_MEMORY_TEXT);
      context->worker_failed.store(1);
      break;
    }
    // Numbers start at 0 and are handed out under the input lock, so reads 0, 2000, 4000 and so on
    // are reported, each by the one worker that got it.
    if (it->read_no_in_chunk % 2000 == 0)
      LRMprintf(context, "Processing %lld-th read for task %d; used %.1f minutes\n",
                it->read_no_in_chunk + context->all_processed_reads, task, minutes_since(context));
  }
}

void* LRM_thread_runner(void* arg) {
  LRMthread_arg_t a = *static_cast<LRMthread_arg_t*>(arg);
  delete static_cast<LRMthread_arg_t*>(arg);
  LRMchunk_read_iteration(a.context, a.thread_no, a.task);
  return nullptr;
}

// Runs in the starting thread before worker i exists, so the context needs no lock while it is
// filled.
int prepare_thread(LRMcontext_t* context, int i) {
  try {
    context->thread_contexts[i] = std::make_unique<LRMthread_context_t>();
    LRMthread_context_t* t = context->thread_contexts[i].get();
    t->thread_id = i;
    t->out_SAMBAM_buffer.resize(OUTPUT_BUFFER_BYTES);
    if (!context->is_SAM_output) {
      t->bam_file_output_stream = std::make_unique<bgzf_compressor>(1);
      if (!t->bam_file_output_stream->ok()) {
        Rprintf("ERROR: cannot start the BAM compressor.\n");
        return 1;
      }
    }
    // The header is written once, through context 0, after its buffer and any compressor are ready
    // and before the first worker is started.
    if (i == 0 && LRMsambam_write_header(context, t)) return 1;
  } catch (const std::bad_alloc&) {
    Rprintf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  return 0;
}

// Starts the workers, waits for them and merges their results; returns 0 only when no step and no
// worker failed.
int LRMiterate_reads(LRMcontext_t* context, int task) {
  int started = 0, status = 0;
  for (int i = 0; i < context->threads; i++) {
    if (prepare_thread(context, i)) {
      status = 1;
      break;
    }
    LRMthread_arg_t* arg = new (std::nothrow) LRMthread_arg_t{context, i, task};
    // A failed allocation is caught by the left side, so pthread_create never gets a null
    // argument; deleting a null pointer does nothing.
    if (!arg || pthread_create(&context->running_threads[i], nullptr, LRM_thread_runner, arg) != 0) {
      delete arg;
      Rprintf("Cannot allocate memory for threads. Please try to reduce the thread number.\n");
      status = 1;
      break;
    }
    started++;
  }
  if (status) {
    // Stop the workers already running before the run fails.
    context->worker_failed.store(1);
  }
  // Only threads that did start are joined. Their buffers and counts are read without a lock
  // below, which is valid only after this loop.
  for (int i = 0; i < started; i++) pthread_join(context->running_threads[i], nullptr);
  // Merge: what is left in every buffer, then the counts.
  for (int i = 0; i < started; i++) {
    LRMthread_context_t* t = context->thread_contexts[i].get();
    // After a failure the remaining buffers are not written, but the counts are still added.
    if (!status && LRMwrite_chunk_check_buffer_write(context, t, 1)) status = 1;
    context->mapped_reads += t->mapped_reads;
    if (t->out_of_memory) status = 1;
  }
  // Runs over the full thread count to release also a context that was prepared but whose thread
  // did not start.
  for (int i = 0; i < context->threads; i++) context->thread_contexts[i].reset();
  if (context->worker_failed.load() || context->output_failed.load()) status = 1;
  return status;
}

int LRMrun_task(LRMcontext_t* context) {
  int ret = LRMload_index(context);
  Rprintf("Index was loaded; the gap bewteen zandrels is %d bases\n", context->current_index.index_gap);
  if (ret) return ret;
  // Workers take their read numbers from this counter, so it must be zero before they start.
  context->processed_reads_in_chunk = 0;
  ret = LRMiterate_reads(context, TASK_MAPPING);
  context->all_processed_reads += context->processed_reads_in_chunk;
  // To the workers a broken input looks like the end of the reads. Without this test a damaged
  // file would give a successful run over its first part.
  if (!ret && context->input_file.broken) {
    Rprintf("ERROR: the read input could not be read to its end; the run failed.\n");
    ret = 1;
  }
  return ret;
}

void LRMprint_mapping_summary(const LRMcontext_t* context) {
  Rprintf("\n\nAll finished.\n\nTotal processed reads : %lld\n", context->all_processed_reads);
  // With no reads the share is set to 0 instead of dividing by zero; 150 mapped of 200 gives 75.0.
  const double percent =
      context->all_processed_reads > 0 ? 100.0 * context->mapped_reads / context->all_processed_reads : 0.0;
  Rprintf("Mapped reads: %llu (%.1f%%)\n", context->mapped_reads, percent);
  Rprintf("Time: %.1f minutes\n\n", minutes_since(context));
}

// Releases the run; 1 when the output could not be completed.
int LRMdestroy_context(LRMcontext_t* context, bool write_tail) {
  int ret = 0;
  LRMgehash_destory(&context->current_index);
  // The base array comes from malloc in LRMgvindex_load, hence free here.
  if (context->base_index_loaded || context->current_base_index.values) {
    free(context->current_base_index.values);
    context->current_base_index.values = nullptr;
  }
  if (context->sam_bam_file) {
    // The BAM tail is written only after a successful run.
    if (write_tail && !context->is_SAM_output && LRMwrite_bam_tail(context)) ret = 1;
    // Buffered bytes may reach the disk only at the flush or the close, so both results count; a
    // full disk may show up here first.
    if (fflush(context->sam_bam_file) != 0) ret = 1;
    if (fclose(context->sam_bam_file) != 0) ret = 1;
    context->sam_bam_file = nullptr;
    if (ret && !context->output_failed.load())
      Rprintf("ERROR: cannot write the output file. Please check the disk space in the output directory.\n");
  }
  LRMgeinput_close(&context->input_file);
  pthread_mutex_destroy(&context->input_lock);
  pthread_mutex_destroy(&context->sam_bam_file_lock);
  pthread_mutex_destroy(&context->console_lock);
  return ret;
}

}  // namespace

// Returns 0 on success and 1 otherwise; no exception reaches the caller. The context is released
// before a failed output is unlinked, so the file is closed by then.
int longread_mapping_R(int argc, char** argv) {
  try {
    auto context = std::make_unique<LRMcontext_t>();
    int ret = LRMvalidate_and_init_context(context.get(), argc, argv);
    // Noted now because LRMdestroy_context sets the file pointer to null.
    const bool output_created = context->sam_bam_file != nullptr;
    if (!ret) {
      LRMshow_conf(context.get());
      ret = LRMrun_task(context.get());
      if (!ret) LRMprint_mapping_summary(context.get());
    }
    if (LRMdestroy_context(context.get(), ret == 0)) ret = 1;
    // What a failed run wrote must not pass for the mapping of the whole input.
    if (ret && output_created) unlink_output_file(context->output_file_name);
    return ret;
  } catch (...) {
    Rprintf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
}
