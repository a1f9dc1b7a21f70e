// The chunk loop: every chunk of reads is voted against every seed-table
// block, filtered, realigned and written; the inputs are moved back to the
// chunk start between the passes so that every pass numbers the chunk's
// reads again from 0.
#include <cstdlib>
#include <cstring>
#include <string>

#include "aligner/core-driver.h"
#include "aligner/event-table.h"
#include "events/events.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// Positions of a block's inner part, where positions of a multi-block index
// belong: 1,000,000 bases away from each border that has a neighbour.
constexpr unsigned int BLOCK_OVERLAP_MARGIN = 1000000;

// Decides whether known junctions are loaded from an annotation; any one of the three detection
// modes is enough.
bool junction_step_wanted(const configuration_t& c) {
  return c.do_breakpoint_detection || c.do_fusion_detection || c.do_long_del_detection;
}

// A read error or a cut gzip member makes the input end early: that is an
// input error of the run, not the end of the reads.
void check_inputs_failed(global_context_t* global_context) {
  // Setting is_internal_error makes output_has_stopped true, which ends the chunk loop. The flag
  // is also tested first, so an error that has already been recorded is not reported again.
  read_input_t* inputs = &global_context->input_reads;
  bool failed = geinput_has_failed(&inputs->first_read_file) != 0;
  if (inputs->is_paired_end_reads && geinput_has_failed(&inputs->second_read_file)) failed = true;
  if (failed && !inputs->is_internal_error) {
    inputs->is_internal_error = 1;
    Rprintf("\nERROR: the input file cannot be read to its end!\nThe program has to terminate and no alignment "
            "results were generated!\n\n");
  }
}

// "%s.%02d.%c.<suffix>" of the index.
std::string block_file_name(const configuration_t& c, int block, const char* suffix) {
  // Prefix "idx", block 3 and suffix "tab" give "idx.03.b.tab", or "idx.03.c.tab" for a
  // colour-space index.
  char middle[16];
  std::snprintf(middle, sizeof(middle), ".%02d.%c.", block, c.space_type == GENE_SPACE_COLOR ? 'c' : 'b');
  return std::string(c.index_prefix) + middle + suffix;
}

// The value indexes of all blocks are loaded before the first chunk, so that block_for can look a
// position up in any of them. Seed tables, by contrast, are loaded one at a time.
int load_value_indexes(global_context_t* global_context) {
  const configuration_t& c = global_context->config;
  double started = miltime();
  for (int block = 0; block < global_context->index_block_number; block++) {
    if (gvindex_load(&global_context->all_value_indexes[block], block_file_name(c, block, "array").c_str()) != 0)
      return -1;
  }
  global_context->timecost_load_index += miltime() - started;
  return 0;
}

// Fills the one current_index of the context, so with several blocks the previous table has to be
// released before the next call.
int load_seed_table(global_context_t* global_context, int block) {
  const configuration_t& c = global_context->config;
  print_in_box(80, 0, 0, "Load the %d-th index block...", block + 1);
  double started = miltime();
  int result = gehash_load(global_context->current_index, block_file_name(c, block, "tab").c_str(),
                           global_context->config.all_threads);
  global_context->timecost_load_index += miltime() - started;
  return result == 0 ? 0 : -1;
}

void release_seed_table(global_context_t* global_context) {
  if (global_context->current_index) gehash_destory(global_context->current_index);
}

// A chunk that is not full marks the end of the input. With 1000 reads per chunk, 2500 reads end
// on a chunk of 500, while 2000 reads need a third, empty chunk to show the end.
bool chunk_is_short(const global_context_t* g) { return g->processed_reads_in_chunk < g->config.reads_per_chunk; }

// Any of these ends the run after the current chunk: a failed BAM writer, an internal error, a
// full SAM output or a requested stop.
bool output_has_stopped(global_context_t* global_context) {
  if (global_context->output_bam_writer && SamBam_writer_is_failed(global_context->output_bam_writer)) return true;
  return global_context->input_reads.is_internal_error || global_context->output_sam_is_full ||
         global_context->output_stop_requested;
}

}  // namespace

// Saves the current input positions as the chunk's start or end for reward_read_files to return
// to. Both files of a pair are saved together, so that mates stay in step.
void locate_read_files(global_context_t* global_context, int type) {
  read_input_t* inputs = &global_context->input_reads;
  if (type == SEEK_CHUNK_START) {
    global_context->current_circle_start_abs_offset_file1 = geinput_file_offset(&inputs->first_read_file);
    geinput_tell(&inputs->first_read_file, &global_context->current_circle_start_position_file1);
    if (inputs->is_paired_end_reads)
      geinput_tell(&inputs->second_read_file, &global_context->current_circle_start_position_file2);
  } else {
    geinput_tell(&inputs->first_read_file, &global_context->current_circle_end_position_file1);
    if (inputs->is_paired_end_reads)
      geinput_tell(&inputs->second_read_file, &global_context->current_circle_end_position_file2);
  }
}

// The counterpart of locate_read_files: it may be called for a boundary only after that boundary
// was saved for the current chunk.
void reward_read_files(global_context_t* global_context, int type) {
  read_input_t* inputs = &global_context->input_reads;
  if (type == SEEK_CHUNK_START) {
    geinput_seek(&inputs->first_read_file, &global_context->current_circle_start_position_file1);
    if (inputs->is_paired_end_reads)
      geinput_seek(&inputs->second_read_file, &global_context->current_circle_start_position_file2);
  } else {
    geinput_seek(&inputs->first_read_file, &global_context->current_circle_end_position_file1);
    if (inputs->is_paired_end_reads)
      geinput_seek(&inputs->second_read_file, &global_context->current_circle_end_position_file2);
  }
  // Reset for either boundary, which is why read_chunk_circles copies the count to
  // processed_reads_in_chunk before it moves the files.
  global_context->running_processed_reads_in_chunk = 0;
}

// Prepares for the next chunk only. The events found so far stay in their table and just lose
// their critical_read_id, while the per-read results are wiped.
void clean_context_after_chunk(global_context_t* global_context) {
  global_context->running_processed_reads_in_chunk = 0;
  global_context->processed_reads_in_chunk = 0;
  init_bigtable_results(global_context, 1);
  if (indel_context_t* events = get_indel_context(global_context)) {
    for (unsigned int i = 0; i < events->total_events; i++) events->event_space_dynamic[i].critical_read_id = ~0ULL;
  }
}

void init_chunk_scanning_parameters(global_context_t* global_context, thread_context_t* thread_context,
                                    gene_input_t** ginp1, gene_input_t** ginp2) {
  read_input_t* inputs = &global_context->input_reads;
  *ginp1 = &inputs->first_read_file;
  *ginp2 = inputs->is_paired_end_reads ? &inputs->second_read_file : nullptr;
}

namespace {

// The block whose inner part holds p and which holds all of [p, p + len).
gene_value_index_t* block_for(global_context_t* global_context, unsigned int p, long long len) {
  const int blocks = global_context->index_block_number;
  for (int b = 0; b < blocks; b++) {
    gene_value_index_t* block = &global_context->all_value_indexes[b];
    const unsigned long long start = block->start_point;
    const unsigned long long end = start + block->length;
    // The margins decide which of two overlapping blocks owns a position. If block 0 covers 0 to
    // 10,000,000 and block 1 starts at 8,000,000, block 0 owns positions below 9,000,000 and block
    // 1 those from there on.
    const unsigned long long low = b > 0 ? start + BLOCK_OVERLAP_MARGIN : start;
    // The first and the last block keep their outer borders. For the others, an end within the
    // margin gives 0, since the unsigned subtraction would wrap to a huge limit.
    const unsigned long long high = b + 1 < blocks ? (end > BLOCK_OVERLAP_MARGIN ? end - BLOCK_OVERLAP_MARGIN : 0) : end;
    // Only the start must lie in the inner part; the read may run on into the margin as long as it
    // ends inside the block. A negative length counts as 0.
    if (p >= low && p < high && p + static_cast<unsigned long long>(len > 0 ? len : 0) <= end) return block;
  }
  return nullptr;
}

}  // namespace

gene_value_index_t* find_current_value_index(global_context_t* global_context, unsigned int pos, int len) {
  return block_for(global_context, pos, len);
}

// Returns 1 and leaves the current index as it was when no block can hold the read. With a thread
// context the choice is stored there, so that workers do not change each other's block.
int locate_current_value_index(global_context_t* global_context, thread_context_t* thread_context,
                               mapping_result_t* result, int rlen) {
  gene_value_index_t* block = block_for(global_context, result->selected_position, rlen);
  if (!block) return 1;
  if (thread_context)
    thread_context->current_value_index = block;
  else
    global_context->current_value_index = block;
  return 0;
}

// Returns 0 when the input is used up or the output has stopped, 1 when a step on a chunk or the
// final long-insertion step fails, and -1 when memory or an index file cannot be had.
int read_chunk_circles(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  global_context->current_index = static_cast<gehash_t*>(std::calloc(1, sizeof(gehash_t)));
  if (!global_context->current_index) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  global_context->processed_reads_in_chunk = 0;
  global_context->running_processed_reads_in_chunk = 0;
  global_context->current_value_index = &global_context->all_value_indexes[0];
  if (load_value_indexes(global_context) != 0) return -1;

  const int blocks = global_context->index_block_number;
  for (int chunk = 0;; chunk++) {
    // The start is saved before any read is taken, since every later pass over the chunk returns
    // to it.
    locate_read_files(global_context, SEEK_CHUNK_START);
    global_context->current_index_block_number = 0;
    bool pass_failed = false;
    for (int b = 0; b < blocks; b++) {
      global_context->current_index_block_number = b;
      // A single seed table is loaded for the first chunk and kept for the following ones. With
      // several blocks each chunk goes through all the tables again.
      if (blocks > 1 || chunk == 0) {
        if (load_seed_table(global_context, b) != 0) return -1;
      }
      global_context->current_value_index = &global_context->all_value_indexes[b];
      // Taken after the first load, so the alignment time leaves out loading the index.
      if (b == 0 && chunk == 0 && global_context->all_processed_reads == 0) global_context->align_start_time = miltime();
      global_context->is_final_voting_run = b + 1 == blocks;

      double started = miltime();
      int result = run_maybe_threads(global_context, CORE_TASK_VOTING);
      global_context->timecost_voting += miltime() - started;
      // The first pass finds out where the chunk ends and how many reads it has; the passes for
      // later blocks go over the same reads and need not measure again.
      if (b == 0) {
        locate_read_files(global_context, SEEK_CHUNK_END);
        global_context->processed_reads_in_chunk = global_context->running_processed_reads_in_chunk;
        check_inputs_failed(global_context);
      }
      // After the last block the files are not moved here, because the move before realignment
      // does it.
      if (b + 1 < blocks) reward_read_files(global_context, SEEK_CHUNK_START);
      // A short chunk is the last one, so its table can go before realignment; with several blocks
      // the table makes room for the next.
      if (chunk_is_short(global_context) || blocks > 1) release_seed_table(global_context);
      if (result != 0) {
        pass_failed = true;
        break;
      }
      // With no reads in the chunk, loading the remaining blocks would be wasted work.
      if (global_context->processed_reads_in_chunk == 0) break;
    }

    double before_realign = miltime();
    // Done once, after the first chunk's voting, because events are kept between chunks. Both
    // tables are sorted after the load, so that the added junctions are in order before
    // realignment uses them.
    if (!pass_failed && chunk == 0 && c->exon_annotation_file[0] && junction_step_wanted(*c)) {
      if (load_known_junctions(global_context) != 0 || sort_global_event_table(global_context) != 0 ||
          sort_junction_entry_table(global_context) != 0)
        pass_failed = true;
    }
    if (!pass_failed && anti_supporting_read_scan(global_context) != 0) pass_failed = true;
    remove_neighbour(global_context);
    // Voting has left the files at the chunk's end, and realignment has to read the same reads
    // from number 0.
    reward_read_files(global_context, SEEK_CHUNK_START);
    global_context->timecost_before_realign += miltime() - before_realign;

    if (!pass_failed) {
      double started = miltime();
      if (run_maybe_threads(global_context, CORE_TASK_REALIGNMENT) != 0) pass_failed = true;
      global_context->timecost_for_realign += miltime() - started;
    }
    // A failed chunk still counts its reads and leaves the inputs at its end before the function
    // returns.
    if (pass_failed) {
      reward_read_files(global_context, SEEK_CHUNK_END);
      global_context->all_processed_reads += global_context->processed_reads_in_chunk;
      return 1;
    }

    // The third iteration goes through the chunk's reads once more, so it needs a move of its own
    // back to the start.
    if (c->is_third_iteration_running) {
      reward_read_files(global_context, SEEK_CHUNK_START);
      if (do_iteration_three(global_context, nullptr) != 0) {
        reward_read_files(global_context, SEEK_CHUNK_END);
        global_context->all_processed_reads += global_context->processed_reads_in_chunk;
        return 1;
      }
    }
    // The next turn of the loop saves the current position as its chunk start, so the files must
    // stand at this chunk's end.
    reward_read_files(global_context, SEEK_CHUNK_END);
    global_context->all_processed_reads += global_context->processed_reads_in_chunk;

    // Tested before clean_context_after_chunk, which sets the read count to 0 and would make every
    // chunk look short.
    if (chunk_is_short(global_context) || output_has_stopped(global_context)) {
      release_seed_table(global_context);
      if (c->is_third_iteration_running && finalise_long_insertions(global_context) != 0) return 1;
      return 0;
    }
    clean_context_after_chunk(global_context);
  }
}
