// A rebuilt stretch is placed back on the reference with 12 probes; an
// offset change between two consecutive probes is an indel, split at the
// place that explains the bases between them best.  Fresh long indels go
// into the global event table.
#include <cmath>
#include <cstring>

#include "events/events.h"
#include "events/reassembly.h"

namespace {

const gene_value_index_t* reference_of(global_context_t* g) {
  if (g->index_block_number > 0) return &g->all_value_indexes[0];
  return g->current_value_index;
}

int matches(const gene_value_index_t* ref, const char* text, unsigned int pos, int len, int space_type) {
  if (len <= 0) return 0;
  return match_chro(text, ref, pos, len, 0, space_type);
}

}  // namespace

int full_indel_alignment(global_context_t* global_context, const std::string& stretch, unsigned int window_start_pos,
                         stretch_placement_t* out) {
  *out = stretch_placement_t{};
  const int L = static_cast<int>(stretch.size());
  const int T = global_context->config.reassembly_key_length;
  const gene_value_index_t* ref = reference_of(global_context);
  // Beyond refusing short stretches, this keeps L - T from going negative, which the probe offsets
  // below depend on.
  if (L <= 100 || T < 1 || L < T || !ref || !ref->values) return 0;
  const int space = global_context->config.space_type;
  // Near position 0 the 300-base lead is dropped, because the unsigned subtraction would wrap.
  const unsigned int range_start = window_start_pos > 300 ? window_start_pos - 300 : window_start_pos;
  const unsigned int range_end = window_start_pos + 850;

  unsigned int anchor_pos[REASSEMBLY_PROBES];
  int anchor_offset[REASSEMBLY_PROBES];
  int anchors = 0, unreliable = 0;
  for (int j = 0; j < REASSEMBLY_PROBES; j++) {
    // Probes are spread evenly and the last one ends on the last base: L = 236 and T = 16 give
    // offsets 0, 20, up to 220.
    const int o = (L - T) * j / (REASSEMBLY_PROBES - 1);
    int best = -1;
    unsigned int best_pos = 0;
    for (unsigned int p = range_start; p < range_end; p++) {
      const int m = matches(ref, stretch.data() + o, p, T, space);
      // The strict comparison keeps the leftmost of equally good positions.
      if (m > best) {
        best = m;
        best_pos = p;
      }
    }
    // A probe may miss one base at most. A lost inner probe is just skipped, but a lost first or
    // last one adds 3 to unreliable, which divides the qualities by 8.
    if (best < T - 1) {
      if (j == 0 || j == REASSEMBLY_PROBES - 1) unreliable += 3;
      continue;
    }
    // Anchors are stored 1-based; the calls to matches below subtract 1 again.
    anchor_pos[anchors] = best_pos + 1;
    anchor_offset[anchors] = o;
    if (anchors == 0) {
      out->contig_start = best_pos - static_cast<unsigned int>(o) + 1;
      out->head_removed = o;
    }
    // These two are overwritten at each anchor, so the last accepted probe decides them, while the
    // head values come from the first.
    out->contig_end = best_pos + static_cast<unsigned int>(L + 1 - o);
    out->tail_removed = L - o - T;
    anchors++;
  }
  if (anchors < 2) return 0;
  // Both coordinates must rise strictly. This refuses repeats and rearranged order, and ensures
  // that the sections below are not empty.
  for (int i = 1; i < anchors; i++)
    if (anchor_pos[i] <= anchor_pos[i - 1] || anchor_offset[i] <= anchor_offset[i - 1]) return 0;

  int total_mismatches = 0, found = 0;
  long long offset_sum = 0;
  for (int i = 1; i < anchors; i++) {
    const long long A1 = anchor_pos[i - 1], A2 = anchor_pos[i];
    const int o1 = anchor_offset[i - 1], o2 = anchor_offset[i];
    // Anchors 1001 and 1041 at offsets 0 and 20 give d = 40 - 20 = 20 deleted bases; anchors 1001
    // and 1011 give d = -10, ten inserted ones.
    const int d = static_cast<int>((A2 - A1) - (o2 - o1));
    if (d == 0) {
      const int section = static_cast<int>(A2 - A1);
      total_mismatches += section - matches(ref, stretch.data() + o1, static_cast<unsigned int>(A1 - 1), section, space);
      continue;
    }
    const int dpos = d > 0 ? d : 0;
    long long best_x = -1;
    int best_score = -1;
    // x is the 0-based reference start of the right part. In the deletion example it runs from
    // 1020 to 1039, so the left part grows from 0 to 19 bases while the right shrinks from 20 to
    // 1. An insertion instead skips -d bases of the stretch between the parts.
    for (long long x = A1 + dpos - 1; x <= A2 - 2; x++) {
      const int left = static_cast<int>(x + 1 - dpos - A1);
      const int right_offset = static_cast<int>(o1 - d + x + 1 - A1);
      const int right = static_cast<int>(A2 - x - 1);
      if (left < 0 || right_offset < 0 || right_offset + right > L) continue;
      const int score = matches(ref, stretch.data() + o1, static_cast<unsigned int>(A1 - 1), left, space) +
                        matches(ref, stretch.data() + right_offset, static_cast<unsigned int>(x), right, space);
      // Ties keep the smallest x, so an indel inside a repeat is placed leftmost.
      if (score > best_score) {
        best_score = score;
        best_x = x;
      }
    }
    if (best_x < 0) return 0;
    // More indels than three are refused below; the arrays hold every
    // section the probes give.
    const int seg_len = static_cast<int>(best_x + 1 - dpos - A1);
    // The two parts together cover A2 - A1 - dpos bases, so what the best score lacks is the
    // mismatch count.
    const int m = static_cast<int>(A2 - A1 - dpos - best_score);
    out->segment_start[found] = static_cast<unsigned int>(A1 - 1);
    out->segment_length[found] = seg_len;
    out->indel_length[found] = d;
    out->read_position[found] = o1 + seg_len;
    // unreliable accumulates along the stretch, so mismatches at one indel also lower the quality
    // of those after it. A lost first probe and one mismatch give 2^-4.
    unreliable += m;
    out->good_quality[found] = m < 3;
    out->quality[found] = static_cast<float>(std::pow(2.0, -unreliable));
    total_mismatches += m;
    offset_sum += d;
    found++;
  }
  // Indels whose lengths cancel out are refused too. The arrays may be filled by now, but
  // out->indels is still 0.
  if (found > 3 || total_mismatches > 3 || offset_sum == 0) return 0;
  // One mismatch and two indels scale each quality by 2^-4, on top of its own value.
  const float scale = static_cast<float>(std::pow(2.0, -(total_mismatches + 1) * found));
  for (int i = 0; i < found; i++) out->quality[i] *= scale;
  out->indels = found;
  return found;
}

int put_long_indel_event(global_context_t* global_context, unsigned int best_pos, int indels, float indel_quality,
                         const char* inserted_bases, int event_type) {
  indel_context_t* table = get_indel_context(global_context);
  if (!table || !table->event_entry_table) return 0;
  chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
  bool first = true;
  // A new event gets best_pos - 1 as its small side, so this range reaches ten bases either way
  // from it.
  for (unsigned int side = best_pos >= 11 ? best_pos - 11 : 0; side <= best_pos + 9; side++) {
    const int n = search_event(global_context, table->event_entry_table, table->event_space_dynamic, side,
                               EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS, found);
    for (int i = 0; i < n; i++) {
      chromosome_event_t* e = found[i];
      // A potential indel may support the first event met whatever its length; later events need
      // the same length.
      const bool supports = e->indel_length == indels || (first && event_type == CHRO_EVENT_TYPE_POTENTIAL_INDEL);
      first = false;
      if (!supports) continue;
      event_counter_add(&e->supporting_reads, 1);
      if (indel_quality > e->event_quality) e->event_quality = indel_quality;
      return 0;
    }
  }
  const unsigned int no = table->total_events;
  chromosome_event_t* space = reallocate_event_space(global_context, nullptr, static_cast<int>(no));
  if (!space) return 1;
  chromosome_event_t* e = &space[no];
  memset(e, 0, sizeof *e);
  // The sides are the bases next to the indel: with best_pos 1000, a 20-base deletion gives 999
  // and 1020, an insertion 999 and 1000.
  e->event_small_side = best_pos - 1;
  e->event_large_side = best_pos + static_cast<unsigned int>(indels > 0 ? indels : 0);
  e->indel_length = static_cast<short>(indels);
  e->event_quality = indel_quality;
  e->event_type = static_cast<unsigned char>(event_type);
  e->supporting_reads = 1;
  if (indels < 0 && inserted_bases) {
    set_insertion_sequence(&e->inserted_bases, inserted_bases, -indels);
    if (!e->inserted_bases) return 1;
  }
  // The count rises after the inserted bases are stored, so a failed copy leaves the slot
  // uncounted and out of the entry table.
  table->total_events = no + 1;
  put_new_event(table->event_entry_table, e, static_cast<int>(no));
  return 0;
}
