// Banded dynamic programming of the long-read aligner: the gap between two
// chained stretches (a band drifting along the expected indel) and the
// ends of the read (a band following the best diagonal, then soft clipping).
// Matrices are sized per call; only the cells a call needs are touched.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "longread/lrm-config.h"

namespace {

// Unreachable cells: far below any score, with room to add gap costs.
constexpr int NEG = -1000000000;
constexpr int NEG_LIMIT = -500000000;
constexpr int MAX_MOVES_EXTRA = 225000;

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

char ref_base(const LRMcontext_t* context, long long pos) {
  if (pos < 0 || pos > 0xFFFFFFFFll) return 'N';
  return LRMgvindex_get(context, static_cast<unsigned int>(pos));
}

bool grow_moves(LRMthread_context_t* thread, size_t cells) {
  if (thread->dynamic_programming_movement_buffer.size() >= cells) return true;
  try {
    thread->dynamic_programming_movement_buffer.resize(cells);
  } catch (const std::bad_alloc&) {
    thread->out_of_memory = true;
    return false;
  }
  return true;
}

// A cell's score and move: a deletion wins ties, then an insertion, then
// the diagonal; a cell no path reaches is held at NEG with no move.
inline char best_move(int diag, int ins, int del, bool eq, int& best) {
  best = std::max(diag, std::max(ins, del));
  if (best <= NEG_LIMIT) {
    best = NEG;
    return '?';
  }
  if (best == del) return 'D';
  if (best == ins) return 'I';
  return eq ? 'M' : 'X';
}

inline int shift_of(int r, float slope) { return r < 0 ? 0 : static_cast<int>(static_cast<float>(r) * slope); }

}  // namespace

int LRMdynamic_in_middle(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* iteration,
                         int last_correct_base, int first_correct_base, unsigned int last_correct_base_on_chro,
                         int expected_indels) {
  const int R = first_correct_base - last_correct_base;
  if (R <= 0) return -1;
  const int ax = std::abs(expected_indels);
  int h = ax <= 9 ? 2 * ax : ((3 * ax - 30) >> 1) + 20;
  h = std::clamp(h, 10, LRM_DP_MAX_HALF_BAND);
  const int W = 2 * h + 1;
  const float slope = static_cast<float>(static_cast<double>(expected_indels) / R);
  const int match = context->dynamic_programming_score_match, mismatch = context->dynamic_programming_score_mismatch;
  const int open = context->dynamic_programming_score_create_gap, extend = context->dynamic_programming_score_extend_gap;

  if (!grow_moves(thread, static_cast<size_t>(R) * W)) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  // Score rows carry `pad` unreachable cells on each side, so that the
  // neighbours of every band cell can be read without bounds tests.
  const int pad = static_cast<int>(std::ceil(std::fabs(slope))) + 2;
  const int row_cells = W + 2 * pad;
  try {
    if (thread->dp_score_rows.size() < static_cast<size_t>(4 * row_cells)) thread->dp_score_rows.resize(4 * row_cells);
  } catch (const std::bad_alloc&) {
    thread->out_of_memory = true;
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  char* mv = thread->dynamic_programming_movement_buffer.data();
  // Reference positions lcbc + r - k over the whole band, fetched once.
  const int shift_lo = std::min(0, shift_of(R - 1, slope)), shift_hi = std::max(0, shift_of(R - 1, slope));
  const long long ref_lo = static_cast<long long>(last_correct_base_on_chro) - shift_hi - h - 1;
  const long long ref_hi = static_cast<long long>(last_correct_base_on_chro) + R - shift_lo + h + 1;
  std::string& refw = thread->ref_window;
  refw.resize(static_cast<size_t>(ref_hi - ref_lo + 1));
  for (long long p = ref_lo; p <= ref_hi; p++) refw[p - ref_lo] = upper(ref_base(context, p));
  const std::string& read = iteration->read_text;

  int* base = thread->dp_score_rows.data();
  std::fill(base, base + 4 * row_cells, NEG);
  int* cur = base + pad;                  // scores of this row
  int* prev = base + row_cells + pad;     // scores of the row before
  int* cur_gap = base + 2 * row_cells + pad;   // cost of a gap opened from each cell
  int* prev_gap = base + 3 * row_cells + pad;
  auto gap_from = [open, extend](char m) { return (m == 'M' || m == 'X') ? open : extend; };

  for (int r = 0; r < R; r++) {
    const char rb = upper(read[last_correct_base + r]);
    const int sh = shift_of(r, slope), ds = sh - shift_of(r - 1, slope);
    char* mrow = mv + static_cast<size_t>(r) * W;
    // refw index of column c: lcbc + r - (c - h + sh) - ref_lo
    const long long ref_at_c0 = static_cast<long long>(last_correct_base_on_chro) + r + h - sh - ref_lo;
    for (int c = W - 1; c >= 0; c--) {
      const int k = c - h + sh;
      const bool eq = rb == refw[ref_at_c0 - c];
      int diag, ins;
      if (r == 0) {
        diag = k == 0 ? 0 : NEG;
        ins = k == 1 ? open : NEG;
      } else {
        const int pc = c + ds;
        diag = prev[pc] + (eq ? match : mismatch);
        ins = prev[pc - 1] + prev_gap[pc - 1];
      }
      const int del = cur[c + 1] + cur_gap[c + 1];
      int best;
      const char m = best_move(diag, ins, del, eq, best);
      cur[c] = best;
      cur_gap[c] = gap_from(m);
      mrow[c] = m;
    }
    std::swap(cur, prev);
    std::swap(cur_gap, prev_gap);
    cur[W] = NEG;
  }

  const int limit = context->max_dynamic_indel_length + MAX_MOVES_EXTRA;
  std::string& out = thread->end_moves;
  out.clear();
  int r = R - 1, k = expected_indels;
  while (true) {
    const int c = k + h - shift_of(r, slope);
    if (c < 0 || c >= W) return -1;
    char m = mv[static_cast<size_t>(r) * W + c];
    if (m == '?') {
      LRMprintf(context, "Assertion_Error:%s\n", iteration->read_name);
      m = 'M';
    }
    out.push_back(m);
    if (static_cast<int>(out.size()) > limit) {
      LRMprintf(context, "ERROR: Dynamic programming moves more than %d\n", limit);
      return -1;
    }
    if (m == 'D') {
      k++;
      continue;
    }
    if (m == 'I') k--;
    if (r == 0) break;
    r--;
  }
  for (; k < 0; k++) out.push_back('D');
  std::reverse(out.begin(), out.end());
  thread->dynamic_programming_indel_movement_buf += out;
  thread->dynamic_programming_indel_movement_buf += '/';
  return static_cast<int>(out.size()) + 1;
}

int LRMsoftclipping_moves(const std::string& moves, int bases_in_read, int* last_M_out, int* clipped) {
  const int n = static_cast<int>(moves.size());
  *last_M_out = 0;
  *clipped = 0;
  if (n == 0) return 0;
  std::vector<int> mx;  // M/X places from the stretch outward
  for (int p = n - 1; p >= 0; p--)
    if (moves[p] == 'M' || moves[p] == 'X') mx.push_back(p);
  const int total = static_cast<int>(mx.size());
  int bad_side = -2;  // stretch-side place of the bad window
  if (total < 30) {
    int m = 0;
    for (int p : mx) m += moves[p] == 'M';
    if (m <= 24) bad_side = n - 1;
  } else {
    int m = 0;
    for (int t = 0; t < 30; t++) m += moves[mx[t]] == 'M';
    if (m <= 24) bad_side = mx[0];
    for (int t = 30; t < total && bad_side == -2; t++) {
      m += moves[mx[t]] == 'M';
      m -= moves[mx[t - 30]] == 'M';
      if (m <= 24) bad_side = mx[t - 29];
    }
  }
  int last_M = -1;
  if (bad_side != -2) {
    int xs = 0;
    for (int p = bad_side; p >= 0; p--) {
      if (moves[p] == 'X' && ++xs == 2) break;
      if (moves[p] == 'M') last_M = p;
    }
    if (last_M < 0) last_M = bad_side + 1;
  } else {
    for (int p = 0; p < n; p++)
      if (moves[p] == 'M') {
        last_M = p;
        break;
      }
    if (last_M < 0) last_M = n;
  }
  if (last_M == 0) return 0;
  int kept = 0;
  for (int p = last_M; p < n; p++) kept += moves[p] == 'M' || moves[p] == 'X' || moves[p] == 'I';
  const int ss = bases_in_read - kept;
  if (ss < 0) return -1;
  *last_M_out = last_M;
  *clipped = ss;
  return 0;
}

int LRMdynamic_to_ends(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* iteration,
                       int last_mapped_in_read, unsigned int last_correct_base_on_chro, int search_to_3end) {
  std::string& text = thread->dynamic_programming_indel_movement_buf;
  const int L = static_cast<int>(iteration->read_length);
  const int bases = search_to_3end ? L - last_mapped_in_read : last_mapped_in_read;
  if (bases <= 0) {
    text += '/';
    return 1;
  }
  const int n = std::min(bases, LRM_DP_MAX_ROWS);
  const int outer = bases - n;
  const int h = n >= 2 ? LRM_END_HALF_BAND : 1;
  const int third = (2 * h + 1) / 3;
  const int match = context->dynamic_programming_score_match, mismatch = context->dynamic_programming_score_mismatch;
  const int open = context->dynamic_programming_score_create_gap, extend = context->dynamic_programming_score_extend_gap;
  const std::string& read = iteration->read_text;
  auto read_at = [&](int i) { return upper(search_to_3end ? read[last_mapped_in_read + i] : read[last_mapped_in_read - 1 - i]); };
  // ref'(j) for j in [-1, 2n + 1]: every offset a row can reach.
  std::string& refw = thread->ref_window;
  refw.resize(static_cast<size_t>(2 * n + 4));
  for (long long j = -1; j <= 2ll * n + 2; j++)
    refw[j + 1] = upper(ref_base(context, search_to_3end ? static_cast<long long>(last_correct_base_on_chro) + j
                                                         : static_cast<long long>(last_correct_base_on_chro) - 1 - j));
  auto ref_at = [&](long long j) { return refw[j + 1]; };

  std::vector<int>& kmin = thread->dp_row_kmin;
  std::vector<int>& kmax = thread->dp_row_kmax;
  std::vector<size_t>& roff = thread->dp_row_offset;
  std::vector<int> best_k(n);
  try {
    kmin.resize(n);
    kmax.resize(n);
    roff.resize(n + 1);
  } catch (const std::bad_alloc&) {
    thread->out_of_memory = true;
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  // Row extents first: a row holds offsets within the band and within the
  // indels its rows so far can hold.  The centre follows the best diagonal,
  // so extents are fixed while filling.
  // The previous row is laid out again over this row's offsets (one more
  // on the left) with unreachable cells outside it, so the fill reads its
  // neighbours without bounds tests.  Row 0's "previous row" is the start:
  // offset 0 scoring 0.
  std::vector<int> prev_scores{0}, prev_gap{open}, P, PG, C, CG;
  size_t used = 0;
  int centre = 0;
  int prev_kmin = 0, prev_kmax = 0;
  for (int i = 0; i < n; i++) {
    const int lo = std::max(centre - h, -(i + 1));
    const int hi = std::min(centre + h, i + 1);
    kmin[i] = lo;
    kmax[i] = hi;
    roff[i] = used;
    const size_t width = static_cast<size_t>(hi - lo + 1);
    if (!grow_moves(thread, used + width)) {
      console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
      return -1;
    }
    char* mrow = thread->dynamic_programming_movement_buffer.data() + used;
    try {
      P.resize(width + 1);
      PG.resize(width + 1);
      C.resize(width + 1);
      CG.resize(width + 1);
    } catch (const std::bad_alloc&) {
      thread->out_of_memory = true;
      console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
      return -1;
    }
    C[width] = NEG;
    CG[width] = NEG;
    // P[k - lo + 1] holds the previous row's cell at offset k.
    const int from = std::max(prev_kmin, lo - 1), to = std::min(prev_kmax, hi);
    for (int k = lo - 1; k <= hi; k++) {
      const bool inside = k >= from && k <= to;
      P[k - lo + 1] = inside ? prev_scores[k - prev_kmin] : NEG;
      PG[k - lo + 1] = inside ? prev_gap[k - prev_kmin] : NEG;
    }
    const char rb = read_at(i);
    for (int k = hi; k >= lo; k--) {
      const int c = k - lo;
      const bool eq = rb == ref_at(static_cast<long long>(i) - k);
      const int diag = P[c + 1] + (eq ? match : mismatch);
      const int ins = P[c] + PG[c];
      const int del = C[c + 1] + CG[c + 1];
      int best;
      const char m = best_move(diag, ins, del, eq, best);
      C[c] = best;
      // A deletion after a deletion (and an insertion after an insertion) extends.
      CG[c] = m == 'D' ? extend : open;
      mrow[c] = m;
    }
    // Best diagonal: the highest cell within a third of the band of the centre.
    int bk = centre, bs = INT_MIN;
    for (int k = std::max(lo, centre - third); k <= std::min(hi, centre + third); k++)
      if (C[k - lo] > bs) {
        bs = C[k - lo];
        bk = k;
      }
    best_k[i] = bk;
    centre = bk;
    used += width;
    prev_scores.swap(C);
    prev_gap.resize(width);
    for (size_t c = 0; c < width; c++) prev_gap[c] = mrow[c] == 'I' ? extend : open;
    prev_kmin = lo;
    prev_kmax = hi;
  }
  roff[n] = used;

  const int limit = context->max_dynamic_indel_length + MAX_MOVES_EXTRA;
  std::string& moves = thread->end_moves;
  moves.clear();
  bool whole_clip = false;
  {
    int i = n - 1, k = best_k[n - 1];
    while (true) {
      if (k < kmin[i] || k > kmax[i]) {
        whole_clip = true;
        break;
      }
      const char m = thread->dynamic_programming_movement_buffer[roff[i] + (k - kmin[i])];
      if (m == '?') {
        whole_clip = true;
        break;
      }
      moves.push_back(m);
      if (static_cast<int>(moves.size()) > limit) {
        LRMprintf(context, "ERROR: Dynamic programming moves more than %d\n", limit);
        return -1;
      }
      if (m == 'D') {
        k++;
        continue;
      }
      if (m == 'I') k--;
      if (i == 0) break;
      i--;
    }
    for (; !whole_clip && k < 0; k++) moves.push_back('D');
  }
  // moves now run from the far end (index 0) to the stretch.
  const size_t start = text.size();
  char num[32];
  if (whole_clip) {
    snprintf(num, sizeof num, "%dS", bases);
    text += num;
    text += '/';
    return static_cast<int>(text.size() - start);
  }
  int last_M = 0, ss = 0;
  if (LRMsoftclipping_moves(moves, n, &last_M, &ss) < 0) {
    LRMprintf(context, "SOFT CLIPPING ERROR : %d of %s\n", -1, iteration->read_name);
    return -1;
  }
  if (!search_to_3end) {
    if (outer + ss > 0) {
      snprintf(num, sizeof num, "%dS", outer + ss);
      text += num;
    }
    text.append(moves, last_M, std::string::npos);
  } else {
    for (int p = static_cast<int>(moves.size()) - 1; p >= last_M; p--) text += moves[p];
    if (outer + ss > 0) {
      snprintf(num, sizeof num, "%dS", outer + ss);
      text += num;
    }
  }
  text += '/';
  return static_cast<int>(text.size() - start);
}
