// The long-indel pile-up pass: after a chunk's realignment every read end
// with a realigned location, or whose mate has one, goes to the pile-up of
// its region, in the strand of the location that anchors it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "aligner/core-bigtable.h"
#include "aligner/core-driver.h"
#include "aligner/core-input.h"
#include "aligner/core-report.h"
#include "events/events.h"
#include "files/input-files.h"
#include "foundation/zanlog.h"

namespace {

// Read and scratch buffers share this size, so any string that fits its read buffer also fits the
// scratch copy.
constexpr int TEXT_ROOM = GENE_INPUT_MAX_READ_LENGTH + 2;
constexpr int NAME_ROOM = GENE_INPUT_MAX_NAME_LENGTH + 1;

// One read end and the strand its text is in now.
struct end_text {
  // Both pointers borrow the buffers of do_iteration_three, which are refilled for the next read.
  char* text;
  char* qual;
  int len;
  bool reversed;
};

// Reverses in place and records the new state, so only a change of strand costs work: locations on
// strands +, -, -, + reverse the text twice, not once per location.
void bring_to_strand(const global_context_t* g, end_text& e, bool negative) {
  if (e.reversed == negative) return;
  reverse_read(e.text, e.len, g->config.space_type);
  // An empty quality string means there are no qualities to turn round.
  if (e.qual[0]) reverse_quality(e.qual, e.len);
  e.reversed = negative;
}

}  // namespace

// Run by a worker until the input yields no more reads. Returns 0 at the end of the chunk, or 1
// when the inputs are inconsistent or the pile-up fails.
int do_iteration_three(global_context_t* global_context, thread_context_t* thread_context) {
  const configuration_t& c = global_context->config;
  print_in_box(80, 0, 0, "Prepare for long indel deleteion...");
  gene_input_t *ginp1 = nullptr, *ginp2 = nullptr;
  init_chunk_scanning_parameters(global_context, thread_context, &ginp1, &ginp2);
  const bool paired = ginp2 != nullptr;
  // Aims at about ten reports per worker: 2,000,000 reads on four threads give 50,000. Small
  // chunks are held at 5000, and the inner max avoids a division by zero.
  const long long interval =
      std::max<long long>(5000, global_context->processed_reads_in_chunk / 10 / std::max(c.all_threads, 1));

  auto text_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto text_2 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_2 = std::make_unique<char[]>(TEXT_ROOM);
  // The pile-up trims what it is given: each hand-over gets a copy.
  auto scratch_text = std::make_unique<char[]>(TEXT_ROOM);
  auto scratch_qual = std::make_unique<char[]>(TEXT_ROOM);
  char name_1[NAME_ROOM] = {}, name_2[NAME_ROOM] = {};
  char* names[2] = {name_1, name_2};
  const unsigned int locations = std::max(c.multi_best_reads, 1u);
  long long counted = 0;
  bool failed = false;

  for (;;) {
    zandrel_read_number_t read_no = -1;
    unsigned int len_1 = 0, len_2 = 0;
    // Cleared for each read so that qualities of the previous one can't linger and be reversed or
    // handed over.
    qual_1[0] = qual_2[0] = 0;
    fetch_next_read_pair(global_context, thread_context, ginp1, ginp2, &len_1, &len_2, name_1, name_2, text_1.get(),
                         text_2.get(), qual_1.get(), qual_2.get(), 1, &read_no);
    // Tested before the end-of-input check, so that inconsistent inputs fail the pass and don't
    // look like a normal end.
    if (global_context->input_reads.is_internal_error) return 1;
    if (read_no < 0) break;
    end_text ends[2] = {{text_1.get(), qual_1.get(), static_cast<int>(len_1), false},
                        {text_2.get(), qual_2.get(), static_cast<int>(len_2), false}};
    for (int end = 0; end < (paired ? 2 : 1); end++) {
      end_text& me = ends[end];
      // Comparing the pointer picks the scratch buffer, so the text and quality copies of one call
      // don't overwrite each other. The copies last only until the next hand-over.
      auto copy_of = [&](const char* from) {
        char* to = from == me.text ? scratch_text.get() : scratch_qual.get();
        std::memcpy(to, from, std::strlen(from) + 1);
        return to;
      };
      for (unsigned int best = 0; best < locations && !failed; best++) {
        // Zeroed for each location; for single-end reads mate stays that way, and its flags are
        // never consulted.
        mapping_result_t current{}, mate{};
        bigtable_readonly_result(global_context, thread_context, read_no, static_cast<int>(best), end, &current,
                                 nullptr);
        if (paired)
          bigtable_readonly_result(global_context, thread_context, read_no, static_cast<int>(best), !end, &mate,
                                   nullptr);
        // The end's own realigned location takes precedence, and the mate's serves only when this
        // end has none at the same index. The strand must be settled before copy_of runs, since
        // the copy takes the text as it stands.
        if (current.result_flags & MAPPING_FLAG_REALIGNED) {
          bring_to_strand(global_context, me, (current.result_flags & MAPPING_FLAG_NEGATIVE_STRAND) != 0);
          failed = build_local_reassembly(global_context, thread_context, read_no, names[end], copy_of(me.text), copy_of(me.qual),
                                          me.len, 0, end, static_cast<int>(best), 0, &current, &mate) != 0;
        } else if (paired && (mate.result_flags & MAPPING_FLAG_REALIGNED)) {
          bring_to_strand(global_context, me, (mate.result_flags & MAPPING_FLAG_NEGATIVE_STRAND) != 0);
          failed = build_local_reassembly(global_context, thread_context, read_no, names[end], copy_of(me.text), copy_of(me.qual),
                                          me.len, ends[!end].len, end, static_cast<int>(best), 1, &current,
                                          &mate) != 0;
        }
      }
    }
    // After a failure the !failed condition also skips the other end, so the error is reported
    // once.
    if (failed) {
      zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: unable to write the long-indel pile-up.");
      return 1;
    }
    // With an interval of 5000 the report comes at the 5001st read since the last one, counted per
    // worker.
    if (++counted > interval) {
      show_progress(global_context, thread_context, read_no, STEP_ITERATION_THREE);
      counted = 0;
    }
  }
  return 0;
}
