// The progress line of the passes and the host's progress hook.
#include "aligner/core-report.h"
#include "foundation/zanlog.h"

extern "C" {
// While this is null, show_progress prints its text line; once a host sets it, the two calls with
// fraction and total replace that line.
ZANDREL_EXPORT progress_report_callback_t progress_report_callback = nullptr;
}

// Estimates progress from bytes, not from counted reads: the position in the first input file
// divided by the average bytes per read. That average is measured while voting and kept in
// input_reads, so the later tasks rely on the value voting left there.
void show_progress(global_context_t* global_context, thread_context_t* thread_context,
                   zandrel_read_number_t current_read_number, int task) {
  if (thread_context && thread_context->thread_id != 0) {
    Rprintf("%s\n", "show_progress can only be called by thread#0");
    return;
  }
  read_input_t* inputs = &global_context->input_reads;
  const double reads_so_far =
      static_cast<double>(global_context->all_processed_reads) + static_cast<double>(current_read_number);
  double offset;
  double avg_read_length;
  {
    // Other workers move the input while this one looks at it.
    zandrel_lock_guard hold(&inputs->input_lock);
    offset = static_cast<double>(geinput_file_offset(&inputs->first_read_file));
    const double read_bytes = offset - static_cast<double>(inputs->first_read_file.read_chunk_start);
    // A gzip input shows offset 0 before its first block is held.
    if (task == STEP_VOTING && reads_so_far > 1000 && read_bytes > 0) inputs->avg_read_length = read_bytes / reads_so_far;
    avg_read_length = inputs->avg_read_length;
  }
  // Without a positive average the divisions below have no meaning, so nothing is reported yet;
  // the negated test also catches a NaN.
  if (!(avg_read_length > 0)) return;

  const double file_size = static_cast<double>(inputs->first_read_file_size);
  const double chunk_start = static_cast<double>(global_context->current_circle_start_abs_offset_file1);
  const long long all_reads = static_cast<long long>(file_size / avg_read_length);
  long long chunk_reads = static_cast<long long>((file_size - chunk_start) / avg_read_length);
  // What is left of the file can exceed one chunk, and a pass covers at most reads_per_chunk of
  // it.
  if (chunk_reads > global_context->config.reads_per_chunk) chunk_reads = global_context->config.reads_per_chunk;
  const long long done = static_cast<long long>((offset - chunk_start) / avg_read_length);
  const long long before = static_cast<long long>(chunk_start / avg_read_length);

  const long long blocks = global_context->index_block_number;
  // Each read costs two steps per index block for voting, one for realignment and one more if the
  // third iteration runs; 2 blocks without it give 5.
  const long long steps_per_read = 2 * blocks + 1 + (global_context->config.is_third_iteration_running ? 1 : 0);
  long long finished;
  // Earlier chunks count in full, then the finished passes of this chunk are added. With 2 blocks,
  // a chunk of 1000 reads, nothing before it and 500 reads done, voting at block number 1 gives 2
  // * (500 + 1000) = 3000 and iteration two gives 500 + 4000 = 4500, out of 5 steps per read.
  if (task == STEP_VOTING)
    finished = steps_per_read * before + 2 * (done + chunk_reads * global_context->current_index_block_number);
  else if (task == STEP_ITERATION_TWO)
    finished = steps_per_read * before + done + 2 * blocks * chunk_reads;
  else if (task > STEP_ITERATION_TWO)
    finished = steps_per_read * before + done + (2 * blocks + 1) * chunk_reads;
  else
    finished = steps_per_read * before + done;

  const double total_steps = static_cast<double>(steps_per_read) * static_cast<double>(all_reads);
  const double fraction = total_steps > 0 ? static_cast<double>(finished) / total_steps : 0;
  const double now = miltime();
  // Voting measures its rate from align_start_time, the other tasks from start_time; the minutes
  // shown further down use start_time for every task.
  const double elapsed = now - (task == STEP_VOTING ? global_context->align_start_time : global_context->start_time);
  const double rate = elapsed > 0 ? static_cast<double>(all_reads) * fraction / elapsed : 0;

  progress_report_callback_t callback = progress_report_callback;
  if (callback) {
    // The hook takes whole numbers, so the fraction goes out in ten-thousandths (0.5 becomes 5000)
    // and the total in thousands of reads, rounded down.
    callback(PROGRESS_KIND_FRACTION, static_cast<unsigned int>(task), static_cast<unsigned int>(fraction * 10000));
    callback(PROGRESS_KIND_TOTAL, static_cast<unsigned int>(task), static_cast<unsigned int>(all_reads / 1000));
    return;
  }
  if (current_read_number <= 1000) return;
  const double minutes = (now - global_context->start_time) / 60;
  char minutes_text[32];
  if (minutes < 9.91)
    std::snprintf(minutes_text, sizeof(minutes_text), "%.01f", minutes);
  else
    std::snprintf(minutes_text, sizeof(minutes_text), "% 3d", static_cast<int>(minutes));
  print_in_box(81, 0, 0, "%4d%%%% completed, %s mins elapsed, rate=%2.1fk %s per second\r",
               static_cast<int>(fraction * 100), minutes_text, rate / 1000,
               global_context->input_reads.is_paired_end_reads ? "fragments" : "reads");
}
