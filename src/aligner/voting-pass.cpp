// The voting pass: every read (or pair) of the chunk samples zandrels on
// both strands, votes them against the loaded seed-table block and lets the
// location choice keep each end's best locations; on the last block of the
// index the kept locations also go to the event discovery.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aligner/core-driver.h"
#include "aligner/core-input.h"
#include "aligner/core-report.h"
#include "aligner/location-choice.h"
#include "aligner/vote-table.h"
#include "events/events.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// Turns each fetched read or pair into kept locations, one strand after the other. do_voting
// clears the vote tables, vote_one_end samples the read and votes its keys, and
// process_voting_junction takes the filled tables; the texts are then flipped in place for the
// second strand. In the final voting run the kept locations are walked again, and a text is
// flipped whenever the next location lies on the other strand. The reversed marks must therefore
// stay in step with the buffers, which are reused from read to read.
constexpr int ZANDREL_LENGTH = 16;
constexpr int TEXT_ROOM = GENE_INPUT_MAX_READ_LENGTH + 2;
constexpr int NAME_ROOM = GENE_INPUT_MAX_NAME_LENGTH + 1;
// Reads above this length are sampled every 6 bases, at most 63 times.
constexpr int SHORT_READ_MAX = 160;

// The tables come from malloc, so they must be released with free, not with the default delete.
struct vote_free {
  void operator()(gene_vote_t* v) const { std::free(v); }
};
using vote_ptr = std::unique_ptr<gene_vote_t, vote_free>;

struct voting_settings {
  int voting_max_indel_length;
  int min_first_read_votes;
  int gap;
  unsigned int low_index_border;
  unsigned int high_index_border;
  bool need_junction_step;
  bool both_strands_together;
};

}  // namespace

// Returns the number of sampling points and sets their distance in units of 1/65536 base, which
// lets fractional steps spread evenly. With len 100, gap 3 and 10 zandrels the span is 82 bases,
// the step about 9.11 bases, and 10 points result. A read shorter than one zandrel gives 0 and
// leaves step_out untouched. The int span holds while len - 15 - gap stays below 32768.
int zandrel_sampling_points(int len, int gap, int total_zandrels, int* step_out) {
  if (len < ZANDREL_LENGTH || gap < 1) return 0;
  const int span = (len - 15 - gap) * 65536;
  int step;
  if (len <= SHORT_READ_MAX) {
    // One zandrel would make the step a division by zero; two spread the
    // points over the read the same way.
    const int parts = std::max(total_zandrels, 2) - 1;
    step = span / parts;
    // Points closer than gap would share a group of lanes and repeat its lookups. With len 40, gap
    // 3 and 10 zandrels the step rises from 2.44 to 3 bases and 8 points remain.
    if (step < gap * 65536) step = gap * 65536;
  } else {
    // The switch comes at a span of 378 bases. Below it, 6-base steps give at most 377 / 6 + 1 =
    // 63 points; from there on the step grows so that the number stays at 63.
    step = span > 0x179FFFF ? span / 62 : 6 * 65536;
  }
  *step_out = step;
  // A read of 16 or more bases can still lack room for a full set of lanes: len 16 with gap 3 has
  // a span of -2. It gets one point, and zandrel_lane_offset drops the lanes that do not fit.
  if (span < 0) return 1;
  return span / step + 1;
}

// Rounds the point down to a multiple of gap and adds the lane, so one point's lanes cover gap
// consecutive offsets. With gap 3, point offset 10 gives 9, 10 and 11. Callers must skip a result
// of -1.
int zandrel_lane_offset(int point_offset, int lane, int gap, int len) {
  const int offset = gap > 1 ? point_offset - (point_offset % gap) + lane : point_offset;
  // A short read's last lanes would read past its end: they cast no vote.
  return offset < 0 || offset + ZANDREL_LENGTH > len ? -1 : offset;
}

namespace {

// Lookups made ahead of their votes: the seed-table buckets of a batch are
// asked for from memory together, so their waits overlap instead of queuing.
constexpr int LOOKUP_BATCH = 64;
// How far ahead of its vote a lookup's keys are asked for.
constexpr int ITEMS_AHEAD = 4;

struct lookup_t {
  gehash_key_t key;
  int offset;
  int point;
  int lane;
};

// Votes one end into vote; the number of sampling points.  The lookups
// vote in sampling order, lane by lane, whatever their batching.
int vote_one_end(global_context_t* global_context, const voting_settings& s, char* text, int len, int is_reversed,
                 gene_vote_t* vote, int* lane_counters) {
  const configuration_t& c = global_context->config;
  const gehash_t* table = global_context->current_index;
  int step = 0;
  const int points = zandrel_sampling_points(len, s.gap, c.total_zandrels, &step);
  if (points == 0) return 0;
  // The whole read has to fit before the block's end. The comparison keeps the unsigned
  // subtraction from wrapping when that end is below the read length.
  const unsigned int high = s.high_index_border > static_cast<unsigned int>(len) ? s.high_index_border - len : 0;
  const bool per_lane = c.SAM_extra_columns != 0;
  if (per_lane) std::fill(lane_counters, lane_counters + s.gap, 0);
  lookup_t batch[LOOKUP_BATCH];
  int queued = 0;
  auto vote_batch = [&]() {
    for (int k = 0; k < queued; k++) {
      // The bucket was asked for when the lookup was queued, so its keys can be asked for now. The
      // first four lookups of a batch go without this second request.
      if (k + ITEMS_AHEAD < queued) gehash_prefetch_items(table, batch[k + ITEMS_AHEAD].key);
      const lookup_t& l = batch[k];
      // The vote table has a single non-informative count. Loading the lane's own count before the
      // lookup and saving it afterwards keeps the lanes apart although their lookups are
      // interleaved.
      if (per_lane) vote->noninformative_zandrels = static_cast<short>(lane_counters[l.lane]);
      gehash_go_q(table, l.key, l.offset, len, is_reversed, vote, s.voting_max_indel_length, l.point,
                  s.low_index_border, high);
      if (per_lane) lane_counters[l.lane] = vote->noninformative_zandrels;
    }
    queued = 0;
  };
  for (int i = 0; i < points; i++) {
    const int o = static_cast<int>((static_cast<long long>(i) * step) >> 16);
    for (int lane = 0; lane < s.gap; lane++) {
      const int offset = zandrel_lane_offset(o, lane, s.gap, len);
      if (offset < 0) continue;
      const gehash_key_t key = static_cast<gehash_key_t>(genekey2int(text + offset, c.space_type));
      gehash_prefetch(table, key);
      batch[queued++] = lookup_t{key, offset, i, lane};
      // Voting as soon as the array is full keeps the next append in bounds; the call after the
      // loops handles the remainder.
      if (queued == LOOKUP_BATCH) vote_batch();
    }
  }
  vote_batch();
  if (per_lane) {
    int largest = -1;
    // The largest lane count is kept, not the sum: lanes with 2, 5 and 3 leave 5.
    for (int lane = 0; lane < s.gap; lane++) largest = std::max(largest, lane_counters[lane]);
    vote->noninformative_zandrels = static_cast<short>(largest);
  }
  return points;
}

// Reverses bases and qualities together and toggles the mark, so the mark tells which strand the
// buffers hold. Every flip of a read has to go through here.
void flip_end(char* text, char* qual, int len, int space_type, int* reversed_mark) {
  reverse_read(text, len, space_type);
  reverse_quality(qual, len);
  *reversed_mark = !*reversed_mark;
}

}  // namespace

// Tells whether a location with a lower id lies within max_indel_length + 1 and has a confident
// coverage enclosing this one's. With a maximum of 5, an earlier location at 1000 covering 0 to 90
// hides one at 1004 covering 10 to 80. Equal ranges count as enclosed.
int has_better_mapping(global_context_t* global_context, thread_context_t* thread_context,
                       zandrel_read_number_t current_read_number, int is_second_read, int this_aln_id) {
  const unsigned int tolerance = static_cast<unsigned int>(global_context->config.max_indel_length + 1);
  mapping_result_t* current =
      _global_retrieve_alignment_ptr(global_context, current_read_number, is_second_read, this_aln_id);
  for (int b = 0; b < this_aln_id; b++) {
    mapping_result_t* earlier = _global_retrieve_alignment_ptr(global_context, current_read_number, is_second_read, b);
    const unsigned int p = earlier->selected_position, q = current->selected_position;
    const unsigned int distance = p > q ? p - q : q - p;
    if (distance <= tolerance && earlier->confident_coverage_start <= current->confident_coverage_start &&
        earlier->confident_coverage_end >= current->confident_coverage_end)
      return 1;
  }
  return 0;
}

// Returns 0 when the reads run out and 1 when either main vote table cannot be allocated.
// thread_context may be null; the global context's block pointer is then used.
int do_voting(global_context_t* global_context, thread_context_t* thread_context) {
  configuration_t& c = global_context->config;
  vote_ptr vote_1(static_cast<gene_vote_t*>(std::malloc(sizeof(gene_vote_t))));
  vote_ptr vote_2(static_cast<gene_vote_t*>(std::malloc(sizeof(gene_vote_t))));
  if (!vote_1 || !vote_2) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "Cannot allocate voting memory.");
    return 1;
  }
  vote_ptr vote_fg(c.do_breakpoint_detection ? static_cast<gene_vote_t*>(std::malloc(sizeof(gene_vote_t))) : nullptr);
  auto text_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto text_2 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_2 = std::make_unique<char[]>(TEXT_ROOM);
  char name_1[NAME_ROOM] = {}, name_2[NAME_ROOM] = {};

  gene_value_index_t* block = global_context->current_value_index;
  if (thread_context) thread_context->current_value_index = block;
  gene_value_index_t** current_block = thread_context ? &thread_context->current_value_index
                                                      : &global_context->current_value_index;
  voting_settings s{};
  s.voting_max_indel_length = std::min(c.max_indel_length, 16);
  s.min_first_read_votes = c.minimum_zandrel_for_first_read;
  // A gap of 0 would make zandrel_sampling_points return no points, so no read would vote.
  s.gap = std::max(global_context->current_index->index_gap, 1);
  s.low_index_border = block->start_point;
  s.high_index_border = block->start_point + block->length;
  s.need_junction_step = c.do_breakpoint_detection || c.do_fusion_detection || c.do_long_del_detection;
  s.both_strands_together = c.do_fusion_detection || c.do_long_del_detection;
  auto lane_counters = std::make_unique<int[]>(static_cast<size_t>(s.gap));

  gene_input_t *ginp1 = nullptr, *ginp2 = nullptr;
  init_chunk_scanning_parameters(global_context, thread_context, &ginp1, &ginp2);
  const bool paired = ginp2 != nullptr;
  const bool reports_progress = !thread_context || thread_context->thread_id == 0;
  long long progress_interval = 10000, progress_count = 0;

  for (;;) {
    zandrel_read_number_t read_no = -1;
    unsigned int ulen_1 = 0, ulen_2 = 0;
    fetch_next_read_pair(global_context, thread_context, ginp1, ginp2, &ulen_1, &ulen_2, name_1, name_2,
                         text_1.get(), text_2.get(), qual_1.get(), qual_2.get(), 1, &read_no);
    if (read_no < 0) break;
    const int len_1 = static_cast<int>(ulen_1), len_2 = static_cast<int>(ulen_2);
    int reversed[2] = {0, 0};
    int v1_all = 0, v2_all = 0;

    for (int j = 0; j < 2; j++) {
      // For fusion or long-deletion detection the tables are cleared before the first strand only.
      // Both strands then gather in the same tables, and the location choice below waits for the
      // second.
      if (j == 0 || !s.both_strands_together) {
        init_gene_vote(vote_1.get());
        init_gene_vote(vote_2.get());
      }
      if (len_1 > SHORT_READ_MAX && c.do_breakpoint_detection)
        core_fragile_junction_voting(global_context, thread_context, name_1, text_1.get(), qual_1.get(), ulen_1, j,
                                     c.space_type, s.low_index_border, s.high_index_border - ulen_1, vote_fg.get());
      v1_all = vote_one_end(global_context, s, text_1.get(), len_1, j, vote_1.get(), lane_counters.get());
      if (paired) {
        if (len_2 > SHORT_READ_MAX && c.do_breakpoint_detection)
          core_fragile_junction_voting(global_context, thread_context, name_1, text_2.get(), qual_2.get(), ulen_2, j,
                                       c.space_type, s.low_index_border, s.high_index_border - ulen_2,
                                       vote_fg.get());
        v2_all = vote_one_end(global_context, s, text_2.get(), len_2, j, vote_2.get(), lane_counters.get());
      }

      if (!(j == 0 && s.both_strands_together)) {
        if (paired) {
          process_voting_junction(global_context, thread_context, read_no, vote_1.get(), vote_2.get(), name_1, name_2,
                                  text_1.get(), text_2.get(), len_1, len_2, j, v1_all, v2_all);
        } else if (vote_1->max_vote >= s.min_first_read_votes) {
          process_voting_junction(global_context, thread_context, read_no, vote_1.get(), nullptr, name_1, nullptr,
                                  text_1.get(), nullptr, len_1, 0, j, v1_all, 0);
        } else {
          // Too few votes for a location choice. While the first slot has no votes it keeps the
          // larger of the stored and present counts, so a poorer strand cannot lower them.
          mapping_result_t* first = _global_retrieve_alignment_ptr(global_context, read_no, 0, 0);
          if (first->selected_votes == 0) {
            first->used_zandrels_in_vote = static_cast<short>(std::max<int>(first->used_zandrels_in_vote, v1_all));
            first->noninformative_zandrels_in_vote = static_cast<unsigned char>(
                std::max<int>(first->noninformative_zandrels_in_vote, std::max<int>(0, vote_1->noninformative_zandrels)));
          }
        }
      }
      if (j == 0) {
        flip_end(text_1.get(), qual_1.get(), len_1, c.space_type, &reversed[0]);
        if (paired) flip_end(text_2.get(), qual_2.get(), len_2, c.space_type, &reversed[1]);
      }
    }

    if (global_context->is_final_voting_run) {
      for (int end = 0; end < (paired ? 2 : 1); end++) {
        char* text = end ? text_2.get() : text_1.get();
        char* qual = end ? qual_2.get() : qual_1.get();
        char* name = end ? name_2 : name_1;
        const int len = end ? len_2 : len_1;
        for (unsigned int k = 0; k < c.multi_best_reads; k++) {
          mapping_result_t* res = _global_retrieve_alignment_ptr(global_context, read_no, end, static_cast<int>(k));
          if (res->selected_votes <= 0) continue;
          const int negative = (res->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0;
          // The texts arrive here reversed, with their marks at 1. Locations on the forward,
          // forward and negative strand thus cost two flips, not three.
          if (negative != reversed[end]) flip_end(text, qual, len, c.space_type, &reversed[end]);
          // Whatever block the locating step leaves selected, the voting block is put back before
          // the next location.
          gene_value_index_t* remembered = *current_block;
          if (locate_current_value_index(global_context, thread_context, res, len) == 0) {
            // A location enclosed by an earlier one is left out of the indel search only; the
            // junction search still gets it.
            if (!has_better_mapping(global_context, thread_context, read_no, end, static_cast<int>(k)))
              find_new_indels(global_context, thread_context, read_no, name, text, qual, len, end, static_cast<int>(k));
            if (s.need_junction_step)
              find_new_junctions(global_context, thread_context, read_no, name, text, qual, len, end,
                                 static_cast<int>(k));
          }
          *current_block = remembered;
        }
      }
    }

    if (reports_progress && ++progress_count > progress_interval) {
      show_progress(global_context, thread_context, read_no, STEP_VOTING);
      // File size over average read length estimates the number of reads, and the divisions space
      // about ten reports over one thread's share. A size of 1000000000 at length 100 with 10
      // threads gives an interval of 100000 reads.
      const double guessed = global_context->input_reads.avg_read_length > 0
                                 ? global_context->input_reads.first_read_file_size /
                                       global_context->input_reads.avg_read_length
                                 : 0;
      progress_interval = static_cast<long long>(guessed / std::max(c.all_threads, 1) / 10);
      if (progress_interval < 1) progress_interval = 1;
      progress_count = 1;
    }
  }
  return 0;
}
