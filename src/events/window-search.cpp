// Greedy extension of a starter read through the reads of its window: each
// step votes the current read's seeds, takes the best-overlapping read that
// reaches further in the search direction and recurses from it; a dead end
// stores the rebuilt text as an allele.
#include <algorithm>
#include <map>

#include "events/reassembly.h"

namespace {

// Each call recurses at most once, so this bounds both the work of a search and the depth of its
// stack.
constexpr int MAX_SEARCH_CALLS = 1000;
constexpr int MIN_STEP_VOTES = 5;
constexpr int CORRECTION_READ_ROOM = 1210;

// Two-bit code: A 0, G 1, C 2, T 3. Nothing is refused; N and lowercase letters also become 3.
int base_code(char c) {
  if (c == 'A') return 0;
  if (c == 'G') return 1;
  return c < 'G' ? 2 : 3;
}

// Votes of every placement of a window read relative to text: key read
// number x 10000 + its offset - text's offset.
std::map<long long, int> vote_seeds(const reassembly_window_t& window, const std::string& text, int k) {
  std::map<long long, int> votes;
  if (!window.seeds || static_cast<int>(text.size()) < k) return votes;
  for (int i = 0; i + k <= static_cast<int>(text.size()); i++) {
    auto it = window.seeds->find(reassembly_seed(text.data() + i, k));
    if (it == window.seeds->end()) continue;
    // Seeds that agree on one ungapped placement meet on the same key: 30020 (read 3, offset 20)
    // found at text offset 5 votes for 30015.
    for (uint32_t value : it->second) votes[static_cast<long long>(value) - i]++;
  }
  return votes;
}

// Undoes the key of vote_seeds; g is where the window read starts in the text. Adding 1211 keeps
// the read number right when that start lies up to 1211 bases inside the text: 29900 gives read 3
// and g = 100, 30015 gives read 3 and g = -15.
void placement_of(long long value, int* read_no, int* g) {
  *read_no = static_cast<int>((value + 1211) / 10000);
  *g = static_cast<int>(*read_no * 10000LL - value);
}

void store_allele(global_context_t* global_context, reassembly_search_t& s, float quality) {
  const size_t room = static_cast<size_t>(std::max(1, global_context->config.reassembly_window_alleles));
  if (s.alleles.size() != room) s.alleles.resize(room);
  for (size_t i = 0; i < room; i++) {
    // Alleles stay sorted from longest to shortest: a new one goes before the first shorter entry,
    // behind those of equal length, and the resize drops the last.
    if (s.alleles[i].text.size() < s.rebuilt.size()) {
      s.alleles.insert(s.alleles.begin() + static_cast<long>(i), reassembly_allele_t{s.rebuilt, quality});
      s.alleles.resize(room);
      break;
    }
  }
  s.max_matched_bases = s.total_matched_bases * 10000 / static_cast<long long>(s.rebuilt.size());
}

int search_window_once(global_context_t* global_context, reassembly_window_t& window, reassembly_search_t& s,
                       int start_read_no, int dir, float allele_quality) {
  if (++s.calls > MAX_SEARCH_CALLS) return 0;
  const configuration_t& c = global_context->config;
  const reassembly_read_t& r = window.reads[static_cast<size_t>(start_read_no)];
  const int n = static_cast<int>(r.text.size());
  std::map<long long, int> votes = vote_seeds(window, r.text, c.reassembly_zandrel_length);

  int best_read = -1, best_g = 0, best_score = 0, best_overlap = 0;
  long long best_matched = 0;
  float best_quality = allele_quality;
  const bool several_alleles = c.reassembly_window_alleles > 1;
  for (const auto& [value, count] : votes) {
    if (count < MIN_STEP_VOTES) continue;
    int f = 0, g = 0;
    placement_of(value, &f, &g);
    if (f == start_read_no || f < 0 || f >= static_cast<int>(window.reads.size())) continue;
    const reassembly_read_t& fr = window.reads[static_cast<size_t>(f)];
    const int fl = static_cast<int>(fr.text.size());
    const int side = g > 1 ? 1 : (g < -1 ? -1 : 0);
    // For reads of equal length this is the count of shared bases: n = fl = 100 and g = 30 give
    // 70.
    const int overlap = g < 0 ? n + g : fl - g;
    if (overlap < n / 4 || side * dir <= 0) continue;
    if (dir > 0 && g + fl <= n) continue;
    int reward = 10000;
    if (r.position && fr.position)
      reward = (static_cast<long long>(fr.position) - static_cast<long long>(r.position)) * dir > 0 ? 25000 : 0;
    int mismatches = 0, compared = 0;
    if (dir > 0) {
      for (int i = g; i < n; i++, compared++)
        if (r.text[static_cast<size_t>(i)] != fr.text[static_cast<size_t>(i - g)]) mismatches++;
    } else {
      // Keeps g + j inside r.text in the loop below; the g + fl check above does the same for
      // fr.text.
      if (g > 0 || fl > n - g) continue;
      for (int j = -g; j < fl; j++, compared++)
        if (fr.text[static_cast<size_t>(j)] != r.text[static_cast<size_t>(g + j)]) mismatches++;
    }
    int score = -1;
    float next_quality = allele_quality;
    long long matched = 0;
    if (mismatches <= 1) {
      matched = compared - mismatches;
      // A mismatch costs as much as two bases of overlap. Overlap 70, agreeing positions, one
      // mismatch and quality 0 score 25000 + 700000 - 20000 = 705000. From two mismatches on, the
      // score stays -1 and cannot win.
      score = reward + overlap * 10000 + fr.quality_score / 10 - mismatches * 20000;
      if (mismatches) next_quality = allele_quality / 2;
    }
    if (score <= best_score) continue;
    if (several_alleles && best_read >= 0) {
      // Keep the earlier candidate unless f shows another allele or lies
      // further back.
      const reassembly_read_t& br = window.reads[static_cast<size_t>(best_read)];
      int differ = 0;
      const int shift = g - best_g;
      for (int i = 0; i < fl; i++) {
        const int j = i + shift;
        if (j >= 0 && j < static_cast<int>(br.text.size()) && fr.text[static_cast<size_t>(i)] != br.text[static_cast<size_t>(j)])
          differ++;
      }
      if (differ <= 1 && g >= best_g) continue;
    }
    // Comes last because it votes the candidate's whole text against the window again.
    if (!rectify_read_text(global_context, window, fr.text)) continue;
    best_read = f;
    best_g = g;
    best_score = score;
    best_overlap = overlap;
    best_matched = matched;
    best_quality = next_quality;
  }
  (void)best_overlap;
  votes.clear();  // the recursion below may run 1000 deep

  if (best_read < 0) {
    // rebuilt holds only the bases added beyond the starter read, so a starter that cannot be
    // extended stores nothing.
    if (!s.rebuilt.empty()) store_allele(global_context, s, allele_quality);
    return 0;
  }
  // The mark is not cleared on the way back, so a read is added at most once per search and cycles
  // end here.
  if (s.used[static_cast<size_t>(best_read)]) return 0;
  s.used[static_cast<size_t>(best_read)] = 1;
  const reassembly_read_t& fr = window.reads[static_cast<size_t>(best_read)];
  const int fl = static_cast<int>(fr.text.size());
  const int new_part = dir < 0 ? -best_g : best_g + fl - n;
  if (static_cast<int>(s.rebuilt.size()) + new_part > REASSEMBLY_MAX_REBUILT) return 1;
  if (new_part <= 0) return 0;
  const size_t old_size = s.rebuilt.size();
  const long long old_matched = s.total_matched_bases;
  s.total_matched_bases += best_matched;
  if (dir > 0) s.rebuilt.append(fr.text, static_cast<size_t>(fl - new_part), static_cast<size_t>(new_part));
  else s.rebuilt.insert(0, fr.text, 0, static_cast<size_t>(new_part));
  search_window_once(global_context, window, s, best_read, dir, best_quality);
  // Once the call budget is spent the undo below is skipped; otherwise each level takes off just
  // the bases it added.
  if (s.calls > MAX_SEARCH_CALLS) return 1;
  if (dir > 0) s.rebuilt.resize(old_size);
  else s.rebuilt.erase(0, static_cast<size_t>(new_part));
  s.total_matched_bases = old_matched;
  return 0;
}

}  // namespace

// Packs two bits per base, first base highest: AGCT gives 0, 1, 2, 3 and so 27. The key has room
// for 16 bases; with a larger k the leading ones are shifted out.
uint32_t reassembly_seed(const char* text, int k) {
  uint32_t key = 0;
  for (int i = 0; i < k; i++) key = (key << 2) | static_cast<uint32_t>(base_code(text[i]));
  return key;
}

// Judges the text without changing it. Reads sharing at least one seed are laid over it and count
// their bases per column; a base is outvoted when another has strictly more votes, so a 2 to 2 tie
// passes. Three outvoted bases reject the text.
int rectify_read_text(global_context_t* global_context, const reassembly_window_t& window, const std::string& text) {
  const int len = std::min(static_cast<int>(text.size()), CORRECTION_READ_ROOM);
  std::vector<int> counts(static_cast<size_t>(len) * 4, 0);
  const std::map<long long, int> votes = vote_seeds(window, text, global_context->config.reassembly_zandrel_length);
  for (const auto& [value, count] : votes) {
    int f = 0, g = 0;
    placement_of(value, &f, &g);
    if (f < 0 || f >= static_cast<int>(window.reads.size()) || count < 1) continue;
    const std::string& other = window.reads[static_cast<size_t>(f)].text;
    for (int i = 0; i < static_cast<int>(other.size()); i++) {
      const int at = g + i;
      if (at >= 0 && at < len) counts[static_cast<size_t>(at) * 4 + static_cast<size_t>(base_code(other[static_cast<size_t>(i)]))]++;
    }
  }
  int outvoted = 0;
  for (int i = 0; i < len; i++) {
    const int own = counts[static_cast<size_t>(i) * 4 + static_cast<size_t>(base_code(text[static_cast<size_t>(i)]))];
    for (int b = 0; b < 4; b++)
      if (counts[static_cast<size_t>(i) * 4 + static_cast<size_t>(b)] > own) {
        outvoted++;
        break;
      }
  }
  return outvoted < 3 ? 1 : 0;
}

// Resets the whole search state, so one search object can serve several calls. start_read_no must
// be a valid index into window.reads; unfilled alleles keep an empty text.
void search_window(global_context_t* global_context, reassembly_window_t& window, reassembly_search_t& search,
                   int start_read_no, int search_direction) {
  search.calls = 0;
  search.rebuilt.clear();
  search.alleles.assign(static_cast<size_t>(std::max(1, global_context->config.reassembly_window_alleles)), {});
  search.used.assign(window.reads.size(), 0);
  search.total_matched_bases = 0;
  search.max_matched_bases = 0;
  search_window_once(global_context, window, search, start_read_no, search_direction, 1.0f);
}
