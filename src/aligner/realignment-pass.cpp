// The realignment-and-output pass: every read (or pair) of the chunk is
// fetched again and written.  A worker that stops early (full output, a
// writer error, an input error) still passes the turn of the fragment it
// holds and stops the ordered output, so no other worker waits for ever.
#include <cstring>
#include <memory>

#include "aligner/core-driver.h"
#include "aligner/core-input.h"
#include "aligner/core-report.h"
#include "aligner/record-output.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

constexpr int TEXT_ROOM = GENE_INPUT_MAX_READ_LENGTH + 2;
constexpr int NAME_ROOM = GENE_INPUT_MAX_NAME_LENGTH + 1;

struct output_context_holder {
  global_context_t* global_context;
  zandrel_output_context_t context{};
  bool made = false;
  ~output_context_holder() {
    if (made) destroy_output_context(global_context, &context);
  }
};

bool writer_failed(global_context_t* global_context) {
  return global_context->output_bam_writer && SamBam_writer_is_failed(global_context->output_bam_writer);
}

void finish_worker_output(global_context_t* global_context, thread_context_t* thread_context) {
  SamBam_Writer* writer = global_context->output_bam_writer;
  const configuration_t& c = global_context->config;
  if (!c.is_BAM_output || !writer) return;
  if (thread_context) {
    if (!c.is_input_read_order_required) SamBam_writer_finalise_thread(writer, thread_context->thread_id);
  } else if (c.sort_reads_by_coordinates) {
    SamBam_writer_finalise_one_thread(writer);
  }
}

}  // namespace

int do_iteration_two(global_context_t* global_context, thread_context_t* thread_context) {
  configuration_t& c = global_context->config;
  auto holder = std::make_unique<output_context_holder>();
  holder->global_context = global_context;
  if (init_output_context(global_context, &holder->context) != 0) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    core_output_request_stop(global_context);
    finish_worker_output(global_context, thread_context);
    return 1;
  }
  holder->made = true;
  auto text_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto text_2 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_2 = std::make_unique<char[]>(TEXT_ROOM);
  char name_1[NAME_ROOM] = {}, name_2[NAME_ROOM] = {};

  gene_input_t *ginp1 = nullptr, *ginp2 = nullptr;
  init_chunk_scanning_parameters(global_context, thread_context, &ginp1, &ginp2);
  const bool reports_progress = !thread_context || thread_context->thread_id == 0;
  long long progress_count = 0;
  const long long progress_interval =
      std::max<long long>(5000, global_context->processed_reads_in_chunk / 10 / std::max(c.all_threads, 1));

  for (;;) {
    zandrel_read_number_t read_no = -1;
    unsigned int ulen_1 = 0, ulen_2 = 0;
    fetch_next_read_pair(global_context, thread_context, ginp1, ginp2, &ulen_1, &ulen_2, name_1, name_2,
                         text_1.get(), text_2.get(), qual_1.get(), qual_2.get(), 0, &read_no);
    if (global_context->input_reads.is_internal_error) {
      // Inconsistent inputs: no later fragment will be written.
      core_output_request_stop(global_context);
      core_output_pass_turn(global_context, thread_context, read_no);
      break;
    }
    if (read_no < 0) break;
    if (writer_failed(global_context) || core_output_is_stopped(global_context)) {
      core_output_pass_turn(global_context, thread_context, read_no);
      break;
    }
    if (c.phred_score_format == 0 && qual_1[0]) {
      fastq_64_to_33(qual_1.get());
      if (ginp2) fastq_64_to_33(qual_2.get());
    }
    const int len_1 = static_cast<int>(ulen_1), len_2 = static_cast<int>(ulen_2);
    mapping_result_t* first_1 = _global_retrieve_alignment_ptr(global_context, read_no, 0, 0);
    const int ninf_1 = first_1->noninformative_zandrels_in_vote;
    const int ninf_2 = ginp2 ? _global_retrieve_alignment_ptr(global_context, read_no, 1, 0)->noninformative_zandrels_in_vote : 0;

    // Reads are written unmapped until the realignment of a read through
    // the event table is in place.
    int stopped = write_realignments_for_fragment(global_context, thread_context, &holder->context, read_no, nullptr,
                                                  nullptr, name_1, name_2, text_1.get(), text_2.get(), qual_1.get(),
                                                  qual_2.get(), len_1, len_2, 0, 0, ninf_1, ninf_2);
    if (stopped) {
      core_output_request_stop(global_context);
      break;
    }
    if (reports_progress && ++progress_count > progress_interval) {
      show_progress(global_context, thread_context, read_no, STEP_ITERATION_TWO);
      progress_count = 0;
    }
  }
  holder.reset();
  finish_worker_output(global_context, thread_context);
  return 0;
}
