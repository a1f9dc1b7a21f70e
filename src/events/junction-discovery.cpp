// Junction and fusion discovery of the final voting run: a location whose
// location choice found a minor half voting elsewhere gives the two
// reference edges of the split, which support an event or become a new
// junction or fusion; reads over 160 bases may also reveal a short exon in
// their uncovered head or tail.
#include <algorithm>
#include <cstring>

#include "events/event-target.h"
#include "events/events.h"
#include "files/phred.h"

namespace {

// A new zeroed event of the calling table, entered by the caller; null when
// the bodies cannot grow.
chromosome_event_t* new_event(global_context_t* global_context, thread_context_t* thread_context, int* event_no) {
  event_target target = target_of(global_context, thread_context);
  const unsigned int no = *target.total_events;
  // Growing the space may move the bodies, so the new event is addressed through the returned
  // pointer and not through target.bodies. The count rises only after this succeeds, which leaves
  // the table unchanged on failure.
  chromosome_event_t* bodies = reallocate_event_space(global_context, thread_context, static_cast<int>(no));
  if (!bodies) return nullptr;
  (*target.total_events)++;
  *event_no = static_cast<int>(no);
  chromosome_event_t* e = &bodies[no];
  memset(e, 0, sizeof *e);
  return e;
}

// Reads the low four bits as a two's complement number: 7 stays 7, 8 becomes -8 and 15 becomes -1.
inline int signed_nibble(int v) { return (v & 8) ? (v & 15) - 16 : v & 15; }

// Accepts the intron-end pairs GT and AG, and CT and AC, which are the same ends seen from the
// other strand. It tests one end alone; whether two ends belong together is left to
// paired_chars_part.
bool is_candidate_pair(const char* b) {
  return (b[0] == 'A' && (b[1] == 'G' || b[1] == 'C')) || (b[0] == 'G' && b[1] == 'T') ||
         (b[0] == 'C' && b[1] == 'T');
}

// First and one-past-last linear positions of the chromosome holding pos.
bool chromosome_bounds(const gene_offset_t& table, unsigned int pos, long long* first, long long* last) {
  for (int i = 0; i < table.total_offsets; i++) {
    // Each offset is the end of a chromosome, so the first one above pos names the holder. With
    // ends 1000 and 3000 and a padding of 16, position 1500 gives the bounds 1016 and 3000.
    if (pos >= table.read_offsets[i]) continue;
    const long long previous = i > 0 ? table.read_offsets[i - 1] : 0;
    *first = previous + table.padding;
    *last = static_cast<long long>(table.read_offsets[i]) + 16 - table.padding;
    return true;
  }
  return false;
}

int matches(const char* read, const gene_value_index_t* index, long long pos, int len) {
  // Callers compute positions in signed 64-bit arithmetic and may step below zero; such a start
  // counts as no matches instead of wrapping when narrowed.
  if (len <= 0 || pos < 0 || pos > 0xFFFFFFFFLL) return 0;
  return match_chro(read, index, static_cast<unsigned int>(pos), len, 0, 1);
}

// Supports the junction or fusion with these sides, else records a
// short-exon junction.
void add_short_exon_junction(global_context_t* global_context, thread_context_t* thread_context, unsigned int small,
                             unsigned int large, const char* donor) {
  event_target target = target_of(global_context, thread_context);
  chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
  const int n = search_event(global_context, target.table, target.bodies, small, EVENT_SEARCH_BY_SMALL_SIDE,
                             EVENT_MASK_JUNCTIONS_FUSIONS, found);
  // Several events can share a small side, so the large side decides whether this is the same one.
  for (int k = 0; k < n; k++)
    if (found[k]->event_large_side == large) {
      event_counter_add(&found[k]->supporting_reads, 1);
      return;
    }
  int no;
  chromosome_event_t* e = new_event(global_context, thread_context, &no);
  if (!e) return;
  e->event_type = CHRO_EVENT_TYPE_JUNCTION;
  e->event_small_side = small;
  e->event_large_side = large;
  e->supporting_reads = 1;
  // GT and AG contain a G and mean the forward strand; CT and AC do not and mean the negative one.
  e->is_negative_strand = (donor[0] == 'G' || donor[1] == 'G') ? 0 : 1;
  put_new_event(target.table, e, no);
}

}  // namespace

void get_chro_2base(char* buf, const gene_value_index_t* index, unsigned int pos, int is_negative_strand) {
  gvindex_get_string(buf, index, pos, 2, is_negative_strand);
}

int paired_chars_part(const char* ch1, const char* ch2, int is_reverse) {
  return paired_chars_part_core(ch1[0], ch1[1], ch2[0], ch2[1], is_reverse);
}

// Looks for a short exon upstream of the smaller position and, separately, downstream of the
// larger one. Both positions are where the read's first base would lie on the reference, and the
// coverage bounds are offsets in the read. Each side can add at most one junction or one
// supporting read.
void core_search_short_exons(global_context_t* global_context, thread_context_t* thread_context, const char* read_text,
                             const char* qual_text, int rl, unsigned int P1_Pos, unsigned int P2_Pos,
                             short read_coverage_start, short read_coverage_end) {
  if (rl <= 160) return;
  event_target target = target_of(global_context, thread_context);
  const gene_value_index_t* index = target.index;
  if (!index || !target.table) return;
  const int phred = global_context->config.phred_score_format;
  const bool has_quality = qual_text && qual_text[0] && qual_text[0] != '*';
  long long chro_first, chro_last;
  char donor[2], acceptor[2];

  const int c = read_coverage_start;
  const long long p = std::min(P1_Pos, P2_Pos);
  // The head is searched only if its first 18 bases are uncovered, are not of low quality, and
  // match poorly where they lie now.
  if (c > 18 && !(has_quality && read_quality_score(qual_text, 18, phred) < 6) && matches(read_text, index, p, 18) < 11 &&
      chromosome_bounds(global_context->chromosome_table, static_cast<unsigned int>(p), &chro_first, &chro_last)) {
    bool near_match = false;
    // If a shift of up to three bases already gives 13 matches, a small indel explains the head
    // better than a distant exon does.
    for (int s = -3; s <= 3 && !near_match; s++) near_match = matches(read_text, index, p + s, 18) >= 13;
    bool has_site = false;
    for (long long x = p + 18; x < p + c && !has_site; x++) {
      get_chro_2base(donor, index, static_cast<unsigned int>(x), 0);
      has_site = is_candidate_pair(donor);
    }
    if (!near_match && has_site && p >= 18) {
      // The upstream exon lies on the read's own chromosome.
      const long long lower = std::max({p - 5000, 0LL, chro_first});
      long long cursor = p - 18;
      long long best = -999;
      long long small = -1, large = -1;
      char best_donor[2] = {0, 0};
      while (cursor > lower) {
        const unsigned int hit = match_chro_range(read_text, index, static_cast<unsigned int>(cursor), 7,
                                                  static_cast<int>(cursor - lower), 0);
        // Each hit must lie strictly before the last one and not below the limit; this is what
        // makes the loop end.
        if (hit == 0xFFFFFFFFu || hit >= cursor || hit < lower) break;
        const long long h = hit;
        cursor = h;
        // Here sp is the number of read bases given to the upstream exon. With h = 1000, p = 5000
        // and sp = 20, that exon ends at 1019, the donor pair is read at 1020, the acceptor pair
        // at 5018, and the junction joins 1019 to 5020.
        for (int sp = 18; sp < c; sp++) {
          get_chro_2base(acceptor, index, static_cast<unsigned int>(p + sp - 2), 0);
          get_chro_2base(donor, index, static_cast<unsigned int>(h + sp), 0);
          if (!is_candidate_pair(acceptor) || !is_candidate_pair(donor) || !paired_chars_part(donor, acceptor, 0))
            continue;
          const int head_matches = matches(read_text, index, h, sp);
          const int exon_matches = matches(read_text + sp, index, p + sp, 6);
          // The last term prefers the nearer exon. It stays below 5000, so distance alone cannot
          // outweigh one more matching head base, though it can outweigh several exon matches.
          const long long score = 1000000 + 10000LL * head_matches + 1000LL * exon_matches + (h - lower);
          if (score > best) {
            best = score;
            // Only a split without mismatches sets the edges, but an imperfect one still raises
            // the score that later candidates must beat.
            if (head_matches == sp && exon_matches == 6) {
              small = h + sp - 1;
              large = p + sp;
              memcpy(best_donor, donor, 2);
            }
          }
        }
      }
      if (small >= 0)
        add_short_exon_junction(global_context, thread_context, static_cast<unsigned int>(small),
                                static_cast<unsigned int>(large), best_donor);
    }
  }

  const int e = read_coverage_end;
  const long long q = std::max(P1_Pos, P2_Pos);
  const char* tail = read_text + rl - 18;
  if (e < rl - 18 && matches(tail, index, q + rl - 18, 18) < 11 &&
      !(has_quality && read_quality_score(qual_text + rl - 18, 18, phred) < 6) &&
      chromosome_bounds(global_context->chromosome_table, static_cast<unsigned int>(q), &chro_first, &chro_last)) {
    bool near_match = false;
    for (long long x = q + rl - 21; x <= q + rl - 15 && !near_match; x++) near_match = matches(tail, index, x, 18) >= 13;
    bool has_site = false;
    for (long long x = q + e; x < q + rl && !has_site; x++) {
      get_chro_2base(donor, index, static_cast<unsigned int>(x), 0);
      has_site = is_candidate_pair(donor);
    }
    // The downstream search must also stop at the end of the loaded index block, as bases past it
    // cannot be read from this index.
    const long long block_end = static_cast<long long>(index->start_base_offset) + index->length;
    // The downstream exon lies on the read's own chromosome.
    const long long upper = std::min({q + 5000, block_end, chro_last});
    if (!near_match && has_site && upper < block_end + 1) {
      long long cursor = q + rl - 2;
      long long best = -999;
      long long small = -1, large = -1;
      char best_donor[2] = {0, 0};
      while (cursor < upper) {
        const unsigned int hit = match_chro_range(tail, index, static_cast<unsigned int>(cursor), 7,
                                                  static_cast<int>(upper - cursor), 1);
        if (hit == 0xFFFFFFFFu || hit <= cursor || hit >= upper) break;
        const long long h = hit;
        cursor = h;
        // Here t is the number of read bases given to the downstream exon, and the hit h is where
        // the last 18 of them start. With rl = 200, q = 1000, h = 3000 and t = 30, a is 1170 and b
        // is 2986, so the junction joins 1169 to 2988.
        for (int t = rl - e; t >= 19; t--) {
          const long long a = q + e + (rl - e - t);
          const long long b = h + e - rl + 16 + (rl - e - t);
          if (a < 0 || b < 0) continue;
          get_chro_2base(donor, index, static_cast<unsigned int>(a), 0);
          get_chro_2base(acceptor, index, static_cast<unsigned int>(b), 0);
          if (!is_candidate_pair(acceptor) || !is_candidate_pair(donor) || !paired_chars_part(donor, acceptor, 0))
            continue;
          const int tail_matches = matches(read_text + rl - t, index, b + 2, t);
          const int exon_matches = matches(read_text + rl - t - 6, index, a - 6, 6);
          const long long score = 1000000 + 10000LL * tail_matches + 1000LL * exon_matches + (upper - h);
          if (score > best) {
            best = score;
            if (tail_matches == t && exon_matches == 6) {
              small = a - 1;
              large = b + 2;
              memcpy(best_donor, donor, 2);
            }
          }
        }
      }
      if (small >= 0)
        add_short_exon_junction(global_context, thread_context, static_cast<unsigned int>(small),
                                static_cast<unsigned int>(large), best_donor);
    }
  }
}

// Returns 0 on every path; the outcome shows only in the event table. The short-exon search runs
// before the test for minor votes, so a long read without a split still gets it, with the major
// position passed twice.
int find_new_junctions(global_context_t* global_context, thread_context_t* thread_context,
                       zandrel_read_number_t pair_number, char*, char* read_text, char* qual_text, int read_len,
                       int is_second_read, int best_read_id) {
  const configuration_t& config = global_context->config;
  mapping_result_t* major = _global_retrieve_alignment_ptr(global_context, pair_number, is_second_read, best_read_id);
  zanjunc_result_t* minor = _global_retrieve_zanjunc_ptr(global_context, pair_number, is_second_read, best_read_id);
  if (!major || !minor) return 0;
  const int rl = read_len;
  const long long Pm = major->selected_position, Pn = minor->minor_position;
  if (rl > 160)
    core_search_short_exons(global_context, thread_context, read_text, qual_text, rl, major->selected_position,
                            minor->minor_votes < 1 ? major->selected_position : minor->minor_position,
                            static_cast<short>(major->confident_coverage_start),
                            static_cast<short>(major->confident_coverage_end));
  if (minor->minor_votes < 1) return 0;
  const int is_negative = (major->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0;
  if (config.do_big_margin_filtering_for_junctions &&
      is_ambiguous_voting(global_context, pair_number, is_second_read, major->selected_votes,
                          major->confident_coverage_start, major->confident_coverage_end, rl, is_negative))
    return 0;
  const long long S = minor->split_point;
  if (S < 1) return 0;

  const bool jumped = (major->result_flags & MAPPING_FLAG_STRAND_JUMPED) != 0;
  const bool major_first = major->confident_coverage_start < minor->minor_coverage_start;
  // True when the order of the halves in the read disagrees with their order on the reference. A
  // plain junction cannot explain that, so it makes the event a fusion below.
  const bool X = major_first != (Pm < Pn);
  long long left, right;
  if (!jumped) {
    const int minor_offset = signed_nibble(minor->double_indel_offset & 15);
    const int major_offset = signed_nibble((minor->double_indel_offset >> 4) & 15);
    // The two nibbles hold one indel offset for each half. Only the half lying lower on the
    // reference needs its own, since it moves the left edge.
    const int o = Pn < Pm ? minor_offset : major_offset;
    // With positions 1000 and 5000, no offset and S = 60, the edges are 1059 and 5060. If the
    // order is reversed, the lower half holds the later read bases and the edges become 1060 and
    // 5059.
    left = std::min(Pm, Pn) + o + (X ? S : S - 1);
    right = std::max(Pm, Pn) + (X ? S - 1 : S);
  } else {
    // The minor half lies on the other strand, so its split is counted from the read's other end.
    // With Pm = 1000, Pn = 5000, rl = 200 and S = 60 this gives 1060 and 5140; when the major half
    // comes first, both drop by one to the bases that touch the split.
    const long long Pm2 = Pm + S, Pn2 = Pn + rl - S;
    left = std::min(Pm2, Pn2);
    right = std::max(Pm2, Pn2);
    if (Pm2 != Pn2 ? major_first : !major_first) {
      left--;
      right--;
    }
  }
  // Checked while still signed 64-bit, because the casts to unsigned below would turn a negative
  // edge into a large valid-looking position.
  if (left < 1 || right < 1 || left > 0xFFFFFFF0LL || right > 0xFFFFFFF0LL) return 0;

  const bool sv_modes = config.do_fusion_detection || config.do_long_del_detection;
  char* left_chro = nullptr;
  char* right_chro = nullptr;
  int left_pos = 0, right_pos = 0;
  if (locate_gene_position(static_cast<unsigned int>(left), &global_context->chromosome_table, &left_chro, &left_pos) != 0 ||
      locate_gene_position(static_cast<unsigned int>(right), &global_context->chromosome_table, &right_chro, &right_pos) != 0 ||
      !left_chro || !right_chro)
    return 0;
  const bool two_chromosomes = strcmp(left_chro, right_chro) != 0;
  if (!sv_modes && two_chromosomes) return 0;

  event_target target = target_of(global_context, thread_context);
  if (!target.table) return 0;
  chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
  const int n = search_event(global_context, target.table, target.bodies, static_cast<unsigned int>(left),
                             EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_JUNCTIONS_FUSIONS_INDELS, found);
  for (int k = 0; k < n; k++)
    if (found[k]->event_large_side == right) {
      event_counter_add(&found[k]->supporting_reads, 1);
      return 0;
    }

  const bool is_fusion = (config.entry_program_name == CORE_PROGRAM_ZANJUNC && sv_modes &&
                          !config.prefer_donor_receptor_junctions) ||
                         jumped || X || two_chromosomes;
  if (right - left > static_cast<long long>(config.maximum_intron_length) && !sv_modes) return 0;
  if (is_fusion) {
    if (!sv_modes) return 0;
    // A negative difference wraps to a huge value and so meets the stricter tests for distant
    // edges.
    const unsigned int d = static_cast<unsigned int>(right + minor->indel_at_junction - left);
    if (d < 201) {
      if (minor->minor_votes < 1 || major->selected_votes < 1) return 0;
    } else {
      const int a0 = major->confident_coverage_start, a1 = major->confident_coverage_end;
      const int b0 = minor->minor_coverage_start, b1 = minor->minor_coverage_end;
      // Overlapping ranges count as one span and separate ones as a sum: 0-60 with 50-98 covers
      // 98, while 0-40 with 50-98 covers 88.
      const int covered = std::max(a1, b1) >= std::min(a0, b0) && std::max(a0, b0) <= std::min(a1, b1)
                              ? std::max(a1, b1) - std::min(a0, b0)
                              : (a1 - a0) + (b1 - b0);
      // For a read of 100 bases the halves must cover at least 85 and the major one alone less
      // than 86, with two votes each and a split from 20 to 79.
      if (covered < rl - 15 || a1 - a0 >= rl - 14 || minor->minor_votes < 2 || major->selected_votes < 2 ||
          S < 0.2 * rl || S >= 0.8 * rl)
        return 0;
    }
  }

  int no;
  chromosome_event_t* e = new_event(global_context, thread_context, &no);
  if (!e) return 0;
  e->event_small_side = static_cast<unsigned int>(left);
  e->event_large_side = static_cast<unsigned int>(right + minor->indel_at_junction);
  // Gives each read of a pair its own number: the second read of pair 7 becomes 15.
  e->critical_read_id = static_cast<unsigned long long>(pair_number) * 2 + (is_second_read ? 1 : 0);
  e->supporting_reads = 1;
  e->small_side_increasing_coordinate = minor->small_side_increasing_coordinate;
  e->large_side_increasing_coordinate = minor->large_side_increasing_coordinate;
  if (is_fusion) {
    e->event_type = CHRO_EVENT_TYPE_FUSION;
    e->is_strand_jumped = jumped ? 1 : 0;
  } else {
    const int donor_code = major->result_flags & MAPPING_FLAG_DONOR_CODE;
    e->event_type = CHRO_EVENT_TYPE_JUNCTION;
    e->indel_at_junction = static_cast<unsigned char>(minor->indel_at_junction);
    e->is_negative_strand = donor_code == 0 ? 1 : 0;
    e->is_donor_found_or_annotation = donor_code <= 2 ? 1 : 0;
  }
  // The event is entered last, once its type and both sides are filled in.
  put_new_event(target.table, e, no);
  return 0;
}
