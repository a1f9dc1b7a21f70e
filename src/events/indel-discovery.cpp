// Indel discovery of the final voting run: every offset change between two
// sections of a location's indel record becomes an indel event, placed by
// the banded alignment or by a split-point scan; the uncovered head and
// tail of the read may give one more each.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "events/event-target.h"
#include "events/events.h"
#include "foundation/zanlog.h"

namespace {

// Fetched anew after an insertion, since local_add_indel_event may have replaced the body array.
chromosome_event_t* current_bodies(global_context_t* global_context, thread_context_t* thread_context) {
  return target_of(global_context, thread_context).bodies;
}

// Matches of len read bases at pos; nothing to compare counts 0, and so
// does a stretch that starts before the first linear position.
int matches(const char* read, const gene_value_index_t* index, long long pos, int len, int space_type) {
  if (len <= 0 || pos < 0 || pos > 0xFFFFFFFFLL) return 0;
  return match_chro(read, index, static_cast<unsigned int>(pos), len, 0, space_type);
}

// A connected-event distance fits its signed 8-bit field only up to 127;
// longer ones stay unset, since they could never name the neighbour.
void link_distance(signed char* field, long long dist) {
  if (dist <= 0 || dist > 127) return;
  // 0 means unset. Of several neighbours the nearest stays: 40 followed by 25 leaves 25, 25
  // followed by 40 changes nothing.
  if (*field <= 0 || dist < *field) *field = static_cast<signed char>(dist);
}

// Above the longest indel any maximum indel length lets a read record.
constexpr int MAX_TALLIED_INSERTION = 1024;

}  // namespace

// Looks the indel up first and makes a new event only when none fits. event_table must belong to
// the same worker or run that target_of picks from thread_context, because the entries found and
// the new index both refer to that target's bodies.
chromosome_event_t* local_add_indel_event(global_context_t* global_context, thread_context_t* thread_context,
                                          HashTable* event_table, const char* read_text, unsigned int left_edge,
                                          int indels, int score_supporting_read_added, int* old_event_id) {
  event_target target = target_of(global_context, thread_context);
  chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
  const int n = search_event(global_context, event_table, target.bodies, left_edge, EVENT_SEARCH_BY_SMALL_SIDE,
                             EVENT_MASK_ALL_INDELS, found);
  for (int k = 0; k < n; k++) {
    // Events of different lengths can share a left edge. The sign counts too: positive is a
    // deletion, negative an insertion.
    if (found[k]->indel_length != indels) continue;
    // Written on a match alone, so a caller that wants to tell the null returns apart presets it,
    // as find_new_indels does with -1.
    if (old_event_id) *old_event_id = static_cast<int>(found[k]->global_event_id);
    const unsigned int added = score_supporting_read_added > 0 ? static_cast<unsigned int>(score_supporting_read_added) : 0;
    // The read's own inserted bases are counted, so that the event keeps
    // those of most reads, not those of the read that came first.
    if (indels < 0 && indels >= -MAX_TALLIED_INSERTION) {
      // Zero-filled, as pack_insertion_sequence expects, and large enough for the longest
      // insertion the condition lets in.
      char packed[packed_insertion_bytes(MAX_TALLIED_INSERTION)] = {};
      pack_insertion_sequence(packed, read_text, -indels);
      tally_inserted_bases(found[k], packed, added);
    }
    event_counter_add(&found[k]->supporting_reads, added);
    return nullptr;
  }

  char* inserted = nullptr;
  if (indels < 0) {
    // The sequence is made before a body is reserved, so running out of memory here leaves the
    // count and the table untouched.
    set_insertion_sequence(&inserted, read_text, -indels);
    if (!inserted) return nullptr;
  }
  const unsigned int event_no = *target.total_events;
  chromosome_event_t* bodies = reallocate_event_space(global_context, thread_context, static_cast<int>(event_no));
  if (!bodies) {
    // No event has taken the block over yet, so it is released here; for a deletion it is null,
    // which free accepts.
    free(inserted);
    return nullptr;
  }
  (*target.total_events)++;
  chromosome_event_t* e = &bodies[event_no];
  // Clears the connected-event distances as well, which link_distance reads as unset.
  memset(e, 0, sizeof *e);
  e->event_small_side = left_edge;
  // First reference base after the indel. With left edge 100, a deletion of 3 gives 104, while an
  // insertion of any length gives 101 because it uses up no reference base.
  e->event_large_side = indels > 0 ? left_edge + static_cast<unsigned int>(indels) + 1 : left_edge + 1;
  e->indel_length = static_cast<short>(indels);
  // From here on the event holds the block; a deletion holds null.
  e->inserted_bases = inserted;
  e->supporting_reads = 1;
  e->event_quality = 1.0f;
  e->event_type = CHRO_EVENT_TYPE_INDEL;
  put_new_event(event_table, e, static_cast<int>(event_no));
  return e;
}

// Each side is handled in two steps: best_shift finds how far the outermost window has moved
// against the placed part, then split_point finds where in the uncovered stretch that shift
// begins. The results go through the pointers alone, and a side without a find leaves its pair as
// the caller set it.
int core_extend_covered_region_15(const gene_value_index_t* array_index, unsigned int read_start_pos,
                                  const char* read, int read_len, int cover_start, int cover_end, int window_size,
                                  int indel_tolerance, int space_type, int tail_indel, short* head_indel_pos,
                                  int* head_indel_movement, short* tail_indel_pos, int* tail_indel_movement) {
  const long long P = read_start_pos;
  const int W = window_size;
  if (read_len < W || W <= 0) return 0;

  // Best shift of a W-base window, tried 0, +1, -1, +2, -2, ...
  auto best_shift = [&](const char* window, long long at, int sign, int* best_count) {
    int best_a = 0;
    *best_count = -1;
    // A tolerance of 4 tries 0, 1, -1, 2, -2, 3, -3, so the largest shift is one below the
    // tolerance.
    for (int step = 0; step < 2 * indel_tolerance - 1; step++) {
      const int a = step == 0 ? 0 : step % 2 ? (step + 1) / 2 : -(step / 2);
      const int count = matches(window, array_index, at + sign * a, W, space_type);
      // Strictly better, so on a tie the shift tried earlier stays: no shift before any shift, and
      // a short one before a long one.
      if (count > *best_count) {
        *best_count = count;
        best_a = a;
      }
    }
    return best_a;
  };

  // The split point of an indel of movement m between offset o (before it)
  // and o + m (after it): the read position in [from, to) whose two
  // flanking windows match best, kept when they miss at most one base.
  auto split_point = [&](int from, int to, int m, long long o, short* pos, int* movement) {
    int best = -1, best_i = -1;
    for (int i = from; i < to; i++) {
      // The window before i sits at offset o. The one after it skips the inserted read bases when
      // m is negative and the deleted reference bases when m is positive.
      const int score = matches(read + i - W, array_index, P + o + i - W, W, space_type) +
                        matches(read + i + std::max(-m, 0), array_index, P + std::max(m, 0) + o + i, W, space_type);
      if (score > best) {
        best = score;
        best_i = i;
      }
      // Both windows match in full, so no later position can beat this one.
      if (score >= 2 * W) break;
    }
    // With W = 7 a split needs 13 of 14 matches. An empty range leaves best_i at -1 and writes
    // nothing.
    if (best_i >= 0 && best >= 2 * W - 1) {
      *pos = static_cast<short>(best_i);
      *movement = m;
    }
  };

  // Tail first.  The movement is the window's shift against the section
  // before it (offset tail_indel), which is the indel's own length.
  int count;
  // A deletion puts the last bases further on, so the window moves with the shift. The scan range
  // leaves room for both windows and the inserted bases: for 100 bases, W = 7 and a shift of -2 it
  // ends before 91.
  const int tail_m = best_shift(read + read_len - W, P + read_len - W + tail_indel, 1, &count);
  if (count > 0 && tail_m != 0)
    split_point(std::max(cover_end, W), read_len - W - std::max(-tail_m, 0), tail_m, tail_indel, tail_indel_pos,
                tail_indel_movement);
  // Head: the window at P - a, the rest of the read at P.
  const int head_m = best_shift(read, P, -1, &count);
  if (count > 0 && head_m != 0)
    split_point(W, cover_start - std::max(-head_m, 0), head_m, -head_m, head_indel_pos, head_indel_movement);
  return 0;
}

int find_new_indels(global_context_t* global_context, thread_context_t* thread_context,
                    zandrel_read_number_t pair_number, char*, char* read_text, char*, int read_len,
                    int is_second_read, int best_read_id) {
  const configuration_t& config = global_context->config;
  mapping_result_t* location = _global_retrieve_alignment_ptr(global_context, pair_number, is_second_read, best_read_id);
  if (!location || read_len < 1) return 0;
  const int is_negative = (location->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0;
  if (config.do_big_margin_filtering_for_reads &&
      is_ambiguous_voting(global_context, pair_number, is_second_read, location->selected_votes,
                          location->confident_coverage_start, location->confident_coverage_end, read_len,
                          is_negative))
    return 0;
  const short* record = location->selected_indel_record;
  // Without a first section there is nothing to measure from, and the head and tail are not
  // searched either.
  if (record[0] == 0) return 0;

  event_target target = target_of(global_context, thread_context);
  if (!target.table || !target.index) return 0;
  const gene_value_index_t* index = target.index;
  const long long P = location->selected_position;
  const int tz = config.total_zandrels;

  // L0 is the last zandrel of the section measured against, counted from 0, and O its offset. Both
  // start at 0, so a first section that is already shifted is compared with the unshifted read
  // start.
  int L0 = 0, O = 0;
  for (int t = 0; t < 3; t++) {
    const int f = record[3 * t], l = record[3 * t + 1], o = record[3 * t + 2];
    if (f == 0) break;
    // Offsets are totals from the read start, so the indel is the difference of two neighbours.
    // Sections (1, 4, 0) and (6, 10, 3) give d = 3, a deletion of three bases.
    const int d = o - O;
    if (d == 0) {
      L0 = l - 1;
      O = o;
      continue;
    }
    // L lies before the end of the last zandrel that agrees with O, F before the end of the first
    // that agrees with o; the offset changes between them. F is never below L, and both stay
    // inside the read.
    const int L = std::clamp(find_zandrel_end(read_len, tz, L0) - 9, 0, read_len - 1);
    const int F = std::max(L, std::min(find_zandrel_end(read_len, tz, f - 1) - 7, read_len - 1));
    if (F > L + 3000) zanlog_printf(STAGE_MODULE, ZANLOG_INFO, "WRONG ORDER: F=%u, L=%d", static_cast<unsigned>(F), L);

    if (config.use_dynamic_programming_indel || read_len > 160) {
      char movements[DP_MOVEMENT_BUFFER_LEN];
      // Takes in bases behind F, since the walk below records a run only when an aligned base
      // follows it.
      const int segment_end = std::min(F + 10, read_len);
      // Where read base L lies at the old offset. A negative value skips the alignment, as the
      // cast would wrap.
      const long long C0 = P + O + L;
      const int codes = C0 >= 0 ? core_dynamic_align(global_context, thread_context, read_text + L, segment_end - L,
                                                     static_cast<unsigned int>(C0), movements, d)
                                : 0;
      const int mismatches = static_cast<int>(std::count(movements, movements + std::max(codes, 0), 3));
      // Three mismatches or more throw the whole stretch away, including indels that look good by
      // themselves.
      if (codes > 0 && mismatches < 3) {
        long long c = C0;
        int r = L;
        char previous = 0;
        bool in_indel = false;
        int net = 0;
        long long boundary = 0;
        int previous_event = -1;
        for (int k = 0; k < codes; k++) {
          const char code = movements[k];
          if (code != previous) {
            if ((code == 1 || code == 2) && !in_indel) {
              in_indel = true;
              // The reference base the run starts at. The event's small side is the base before
              // it, hence boundary - 1 below and the demand for at least 1.
              boundary = c;
              net = 0;
            } else if ((code == 0 || code == 3) && in_indel) {
              // A run whose deletions and insertions cancel is no indel.
              if (net != 0 && std::abs(net) <= config.max_indel_length && boundary >= 1) {
                int old_id = -1;
                chromosome_event_t* added =
                    local_add_indel_event(global_context, thread_context, target.table, read_text + r + std::min(net, 0),
                                          static_cast<unsigned int>(boundary - 1), net, 1, &old_id);
                // Either the new event or the one already there, so both kinds are linked to their
                // neighbours. It stays -1 when nothing could be stored.
                const int this_id = added ? static_cast<int>(added->global_event_id) : old_id;
                chromosome_event_t* bodies = current_bodies(global_context, thread_context);
                if (this_id >= 0 && previous_event >= 0) {
                  // Matched stretch between the two indels: a large side of 1004 and a boundary of
                  // 1020 give 16, entered as next distance on the first and previous distance on
                  // the second.
                  const long long dist = boundary - bodies[previous_event].event_large_side;
                  link_distance(&bodies[previous_event].connected_next_event_distance, dist);
                  link_distance(&bodies[this_id].connected_previous_event_distance, dist);
                }
                if (this_id >= 0) previous_event = this_id;
              }
              in_indel = false;
            }
          }
          // Deletions count up and insertions down, so the codes 1 1 2 make a deletion of one.
          if (in_indel) net += code == 1 ? 1 : code == 2 ? -1 : 0;
          if (code == 0 || code == 3) {
            c++;
            r++;
          } else if (code == 1) {
            c++;
          } else {
            r++;
          }
          previous = code;
        }
      }
    } else {
      const int G = F - L;
      if (G < std::max(-d, 0)) continue;  // measured against the older section next time
      // Read bases that must match the reference. An insertion takes its own bases out: G = 20 and
      // d = -3 leave 17, while a deletion keeps all 20.
      const int T = G + std::min(d, 0);
      if (G > 4 && T > 0) {
        const int M = config.flanking_zandrel_indel_mismatch;
        const long long C = P + O + L;
        const int h = G >> 1;
        int best_score = -99999, best_j = -1, best_distance = 0;
        // j bases are compared at the old offset and the other T - j behind the indel, at the new
        // one. j stays below T, so at least one base follows the split.
        for (int j = 0; j < T; j++) {
          const int s1 = matches(read_text + L, index, C, j, config.space_type);
          // Only a shortcut: the second part can add at most T - j, so such a split could not
          // reach T - M either.
          if (s1 < j - M) continue;
          const int s2 = matches(read_text + L + std::max(-d, 0) + j, index, C + std::max(d, 0) + j, T - j,
                                 config.space_type);
          const int score = s1 + s2;
          if (score < T - M) continue;
          // Equal scores go to the split furthest from the middle, and at equal distance to the
          // first one. With G = 20 and ties at 4, 9 and 16 the distances are 6, 1 and 6, and 4 is
          // kept.
          const int distance = std::abs(h - j);
          if (score > best_score || (score == best_score && distance > best_distance)) {
            best_score = score;
            best_j = j;
            best_distance = distance;
          }
        }
        // C + best_j is the first reference base behind the split. With C = 5000, best_j = 4 and d
        // = 3 the event runs from 5003 to 5007.
        if (best_score > 0 && C + best_j >= 1)
          local_add_indel_event(global_context, thread_context, target.table, read_text + L + best_j,
                                static_cast<unsigned int>(C + best_j - 1), d, 1, nullptr);
      }
    }
    // The next section is measured from here, so one record can give several indels.
    L0 = l - 1;
    O = o;
  }

  if (!config.extending_search_indels || config.max_indel_length <= 0) return 0;
  const int space = config.space_type;
  const int s_head = matches(read_text, index, P, std::min(8, read_len), space);
  const int s_tail = read_len >= 8 ? matches(read_text + read_len - 8, index,
                                             P + read_len - 8 + location->indels_in_confident_coverage, 8, space)
                                   : 0;
  // Seven of eight matches at both ends mean that the placement already explains the read up to
  // its ends.
  if (s_head >= 7 && s_tail >= 7) return 0;
  const int cover_start = find_zandrel_end(read_len, tz, record[0] - 1) - 15;
  int last = 0;
  for (int t = 0; t < MAX_INDEL_SECTIONS && record[3 * t]; t++) last = t;
  const int tail_offset = record[3 * last + 2];
  // An insertion in the last section moves the covered end further along the read, so its length
  // is added.
  const int cover_end = find_zandrel_end(read_len, tz, record[3 * last + 1] - 1) + std::max(-tail_offset, 0);
  // These values mean not found; the call below writes a side only when it has a split.
  short head_pos = -1, tail_pos = -1;
  int head_move = 0, tail_move = 0;
  // The tolerance is one more than the longest indel, because the shifts tried stop one short of
  // it.
  core_extend_covered_region_15(index, static_cast<unsigned int>(P), read_text, read_len, cover_start, cover_end, 7,
                                config.max_indel_length + 1, space, tail_offset, &head_pos, &head_move, &tail_pos,
                                &tail_move);
  // The head lies at P - m, so the base before the indel is at P - m + i - 1.
  if (head_move != 0 && head_pos >= 0 && s_head < 7 && std::abs(head_move) <= config.max_indel_length &&
      P - head_move + head_pos - 1 >= 1)
    local_add_indel_event(global_context, thread_context, target.table, read_text + head_pos,
                          static_cast<unsigned int>(P - head_move + head_pos - 1), head_move, 1, nullptr);
  // Both sides were searched, so the end that already matched is left out here. The tail's split
  // sits at the last section's offset: P = 1000, tail_offset = 3 and tail_pos = 80 give a small
  // side of 1082.
  if (tail_move != 0 && tail_pos >= 0 && s_tail < 7 && std::abs(tail_move) <= config.max_indel_length &&
      P + tail_pos + tail_offset - 1 >= 1)
    local_add_indel_event(global_context, thread_context, target.table, read_text + tail_pos,
                          static_cast<unsigned int>(P + tail_pos + tail_offset - 1), tail_move, 1, nullptr);
  return 0;
}
