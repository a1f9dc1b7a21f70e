// Writing the records of a fragment: straight into the SAM file or the BAM
// writer, into a worker's own BAM buffer, or by turns in fragment order.
// A turn is waited for by polling the output lock every 2 microseconds; a
// stopped output makes every waiting worker leave, so a failed write or a
// pass that stops early never leaves the others waiting.
#include <atomic>
#include <chrono>
#include <thread>

#include "aligner/record-output.h"
#include "foundation/zanlog.h"

namespace {

bool is_ordered(global_context_t* global_context, thread_context_t* thread_context) {
  return thread_context && core_output_keeps_order(global_context);
}

bool write_sam_line(global_context_t* global_context, const sam_record_fields_t* f) {
  FILE* fp = global_context->output_sam_fp;
  const bool has_fields = f->optional_fields && f->optional_fields[0];
  int written = fp ? sambamout_fprintf(fp, "%s\t%d\t%s\t%u\t%d\t%s\t%s\t%u\t%lld\t%s\t%s%s%s\n", f->read_name, f->flag,
                                       f->chro, f->pos, f->mapq, f->cigar, f->next_chro, f->next_pos, f->tlen, f->seq,
                                       f->qual, has_fields ? "\t" : "", has_fields ? f->optional_fields : "")
                   : -1;
  if (written < 10) {
    core_output_mark_sam_full(global_context);
    return false;
  }
  return true;
}

bool write_bam_record(global_context_t* global_context, int thread_no, const sam_record_fields_t* f,
                      int committable) {
  SamBam_Writer* writer = global_context->output_bam_writer;
  if (!writer) {
    core_output_request_stop(global_context);
    return false;
  }
  if (SamBam_writer_add_read(writer, thread_no, f->read_name, static_cast<unsigned int>(f->flag), f->chro, f->pos,
                             f->mapq, f->cigar, f->next_chro, f->next_pos, static_cast<int>(f->tlen), f->read_len,
                             f->seq, f->qual, f->optional_fields, committable) != 0) {
    // A record the writer refuses is lost data: the run must fail.
    SamBam_writer_set_failed(writer);
    core_output_request_stop(global_context);
    return false;
  }
  return true;
}

// Writes one or two records; thread numbers are those of the BAM writer.
bool write_records(global_context_t* global_context, int thread_no_1, int thread_no_2,
                   const sam_record_fields_t* rec1, const sam_record_fields_t* rec2) {
  if (!global_context->config.is_BAM_output) {
    if (!write_sam_line(global_context, rec1)) return false;
    return !rec2 || write_sam_line(global_context, rec2);
  }
  if (!write_bam_record(global_context, thread_no_1, rec1, rec2 ? 0 : 1)) return false;
  return !rec2 || write_bam_record(global_context, thread_no_2, rec2, 1);
}

// Waits until fragment_number is next; true holding the output lock, false
// (lock released) once the output has stopped.
bool take_turn(global_context_t* global_context, zandrel_read_number_t fragment_number) {
  for (;;) {
    zandrel_lock_occupy(&global_context->output_lock);
    if (core_output_is_stopped(global_context)) {
      zandrel_lock_release(&global_context->output_lock);
      return false;
    }
    if (global_context->last_written_fragment_number == fragment_number - 1) return true;
    zandrel_lock_release(&global_context->output_lock);
    std::this_thread::sleep_for(std::chrono::microseconds(2));
  }
}

}  // namespace

int core_output_keeps_order(const global_context_t* global_context) {
  const configuration_t* c = &global_context->config;
  return !c->is_BAM_output || c->is_input_read_order_required;
}

void core_output_request_stop(global_context_t* global_context) {
  std::atomic_ref<int>(global_context->output_stop_requested).store(1);
}

void core_output_mark_sam_full(global_context_t* global_context) {
  std::atomic_ref<int>(global_context->output_sam_is_full).store(1);
  core_output_request_stop(global_context);
}

int core_output_is_stopped(global_context_t* global_context) {
  if (std::atomic_ref<int>(global_context->output_stop_requested).load()) return 1;
  if (std::atomic_ref<int>(global_context->output_sam_is_full).load()) return 1;
  if (std::atomic_ref<int>(global_context->input_reads.is_internal_error).load()) return 1;
  if (global_context->output_bam_writer && SamBam_writer_is_failed(global_context->output_bam_writer)) return 1;
  return 0;
}

int add_buffered_fragment(global_context_t* global_context, thread_context_t* thread_context,
                          zandrel_read_number_t fragment_number, const sam_record_fields_t* rec1,
                          const sam_record_fields_t* rec2, int number_of_locations, int this_location_index) {
  if (!is_ordered(global_context, thread_context)) {
    if (core_output_is_stopped(global_context)) return 1;
    if (!rec1) return 0;
    const int thread_no = thread_context ? thread_context->thread_id : -1;
    return write_records(global_context, thread_no, thread_no, rec1, rec2) ? 0 : 1;
  }
  if (!take_turn(global_context, fragment_number)) return 1;
  bool ok = !rec1 || write_records(global_context, -1, -2, rec1, rec2);
  if (this_location_index + 1 >= number_of_locations) global_context->last_written_fragment_number = fragment_number;
  zandrel_lock_release(&global_context->output_lock);
  return ok ? 0 : 1;
}

void core_output_pass_turn(global_context_t* global_context, thread_context_t* thread_context,
                           zandrel_read_number_t fragment_number) {
  if (!is_ordered(global_context, thread_context) || fragment_number < 0) return;
  if (!take_turn(global_context, fragment_number)) return;
  global_context->last_written_fragment_number = fragment_number;
  zandrel_lock_release(&global_context->output_lock);
}
