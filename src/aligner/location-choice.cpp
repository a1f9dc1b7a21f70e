/*
 * Turns the vote tables of a read or read pair into stored mapping results and, when breakpoint
 * detection is on, into junctions with a split point. Control runs from process_voting_junction
 * through ranking of vote counts, collecting candidates from the new table and from results stored
 * earlier, scoring pairings of the two ends, and building the winners in temporary buffers that
 * are then copied over the stored slots. While a winner is built from the vote table,
 * copy_vote_to_alignment_res looks for a second, minor half of the read and lets donor_score or
 * donor_jumped_score place the split. The buffers belong to a thread or to the global context, and
 * zandrel_init_topKbuff must have sized them from the same config first. Big-margin records are
 * gathered on the way and read back by is_ambiguous_voting.
 */
#include "aligner/location-choice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "aligner/exonic-bitmap.h"
#include "aligner/pair-distance.h"
#include "aligner/vote-table.h"
#include "files/input-files.h"
#include "foundation/sorts.h"
#include "index/gene-value-index.h"

namespace {

// Read bases compared on each side of a split.
constexpr int SPLIT_FLANK = 17;
// Bases a junction may hold inserted: what indel_at_junction holds.
constexpr int MAX_JUNCTION_INSERTION = 127;
// Large enough to outweigh any difference in matched bases, since two flanks of 17 give at most
// 34: a split with a donor pair beats one without.
constexpr int DONOR_PAIR_BONUS = 3000;
// Separates scores with the pair bonus from those without. Without it a score is at most 34 * 100
// = 3400; with it, even the weakest accepted split stays above 300000.
constexpr int DONOR_FOUND_SCORE = 289999;
// Room for GENE_INPUT_MAX_READ_LENGTH + 1 bases and the closing zero that donor_jumped_score
// writes.
constexpr int READ_BUFFER = GENE_INPUT_MAX_READ_LENGTH + 2;

inline bool is_negative(const gene_vote_t* v, int i, int j) { return (v->masks[i][j] & GENE_VOTE_REVERSED_MASK) != 0; }

// A thread works on its own index; the global one serves calls without a thread context. The
// result can be null, which both scoring functions turn into a score of 0.
const gene_value_index_t* current_index(global_context_t* g, thread_context_t* t) {
  return t ? t->current_value_index : g->current_value_index;
}

int match17(global_context_t* g, const gene_value_index_t* index, const char* read, unsigned int pos) {
  return match_chro(read, index, pos, SPLIT_FLANK, 0, g->config.space_type);
}

// Net indel of a record: the offset of its last triplet.
short net_indel(const short* record) {
  short last = 0;
  // A triplet whose first value is 0 ends the record. For {1, 5, 0, 6, 10, 2, 0} the result is 2,
  // the third value of the second triplet; an empty record gives 0.
  for (int k = 0; k < MAX_INDEL_SECTIONS && record[3 * k]; k++) last = record[3 * k + 2];
  return last;
}

// Two signed 4-bit offsets: minor half low, major half high.
char pack_indel_offsets(int minor, int major) {
  // Offsets outside -8 to 7 are cut to the nearest limit, because four bits hold no more. Minor -3
  // and major 2 give 0xD and 0x20, packed as 0x2D; an offset of 12 is stored as 7.
  auto clamp4 = [](int v) { return v < -8 ? -8 : v > 7 ? 7 : v; };
  const unsigned int packed = (static_cast<unsigned int>(clamp4(minor)) & 0xFu) |
                              ((static_cast<unsigned int>(clamp4(major)) & 0xFu) << 4);
  return static_cast<char>(static_cast<signed char>(packed));
}

// A read section in the read's forward orientation.
struct section {
  // The end is exclusive, which is why mirroring needs no correction by one.
  int start, end;
};
// Mirrors a section found on the negative strand: in a read of 100 bases, 10 to 30 becomes 70 to
// 90. Sections of candidates on different strands can be compared only after this.
section forward_section(int start, int end, int read_len, bool negative) {
  return negative ? section{read_len - end, read_len - start} : section{start, end};
}

// Split points from the middle of [lo, hi) outwards: 0, -1, +1, -2, ...
inline int split_at(int lo, int hi, int k) { return (lo + hi) / 2 + ((k & 1) ? -(k + 1) / 2 : k / 2); }

// Filled by donor_score or donor_jumped_score. The contents count only if the returned score is
// above 0, since donor_score sets the two direction fields before it knows whether a split exists.
struct split_result {
  int split_point = 0;
  int strand_code = 0;
  int inserted = 0;
  bool donor_found = false;
  char small_side_increasing = 0;
  char large_side_increasing = 0;
};

// The split of a same-strand pair: left at the smaller position L (with the
// left half's indel offset), right at R.  (score + 1) / 100, or 0.
int donor_score(global_context_t* g, thread_context_t* t, const char* text, int len, unsigned int L,
                unsigned int R, int left_indel, int lo, int hi, bool normally_arranged, split_result* out) {
  const configuration_t& cfg = g->config;
  const gene_value_index_t* index = current_index(g, t);
  if (!index) return 0;
  const bool fusion_like = cfg.do_fusion_detection || cfg.do_long_del_detection;
  // Runs that look for fusions or long deletions accept a split without a donor pair, since such
  // breakpoints need not be introns. The test itself sits inside the
  // prefer_donor_receptor_junctions branch below, so it has no effect when that setting is off.
  const bool donor_required = cfg.do_breakpoint_detection && cfg.check_donor_at_junctions && !fusion_like;
  // Mismatches tolerated over the 34 flanking bases: one normally, none for more accurate fusions.
  const int h = cfg.more_accurate_fusions ? 0 : 1;
  int max_insertion = cfg.max_insertion_at_junctions < 0 ? 0 : cfg.max_insertion_at_junctions;
  if (max_insertion > MAX_JUNCTION_INSERTION) max_insertion = MAX_JUNCTION_INSERTION;
  out->small_side_increasing = normally_arranged ? 0 : 1;
  out->large_side_increasing = normally_arranged ? 1 : 0;
  // Shifts the left half by its indels, so that read base s lies at left_base + s near the split.
  // With L = 1000, an offset of 2 and s = 50, that is 1052. A negative offset works too, because
  // unsigned addition wraps around.
  const unsigned int left_base = L + static_cast<unsigned int>(left_indel);

  long long best = 0;
  int best_split = 0, best_inserted = 0, best_code = 0;
  bool aligned_without_insertion = false;
  // Walks outwards from the middle of the window. Only a strictly better score replaces the best
  // one, so among equal scores the split nearest the middle wins.
  for (int k = 0; k < hi - lo; k++) {
    const int s = split_at(lo, hi, k);
    // Keeps s between 17 and len - 17, so that a full flank fits in the read on both sides of the
    // split.
    if (s <= 16 || s >= len - 16) continue;
    const auto us = static_cast<unsigned int>(s);
    int bonus = 0, code = 0;
    if (cfg.prefer_donor_receptor_junctions) {
      // The intron runs from just after the part before the split to just
      // before the part after it.
      const unsigned int intron_first = normally_arranged ? left_base + us : R + us;
      const unsigned int intron_after = normally_arranged ? R + us : left_base + us;
      char donor[2], acceptor[2];
      gvindex_get_string(donor, index, intron_first, 2, 0);
      // With left_base 1000, R 5000 and s = 50 in the normal arrangement, the donor bases come
      // from 1050 and 1051 and the acceptor bases from 5048 and 5049.
      gvindex_get_string(acceptor, index, intron_after - 2, 2, 0);
      const bool pair = paired_chars_part_core(donor[0], donor[1], acceptor[0], acceptor[1], 0) != 0;
      if (!pair && donor_required) continue;
      if (pair) bonus = DONOR_PAIR_BONUS;
      // An accepted pair is GT..AG, giving 1, or CT..AC, giving 0, so the code tells on which
      // strand the intron reads. Without a pair the code carries no meaning, and the caller
      // ignores it because donor_found is false.
      code = donor[0] == 'G' ? 1 : acceptor[1] == 'G' ? 1 : 0;
    }
    if (normally_arranged) {
      const int left = match17(g, index, text + s - SPLIT_FLANK, left_base + us - SPLIT_FLANK);
      // When insertions are allowed, a weaker left flank of 13 passes here, because
      // aligned_without_insertion below must also see imperfect alignments. The stricter sum test
      // still applies to the split itself.
      if (left < (max_insertion > 0 ? 13 : 16)) continue;
      // The same read bases are tried at the other half's location. If more than 12 match there
      // too, the sequence around the split is repetitive and the split point cannot be trusted.
      const int lead_in = match17(g, index, text + s - SPLIT_FLANK, R + us - SPLIT_FLANK);
      for (int i = 0; i <= max_insertion; i++) {
        // The bases after the insertion must lie inside the read.
        if (s + i + SPLIT_FLANK > len) break;
        const auto ui = static_cast<unsigned int>(i);
        // Read base b of the right half lies at R + b, so leaving out i inserted bases moves the
        // read and the reference start together.
        const int right = match17(g, index, text + s + i, R + us + ui);
        // Noted before the stricter test below, so 29 matches out of 34 without an insertion are
        // enough, even where they are too few to make this split a result.
        if (i == 0 && max_insertion > 0 && right >= 29 - left) aligned_without_insertion = true;
        // Both flanks together must reach 33 matches, or 34 in accurate mode: a left flank with 16
        // needs 17 on the right when h is 1.
        if (right < 34 - left - h) continue;
        const int continuation = match17(g, index, text + s + i, left_base + us + ui);
        if (continuation > 12 || lead_in > 12) continue;
        // With insertions allowed, matches on the wrong side cost 1 each and an inserted base
        // costs 20, against 100 for a matched base. Flanks of 17 and 17 with the bonus, wrong-side
        // matches of 4 and 5 and two inserted bases give 303400 - 9 - 40 = 303351, returned as
        // 3033.
        const long long score = max_insertion > 0
                                    ? (right + left + bonus) * 100LL - continuation - lead_in - 20LL * i
                                    : (right + left + bonus - continuation - lead_in) * 100LL;
        if (score > best) {
          best = score;
          best_split = s;
          best_inserted = i;
          best_code = code;
        }
      }
    } else {
      // Here the read part before the split lies on the right half and the part after it on the
      // left half, so the two bases of comparison swap. No insertion is tried in this arrangement.
      const int before = match17(g, index, text + s - SPLIT_FLANK, R + us - SPLIT_FLANK);
      const int after = match17(g, index, text + s, left_base + us);
      if (before + after < 34 - h) continue;
      const int opposite_before = match17(g, index, text + s - SPLIT_FLANK, left_base + us - SPLIT_FLANK);
      const int opposite_after = match17(g, index, text + s, R + us);
      if (opposite_before > 12 || opposite_after > 12) continue;
      const long long score = (before + after + bonus - opposite_before - opposite_after) * 100LL;
      if (score > best) {
        best = score;
        best_split = s;
        best_inserted = 0;
        best_code = code;
      }
    }
  }
  // An insertion is not believed if any tested split point in the window aligned nearly as well
  // without one.
  if (best <= 0 || (best_inserted > 0 && aligned_without_insertion)) return 0;
  out->split_point = best_split;
  out->strand_code = best_code;
  out->inserted = best_inserted;
  out->donor_found = best > DONOR_FOUND_SCORE;
  return static_cast<int>((best + 1) / 100);
}

struct half {
  unsigned int pos;
  bool negative;
  section rev;  // its section in the reversed read
};

// 17 read bases of a half against the reference in the half's orientation;
// text is the reversed read, forward its reverse complement.
int half_match(global_context_t* g, const gene_value_index_t* index, const half& x, const char* text,
               const char* forward, int len, int a) {
  // For a negative half the reversed read matches the reference as it stands, so offset a applies
  // directly.
  if (x.negative) return match17(g, index, text + a, x.pos + static_cast<unsigned int>(a));
  // Finds the same 17 bases in the forward copy. With len 100 and a = 60, bases 60 to 76 of the
  // reversed read are bases 23 to 39 of the forward one, so the start is 100 - 60 - 17 = 23.
  const int from = len - a - SPLIT_FLANK;
  return match17(g, index, forward + from, x.pos + static_cast<unsigned int>(from));
}

// The split of two halves on opposite strands; the best sum of matches, or 0.
int donor_jumped_score(global_context_t* g, thread_context_t* t, const char* text, int len, const half& first,
                       const half& second, int lo, int hi, split_result* out) {
  const gene_value_index_t* index = current_index(g, t);
  if (!index || len > GENE_INPUT_MAX_READ_LENGTH + 1) return 0;
  char forward[READ_BUFFER];
  // reverse_read changes its buffer in place, and half_match needs both orientations at once, so
  // the forward read is made in a local copy and the caller's text stays as it was.
  memcpy(forward, text, static_cast<size_t>(len));
  forward[len] = 0;
  reverse_read(forward, len, g->config.space_type);
  const int needed = g->config.more_accurate_fusions ? 34 : 33;
  int best = 0, best_split = 0;
  for (int k = 0; k < hi - lo; k++) {
    const int s = split_at(lo, hi, k);
    if (s <= 16 || s >= len - 16) continue;
    // The first half must explain the 17 bases before the split and the second half the 17 after
    // it. A sum below 33, or 34 in accurate mode, is dropped.
    const int sum = half_match(g, index, first, text, forward, len, s - SPLIT_FLANK) +
                    half_match(g, index, second, text, forward, len, s);
    if (sum >= needed && sum > best) {
      best = sum;
      best_split = s;
    }
  }
  if (best == 0) return 0;
  const bool small_is_first = first.pos <= second.pos;
  const half& small = small_is_first ? first : second;
  const half& large = small_is_first ? second : first;
  out->split_point = best_split;
  // No donor pair is looked for across strands. Together with donor_found false this makes the
  // caller record the junction as having no known donor strand.
  out->strand_code = -1;
  out->inserted = 0;
  out->donor_found = false;
  // The result speaks of the smaller and larger position, whereas the split was searched in read
  // order, hence the comparison with small_is_first. As the halves lie on opposite strands, both
  // fields come out equal: both 0 if the first half is negative and also the smaller, both 1 if it
  // is positive and the smaller.
  out->small_side_increasing = small.negative != small_is_first;
  out->large_side_increasing = large.negative == small_is_first;
  return best;
}

// Non-fusion junctions: 1 rejects m.
int test_junction_minor(global_context_t* g, const gene_vote_t* v, int ci, int cj, int mi, int mj) {
  if (abs32uint(v->pos[ci][cj] - v->pos[mi][mj]) > g->config.maximum_intron_length) return 1;
  // Halves that share a start or an end in the read cover the same part of it, so no split lies
  // between them.
  if (v->coverage_start[ci][cj] == v->coverage_start[mi][mj] || v->coverage_end[ci][cj] == v->coverage_end[mi][mj])
    return 1;
  // The half first in the read must not lie further right.
  if (v->coverage_start[mi][mj] < v->coverage_start[ci][cj]) return v->pos[mi][mj] > v->pos[ci][cj];
  return v->pos[ci][cj] > v->pos[mi][mj];
}

// Fusion-like runs: 1 rejects a far minor half whose section another
// candidate with at least its votes covers as well.
int test_small_minor_votes(global_context_t* g, const gene_vote_t* v, int ci, int cj, int mi, int mj, int len) {
  // A minor half within intron range is kept without looking at rivals.
  if (abs32uint(v->pos[ci][cj] - v->pos[mi][mj]) <= g->config.maximum_intron_length) return 0;
  const section m = forward_section(v->coverage_start[mi][mj], v->coverage_end[mi][mj], len, is_negative(v, mi, mj));
  for (int i = 0; i < GENE_VOTE_TABLE_SIZE; i++)
    for (int j = 0; j < v->items[i]; j++) {
      // The major half takes part in this test as well. The caller passes only minors with no more
      // votes than the major, so a major that covers the minor's section rejects it.
      if ((i == mi && j == mj) || v->votes[i][j] < v->votes[mi][mj]) continue;
      const section o = forward_section(v->coverage_start[i][j], v->coverage_end[i][j], len, is_negative(v, i, j));
      // Six bases of slack at each end: a minor section of 40 to 70 counts as covered by one of 45
      // to 66.
      if (o.start <= m.start + 6 && o.end >= m.end - 6) return 1;
    }
  return 0;
}

// Ranks by votes, then by the width covered in the read, then by closeness to the major half; on a
// full tie the one found first stays. Zero minor_votes means nothing is kept yet, so the result
// must have been cleared before the first call.
bool is_better_inner(const zanjunc_result_t* kept, unsigned int major_pos, const gene_vote_t* v, int mi, int mj) {
  if (kept->minor_votes <= 0) return true;
  if (v->votes[mi][mj] != kept->minor_votes) return v->votes[mi][mj] > kept->minor_votes;
  const int coverage = v->coverage_end[mi][mj] - v->coverage_start[mi][mj];
  const int kept_coverage = kept->minor_coverage_end - kept->minor_coverage_start;
  if (coverage != kept_coverage) return coverage > kept_coverage;
  return abs32uint(major_pos - v->pos[mi][mj]) < abs32uint(major_pos - kept->minor_position);
}

// Both halves need 3 votes, and together they must reach within 10 bases of each end of the read:
// for 100 bases, a start of at most 10 and an end of at least 90.
bool is_long_del_high_quality(const gene_vote_t* v, int ci, int cj, int mi, int mj, int len) {
  if (v->votes[ci][cj] < 3 || v->votes[mi][mj] < 3) return false;
  const int start = std::min(v->coverage_start[ci][cj], v->coverage_start[mi][mj]);
  const int end = std::max(v->coverage_end[ci][cj], v->coverage_end[mi][mj]);
  return start <= 10 && end >= len - 10;
}

// ---------------------------------------------------------- pairings

int comb_sort_compare(void* arr, int l, int r) {
  const auto* c = static_cast<const vote_combination_t*>(arr);
  if (c[l].score_adj == c[r].score_adj) return 0;
  // The scores are unsigned 64-bit values, so they are compared rather than subtracted; a
  // difference could wrap or lose bits in an int.
  return c[l].score_adj > c[r].score_adj ? 1 : -1;
}

void comb_sort_exchange(void* arr, int l, int r) {
  auto* c = static_cast<vote_combination_t*>(arr);
  const vote_combination_t t = c[l];
  c[l] = c[r];
  c[r] = t;
}

void comb_sort_merge(void* arr, int start, int items1, int items2) {
  auto* c = static_cast<vote_combination_t*>(arr);
  // Pairings are few (max_vote_combinations); merge by insertion in place.
  for (int i = start + items1; i < start + items1 + items2; i++)
    for (int j = i; j > start && comb_sort_compare(arr, j - 1, j) > 0; j--) comb_sort_exchange(c, j - 1, j);
}

// ------------------------------------------------------ one read end

struct end_state {
  // The pointers in this struct are borrowed from the caller or from the topK buffers; nothing
  // here is freed through them.
  gene_vote_t* vote;
  char* name;
  char* text;
  int len;
  int all_zandrels;
  int is_second;
  // The distinct vote counts seen for this end, highest first, with 0 in unused places.
  int top[MAX_TOP_SCORES];
  int fully_covered;
  simple_mapping_t* simples;
  int simple_count;
  mapping_result_t* tmp_align;
  zanjunc_result_t* tmp_junc;
  // Number of filled slots in tmp_align and tmp_junc; kept at or below multi_best_reads by the
  // loops that call assemble.
  unsigned int assembled;
};

// Compares positions alone, so a location reached through several pairings, or through both the
// new table and an earlier result, takes one slot.
bool already_assembled(const end_state& e, unsigned int position) {
  for (unsigned int k = 0; k < e.assembled; k++)
    if (e.tmp_align[k].selected_position == position) return true;
  return false;
}

// Builds the next temporary result. A candidate from the vote table is worked out anew, including
// its junction search, while one from an earlier round is copied with the junction it already has.
// The caller must make sure a slot is free.
void assemble(global_context_t* g, thread_context_t* t, zandrel_read_number_t pair_number, end_state& e,
              const simple_mapping_t& loc) {
  const bool junctions = g->config.do_breakpoint_detection != 0;
  mapping_result_t* align = &e.tmp_align[e.assembled];
  zanjunc_result_t* junc = junctions ? &e.tmp_junc[e.assembled] : nullptr;
  if (loc.is_vote_t_item) {
    copy_vote_to_alignment_res(g, t, align, junc, e.vote, loc.item_index_i, loc.item_index_j, e.len, e.name, e.text,
                               e.all_zandrels, e.vote->noninformative_zandrels, pair_number, e.is_second,
                               e.fully_covered);
  } else {
    *align = *_global_retrieve_alignment_ptr(g, pair_number, e.is_second, loc.item_index_i);
    // For a candidate that is not from the vote table, item_index_i is the slot number of the
    // stored result rather than a row of the table.
    if (junc) *junc = *_global_retrieve_zanjunc_ptr(g, pair_number, e.is_second, loc.item_index_i);
  }
  e.assembled++;
}

// Lists candidates by falling vote count, and for equal counts takes the new table before the
// results stored earlier. The no-pairing path relies on this order when it takes the first ones
// that fit.
void collect_candidates(global_context_t* g, zandrel_read_number_t pair_number, end_state& e, int top_n) {
  const configuration_t& cfg = g->config;
  const int room = cfg.max_vote_simples;
  e.simple_count = 0;
  if (top_n < 1 || room < 1 || e.top[0] < 1 || cfg.max_vote_number_cutoff < 0) return;
  const unsigned int best_n = cfg.multi_best_reads;
  gene_vote_t* v = e.vote;
  for (int level = 0; level < top_n; level++) {
    const int n_votes = e.top[level];
    // With a cutoff of 2 and levels 10, 9 and 7, the third level is left out because it lies 3
    // below the best. The first level is exempt, as its count was checked above.
    if (level > 0 && (n_votes <= 0 || e.top[0] - n_votes > cfg.max_vote_number_cutoff)) break;
    bool full = false;
    for (int i = 0; i < GENE_VOTE_TABLE_SIZE && !full; i++)
      for (int j = 0; j < v->items[i]; j++) {
        if (e.simple_count >= room) {
          full = true;
          break;
        }
        // Done in the first pass only, so that a table entry is not recorded again at each level.
        // If fewer than top_n distinct counts exist, the last one is 0 and any entry qualifies.
        if (cfg.do_big_margin_filtering_for_junctions && level == 0 && v->votes[i][j] >= e.top[top_n - 1])
          insert_big_margin_record(g, _global_retrieve_big_margin_ptr(g, pair_number, e.is_second),
                                   static_cast<unsigned char>(v->votes[i][j]), v->coverage_start[i][j],
                                   v->coverage_end[i][j], e.len, is_negative(v, i, j));
        // Only the lower, second-read minimum applies here. The first-read minimum is tested
        // later, because a weak end may still be accepted next to a strong partner.
        if (v->votes[i][j] == n_votes && n_votes >= cfg.minimum_zandrel_for_second_read)
          e.simples[e.simple_count++] = {1, i, j, v->pos[i][j], n_votes,
                                         static_cast<unsigned short>(v->coverage_start[i][j])};
      }
    for (unsigned int k = 0; k < best_n && e.simple_count < room; k++) {
      const mapping_result_t* kept = _global_retrieve_alignment_ptr(g, pair_number, e.is_second, static_cast<int>(k));
      // Empty slots hold 0 votes and cannot match, since n_votes is at least 1 at this point.
      if (kept->selected_votes == n_votes)
        e.simples[e.simple_count++] = {0, static_cast<int>(k), 0, kept->selected_position, n_votes,
                                       kept->confident_coverage_start};
    }
    if (e.simple_count >= room) break;
  }
}

// Handles one read or one pair. Results are built in temporary slots and stored only at the end,
// because the stored results of an earlier round are themselves candidates and must stay readable
// until then.
int process_voting_junction_PE_topK(global_context_t* g, thread_context_t* t, zandrel_read_number_t pair_number,
                                    gene_vote_t* vote_1, gene_vote_t* vote_2, char* read_name_1, char* read_name_2,
                                    char* read_text_1, char* read_text_2, int read_len_1, int read_len_2,
                                    int v1_all_zandrels, int v2_all_zandrels) {
  const configuration_t& cfg = g->config;
  topK_buffer_t* buffers = t ? &t->topKbuff : &g->topKbuff;
  const int ends = g->input_reads.is_paired_end_reads ? 2 : 1;
  const bool junctions = cfg.do_breakpoint_detection != 0;
  const unsigned int best_n = cfg.multi_best_reads;
  int top_n = cfg.top_scores < 0 ? 0 : cfg.top_scores;
  // The ranking array in end_state holds MAX_TOP_SCORES entries, so a larger setting is cut down.
  if (top_n > MAX_TOP_SCORES) top_n = MAX_TOP_SCORES;

  end_state state[2] = {
      {vote_1, read_name_1, read_text_1, read_len_1, v1_all_zandrels, 0, {}, 0, buffers->vote_simple_1_buffer, 0,
       buffers->alignment_tmp_r1, buffers->junction_tmp_r1, 0},
      {vote_2, read_name_2, read_text_2, read_len_2, v2_all_zandrels, 1, {}, 0, buffers->vote_simple_2_buffer, 0,
       buffers->alignment_tmp_r2, buffers->junction_tmp_r2, 0},
  };

  for (int end = 0; end < ends; end++) {
    end_state& e = state[end];
    if (cfg.do_fusion_detection || cfg.do_long_del_detection) e.fully_covered = test_fully_covered(g, e.vote, e.len);
    for (int i = 0; i < GENE_VOTE_TABLE_SIZE; i++)
      for (int j = 0; j < e.vote->items[i]; j++) update_top_three(g, e.top, e.vote->votes[i][j]);
    // Earlier results enter the same ranking as the new votes, so a new location has to beat or
    // equal them to push them out.
    for (unsigned int k = 0; k < best_n; k++) {
      const mapping_result_t* kept = _global_retrieve_alignment_ptr(g, pair_number, e.is_second, static_cast<int>(k));
      if (kept->selected_votes > 0) update_top_three(g, e.top, kept->selected_votes);
    }
  }
  for (int end = 0; end < ends; end++) collect_candidates(g, pair_number, state[end], top_n);

  // Pairings, in descending score.
  int pairings = 0;
  const int pairing_room = cfg.max_vote_combinations;
  if (ends == 2 && state[0].simple_count > 0 && state[1].simple_count > 0 && pairing_room > 0) {
    vote_combination_t* comb = buffers->comb_buffer;
    for (int a = 0; a < state[0].simple_count; a++)
      for (int b = 0; b < state[1].simple_count; b++) {
        simple_mapping_t* u = &state[0].simples[a];
        simple_mapping_t* w = &state[1].simples[b];
        const int more = std::max(u->major_half_votes, w->major_half_votes);
        const int fewer = std::min(u->major_half_votes, w->major_half_votes);
        if (more < cfg.minimum_zandrel_for_first_read) continue;
        int is_pe = 0, same = 0;
        simple_PE_and_same_chro(g, u, w, &is_pe, &same, read_len_1, read_len_2);
        // The weaker end may stay below the first-read minimum only if the two locations lie at a
        // proper pair distance.
        if (!is_pe && fewer < cfg.minimum_zandrel_for_first_read) continue;
        const bool exonic = g->exonic_region_bitmap &&
                            is_pos_in_annotated_exon_regions(g, u->mapping_position + u->read_start_base) &&
                            is_pos_in_annotated_exon_regions(g, w->mapping_position + w->read_start_base);
        const unsigned long long weight =
            is_pe ? (same && exonic ? 1800 : 1300) : !same ? 800 : exonic ? 1300 : 1000;
        // The weight lets a proper pair win over somewhat higher votes: 8 + 6 votes at pair
        // distance give 14 * 1300 = 18200, ahead of 10 + 8 votes far apart on one chromosome
        // outside exons with 18 * 1000 = 18000.
        const unsigned long long score =
            static_cast<unsigned long long>(u->major_half_votes + w->major_half_votes) * weight;
        int at = 0;
        while (at < pairings && comb[at].score_adj >= score) at++;
        if (at >= pairing_room) continue;
        // Moves the lower-ranked pairings down by one to make room. When the list is full, the
        // last one is overwritten: with room for 3 and a new one at index 1, old entry 1 moves to
        // 2 and old entry 2 is lost.
        const int last = pairings < pairing_room ? pairings : pairing_room - 1;
        for (int k = last; k > at; k--) comb[k] = comb[k - 1];
        comb[at] = {u, w, score};
        if (pairings < pairing_room) pairings++;
      }
  }

  for (int end = 0; end < ends; end++) {
    memset(state[end].tmp_align, 0, sizeof(mapping_result_t) * best_n);
    // Clearing sets minor_votes to 0, the mark by which is_better_inner knows that no minor half
    // has been chosen.
    if (junctions) memset(state[end].tmp_junc, 0, sizeof(zanjunc_result_t) * best_n);
    state[end].assembled = 0;
  }

  if (pairings > 0) {
    vote_combination_t* comb = buffers->comb_buffer;
    // The comparison sorts ascending, so the best pairing ends up last and the loop below runs
    // backwards.
    merge_sort(comb, pairings, comb_sort_compare, comb_sort_exchange, comb_sort_merge);
    for (int end = 0; end < ends; end++) {
      end_state& e = state[end];
      // Each end fills its slots on its own. After a repeated location is skipped, slot k of one
      // end need not come from the same pairing as slot k of the other: (A, X) and (A, Y) give A
      // for the first end, X and Y for the second.
      for (int p = pairings - 1; p >= 0 && e.assembled < best_n; p--) {
        const simple_mapping_t* loc = end == 0 ? comb[p].r1_loc : comb[p].r2_loc;
        if (already_assembled(e, loc->mapping_position)) continue;
        assemble(g, t, pair_number, e, *loc);
      }
    }
  } else {
    // Reached for single reads and for pairs without an accepted pairing; each end then stands
    // alone and must meet the first-read minimum itself. An end without candidates only has its
    // count of noninformative zandrels noted.
    for (int end = 0; end < ends; end++)
      if (state[end].simple_count == 0 && best_n > 0)
        _global_retrieve_alignment_ptr(g, pair_number, end, 0)->noninformative_zandrels_in_vote =
            static_cast<unsigned char>(state[end].vote->noninformative_zandrels);
    for (int end = 0; end < ends; end++) {
      end_state& e = state[end];
      for (int k = 0; k < e.simple_count && e.assembled < best_n; k++) {
        const simple_mapping_t& loc = e.simples[k];
        if (loc.major_half_votes < cfg.minimum_zandrel_for_first_read) continue;
        if (already_assembled(e, loc.mapping_position)) continue;
        assemble(g, t, pair_number, e, loc);
      }
    }
  }

  for (int end = 0; end < ends; end++) {
    end_state& e = state[end];
    for (unsigned int k = 0; k < best_n; k++) {
      mapping_result_t* stored = _global_retrieve_alignment_ptr(g, pair_number, end, static_cast<int>(k));
      zanjunc_result_t* stored_junc =
          junctions ? _global_retrieve_zanjunc_ptr(g, pair_number, end, static_cast<int>(k)) : nullptr;
      if (k < e.assembled) {
        *stored = e.tmp_align[k];
        if (stored_junc) *stored_junc = e.tmp_junc[k];
      } else {
        // Zero votes alone mark a slot as empty. The other fields stay, so the noninformative
        // count noted above for slot 0 survives.
        stored->selected_votes = 0;
        if (stored_junc) stored_junc->minor_votes = 0;
      }
    }
  }
  return 0;
}

}  // namespace

// Distance between two unsigned positions when given their difference: 100 - 300 wraps to
// 4294967096, which is above 0x7FFFFFFF and turns back into 200.
unsigned int abs32uint(unsigned int x) { return x > 0x7FFFFFFFu ? 0u - x : x; }

// Accepts GT..AG and its reverse complement CT..AC; with is_reverse set, the pairs are AG..GT and
// AC..CT.
int paired_chars_part_core(char c1, char c2, char c3, char c4, int is_reverse) {
  if (is_reverse)
    return (c1 == 'A' && c2 == 'G' && c3 == 'G' && c4 == 'T') || (c1 == 'A' && c2 == 'C' && c3 == 'C' && c4 == 'T');
  return (c1 == 'G' && c2 == 'T' && c3 == 'A' && c4 == 'G') || (c1 == 'C' && c2 == 'T' && c3 == 'A' && c4 == 'C');
}

int zandrel_init_topKbuff(global_context_t* global_context, topK_buffer_t* topKbuff) {
  const configuration_t& cfg = global_context->config;
  // Counts are raised to at least 1, because calloc may return null for a size of zero and that
  // would look like a failed allocation.
  const size_t locations = cfg.multi_best_reads > 0 ? cfg.multi_best_reads : 1;
  const size_t simples = cfg.max_vote_simples > 0 ? static_cast<size_t>(cfg.max_vote_simples) : 1;
  const size_t combinations = cfg.max_vote_combinations > 0 ? static_cast<size_t>(cfg.max_vote_combinations) : 1;
  *topKbuff = topK_buffer_t{};
  topKbuff->junction_tmp_r1 = static_cast<zanjunc_result_t*>(calloc(locations, sizeof(zanjunc_result_t)));
  topKbuff->junction_tmp_r2 = static_cast<zanjunc_result_t*>(calloc(locations, sizeof(zanjunc_result_t)));
  topKbuff->alignment_tmp_r1 = static_cast<mapping_result_t*>(calloc(locations, sizeof(mapping_result_t)));
  topKbuff->alignment_tmp_r2 = static_cast<mapping_result_t*>(calloc(locations, sizeof(mapping_result_t)));
  topKbuff->vote_simple_1_buffer = static_cast<simple_mapping_t*>(calloc(simples, sizeof(simple_mapping_t)));
  topKbuff->vote_simple_2_buffer = static_cast<simple_mapping_t*>(calloc(simples, sizeof(simple_mapping_t)));
  topKbuff->comb_buffer = static_cast<vote_combination_t*>(calloc(combinations, sizeof(vote_combination_t)));
  if (!topKbuff->junction_tmp_r1 || !topKbuff->junction_tmp_r2 || !topKbuff->alignment_tmp_r1 ||
      !topKbuff->alignment_tmp_r2 || !topKbuff->vote_simple_1_buffer || !topKbuff->vote_simple_2_buffer ||
      !topKbuff->comb_buffer) {
    // free ignores null pointers, so the same cleanup serves when only some of the buffers were
    // allocated.
    zandrel_free_topKbuff(global_context, topKbuff);
    return 1;
  }
  return 0;
}

// The pointers are reset after freeing, so a second call frees nothing twice.
void zandrel_free_topKbuff(global_context_t* global_context, topK_buffer_t* topKbuff) {
  free(topKbuff->junction_tmp_r1);
  free(topKbuff->junction_tmp_r2);
  free(topKbuff->alignment_tmp_r1);
  free(topKbuff->alignment_tmp_r2);
  free(topKbuff->vote_simple_1_buffer);
  free(topKbuff->vote_simple_2_buffer);
  free(topKbuff->comb_buffer);
  *topKbuff = topK_buffer_t{};
}

// Outer entry to the choice of locations. Results go into the stored slots of the pair, and
// whether the second end is used depends on input_reads, not on the arguments.
int process_voting_junction(global_context_t* global_context, thread_context_t* thread_context,
                            zandrel_read_number_t pair_number, gene_vote_t* vote_1, gene_vote_t* vote_2,
                            char* read_name_1, char* read_name_2, char* read_text_1, char* read_text_2,
                            int read_len_1, int read_len_2, int is_negative_strand, int v1_all_zandrels,
                            int v2_all_zandrels) {
  return process_voting_junction_PE_topK(global_context, thread_context, pair_number, vote_1, vote_2, read_name_1,
                                         read_name_2, read_text_1, read_text_2, read_len_1, read_len_2,
                                         v1_all_zandrels, v2_all_zandrels);
}

// Inserts a vote count into a descending list without repeats. With three places, 9 7 4 and a new
// 8 become 9 8 7, while a second 7 changes nothing. The list must start as zeros, so counts of 0
// or less do not get in.
void update_top_three(global_context_t* global_context, int* top_buffer, int new_value) {
  int n = global_context->config.top_scores;
  if (n > MAX_TOP_SCORES) n = MAX_TOP_SCORES;
  if (n < 1 || new_value <= top_buffer[n - 1]) return;
  for (int k = 0; k < n; k++) {
    if (top_buffer[k] == new_value) return;
    if (top_buffer[k] < new_value) {
      for (int m = n - 1; m > k; m--) top_buffer[m] = top_buffer[m - 1];
      top_buffer[k] = new_value;
      return;
    }
  }
}

// Tells whether candidates on one strand around one location cover nearly the whole read. The read
// is divided into 64 segments, one bit each, so coverage from several candidates is joined with a
// bitwise or.
int test_fully_covered(global_context_t* global_context, gene_vote_t* vote, int read_length) {
  constexpr int MAX_SEEDS = 100;
  if (read_length < 1) return 0;
  struct seed {
    unsigned int pos;
    bool negative;
    unsigned long long segments;
  } seeds[MAX_SEEDS];
  int n = 0;
  for (int i = 0; i < GENE_VOTE_TABLE_SIZE; i++)
    for (int j = 0; j < vote->items[i] && n < MAX_SEEDS; j++) {
      // Only candidates with at least 3 votes start a new location; the second pass lets weaker
      // ones add coverage to it.
      if (vote->votes[i][j] <= 2) continue;
      const bool negative = is_negative(vote, i, j);
      bool near = false;
      for (int k = 0; k < n && !near; k++)
        near = seeds[k].negative == negative && abs32uint(seeds[k].pos - vote->pos[i][j]) <= 999;
      if (!near) seeds[n++] = {vote->pos[i][j], negative, 0};
    }
  for (int i = 0; i < GENE_VOTE_TABLE_SIZE; i++)
    for (int j = 0; j < vote->items[i]; j++) {
      if (vote->votes[i][j] < 1) continue;
      // For a read of 100 bases, coverage from 25 to 50 sets segments 16 to 32. An end equal to
      // the read length gives 64 and is cut to 63, the highest bit.
      int first = 64 * vote->coverage_start[i][j] / read_length;
      int last = 64 * vote->coverage_end[i][j] / read_length;
      if (first < 0) first = 0;
      if (last > 63) last = 63;
      for (int k = 0; k < n; k++) {
        if (seeds[k].negative != is_negative(vote, i, j) || abs32uint(seeds[k].pos - vote->pos[i][j]) > 999) continue;
        for (int s = first; s <= last; s++) seeds[k].segments |= 1ull << s;
      }
    }
  for (int k = 0; k < n; k++)
    if (__builtin_popcountll(seeds[k].segments) > 54) return 1;
  return 0;
}

// Keeps triples of votes, start and end, sorted by falling votes; a new record goes ahead of those
// with equal votes. The section is stored in forward orientation, so records from both strands can
// be compared.
void insert_big_margin_record(global_context_t* global_context, unsigned short* big_margin_record,
                              unsigned char votes, short read_pos_start, short read_pos_end, int read_len,
                              int is_negative_strand) {
  // The setting counts values, not triples, so 9 makes room for three records and anything below 3
  // for none.
  int size = global_context->config.big_margin_record_size;
  if (size > BIG_MARGIN_DATA_LEN) size = BIG_MARGIN_DATA_LEN;
  if (size < 3) return;
  const int triples = size / 3;
  const section s = forward_section(read_pos_start, read_pos_end, read_len, is_negative_strand != 0);
  int at = 0;
  while (at < triples && big_margin_record[3 * at] > votes) at++;
  if (at >= triples) return;
  // Copies from the back so that no triple is overwritten before it has moved; the lowest one
  // falls out.
  for (int k = triples - 1; k > at; k--) {
    big_margin_record[3 * k] = big_margin_record[3 * k - 3];
    big_margin_record[3 * k + 1] = big_margin_record[3 * k - 2];
    big_margin_record[3 * k + 2] = big_margin_record[3 * k - 1];
  }
  big_margin_record[3 * at] = votes;
  big_margin_record[3 * at + 1] = static_cast<unsigned short>(s.start);
  big_margin_record[3 * at + 2] = static_cast<unsigned short>(s.end);
}

int is_ambiguous_voting(global_context_t* global_context, zandrel_read_number_t pair_number, int is_second_read,
                        int selected_vote, int max_start, int max_end, int read_len, int is_negative_strand) {
  int size = global_context->config.big_margin_record_size;
  if (size > BIG_MARGIN_DATA_LEN) size = BIG_MARGIN_DATA_LEN;
  if (size < 3) return 0;
  const unsigned short* record = _global_retrieve_big_margin_ptr(global_context, pair_number, is_second_read);
  const section s = forward_section(max_start, max_end, read_len, is_negative_strand != 0);
  int conflicts = 0;
  // A record with 0 votes ends the list, as the filled ones come first.
  for (int k = 0; k < size / 3 && record[3 * k]; k++) {
    const int votes = record[3 * k], start = record[3 * k + 1], end = record[3 * k + 2];
    // A stronger record conflicts if it covers the chosen section, while one with equal votes or
    // one fewer conflicts if it lies inside it, each with 4 bases of slack. For 8 votes on 20 to
    // 80, both 9 votes on 22 to 90 and 7 votes on 18 to 70 count, but 6 votes do not.
    if (votes > selected_vote) {
      if (start <= s.start + 4 && end >= s.end - 4) conflicts++;
    } else if (votes == selected_vote || votes == selected_vote - 1) {
      if (start >= s.start - 4 && end <= s.end + 4) conflicts++;
    }
  }
  // The chosen location's own record meets the equal-votes test as well, so a single hit is not
  // taken as ambiguity.
  return conflicts > 1 ? conflicts : 0;
}

void simple_PE_and_same_chro(global_context_t* global_context, simple_mapping_t* r1, simple_mapping_t* r2,
                             int* is_PE_distance, int* is_same_chromosome, int rlen1, int rlen2) {
  test_PE_and_same_chro(global_context, r1->mapping_position, r2->mapping_position, is_PE_distance,
                        is_same_chromosome, rlen1, rlen2);
}

// Copies the chosen candidate as the major half, then goes through the other candidates for the
// best minor half that yields a split. junc_res must come in cleared. The read text may be
// reversed for a while but is back in its first orientation on return.
void copy_vote_to_alignment_res(global_context_t* global_context, thread_context_t* thread_context,
                                mapping_result_t* align_res, zanjunc_result_t* junc_res, gene_vote_t* current_vote,
                                int vote_i, int vote_j, int curr_read_len, char* read_name, char* curr_read_text,
                                int used_zandrels_in_vote, int noninformative_zandrels_in_vote,
                                zandrel_read_number_t pair_number, int is_second_read, int is_fully_covered) {
  const configuration_t& cfg = global_context->config;
  gene_vote_t* v = current_vote;
  const int ci = vote_i, cj = vote_j;
  const unsigned int major_pos = v->pos[ci][cj];
  const bool major_negative = is_negative(v, ci, cj);
  align_res->selected_position = major_pos;
  align_res->selected_votes = v->votes[ci][cj];
  align_res->indels_in_confident_coverage = static_cast<char>(
      indel_recorder_copy(align_res->selected_indel_record, v->indel_recorder[ci][cj], MAPPING_RESULT_INDEL_RECORD_LEN));
  align_res->confident_coverage_start = static_cast<unsigned short>(v->coverage_start[ci][cj]);
  align_res->confident_coverage_end = static_cast<unsigned short>(v->coverage_end[ci][cj]);
  align_res->result_flags = major_negative ? MAPPING_FLAG_NEGATIVE_STRAND : 0;
  align_res->used_zandrels_in_vote = static_cast<short>(used_zandrels_in_vote);
  align_res->noninformative_zandrels_in_vote = static_cast<unsigned char>(noninformative_zandrels_in_vote);
  align_res->is_fully_covered = static_cast<char>(is_fully_covered);
  if (!cfg.do_breakpoint_detection || !junc_res) return;

  const int len = curr_read_len;
  const bool fusion_like = cfg.do_fusion_detection || cfg.do_long_del_detection;
  for (int mi = 0; mi < GENE_VOTE_TABLE_SIZE; mi++)
    for (int mj = 0; mj < v->items[mi]; mj++) {
      if ((mi == ci && mj == cj) || v->votes[mi][mj] > v->votes[ci][cj]) continue;
      const unsigned int minor_pos = v->pos[mi][mj];
      // The cast turns the wrapped difference into a signed one: major 5000 and minor 5100 give
      // -100.
      const int dist = static_cast<int>(major_pos - minor_pos);
      const bool minor_negative = is_negative(v, mi, mj);
      const bool jumped = major_negative != minor_negative;
      if (!fusion_like) {
        if (test_junction_minor(global_context, v, ci, cj, mi, mj)) continue;
      } else {
        if (is_fully_covered && (dist > 1000 || jumped)) continue;
        if (test_small_minor_votes(global_context, v, ci, cj, mi, mj, len)) continue;
      }
      // Ranks before scoring, so the expensive split search runs only for a minor that would
      // replace the kept one. The final choice is thus the best-ranked minor with a valid split,
      // not the one with the highest split score.
      if (!is_better_inner(junc_res, major_pos, v, mi, mj)) continue;

      split_result split;
      int score = 0;
      int minor_indel = 0, major_indel = 0;
      if (jumped) {
        if (!cfg.do_fusion_detection) continue;
        // Sections in the reversed read's coordinates.
        const half minor{minor_pos, minor_negative,
                         minor_negative ? section{v->coverage_start[mi][mj], v->coverage_end[mi][mj]}
                                        : section{len - v->coverage_end[mi][mj], len - v->coverage_start[mi][mj]}};
        const half major{major_pos, major_negative,
                         major_negative ? section{v->coverage_start[ci][cj], v->coverage_end[ci][cj]}
                                        : section{len - v->coverage_end[ci][cj], len - v->coverage_start[ci][cj]}};
        const bool minor_first = minor.rev.start < major.rev.start;
        const half& first = minor_first ? minor : major;
        const half& second = minor_first ? major : minor;
        if (first.rev.end - second.rev.start > 14) continue;
        // The search window reaches 15 bases back from the end of the first half and 15 beyond the
        // start of the second. For an end of 50 and a start of 48, it runs from 35 to 63.
        const int lo = std::max(0, first.rev.end - 15);
        const int hi = std::min(len, second.rev.start + 15);
        score = donor_jumped_score(global_context, thread_context, curr_read_text, len, first, second, lo, hi, &split);
      } else {
        const bool minor_first = v->coverage_start[mi][mj] < v->coverage_start[ci][cj];
        const int first_end = minor_first ? v->coverage_end[mi][mj] : v->coverage_end[ci][cj];
        const int second_start = minor_first ? v->coverage_start[ci][cj] : v->coverage_start[mi][mj];
        // This limit also keeps the window below from being empty: with an overlap of 14,
        // first_end - 8 and second_start + 8 still enclose two split points.
        if (first_end - second_start > 14) continue;
        if (dist >= -5 && dist <= 5) continue;
        if (len > 160) {
          minor_indel = net_indel(v->indel_recorder[mi][mj]);
          major_indel = net_indel(v->indel_recorder[ci][cj]);
        }
        const bool minor_is_left = minor_pos < major_pos;
        const unsigned int left_pos = minor_is_left ? minor_pos : major_pos;
        const unsigned int right_pos = minor_is_left ? major_pos : minor_pos;
        const int left_indel = minor_is_left ? minor_indel : major_indel;
        // True if the half that comes first in the read also lies further left in the reference,
        // as in a plain intron. A minor at 1000 covering 0 to 40 and a major at 5000 covering 45
        // to 100 are arranged normally.
        const bool normally_arranged = minor_first == minor_is_left;
        if (cfg.do_long_del_detection && !is_long_del_high_quality(v, ci, cj, mi, mj, len)) continue;
        const bool flip_text = fusion_like && !major_negative;
        if (flip_text) reverse_read(curr_read_text, len, cfg.space_type);
        score = donor_score(global_context, thread_context, curr_read_text, len, left_pos, right_pos, left_indel,
                            first_end - 8, second_start + 8, normally_arranged, &split);
        // Undoes the reversal, since later minors in this loop use the same text and the
        // strand-jumped branch expects the reversed read.
        if (flip_text) reverse_read(curr_read_text, len, cfg.space_type);
      }
      if (score <= 0) continue;
      junc_res->minor_position = minor_pos;
      junc_res->minor_votes = v->votes[mi][mj];
      junc_res->minor_coverage_start = static_cast<unsigned short>(v->coverage_start[mi][mj]);
      junc_res->minor_coverage_end = static_cast<unsigned short>(v->coverage_end[mi][mj]);
      junc_res->double_indel_offset = pack_indel_offsets(minor_indel, major_indel);
      junc_res->split_point = static_cast<short>(split.split_point);
      junc_res->small_side_increasing_coordinate = split.small_side_increasing;
      junc_res->large_side_increasing_coordinate = split.large_side_increasing;
      junc_res->indel_at_junction = static_cast<char>(split.inserted);
      // A better minor may replace an earlier one, so the bits left by the earlier junction are
      // cleared first; the strand of the major half stays.
      short flags = static_cast<short>(align_res->result_flags & ~(MAPPING_FLAG_DONOR_CODE | MAPPING_FLAG_STRAND_JUMPED));
      // No donor pair sets both low bits. With a pair, GT..AG sets the lowest bit and CT..AC sets
      // neither.
      if (!split.donor_found || split.strand_code > 2)
        flags |= 3;
      else if (split.strand_code != 0)
        flags |= 1;
      if (jumped) flags |= MAPPING_FLAG_STRAND_JUMPED;
      align_res->result_flags = flags;
    }

  // Runs after the loop, so the conversion is applied once, to the minor that was finally kept.
  // Its coverage was measured on the opposite strand and is mirrored into the orientation of the
  // major half.
  if (align_res->result_flags & MAPPING_FLAG_STRAND_JUMPED) {
    const int start = junc_res->minor_coverage_start, end = junc_res->minor_coverage_end;
    junc_res->minor_coverage_start = static_cast<unsigned short>(len - end);
    junc_res->minor_coverage_end = static_cast<unsigned short>(len - start);
    // The split was found in the reversed read, which already suits a negative major half. For a
    // positive one it is mirrored: 60 in a read of 100 bases becomes 40.
    if (!(align_res->result_flags & MAPPING_FLAG_NEGATIVE_STRAND))
      junc_res->split_point = static_cast<short>(len - junc_res->split_point);
  }
}
