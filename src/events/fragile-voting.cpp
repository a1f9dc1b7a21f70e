// Long reads can hold short exons and indels that their whole-read vote
// does not resolve: the read is cut into overlapping pieces of about 60
// bases, each voted densely on its own; indels inside a piece's candidates
// and a splice point between two halves mapping apart become events of the
// calling worker.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "events/events.h"
#include "index/zandrel-keys.h"

namespace {

constexpr int PIECE_LENGTH = 60;
constexpr int ZANDREL_LENGTH = 16;
constexpr int PIECE_INDEL_TOLERANCE = 5;
constexpr int HALVES_MAX_OVERLAP = 13;
constexpr long long HALVES_MIN_DISTANCE = 5;
constexpr long long HALVES_MAX_DISTANCE = 500000;

// The table, the counter and the index that new events go to, either the worker's or the run's.
// total_events is a pointer, so raising it changes the owner's own count. The body array is left
// to bodies_of, because adding an event may replace that array while a piece is still being worked
// on.
struct fragile_target {
  HashTable* table;
  unsigned int* total_events;
  const gene_value_index_t* index;
};

fragile_target target_of(global_context_t* g, thread_context_t* t) {
  if (t) {
    auto* worker = static_cast<indel_thread_context_t*>(t->module_thread_contexts[MODULE_INDEL_ID]);
    return {worker->event_entry_table, &worker->total_events, t->current_value_index};
  }
  indel_context_t* global = get_indel_context(g);
  return {global->event_entry_table, &global->total_events, g->current_value_index};
}

// Asked again after each step that can add events: reallocate_event_space returns the array to use
// from then on, and a pointer taken before it may be stale.
chromosome_event_t* bodies_of(global_context_t* g, thread_context_t* t) {
  if (t) return static_cast<indel_thread_context_t*>(t->module_thread_contexts[MODULE_INDEL_ID])->event_space_dynamic;
  return get_indel_context(g)->event_space_dynamic;
}

// Empties the table for the next piece. The readers in this file stop at items[i], so zero counts
// are enough and old entries may stay behind them. max_position and the max_coverage fields are
// not reset here, so they mean nothing while max_vote is 0.
void clear_vote(gene_vote_t* vote) {
  memset(vote->items, 0, sizeof vote->items);
  vote->max_vote = 0;
  vote->max_indel_recorder[0] = 0;
  vote->max_tmp_indel_recorder = nullptr;
  vote->max_mask = 0;
  vote->noninformative_zandrels = 0;
}

// First read offset of zandrel group z: about three bases a group, rounded down to a multiple of
// gap. With a gap of 3 the groups start at 0, 3, 6, 9 and leave no offset out; with a gap of 2
// they start at 0, 2, 6, 8.
int group_start(int z, int gap) {
  int s = static_cast<int>(static_cast<float>(z) * 3.00001f);
  return s - s % gap;
}

// Accepts AG, AC, GT and CT. Whether two of them belong together is left to paired_chars_part.
bool is_splice_pair(const char* p) {
  return (p[0] == 'A' && (p[1] == 'G' || p[1] == 'C')) || (p[0] == 'G' && p[1] == 'T') || (p[0] == 'C' && p[1] == 'T');
}

// The sign is tested on the 64-bit position, because the cast below would turn a start before 0
// into a huge unsigned one.
int matches(const gene_value_index_t* index, const char* read, long long pos, int len, int negative, int space) {
  if (len <= 0 || pos < 0) return 0;
  return match_chro(read, index, static_cast<unsigned int>(pos), len, negative, space);
}

// The indels inside the best candidates of a piece's vote table.
void piece_indels(global_context_t* g, thread_context_t* t, const fragile_target& target, gene_vote_t* vote,
                  char* text, int L) {
  const configuration_t& c = g->config;
  for (int i = 0; i < GENE_VOTE_TABLE_SIZE; i++) {
    for (int j = 0; j < vote->items[i]; j++) {
      // Candidates level with the best vote and holding an indel record are aligned; several can
      // tie, and each may then add events.
      if (vote->votes[i][j] < vote->max_vote || vote->indel_recorder[i][j][0] == 0) continue;
      const short* rec = vote->indel_recorder[i][j];
      int l = 0;
      for (int k = 0; k < 3; k++) {
        // A section is a first zandrel, a last zandrel and an offset. Zandrels count from 1 here,
        // so a first of 0 ends the list and f - 1 is the index find_zandrel_end takes.
        const int f = rec[3 * k], last = rec[3 * k + 1], o = rec[3 * k + 2];
        if (f == 0) break;
        if (o == 0) continue;
        const int a = std::clamp(find_zandrel_end(L, c.total_zandrels, l) - 9, 0, L - 1);
        const int end = std::min(find_zandrel_end(L, c.total_zandrels, f - 1) + 3, L);
        l = last - 1;
        if (end <= a) continue;
        char movements[DP_MOVEMENT_BUFFER_LEN];
        const long long c0 = static_cast<long long>(vote->pos[i][j]) + a;
        const int codes = core_dynamic_align(g, t, text + a, end - a, static_cast<unsigned int>(c0), movements, o);
        if (codes <= 0) continue;
        const int mismatches = static_cast<int>(std::count(movements, movements + codes, 3));
        // One mismatch is accepted in the whole stretch, a second one under
        // maximise_sensitivity_indel alone.
        if (!(mismatches < 2 || (mismatches == 2 && c.maximise_sensitivity_indel))) continue;
        long long cursor = c0, boundary = 0;
        int r = a, net = 0, previous_event = -1;
        char previous = 0;
        bool in_indel = false;
        // Replays the movements with cursor on the reference and r on the read. From c0 = 1000 the
        // codes 0 0 1 1 0 open a run at boundary 1002 and close it with net 2: small side 1001,
        // large side 1004, where the last base matches. A run still open when the codes end is
        // dropped, since no aligned base confirms its far side.
        for (int m = 0; m < codes; m++) {
          const char code = movements[m];
          if (code != previous) {
            if ((code == 1 || code == 2) && !in_indel) {
              in_indel = true;
              boundary = cursor;
              net = 0;
            } else if ((code == 0 || code == 3) && in_indel) {
              if (net != 0 && std::abs(net) <= c.max_indel_length && boundary >= 1) {
                // r already stands behind the inserted bases, so adding a negative net steps back
                // to the first of them; for a deletion the pointer stays at r.
                chromosome_event_t* added = local_add_indel_event(
                    g, t, target.table, text + r + std::min(net, 0), static_cast<unsigned int>(boundary - 1), net, 1,
                    nullptr);
                if (added) {
                  const int id = static_cast<int>(added->global_event_id);
                  chromosome_event_t* bodies = bodies_of(g, t);
                  if (previous_event >= 0) {
                    // Bases between the previous event's large side and this one's boundary. Both
                    // lie in one piece of about 60 bases, so the value fits the signed 8-bit
                    // field.
                    const long long dist = static_cast<long long>(bodies[id].event_small_side) + 1 -
                                           bodies[previous_event].event_large_side;
                    bodies[id].connected_previous_event_distance = static_cast<signed char>(dist);
                    bodies[previous_event].connected_next_event_distance = static_cast<signed char>(dist);
                  }
                  previous_event = id;
                } else {
                  previous_event = -1;  // an existing event restarts the chain
                }
              }
              in_indel = false;
            }
          }
          if (in_indel) net += code == 1 ? 1 : code == 2 ? -1 : 0;
          if (code == 0 || code == 3) {
            cursor++;
            r++;
          } else if (code == 1) {
            cursor++;
          } else {
            r++;
          }
          previous = code;
        }
      }
    }
  }
}

// The second half of a piece and the guessed break point, or -1.
int choose_halves(global_context_t* g, gene_vote_t* vote, int L, unsigned int* minor_pos, int* minor_votes) {
  // Pairs the best placement with another candidate that covers a different part of the piece.
  // minor_pos and minor_votes are written when a candidate is accepted, so the caller presets
  // them.
  const long long major = vote->max_position;
  const bool major_negative = (vote->max_mask & GENE_VOTE_REVERSED_MASK) != 0;
  long long best_score = -1;
  int guess = -1;
  for (int i = 0; i < GENE_VOTE_TABLE_SIZE; i++) {
    for (int j = 0; j < vote->items[i]; j++) {
      const long long pos = vote->pos[i][j];
      const int cs = vote->coverage_start[i][j], ce = vote->coverage_end[i][j];
      // Shared read bases of the two covers; negative when there is a gap between them.
      const int overlap = std::min<int>(ce, vote->max_coverage_end) - std::max<int>(cs, vote->max_coverage_start);
      const long long dist = std::llabs(pos - major);
      if (overlap > HALVES_MAX_OVERLAP || dist <= HALVES_MIN_DISTANCE || dist > HALVES_MAX_DISTANCE) continue;
      if (vote->votes[i][j] < 1 || vote->max_vote < 1) continue;
      const bool earlier = cs < vote->max_coverage_start;
      // a and b are opposite ends of the two placements, chosen by strand and by which half comes
      // first in the read. Both must be found on the same chromosome, so a pair across two
      // chromosomes is no candidate.
      const long long a = major_negative != earlier ? major + L : major;
      const long long b = major_negative != earlier ? pos : pos + L;
      char *chro_a = nullptr, *chro_b = nullptr;
      int off_a = 0, off_b = 0;
      if (locate_gene_position(static_cast<unsigned int>(a), &g->chromosome_table, &chro_a, &off_a) ||
          locate_gene_position(static_cast<unsigned int>(b), &g->chromosome_table, &chro_b, &off_b) ||
          chro_a != chro_b)
        continue;
      // One vote outweighs any allowed distance, so distance only breaks ties. Three votes at
      // 400000 bases give 11488888, two votes at 10 bases give 10888878, and the first wins.
      const long long score = vote->votes[i][j] * 1000000LL - dist + 8888888;
      if (score < best_score) continue;
      best_score = score;
      *minor_pos = static_cast<unsigned int>(pos);
      *minor_votes = vote->votes[i][j];
      // Midway between the end of the earlier cover and the start of the later one: covers 0-26
      // and 30-58 give 28.
      guess = earlier ? (ce + vote->max_coverage_start) / 2 : (vote->max_coverage_end + cs) / 2;
    }
  }
  // An accepted candidate scores at least 9388888 and passes. With none, guess is still -1, so
  // both returns say the same.
  if (vote->max_vote * 1000000LL + best_score < 1000001) return -1;
  return guess;
}

}  // namespace

int core13_test_donor(const char* read, int read_len, unsigned int pos1, unsigned int pos2, int guess_break_point,
                      int test_range, int* real_break_point, const gene_value_index_t* index, int is_reversed,
                      int space_type, int* is_GTAG) {
  // Ten bases are kept free at either end, so that the flanks compared below are never shorter
  // than that. For 60 bases, a guess of 28 and a range of 15, i runs from 13 to 42.
  const int first = std::max(guess_break_point - test_range, 10);
  const int last = std::min(guess_break_point + test_range, read_len - 10);
  if (first >= last) return 0;
  int best_score = -9099, best_i = 0;
  for (int i = first; i < last; i++) {
    char p1[3] = {}, p2[3] = {};
    // p1 holds the first two reference bases after the left half, p2 the last two before the right
    // half: the two ends of the skipped stretch.
    get_chro_2base(p1, index, pos1 + static_cast<unsigned int>(i), is_reversed);
    get_chro_2base(p2, index, pos2 + static_cast<unsigned int>(i) - 2, is_reversed);
    if ((p1[0] == p2[0] && p1[1] == p2[1]) || !is_splice_pair(p1) || !is_splice_pair(p2) ||
        !paired_chars_part(p1, p2, is_reversed))
      continue;
    // Flank length, at most 17 and never past either end of the read.
    const int t = std::min(std::min(i, 17), read_len - i);
    int m1, m2, x1, x2;
    if (!is_reversed) {
      // m1 and m2 count each flank where the splice puts it; x1 and x2 count it where the other
      // half's placement would put it.
      m1 = matches(index, read + i - t, static_cast<long long>(pos1) + i - t, t, 0, space_type);
      m2 = matches(index, read + i, static_cast<long long>(pos2) + i, t, 0, space_type);
      x1 = matches(index, read + i, static_cast<long long>(pos1) + i, t, 0, space_type);
      x2 = matches(index, read + i - t, static_cast<long long>(pos2) + i - t, t, 0, space_type);
    } else {
      // The split seen from the other end of the read: on the reversed strand the flank before r
      // belongs to pos2 and the one after it to pos1.
      const int r = read_len - i;
      if (r - t < 0 || r + t > read_len) continue;
      m1 = matches(index, read + r - t, static_cast<long long>(pos2) + i, t, 1, space_type);
      m2 = matches(index, read + r, static_cast<long long>(pos1) + i - t, t, 1, space_type);
      x1 = matches(index, read + r, static_cast<long long>(pos2) + i - t, t, 1, space_type);
      x2 = matches(index, read + r - t, static_cast<long long>(pos1) + i, t, 1, space_type);
    }
    // Each flank may miss one base at its own place and must miss at least four at the other,
    // otherwise the read does not tell the two placements apart. With t = 17 that is 16 or more
    // against 13 or fewer.
    if (m1 < t - 1 || m2 < t - 1 || x1 >= t - 3 || x2 >= t - 3) continue;
    const int score = m1 + m2 - x1 - x2 + 3000;
    // On equal scores the leftmost split stays.
    if (score <= best_score) continue;
    best_score = score;
    best_i = i;
    *is_GTAG = (is_reversed != 0) != (p1[0] == 'G' || p1[1] == 'G') ? 1 : 0;
  }
  if (best_i <= 0) return 0;
  *real_break_point = best_i;
  return 1;
}

int core_fragile_junction_voting(global_context_t* global_context, thread_context_t* thread_context, char*,
                                 char* read_text, char*, unsigned int read_len, int is_negative_strand, int space_type,
                                 unsigned int low_border, unsigned int high_border, gene_vote_t* vote) {
  const gehash_t* seeds = global_context->current_index;
  const fragile_target target = target_of(global_context, thread_context);
  if (!seeds || !read_text || !vote || !target.table || !target.index) return 0;
  const int full_rl = static_cast<int>(read_len);
  const int n = full_rl / PIECE_LENGTH;
  if (n < 1) return 0;
  // Overlap of neighbouring pieces, chosen so that the last one ends with the read. 150 bases give
  // n = 2 and w = 15, hence pieces at 0, 45 and 90.
  const float w = static_cast<float>(static_cast<double>((n + 1) * PIECE_LENGTH - full_rl) / n);
  const int gap = std::max(1, seeds->index_gap);
  for (int k = 0; k <= n; k++) {
    const int offset = static_cast<int>(static_cast<float>(k) * PIECE_LENGTH - static_cast<float>(k) * w);
    const int L = k == n ? full_rl - offset : std::min(PIECE_LENGTH, full_rl - offset);
    if (offset < 0 || L < ZANDREL_LENGTH + 1) continue;
    char* piece = read_text + offset;
    // The piece ends where it ends for every step below.
    const char saved = piece[L];
    // The piece is cut inside the caller's text, so read_text must be writable up to and including
    // read_text[read_len]. Nothing between here and the restoring line may leave the loop body.
    piece[L] = 0;

    clear_vote(vote);
    // Lowered by the piece length, and held at 0 so that the unsigned difference cannot wrap.
    const unsigned int high = high_border > static_cast<unsigned int>(L) ? high_border - static_cast<unsigned int>(L) : 0;
    for (int z = 0;; z++) {
      const int s = group_start(z, gap);
      for (int o = s; o < s + gap && o + ZANDREL_LENGTH <= L; o++)
        gehash_go_q(seeds, static_cast<gehash_key_t>(genekey2int(piece + o, space_type)), o, L, is_negative_strand,
                    vote, PIECE_INDEL_TOLERANCE, z, low_border, high);
      // Stops when the next group would reach offset L - 16. With L = 60 and a gap of 3 the last
      // group is z = 13, offsets 39 to 41.
      if (!(group_start(z + 1, gap) + gap - 1 < L - ZANDREL_LENGTH)) break;
    }
    // Works on the candidates' own records, before the two calls below finish the vote and pick
    // the best; choose_halves needs the max fields and comes after them.
    piece_indels(global_context, thread_context, target, vote, piece, L);
    finalise_vote(vote);
    select_best_vote(vote);

    unsigned int minor = 0;
    int minor_votes = 0;
    const int guess = choose_halves(global_context, vote, L, &minor, &minor_votes);
    int break_point = 0, is_gtag = 0;
    if (guess >= 1 && vote->max_vote >= 1 && minor_votes >= 1) {
      const unsigned int major = vote->max_position;
      if (core13_test_donor(piece, L, std::min(major, minor), std::max(major, minor), guess, L / 4, &break_point,
                            target.index, is_negative_strand, space_type, &is_gtag)) {
        // The last base before the skipped stretch and the first one after it: halves placed at
        // 10000 and 12000 with a break point of 28 give 10027 and 12028.
        const unsigned int small_side = std::min(major, minor) + static_cast<unsigned int>(break_point) - 1;
        const unsigned int large_side = std::max(major, minor) + static_cast<unsigned int>(break_point);
        chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
        // The search goes by small side alone, so the large side is compared in the loop. The
        // bodies are fetched here because piece_indels may have added events.
        const int k_found = search_event(global_context, target.table, bodies_of(global_context, thread_context),
                                         small_side, EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_JUNCTIONS_FUSIONS, found);
        bool supported = false;
        for (int e = 0; e < k_found && !supported; e++) {
          if (found[e]->event_large_side != large_side) continue;
          event_counter_add(&found[e]->supporting_reads, 1);
          supported = true;
        }
        if (!supported) {
          // The old count is the new event's index. It is raised once the body is there, so a
          // failed reallocation leaves the table as it was.
          const unsigned int no = *target.total_events;
          chromosome_event_t* bodies = reallocate_event_space(global_context, thread_context, static_cast<int>(no));
          if (bodies) {
            chromosome_event_t* e = &bodies[no];
            memset(e, 0, sizeof *e);
            e->event_type = CHRO_EVENT_TYPE_JUNCTION;
            e->event_small_side = small_side;
            e->event_large_side = large_side;
            e->supporting_reads = 1;
            e->is_negative_strand = is_gtag ? 0 : 1;
            *target.total_events = no + 1;
            put_new_event(target.table, e, static_cast<int>(no));
          }
        }
      }
    }
    // The next piece overlaps this one and needs the base back.
    piece[L] = saved;
  }
  return 0;
}
