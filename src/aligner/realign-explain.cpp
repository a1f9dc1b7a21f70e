// Explaining one kept location through the event table: a recursive search
// from the voted part of the read towards its start and towards its end,
// the best paths of each direction, and their CIGARs.
#include "aligner/realign-explain.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aligner/event-table.h"
#include "aligner/location-choice.h"
#include "files/input-files.h"
#include "index/gene-value-index.h"

namespace {

// The worker's view of the run during one explanation.
struct explain_env {
  global_context_t* global_context;
  thread_context_t* thread_context;
  gene_value_index_t* index;
  // Null without an event table; both searches then score the plain path alone.
  HashTable* table;
  chromosome_event_t* events;
  // The forward search tests this one first and the backward search large_bitmap; a null bitmap
  // filters nothing in bitmap_marks.
  const unsigned char* small_bitmap;
  const unsigned char* large_bitmap;
  bool fusion_mode;
  // Lifts the demand that more than 70% of a section matches before an event is entered.
  bool maximise_sensitivity;
  int minimum_variant_distance;
  int space_type;
};

// Counts matching bases of a section. An empty section, a position before 0 or a missing index
// gives 0 matches, so callers need no test of their own.
int match_section(const explain_env& env, const char* text, long long pos, int length, bool negative) {
  if (length <= 0 || pos < 0 || !env.index) return 0;
  return match_chro(text, env.index, static_cast<unsigned int>(pos), length, negative ? 1 : 0, env.space_type);
}

// A search of either side (fusion mode) must also pass events met at the other
// side: a join to a reverse-complemented partner is reached at its large side
// by the forward search and at its small side by the backward search.
bool bitmap_marks(const explain_env& env, const unsigned char* bitmap, unsigned int pos) {
  if (!bitmap) return true;
  if (check_event_bitmap(bitmap, pos)) return true;
  if (!env.fusion_mode) return false;
  const unsigned char* other = bitmap == env.small_bitmap ? env.large_bitmap : env.small_bitmap;
  return !other || check_event_bitmap(other, pos);
}

bool is_indel(const chromosome_event_t* e) {
  return e->event_type == CHRO_EVENT_TYPE_INDEL || e->event_type == CHRO_EVENT_TYPE_LONG_INDEL;
}

// On a fully covered read, fusions whose sides are more than 1000 bases apart are passed over; a
// distance of exactly 1000 is still accepted.
bool is_far_fusion_on_covered_read(const explain_context_t* ctx, const chromosome_event_t* e) {
  if (e->event_type != CHRO_EVENT_TYPE_FUSION || !ctx->is_fully_covered) return false;
  const long long d = static_cast<long long>(e->event_large_side) - e->event_small_side;
  return d > 1000 || d < -1000;
}

// The state a branch of the search changes and restores.
struct branch_state {
  int simple, complex_support, donor;
  char jumped;
};

// Must be taken before enter_event, so that sibling events found at one read position start from
// the same figures; the section count is put back by the searches themselves.
branch_state save_branch(const explain_context_t* ctx) {
  return {ctx->tmp_support_as_simple, ctx->tmp_min_support_as_complex, ctx->tmp_is_pure_donor_found_explain,
          ctx->current_is_strand_jumped};
}

void restore_branch(explain_context_t* ctx, const branch_state& s) {
  ctx->tmp_support_as_simple = s.simple;
  ctx->tmp_min_support_as_complex = s.complex_support;
  ctx->tmp_is_pure_donor_found_explain = s.donor;
  ctx->current_is_strand_jumped = s.jumped;
}

// Folds one event into the figures of the current path. total_tries is neither restored nor reset
// between the two searches, so both directions draw on one budget of EXPLAIN_MAX_TRIES.
void enter_event(explain_context_t* ctx, const chromosome_event_t* e) {
  ctx->tmp_support_as_simple = e->supporting_reads;
  // An annotated event counts as INT_MAX and so cannot lower the minimum: supports 12, annotated
  // and 5 leave 5.
  const int complex_support =
      (e->is_donor_found_or_annotation & EVENT_FLAG_ANNOTATED) ? INT_MAX : static_cast<int>(e->supporting_reads);
  if (complex_support < ctx->tmp_min_support_as_complex) ctx->tmp_min_support_as_complex = complex_support;
  if (e->anti_supporting_reads < ctx->tmp_min_unsupport) ctx->tmp_min_unsupport = e->anti_supporting_reads;
  ctx->tmp_is_pure_donor_found_explain = ctx->tmp_is_pure_donor_found_explain && e->is_donor_found_or_annotation;
  if (e->event_type == CHRO_EVENT_TYPE_FUSION && e->is_strand_jumped)
    ctx->current_is_strand_jumped = !ctx->current_is_strand_jumped;
  ctx->total_tries++;
}

// Copies the current path into a kept slot of its direction. A path through n events has n + 1
// sections, the last one without an event, and tmp_search_sections holds n.
void store_path(explain_context_t* ctx, bool backward, int slot) {
  const int sections = ctx->tmp_search_sections + 1;
  perfect_section_in_read_t* target =
      backward ? ctx->result_back_junctions[slot] : ctx->result_front_junctions[slot];
  std::memcpy(target, ctx->tmp_search_junctions, sizeof(perfect_section_in_read_t) * sections);
  if (backward)
    ctx->result_back_junction_numbers[slot] = sections;
  else
    ctx->result_front_junction_numbers[slot] = sections;
}

// Whether every event of a path is a deletion.  Such a path covers the same
// read bases as the plain one, so at equal matches it has as many
// mismatches and explains the read no better; an insertion that ties leaves
// fewer mismatches, and joins keep the tie rule of their donor marks.
bool passes_deletions_only(const perfect_section_in_read_t* path, int events) {
  if (events <= 0) return false;
  for (int i = 0; i < events; i++) {
    const chromosome_event_t* e = path[i].event_after_section;
    if (!e || !is_indel(e) || e->indel_length <= 0 || e->indel_at_junction) return false;
  }
  return true;
}

bool kept_paths_pass_deletions_only(const explain_context_t* ctx, bool backward, int kept) {
  if (kept <= 0) return false;
  for (int k = 0; k < kept; k++) {
    const int sections = backward ? ctx->result_back_junction_numbers[k] : ctx->result_front_junction_numbers[k];
    if (!passes_deletions_only(backward ? ctx->result_back_junctions[k] : ctx->result_front_junctions[k],
                               sections - 1))
      return false;
  }
  return true;
}

// Makes the current path the single kept one of its direction. best_is_complex receives its event
// count, 0 for a plain path, which the tie rule later adds to the count of a rival.
void keep_only_this_path(explain_context_t* ctx, bool backward, int& kept) {
  ctx->best_is_complex = ctx->tmp_search_sections;
  ctx->best_support_as_simple = ctx->tmp_support_as_simple;
  ctx->best_min_unsupport_as_simple = ctx->tmp_min_unsupport;
  ctx->best_min_support_as_complex = ctx->tmp_min_support_as_complex;
  ctx->best_is_pure_donor_found_explain = ctx->tmp_is_pure_donor_found_explain;
  ctx->is_currently_tie = 0;
  store_path(ctx, backward, 0);
  kept = 1;
}

// text holds the read from its first base; the P bases before the anchor are still unexplained. T
// is the reference position just past them or, on a jumped strand, just before them, since there
// the search moves up the reference.
void search_back(const explain_env& env, explain_context_t* ctx, char* text, unsigned int T, int P, int matched_so_far,
                 int movement, int do_not_jump, char my_connected);
// text points at the first of the R bases still unexplained, and H is the reference position under
// that base on either strand; a jumped strand is walked downwards from H.
void search_front(const explain_env& env, explain_context_t* ctx, char* text, unsigned int H, int R,
                  int matched_so_far, int movement, int do_not_jump);

}  // namespace

// Lets a finished path compete with the kept paths of its direction. More matching bases replace
// them, fewer lose at once, and equal counts go through the tie rules. The return value is 1 just
// where keep_only_this_path ran; a path stored by the later tie rules still returns 0.
int new_explain_try_replace(global_context_t* global_context, thread_context_t* thread_context,
                            explain_context_t* ctx, int remainder_len, int search_to_back) {
  const bool backward = search_to_back != 0;
  int& kept = backward ? ctx->all_back_alignments : ctx->all_front_alignments;
  const int now = ctx->tmp_total_matched_bases;
  const int depth = ctx->tmp_search_sections;
  if (now > ctx->best_matching_bases) {
    if (ctx->best_matching_bases > ctx->second_best_matching_bases)
      ctx->second_best_matching_bases = ctx->best_matching_bases;
    ctx->best_matching_bases = now;
    keep_only_this_path(ctx, backward, kept);
    return 1;
  }
  if (now < ctx->best_matching_bases) return 0;
  ctx->second_best_matching_bases = ctx->best_matching_bases;
  // A tie between the plain path and deletions: the plain path wins,
  // whichever the search finished first.
  if (depth == 0 && kept_paths_pass_deletions_only(ctx, backward, kept)) {
    keep_only_this_path(ctx, backward, kept);
    return 1;
  }
  const int kept_sections = backward ? ctx->result_back_junction_numbers[0] : ctx->result_front_junction_numbers[0];
  // The mirrored case: a lone plain path is kept and a deletion path ties with it.
  if (kept == 1 && kept_sections == 1 && passes_deletions_only(ctx->tmp_search_junctions, depth)) return 0;
  // The event counts of tied paths add up. Plain against one event gives 0 + 1 = 1 and takes the
  // simple rule; two one-event paths give 2 and are compared by support. The sum is stored, so it
  // carries into the next tie.
  const int complexity = ctx->best_is_complex + depth;
  ctx->best_is_complex = complexity;
  if (complexity < 2) {
    // Both figures belong to the kept path: with 3 supporting reads and 5 anti-supporting ones, 5
    // > 4 holds and the new path takes its place; with 4 anti-supporting ones it stays.
    if (ctx->best_is_pure_donor_found_explain &&
        ctx->best_min_unsupport_as_simple > ctx->best_support_as_simple + 1) {
      store_path(ctx, backward, 0);
      kept = 1;
      ctx->best_min_support_as_complex = ctx->tmp_min_unsupport;
      ctx->best_is_pure_donor_found_explain = ctx->tmp_is_pure_donor_found_explain;
    }
    return 0;
  }
  // A path with events is judged by its weakest event, a plain path by the lowest anti-support met
  // so far in the search.
  const int figure = depth > 0 ? ctx->tmp_min_support_as_complex : ctx->tmp_min_unsupport;
  if (figure > ctx->best_min_support_as_complex) {
    store_path(ctx, backward, 0);
    kept = 1;
    ctx->best_min_support_as_complex = figure;
    ctx->best_is_pure_donor_found_explain = ctx->tmp_is_pure_donor_found_explain;
  } else if (figure == ctx->best_min_support_as_complex) {
    ctx->is_currently_tie = 1;
    // Two slots per direction: a third path that ties is marked as a tie but not stored.
    if (kept < 2) {
      store_path(ctx, backward, kept);
      kept++;
    }
  }
  return 0;
}

namespace {

// Walks the unexplained bases from the tail towards the read start. Where the table has an event
// at split t and the bases t..P-1 match well enough, they become a section and the search recurses
// from the other side of the event. After these branches the remaining bases are also scored
// without a further event, so a call ends by offering that ending to new_explain_try_replace.
void search_back(const explain_env& env, explain_context_t* ctx, char* text, unsigned int T, int P, int matched_so_far,
                 int movement, int do_not_jump, char my_connected) {
  const int type = env.fusion_mode ? EVENT_SEARCH_BY_BOTH_SIDES : EVENT_SEARCH_BY_LARGE_SIDE;
  const int depth = ctx->tmp_search_sections;
  const bool jumped = ctx->current_is_strand_jumped != 0;
  const bool look = env.fusion_mode || there_are_events_in_range(env.large_bitmap, T - static_cast<unsigned int>(P), P);
  // Events are entered at depths 0 to 6, so a path passes at most 7 events and fills at most 8
  // entries of tmp_search_junctions.
  if (look && depth <= 6 && env.table) {
    int first = movement ? P + 1 - movement : (do_not_jump ? P : P - env.minimum_variant_distance);
    if (first > P) first = P;
    for (int t = first; t >= 0; t--) {
      // With T = 1000, P = 50 and t = 30 the section has 20 bases, and the reference base under
      // read base 30 is 980, or 1020 on a jumped strand. The sum is 64 bits wide so that leaving
      // the 32-bit range is noticed instead of wrapping.
      const long long candidate = jumped ? static_cast<long long>(P) + T - t : static_cast<long long>(T) + t - P;
      if (candidate < 0 || candidate > 0xFFFFFFFFLL) continue;
      const unsigned int cand = static_cast<unsigned int>(candidate);
      if (!bitmap_marks(env, env.large_bitmap, cand)) continue;
      chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
      const int found_count = search_event(env.global_context, env.table, env.events, cand, type,
                                           EVENT_MASK_JUNCTIONS_FUSIONS_INDELS, found);
      if (found_count <= 0) continue;
      const int section = P - t;
      if (ctx->total_tries >= EXPLAIN_MAX_TRIES || t >= P) continue;
      const int matched = jumped ? match_section(env, text + t, static_cast<long long>(T) + 1, section, true)
                                 : match_section(env, text + t, static_cast<long long>(T) - section, section, false);
      // Of 20 bases at least 15 must match: 14 give 140 > 140, which fails.
      if (!(matched * 10 > section * 7 || env.maximise_sensitivity)) continue;
      bool fusion_met = false;
      for (int k = 0; k < found_count; k++) {
        chromosome_event_t* e = found[k];
        if (is_far_fusion_on_covered_read(ctx, e)) continue;
        long long new_T;
        // Inserted bases are taken off the remaining read: t = 30 with a length of -3 leaves 27. A
        // deletion leaves 30 and moves the reference side alone.
        int new_P = is_indel(e) ? t + (e->indel_length < 0 ? e->indel_length : 0) : t;
        if (!env.fusion_mode) {
          new_T = static_cast<long long>(e->event_small_side) + 1;
        } else {
          // Looked up by both sides, an indel can be met at the end that would lead the walk the
          // wrong way; it is entered from its large side, or from its small side on a jumped
          // strand.
          if (is_indel(e) && cand == (jumped ? e->event_large_side : e->event_small_side)) continue;
          new_T = e->event_small_side;
          if (new_T == cand) new_T = e->event_large_side;
          // Tells whether the next section lies on a jumped strand: the anchor has to be one past
          // the partner base on the first strand and one before it on a jumped one.
          const bool one_jump = (e->is_strand_jumped != 0) != jumped;
          new_T += one_jump ? -1 : 1;
        }
        new_P -= e->indel_at_junction;
        if (new_P <= 0) continue;
        ctx->tmp_search_junctions[depth] = {static_cast<short>(t), static_cast<short>(P), T, jumped ? char(1) : char(0),
                                            my_connected, e};
        const branch_state saved = save_branch(ctx);
        if (e->event_type == CHRO_EVENT_TYPE_FUSION) fusion_met = true;
        enter_event(ctx, e);
        ctx->tmp_search_sections = static_cast<unsigned char>(depth + 1);
        // The deduction of 2 means a path through one fusion must match 3 bases more than the
        // plain one to beat it. The last argument describes the next section, which lies at the
        // opposite side: an event met at its small side leaves it connected to the large side.
        search_back(env, ctx, text, static_cast<unsigned int>(new_T), new_P, matched_so_far + matched - (fusion_met ? 2 : 0),
                    e->connected_previous_event_distance, 0, cand == e->event_small_side ? 1 : 0);
        ctx->tmp_search_sections = static_cast<unsigned char>(depth);
        restore_branch(ctx, saved);
      }
    }
  }
  const int matched = jumped ? match_section(env, text, static_cast<long long>(T) + 1, P, true)
                             : match_section(env, text, static_cast<long long>(T) - P, P, false);
  ctx->tmp_search_junctions[depth] = {0, static_cast<short>(P), T, jumped ? char(1) : char(0), my_connected, nullptr};
  ctx->tmp_total_matched_bases = matched_so_far + matched;
  new_explain_try_replace(env.global_context, env.thread_context, ctx, P, 1);
}

// Mirror of search_back towards the read end, with t as the section length. Because text is
// advanced past each section, positions recorded here count from the section's own start, not from
// the start of the read, which join_paths has to allow for.
void search_front(const explain_env& env, explain_context_t* ctx, char* text, unsigned int H, int R,
                  int matched_so_far, int movement, int do_not_jump) {
  const int type = env.fusion_mode ? EVENT_SEARCH_BY_BOTH_SIDES : EVENT_SEARCH_BY_SMALL_SIDE;
  const int depth = ctx->tmp_search_sections;
  const bool jumped = ctx->current_is_strand_jumped != 0;
  const bool look = env.fusion_mode || there_are_events_in_range(env.small_bitmap, H, R);
  if (look && depth <= 6 && env.table) {
    const int first = movement ? movement - 1 : (do_not_jump ? 0 : env.minimum_variant_distance);
    for (int t = first > 1 ? first : 1; t <= R; t++) {
      // With H = 1000 a section of 20 bases ends on 1019, or on 981 on a jumped strand.
      const long long candidate = jumped ? static_cast<long long>(H) + 1 - t : static_cast<long long>(H) + t - 1;
      if (candidate < 0 || candidate > 0xFFFFFFFFLL) continue;
      const unsigned int cand = static_cast<unsigned int>(candidate);
      if (!bitmap_marks(env, env.small_bitmap, cand)) continue;
      chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
      const int found_count = search_event(env.global_context, env.table, env.events, cand, type,
                                           EVENT_MASK_JUNCTIONS_FUSIONS_INDELS, found);
      if (found_count <= 0) continue;
      if (ctx->total_tries >= EXPLAIN_MAX_TRIES) continue;
      const int matched = jumped ? match_section(env, text, static_cast<long long>(H) - t + 1, t, true)
                                 : match_section(env, text, H, t, false);
      if (!(matched * 10 > t * 7 || env.maximise_sensitivity)) continue;
      bool fusion_met = false;
      for (int k = 0; k < found_count; k++) {
        chromosome_event_t* e = found[k];
        if (is_far_fusion_on_covered_read(ctx, e)) continue;
        long long new_H;
        if (!env.fusion_mode) {
          new_H = e->event_large_side;
        } else if (is_indel(e)) {
          const unsigned int skip_side = jumped ? e->event_small_side : e->event_large_side;
          if (cand == skip_side) continue;
          new_H = jumped && cand == e->event_large_side ? e->event_small_side : e->event_large_side;
        } else {
          new_H = cand == e->event_large_side ? e->event_small_side : e->event_large_side;
        }
        const int inserted = is_indel(e) && e->indel_length < 0 ? -e->indel_length : 0;
        const int new_R = R - t - inserted - e->indel_at_junction;
        // A section may reach the read end, but an event with no bases left behind it is not
        // entered.
        if (new_R <= 0) continue;
        ctx->tmp_search_junctions[depth] = {0, static_cast<short>(t), H, jumped ? char(1) : char(0),
                                            cand == e->event_large_side ? char(1) : char(0), e};
        const branch_state saved = save_branch(ctx);
        if (e->event_type == CHRO_EVENT_TYPE_FUSION) fusion_met = true;
        enter_event(ctx, e);
        ctx->tmp_search_sections = static_cast<unsigned char>(depth + 1);
        search_front(env, ctx, text + t + e->indel_at_junction + inserted, static_cast<unsigned int>(new_H), new_R,
                     matched_so_far + matched - (fusion_met ? 2 : 0), e->connected_next_event_distance, 0);
        ctx->tmp_search_sections = static_cast<unsigned char>(depth);
        restore_branch(ctx, saved);
      }
    }
  }
  const int matched = jumped ? match_section(env, text, static_cast<long long>(H) - R + 1, R, true)
                             : match_section(env, text, H, R, false);
  ctx->tmp_search_junctions[depth] = {0, static_cast<short>(R), H, jumped ? char(1) : char(0), 0, nullptr};
  ctx->tmp_total_matched_bases = matched_so_far + matched;
  new_explain_try_replace(env.global_context, env.thread_context, ctx, R, 0);
}

// One section of a joined explanation, in read order.
struct joined_section {
  int length;
  // Lowest reference base of a section from the backward path; finalise_explain_CIGAR reads it for
  // the first section, which comes from there.
  unsigned int start_anchor;
  bool jumped;
  bool connected_large;
  chromosome_event_t* event_after;
};

// Puts a backward and a forward path into one list in read order. Both searches begin on the
// unjumped strand in the same voted stretch, so the first section of each is merged into one.
int join_paths(const explain_context_t* ctx, int back, int front, int forward_start, joined_section* out) {
  const perfect_section_in_read_t* b = ctx->result_back_junctions[back];
  const int nb = ctx->result_back_junction_numbers[back];
  const perfect_section_in_read_t* f = ctx->result_front_junctions[front];
  const int nf = ctx->result_front_junction_numbers[front];
  int count = 0;
  // The backward path was found from the tail: its last section is the
  // read's first; the event recorded with a section lies before it.
  for (int j = nb - 1; j >= 0; j--) {
    const perfect_section_in_read_t& s = b[j];
    joined_section js;
    js.length = s.read_pos_end - s.read_pos_start;
    js.start_anchor = s.is_strand_jumped ? s.abs_offset_for_start + 1 : s.abs_offset_for_start - js.length;
    js.jumped = s.is_strand_jumped;
    js.connected_large = s.is_connected_to_large_side;
    js.event_after = j > 0 ? b[j - 1].event_after_section : nullptr;
    if (j == 0) {
      // Joined with the first forward section: it ends where that one ends.
      const int end = forward_start + f[0].read_pos_end;
      // Tail 60 gives forward_start 52: a backward section 40..60 and a first forward section of
      // 30 bases join to 82 - 40 = 42 bases, counting the 8 shared ones once.
      js.length = end - s.read_pos_start;
      js.event_after = f[0].event_after_section;
      js.connected_large = f[0].is_connected_to_large_side;
    }
    out[count++] = js;
  }
  for (int j = 1; j < nf; j++) {
    const perfect_section_in_read_t& s = f[j];
    out[count++] = {s.read_pos_end - s.read_pos_start, s.abs_offset_for_start, s.is_strand_jumped != 0,
                    s.is_connected_to_large_side != 0, s.event_after_section};
  }
  return count;
}

bool build_cigar(const joined_section* sections, int count, std::string* cigar, int* junctions, int* known,
                 int* fusions) {
  *junctions = *known = *fusions = 0;
  cigar->clear();
  for (int i = 0; i < count; i++) {
    const joined_section& s = sections[i];
    // A forward event found early in the 8 shared bases can end before a backward event starts,
    // such as 53 against 57; the two paths then contradict each other and the pairing is refused.
    if (s.length < 0) return false;
    *cigar += std::to_string(s.length) + "M";
    const chromosome_event_t* e = s.event_after;
    if (!e) continue;
    if (is_indel(e)) {
      *cigar += std::to_string(std::abs(e->indel_length)) + (e->indel_length < 1 ? "I" : "D");
      continue;
    }
    // A plain junction from 1000 to 1500 gets 1500 - 1000 - 1 = 499N.
    const int d = s.connected_large != s.jumped ? 1 : -1;
    const bool has_next = i + 1 < count;
    const int n = has_next ? sections[i + 1].length : 0;
    long long extra = d;
    // A reversed next section is addressed by its lowest base: sides 1000 and 1500 with 30 bases
    // to come give 1500 - 1000 - 30 = 470, and 1001 + 470 = 1471 starts the stretch 1471..1500.
    if (has_next && (s.jumped != (e->is_strand_jumped != 0))) extra = s.connected_large ? d - 1 + n : d - n + 1;
    const long long D = static_cast<long long>(e->event_large_side) - e->event_small_side + extra;
    char letter = s.connected_large ? (D >= 0 ? 'B' : 'N') : (D >= 0 ? 'N' : 'B');
    if (e->is_strand_jumped) letter = letter == 'N' ? 'n' : 'b';
    *cigar += std::to_string(D < 0 ? -D : D) + letter;
    if (e->indel_at_junction) *cigar += std::to_string(e->indel_at_junction) + "I";
    (*junctions)++;
    if (e->is_donor_found_or_annotation & EVENT_FLAG_ANNOTATED) (*known)++;
    if (e->event_type == CHRO_EVENT_TYPE_FUSION) (*fusions)++;
  }
  return true;
}

// Tries the pairings of kept backward and forward paths and fills up to two results, the number
// returned. A pairing takes a result slot after passing the vote, mismatch and fusion tests, so
// refused ones leave no gap.
int finalise_explain_CIGAR(const explain_env& env, explain_context_t* ctx, realignment_result_t* final_realignments,
                           int forward_start) {
  global_context_t* g = env.global_context;
  const configuration_t* c = &g->config;
  mapping_result_t* location = ctx->current_result;
  location->result_flags &= static_cast<short>(~(MAPPING_FLAG_REALIGNED | 0x80));
  const int read_len = ctx->full_read_len;
  int results = 0;
  bool too_long = false;
  for (int b = 0; b < ctx->all_back_alignments && results < 2; b++) {
    for (int f = 0; f < ctx->all_front_alignments && results < 2; f++) {
      joined_section sections[2 * EXPLAIN_MAX_SECTIONS];
      const int count = join_paths(ctx, b, f, forward_start, sections);
      std::string cigar;
      int junctions = 0, known = 0, fusions = 0, events = 0;
      if (!build_cigar(sections, count, &cigar, &junctions, &known, &fusions)) continue;
      for (int i = 0; i < count; i++) events += sections[i].event_after ? 1 : 0;
      // Once one CIGAR exceeds 96 characters, this and the later pairings are reported as one
      // plain match of the whole read; clearing events also keeps their supporting events from
      // being recorded.
      if (too_long || cigar.size() > 96) {
        too_long = true;
        cigar = std::to_string(read_len) + "M";
        events = junctions = known = fusions = 0;
      }
      // A plain path lies where its one section was matched: at the voted
      // tail's offset, which differs from the head's when the votes shifted.
      const unsigned int first_base =
          events || count == 1 ? sections[0].start_anchor : location->selected_position;
      // Whether the first section lies on the other strand than the location.
      const bool first_jumped = sections[0].jumped;

      // With a fraction of 0.5 and 10 used, 4 votes fall short of 5; alignments with a junction
      // are exempt.
      if (c->minimum_exonic_zandrel_fraction > 1e-7f && junctions == 0 &&
          location->selected_votes <
              static_cast<int>(c->minimum_exonic_zandrel_fraction * location->used_zandrels_in_vote))
        continue;
      char cigar_text[CORE_MAX_CIGAR_STR_LEN];
      std::snprintf(cigar_text, sizeof(cigar_text), "%s", cigar.c_str());
      int mismatches = 0, unclipped = 0, indels = 0, matched = 0, span = 0, fully_clipped = 0;
      const int quality = final_CIGAR_quality(g, env.thread_context, ctx->full_read_text, ctx->full_qual_text, read_len,
                                              cigar_text, first_base, first_jumped ? 1 : 0, &mismatches,
                                              location->confident_coverage_start, location->confident_coverage_end,
                                              ctx->read_name, &unclipped, &indels, &matched, &span, &fully_clipped);
      long long limit = junctions ? c->max_mismatch_junction_reads : c->max_mismatch_exonic_reads;
      // Longer reads get a proportional limit in 16-bit fixed point: 3 mismatches at 199 bases
      // become 3 * 200 / 100 = 6.
      if (read_len > 160) limit = (limit * ((static_cast<long long>(read_len + 1) << 16) / 100)) >> 16;
      if (c->space_type == GENE_SPACE_COLOR) limit += 2LL * events;
      if (mismatches > limit || fusions > 1) continue;

      realignment_result_t* r = &final_realignments[results++];
      std::memset(r, 0, sizeof(*r));
      r->mapping_result = location;
      r->first_base_position = first_base;
      std::snprintf(r->cigar_string, sizeof(r->cigar_string), "%s", cigar_text);
      r->chromosomal_length = static_cast<short>(span);
      r->final_quality = static_cast<short>(quality);
      r->final_mismatched_bases = static_cast<short>(mismatches);
      r->final_matched_bases = static_cast<short>(matched);
      r->known_junction_supp = known;
      r->first_base_is_jumpped = first_jumped ? 1 : 0;
      // 2 means no donor-marked junction; the first such junction sets 0 for the negative strand
      // or 1 otherwise.
      int strand_code = 2;
      int kept = 0;
      for (int i = 0; i < count && kept < MAX_EVENTS_IN_READ && events; i++) {
        chromosome_event_t* e = sections[i].event_after;
        // Skipping without advancing kept packs the events, and the zeroed rest ends the list for
        // add_realignment_event_support.
        if (!e) continue;
        r->supporting_chromosome_events[kept] = e;
        r->flanking_size_left[kept] = static_cast<short>(sections[i].length);
        r->flanking_size_right[kept] = static_cast<short>(i + 1 < count ? sections[i + 1].length : 0);
        const unsigned long long read_id = static_cast<unsigned long long>(ctx->pair_number) * 2 + ctx->is_second_read;
        r->crirical_support[kept] = e->critical_read_id == read_id ? 1 : 0;
        if (strand_code == 2 && e->event_type == CHRO_EVENT_TYPE_JUNCTION && e->is_donor_found_or_annotation)
          strand_code = e->is_negative_strand ? 0 : 1;
        kept++;
      }
      r->realign_flags = static_cast<short>((location->result_flags & ~0x100 & ~3) | strand_code);
      r->best_second_diff_bases = static_cast<short>(ctx->best_second_match_diff < 10 ? ctx->best_second_match_diff : -1);
      location->result_flags |= MAPPING_FLAG_REALIGNED;
      location->read_length = static_cast<short>(read_len);
    }
  }
  return results;
}

// Readies the scores for one direction. -9999 lets the first finished path win, and the minima
// start high. The kept paths and their counts are left alone, so the backward result survives the
// reset before the forward search.
void reset_scores(explain_context_t* ctx) {
  ctx->tmp_search_sections = 0;
  ctx->current_is_strand_jumped = 0;
  ctx->best_matching_bases = -9999;
  ctx->second_best_matching_bases = -9999;
  ctx->tmp_min_unsupport = 999999;
  ctx->tmp_min_support_as_complex = 999999;
  ctx->tmp_is_pure_donor_found_explain = 1;
  ctx->tmp_support_as_simple = 0;
  ctx->best_is_complex = 0;
  ctx->is_currently_tie = 0;
}

}  // namespace

// Explains one kept location and returns the number of results filled, 0 for a missing location,
// an empty read or ambiguous votes. The backward search runs from the end of the voted part, then
// the forward search from near the same point, and finalise_explain_CIGAR joins what they kept.
// The text is first matched unreversed, so it must already have the location's orientation.
int explain_read(global_context_t* global_context, thread_context_t* thread_context,
                 realignment_result_t* final_realignments, zandrel_read_number_t pair_number, int read_len,
                 char* read_name, char* read_text, char* qual_text, int is_second_read, int best_read_id,
                 int is_negative_strand) {
  const configuration_t* c = &global_context->config;
  mapping_result_t* location = _global_retrieve_alignment_ptr(global_context, pair_number, is_second_read, best_read_id);
  if (!location || read_len <= 0) return 0;
  if (c->do_big_margin_filtering_for_reads &&
      is_ambiguous_voting(global_context, pair_number, is_second_read, location->selected_votes,
                          location->confident_coverage_start, location->confident_coverage_end, read_len,
                          (location->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0))
    return 0;

  explain_env env{};
  env.global_context = global_context;
  env.thread_context = thread_context;
  env.index = thread_context ? thread_context->current_value_index : global_context->current_value_index;
  indel_context_t* events = get_indel_context(global_context);
  if (events && events->event_entry_table) {
    env.table = events->event_entry_table;
    env.events = events->event_space_dynamic;
    env.small_bitmap = static_cast<const unsigned char*>(env.table->appendix1);
    env.large_bitmap = static_cast<const unsigned char*>(env.table->appendix2);
  }
  env.fusion_mode = c->do_fusion_detection || c->do_long_del_detection;
  env.maximise_sensitivity = c->maximise_sensitivity_indel != 0;
  env.minimum_variant_distance = c->realignment_minimum_variant_distance;
  env.space_type = c->space_type;

  explain_context_t ctx{};
  ctx.full_read_len = read_len;
  ctx.full_read_text = read_text;
  ctx.full_qual_text = qual_text;
  ctx.read_name = read_name;
  ctx.is_fully_covered = location->is_fully_covered;
  ctx.pair_number = pair_number;
  ctx.is_second_read = is_second_read;
  ctx.best_read_id = best_read_id;
  ctx.is_confirmed_section_negative_strand = is_negative_strand;
  ctx.current_result = location;
  reset_scores(&ctx);

  const int tail = location->confident_coverage_end < read_len ? location->confident_coverage_end : read_len;
  // One past the last voted base: position 5000, 2 indel bases and tail 60 give 5062, and the
  // forward search then begins at read base 52 on 5054.
  const long long back_anchor =
      static_cast<long long>(location->selected_position) + location->indels_in_confident_coverage + tail;
  search_back(env, &ctx, read_text, static_cast<unsigned int>(back_anchor), tail, 0, 0, 1, 0);

  reset_scores(&ctx);
  const int forward_start = tail > 8 ? tail - 8 : 0;
  // The forward search starts 8 bases back into the voted part, on the
  // reference base under that read base.
  long long front_anchor = back_anchor - (tail - forward_start);
  // A negative anchor would wrap to a huge position in the cast below.
  if (front_anchor < 0) front_anchor = 0;
  search_front(env, &ctx, read_text + forward_start, static_cast<unsigned int>(front_anchor), read_len - forward_start,
               0, 0, 1);

  ctx.best_second_match_diff = ctx.best_matching_bases - ctx.second_best_matching_bases - 9999;
  return finalise_explain_CIGAR(env, &ctx, final_realignments, forward_start);
}
