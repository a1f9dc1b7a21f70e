// Per-read work of the long-read aligner: zandrel votes on both strands,
// the best-voted windows, a colinear chain of exactly matching stretches in
// the best window, gap and end filling by dynamic programming, the CIGAR
// and the output row.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "longread/lrm-config.h"

namespace {

// Reference span within which votes may belong to one placement of a read of L bases: 9,999 bases
// give 20,000, 30,000 give 40,000, and from 1,125,000 up it stays at 1,500,000. The 64-bit factor
// keeps 4 x L from wrapping. Window search asks for the RNA cap, chain building does not.
int window_width(const LRMcontext_t* context, unsigned int L, bool rna_limit) {
  int W;
  if (L < 10000)
    W = 20000;
  else if (4ll * L < 4500000)
    W = static_cast<int>(4ll * L / 3);
  else
    W = 1500000;
  if (rna_limit && context->is_RNAseq_mode) W = std::min(W, 1000000);
  return W;
}

// Tells whether p to p + len touches a span used by an earlier alignment of this read. The list
// holds start and end in turn, and both ends count: against 1000-2000, p = 990 touches with len 10
// but not with len 9.
bool in_used_span(const LRMread_iteration_context_t* it, unsigned long long p, unsigned long long len) {
  const std::vector<unsigned int>& g = it->chain_used_gaps;
  for (size_t i = 0; i + 1 < g.size(); i += 2) {
    const unsigned long long s = g[i], e = g[i + 1];
    if ((p >= s && p <= e) || (s >= p && s <= p + len)) return true;
  }
  return false;
}

// The chromosome (index in the end-entry list) holding a linear position, or -1.
int chro_index(const LRMcontext_t* context, unsigned int p) {
  const std::vector<unsigned int>& e = context->chromosome_size_list;
  // The list holds running end positions, and upper_bound takes the first end beyond p. With ends
  // 1000 and 1800, position 999 gives 0, 1000 gives 1 and 1800 gives -1.
  auto at = std::upper_bound(e.begin(), e.end(), p);
  return at == e.end() ? -1 : static_cast<int>(at - e.begin());
}

// Unpacks the id made in LRMdo_dynamic_programming_read: bucket in the high 16 bits, slot in the
// low 16. It stays valid only until the vote table is cleared for another read.
const LRMvote_item_t& item_of(const LRMread_iteration_context_t* it, unsigned int id) {
  return it->vote_table.at(static_cast<int>(id >> 16), static_cast<int>(id & 0xffff));
}

void cast_votes(LRMcontext_t* context, LRMread_iteration_context_t* it, int strand) {
  const int L = static_cast<int>(it->read_length);
  if (L <= 15) return;
  // About one zandrel for every 3 bases, up to the cap. Reads of 16 or 17 bases come to 0 and cast
  // no votes.
  int n = std::min((L - 15) / 3, LRM_MAX_ZANDRELS);
  if (n < 1) return;
  // Spreads the offsets evenly from 0 to L - 16. The tiny addition keeps floor from falling one
  // short when a product lands just under a whole number. With L = 100 and 28 zandrels the gap is
  // 84 / 27, or 3.11, giving offsets 0, 3, 6, 9, 12, 15, 18, 21, 24, 28 and so on.
  const double g = n > 1 ? static_cast<double>(L - 16) / (n - 1) + 0.000001 : 0;
  it->zandrel_total = n;
  it->zandrel_extract_gap = g;
  // Keys first, so that the seed-table reads of later zandrels can be
  // requested while earlier ones vote.
  std::vector<unsigned int>& keys = it->zandrel_keys;
  std::vector<int>& offsets = it->zandrel_offsets;
  keys.resize(n);
  offsets.resize(n);
  // The last offset is pinned to L - 16, so rounding can neither leave the read's end uncovered
  // nor run past it.
  for (int i = 0; i < n; i++) offsets[i] = i == n - 1 ? L - 16 : static_cast<int>(std::floor(i * g));
  // One rolling pass gives the key of every offset: the base-space packing
  // of genekey2int, first base in the top bits.
  static const struct code_table_t {
    unsigned char code[256];
    code_table_t() {
      for (int i = 0; i < 256; i++) {
        const signed char c = static_cast<signed char>(i);
        code[i] = static_cast<unsigned char>(c <= 'F' ? (c == 'A' ? 0 : 2) : (c == 'G' ? 1 : 3));
      }
    }
  } CODES;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(it->read_text.data());
  unsigned int rolling = 0;
  int next = 0;
  for (int j = 0; j < L && next < n; j++) {
    // The shift pushes older bases out of the 32 bits, so from the 16th base on the value holds
    // just the latest 16. The key for offset o is therefore complete at j = o + 15, and the
    // offsets must ascend for a single pass to serve them all.
    rolling = (rolling << 2) | CODES.code[text[j]];
    while (next < n && offsets[next] + 15 == j) keys[next++] = rolling;
  }
  const LRMgehash_t* table = &context->current_index;
  for (int i = 0; i < n; i++) {
    // Each zandrel is announced twice, 16 and then 8 places before its own vote.
    if (i + 16 < n) LRMgehash_prefetch(table, keys[i + 16], 0);
    if (i + 8 < n) LRMgehash_prefetch(table, keys[i + 8], 1);
    LRMgehash_go_QQ(table, keys[i], offsets[i], strand, &it->vote_table);
  }
}

// Rebuilds the working text and qualities from the input copies instead of undoing the last
// reversal. is_reversed must match read_text at all times, since the early return relies on it.
void orient_read(LRMread_iteration_context_t* it, int reversed) {
  if (it->is_reversed == reversed) return;
  if (!reversed) {
    it->read_text = it->input_text;
    it->qual_text = it->input_qual;
  } else {
    it->read_text = it->input_text;
    it->qual_text = it->input_qual;
    LRMreverse_read(it->read_text.data(), static_cast<int>(it->read_text.size()));
    LRMreverse_quality(it->qual_text.data(), static_cast<int>(it->qual_text.size()));
  }
  it->is_reversed = reversed;
}

// Decides whether an item may follow the last accepted one, where r is the step in the read and c
// the step on the reference. Spans used by earlier alignments are refused, both steps must go in
// the direction of the pass, and both positions must lie on the same chromosome.
bool extension_ok(const LRMcontext_t* context, const LRMread_iteration_context_t* it, const LRMvote_item_t& item,
                  unsigned int location, long long cur_read, long long cur_pos, int pass) {
  if (in_used_span(it, location, item.coverage_end - item.coverage_start)) return false;
  const long long r = static_cast<long long>(item.coverage_start) - cur_read;
  const long long c = static_cast<long long>(location) - cur_pos;
  if (r == 0 || c == 0) return false;
  if (pass == 1 && (r > 0 || c > 0)) return false;
  if (pass == 2 && (r < 0 || c < 0)) return false;
  const long long ar = std::llabs(r), ac = std::llabs(c);
  if (!context->is_RNAseq_mode) {
    // Steps of up to 50 on both sides pass freely. Beyond that the reference step must stay near
    // the read step: for a read step of 1,000 it must be 601 to 1,399.
    if ((ac > 50 || ar > 50) && !(ac < ar * 14 / 10 && ac > ar * 6 / 10)) return false;
  } else if (!(ac <= 50 && ar <= 50)) {
    // RNA mode keeps the lower bound but lets the reference step exceed the read step by up to
    // 699,999, which leaves room for introns.
    if (!(ac > ar * 6 / 10)) return false;
    if (ac > 50 && ac > ar + 699999) return false;
  }
  if (ar > context->result_merge_tolerance) return false;
  return chro_index(context, location) == chro_index(context, static_cast<unsigned int>(cur_pos));
}

// Builds the chain for the best window: picks an anchor, extends it to both sides through the
// sorted votes, joins the two halves in read order, mends overlaps and records the reference span
// as used. Needs the windows that LRMfind_top_windows has just set.
void build_chain(LRMcontext_t* context, LRMread_iteration_context_t* it) {
  it->chain_cov_start.clear();
  it->chain_cov_end.clear();
  it->chain_chro_at_cov_start.clear();
  it->chain_total_items = it->chain_tosmall_items = it->chain_tolarge_items = 0;
  if (it->sorted_window_total_votes[0] <= 0) return;
  const long long W = window_width(context, it->read_length, false);
  const int strand = it->sorted_window_is_negative_strand[0];
  const int wstart = it->sorted_window_vote_start[0], wstop = it->sorted_window_vote_stop[0];
  const std::vector<LRMsorted_vote_t>& sv = it->sorted;
  int anchor = wstart;
  if (wstart != wstop) {
    int best = -1;
    // The anchor is the item with the most votes on the window's strand, the first one on a tie.
    // The strand test is needed because a window's index range can also contain items of the other
    // strand.
    for (int k = wstart; k <= wstop; k++)
      if (sv[k].is_negative_strand == strand && sv[k].votes > best) {
        best = sv[k].votes;
        anchor = k;
      }
  }
  const LRMvote_item_t& a = item_of(it, sv[anchor].zandrel_no);
  std::vector<unsigned int> s1, e1, p1, s2, e2, p2;
  // Pass 1 walks down the sorted list and pass 2 walks up, each starting afresh at the anchor. The
  // walk may leave the window; only the distance W or the end of the list stops it.
  for (int pass = 1; pass <= 2; pass++) {
    long long cur_read = a.coverage_start, cur_pos = sv[anchor].location;
    const int step = pass == 1 ? -1 : 1;
    int k = anchor;
    while (k >= 0 && k < static_cast<int>(sv.size())) {
      // A group: consecutive items with one coverage start.
      const unsigned int gs = item_of(it, sv[k].zandrel_no).coverage_start;
      int taken = -1;
      long long taken_dist = 0;
      int j = k;
      for (; j >= 0 && j < static_cast<int>(sv.size()); j += step) {
        const LRMvote_item_t& item = item_of(it, sv[j].zandrel_no);
        if (item.coverage_start != gs) break;
        // Measures how far the reference step departs from the read step. After read 100 at 5000,
        // a candidate with read start 130 scores 0 at 5030 and 12 at 5042, so the first is taken
        // from the group.
        const long long dist = std::llabs((static_cast<long long>(sv[j].location) - cur_pos) -
                                          (static_cast<long long>(item.coverage_start) - cur_read));
        if (taken < 0 || dist < taken_dist) {
          taken = j;
          taken_dist = dist;
        }
      }
      // Moves past the whole group before any test, so a refused item cannot stall the loop. The
      // first group contains the anchor itself, which extension_ok turns down because its steps
      // are 0.
      k = j;
      if (std::llabs(static_cast<long long>(sv[taken].location) - cur_pos) > W) break;
      const LRMvote_item_t& item = item_of(it, sv[taken].zandrel_no);
      if (sv[taken].is_negative_strand != strand ||
          !extension_ok(context, it, item, sv[taken].location, cur_read, cur_pos, pass))
        continue;
      if (pass == 1) {
        s1.push_back(item.coverage_start);
        e1.push_back(item.coverage_end);
        p1.push_back(sv[taken].location);
      } else {
        s2.push_back(item.coverage_start);
        e2.push_back(item.coverage_end);
        p2.push_back(sv[taken].location);
      }
      // Only an accepted item moves the reference point; after a refusal the next group is still
      // measured from the last good one.
      cur_read = item.coverage_start;
      cur_pos = sv[taken].location;
    }
  }
  it->chain_tosmall_items = static_cast<unsigned>(s1.size());
  it->chain_tolarge_items = static_cast<unsigned>(s2.size());
  std::vector<unsigned int>& cs = it->chain_cov_start;
  std::vector<unsigned int>& ce = it->chain_cov_end;
  std::vector<unsigned int>& cp = it->chain_chro_at_cov_start;
  // Pass 1 collected its items outward from the anchor, so they are added backwards to bring the
  // read starts into ascending order.
  for (size_t i = s1.size(); i-- > 0;) {
    cs.push_back(s1[i]);
    ce.push_back(e1[i]);
    cp.push_back(p1[i]);
  }
  cs.push_back(a.coverage_start);
  ce.push_back(a.coverage_end);
  cp.push_back(sv[anchor].location);
  for (size_t i = 0; i < s2.size(); i++) {
    cs.push_back(s2[i]);
    ce.push_back(e2[i]);
    cp.push_back(p2[i]);
  }
  // Mend overlaps in every chain: an item must start past the previous read
  // end, and no item may start on the reference before the previous one
  // ends (the gap between them could not be aligned otherwise).
  size_t kept = 1;
  for (size_t i = 1; i < cs.size(); i++) {
    unsigned int s = cs[i], e = ce[i], p = cp[i];
    const unsigned int pe = ce[kept - 1];
    if (s <= pe) {
      // Trims both coordinates by the same amount, which keeps the item on its diagonal. If the
      // previous item ends at read 150 and this one starts at 140 on position 5040, delta is 11
      // and it now starts at 151 on 5051.
      const unsigned int delta = pe + 1 - s;
      s += delta;
      p += delta;
    }
    const unsigned long long prev_chro_end =
        static_cast<unsigned long long>(cp[kept - 1]) + (ce[kept - 1] - cs[kept - 1]);
    // Drops items that trimming has emptied and those that still begin before the previous
    // reference end. The first item is never tested, so the chain keeps at least one.
    if (s >= e || p < prev_chro_end) continue;
    cs[kept] = s;
    ce[kept] = e;
    cp[kept] = p;
    kept++;
  }
  cs.resize(kept);
  ce.resize(kept);
  cp.resize(kept);
  it->chain_total_items = static_cast<unsigned>(kept);
  // Recorded after mending, so that later alignments of the same read stay away from this stretch.
  it->chain_used_gaps.push_back(cp.front());
  it->chain_used_gaps.push_back(cp.back() + (ce.back() - cs.back()));
}

// Counts the reference bases (M, X, D) in moves that carry no count.
unsigned int head_reference_bases(const std::string& text, size_t from) {
  unsigned int n = 0;
  for (size_t i = from; i < text.size(); i++)
    if (text[i] == 'M' || text[i] == 'X' || text[i] == 'D') n++;
  return n;
}

// Writes the moves for the whole read from left to right: head, first item, then each gap with the
// item after it, then the tail. The order matters because LRMmoves_to_cigar reads the text
// straight through. A failed stretch is only logged and cut out, and the missing read bases then
// show in the caller's length check; the result is 1 only when memory ran out.
int fill_gaps(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* it) {
  // The chain coordinates refer to the strand of the window, so the read must be turned to it
  // before any alignment step.
  orient_read(it, it->sorted_window_is_negative_strand[0]);
  std::string& text = thread->dynamic_programming_indel_movement_buf;
  const std::vector<unsigned int>& cs = it->chain_cov_start;
  const std::vector<unsigned int>& ce = it->chain_cov_end;
  const std::vector<unsigned int>& cp = it->chain_chro_at_cov_start;
  const size_t m = it->chain_total_items;
  char buf[120];

  size_t head_from = text.size();
  int ret = LRMdynamic_to_ends(context, thread, it, static_cast<int>(cs[0]), cp[0], 0);
  if (ret < 0) {
    LRMprintf(context, "MINUS MOVES : %d\n", ret);
    text.resize(head_from);
    it->final_mapping_location = cp[0];
  } else {
    // Moves after the last soft clip lie on the reference, so the mapping start shifts left by the
    // reference bases they use. A head of "SSSMMDM" uses 4, which places the start at cp[0] - 4.
    const size_t last_s = text.rfind('S');
    const size_t from = (last_s != std::string::npos && last_s >= head_from) ? last_s + 1 : head_from;
    it->final_mapping_location = cp[0] - head_reference_bases(text, from);
  }
  // Coverage ends are exclusive, and the last base of an item is left to the stretch that follows,
  // which starts at ce - 1. An item covering 100 to 150 gives 49M and passes on base 149; a
  // one-base item gives 0M.
  snprintf(buf, sizeof buf, "%dM/", static_cast<int>(ce[0] - cs[0] - 1));
  text += buf;
  for (size_t i = 1; i < m; i++) {
    const long long e = ce[i - 1];
    const long long q = static_cast<long long>(cp[i - 1]) + (ce[i - 1] - cs[i - 1]);
    const long long d = static_cast<long long>(cs[i]) - e;
    // Read gap minus reference gap: positive when the read has extra bases, negative when the
    // reference has.
    const long long x = d - (static_cast<long long>(cp[i]) - q);
    // Long gaps skip the dynamic programming and put one indel in the middle. The moves must
    // account for d + 1 read bases, the extra one being the base held back from the previous item.
    // For d = 20,000 and x = 30, t is 19,971 and the text is 9985M30I9986M, 20,001 read bases in
    // all.
    if (d > 14999) {
      long long t;
      char letter;
      if (x > 0) {
        t = d + 1 - x;
        letter = 'I';
      } else {
        t = d + 1;
        letter = 'D';
      }
      const long long ax = std::llabs(x);
      if (ax > 0)
        snprintf(buf, sizeof buf, "%lldM%lld%c%lldM/", t / 2, ax, letter, t - t / 2);
      else
        snprintf(buf, sizeof buf, "%lldM%lldM/", t / 2, t - t / 2);
      text += buf;
      LRMprintf(context, "LONG GAP %s : %d\n", it->read_name, static_cast<int>(d));
      LRMprintf(context, "LONG GAP CIGAR : %lldM%lld%c\n", t, ax, letter);
    } else {
      // Remembered so that a failed alignment can be cut off again without touching the moves
      // before it.
      const size_t before = text.size();
      ret = LRMdynamic_in_middle(context, thread, it, static_cast<int>(e - 1), static_cast<int>(cs[i]),
                                 static_cast<unsigned int>(q - 1), static_cast<int>(x));
      if (ret < 0) {
        LRMprintf(context, "MINUS MOVES : %d\n", ret);
        text.resize(before);
      }
    }
    snprintf(buf, sizeof buf, "%dM/", static_cast<int>(ce[i] - cs[i] - 1));
    text += buf;
  }
  const size_t before = text.size();
  const unsigned int q_last = cp[m - 1] + (ce[m - 1] - cs[m - 1]);
  // The tail also starts at the last base of the final item, which the loop above has held back.
  ret = LRMdynamic_to_ends(context, thread, it, static_cast<int>(ce[m - 1] - 1), q_last - 1, 1);
  if (ret < 0) {
    LRMprintf(context, "MINUS MOVES : %d\n", ret);
    text.resize(before);
  }
  return thread->out_of_memory ? 1 : 0;
}

// NM of a placed row: mismatched M bases against the reference plus the
// inserted and deleted bases.
int compute_nm(const LRMcontext_t* context, const std::string& seq, const std::string& cigar, unsigned int start) {
  // Walks the CIGAR with one cursor in the read and one on the reference. Soft clips move only the
  // read cursor, since start is the position of the first aligned base. For 5S10M2I3M1D4M the
  // result is 3 plus the mismatches among 17 bases.
  long long nm = 0, count = 0;
  size_t rp = 0;
  unsigned long long fp = start;
  for (char ch : cigar) {
    if (ch >= '0' && ch <= '9') {
      count = count * 10 + (ch - '0');
      continue;
    }
    if (ch == 'M') {
      for (long long i = 0; i < count && rp < seq.size(); i++, rp++, fp++) {
        char a = seq[rp];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (a != LRMgvindex_get(context, static_cast<unsigned int>(fp))) nm++;
      }
    } else if (ch == 'I') {
      nm += count;
      rp += count;
    } else if (ch == 'D') {
      nm += count;
      fp += count;
    } else if (ch == 'S') {
      rp += count;
    }
    count = 0;
  }
  return static_cast<int>(std::min<long long>(nm, 0x7fffffff));
}

// Gives the read in the orientation its CIGAR describes, so compute_nm can compare it with the
// forward reference. Letters other than A, C, G, T and U become N only when reversing; a forward
// read keeps them.
std::string complement_upper(const std::string& s, bool reversed) {
  std::string out(s.size(), 'N');
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[reversed ? s.size() - 1 - i : i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (reversed) {
      switch (c) {
        case 'A': c = 'T'; break;
        case 'C': c = 'G'; break;
        case 'G': c = 'C'; break;
        case 'T': case 'U': c = 'A'; break;
        default: c = 'N';
      }
    }
    out[i] = c;
  }
  return out;
}

int save_mapping_result(LRMcontext_t* context, LRMthread_context_t* thread, LRMread_iteration_context_t* it,
                        bool placed) {
  if (placed) {
    const char* name = nullptr;
    int offset = -1;
    // A location that cannot be resolved to a chromosome falls through to the unplaced row below.
    if (LRMlocate_gene_position(context, it->final_mapping_location, &name, &offset) == 0) {
      const bool reversed = it->sorted_window_is_negative_strand[0] != 0;
      const int nm = compute_nm(context, complement_upper(it->input_text, reversed), thread->final_cigar_string,
                                it->final_mapping_location);
      thread->mapped_reads++;
      // Flag 16 marks a read aligned to the reverse strand; the unplaced row uses 4, the SAM flag
      // for unmapped.
      return LRMwrite_chunk_add_buffered_output(context, thread, it, reversed ? 16 : 0, name, offset, 10,
                                                thread->final_cigar_string.c_str(), nm, reversed);
    }
  }
  // Unplaced rows carry the read as given.
  return LRMwrite_chunk_add_buffered_output(context, thread, it, 4, "*", -1, 0, "*", 0, false);
}

}  // namespace

// Merges neighbouring moves of one kind into CIGAR runs and returns how many read bases they use,
// which the caller compares with the read length. "/49M/MMXM/3I2M" becomes 53M3I2M, with 58 read
// bases and 55 matched.
int LRMmoves_to_cigar(const std::string& moves, std::string& cigar, int* matched_bases) {
  cigar.clear();
  long long read_bases = 0, matched = 0, run = 0, count = 0;
  bool have_count = false;
  char run_letter = 0;
  char num[32];
  auto close_run = [&]() {
    if (run_letter && run > 0) {
      snprintf(num, sizeof num, "%lld%c", run, run_letter);
      cigar += num;
      // Deletions are written to the CIGAR but use no read bases, so they stay out of the returned
      // count.
      if (run_letter == 'M' || run_letter == 'I' || run_letter == 'S') read_bases += run;
      if (run_letter == 'M') matched += run;
    }
    run = 0;
  };
  for (char ch : moves) {
    if (ch == '.' || ch == '/') continue;
    if (ch >= '0' && ch <= '9') {
      count = count * 10 + (ch - '0');
      have_count = true;
      continue;
    }
    // CIGAR M covers matches and mismatches alike, so X joins the M run and also counts as
    // matched.
    const char letter = ch == 'X' ? 'M' : ch;
    // A letter without a number stands for one move, whereas an explicit 0, as in 0M, adds
    // nothing; have_count tells the two apart.
    const long long n = have_count ? count : 1;
    count = 0;
    have_count = false;
    if (letter != run_letter) {
      close_run();
      run_letter = letter;
    }
    run += n;
  }
  // Runs are written only when the letter changes, so the last one is still pending here.
  close_run();
  *matched_bases = static_cast<int>(std::min<long long>(matched, 0x7fffffff));
  return static_cast<int>(std::min<long long>(read_bases, 0x7fffffff));
}

// Finds up to three windows with the most votes, best first. For each strand the right edge k
// moves over the sorted votes while the left edge w follows, and sum holds the votes between them
// on that strand.
int LRMfind_top_windows(LRMcontext_t* context, LRMread_iteration_context_t* it) {
  // A total of 0 marks a free slot; the other fields of such a slot may hold leftovers and must
  // not be read.
  for (int i = 0; i < 3; i++) it->sorted_window_total_votes[i] = 0;
  const std::vector<LRMsorted_vote_t>& sv = it->sorted;
  const int total = static_cast<int>(sv.size());
  if (total == 0) return 0;
  const long long W = window_width(context, it->read_length, true);
  for (int s = 0; s <= 1; s++) {
    auto next_of = [&](int from) {
      int i = from;
      while (i < total && sv[i].is_negative_strand != s) i++;
      return i;
    };
    int w = next_of(0);
    if (w >= total) continue;
    long long sum = 0;
    for (int k = w; k < total; k++) {
      if (sv[k].is_negative_strand != s) continue;
      sum += sv[k].votes;
      while (w < k) {
        // The left edge advances while the window is W or wider or begins in a used span, and it
        // stops at k at the latest. The 15 extends a start position to the full 16 bases of a
        // zandrel.
        if (static_cast<long long>(sv[k].location) - sv[w].location < W && !in_used_span(it, sv[w].location, 15))
          break;
        sum -= sv[w].votes;
        w = next_of(w + 1);
      }
      if (sum <= it->sorted_window_total_votes[2]) continue;
      // Both edges may lie outside a used span that sits between them, so the window as a whole is
      // tested too.
      if (in_used_span(it, sv[w].location, static_cast<long long>(sv[k].location) - sv[w].location + 15)) continue;
      bool survive = true;
      // Overlapping windows on one strand compete, and the earlier one wins a tie. Going from slot
      // 2 down to 0 is what makes removal workable: it shifts up only slots already checked.
      // Windows that share just an edge item do not overlap: 5-9 and 9-12 can both stay.
      for (int t = 2; t >= 0 && survive; t--) {
        if (it->sorted_window_total_votes[t] <= 0 || it->sorted_window_is_negative_strand[t] != s) continue;
        const int ws = it->sorted_window_vote_start[t], we = it->sorted_window_vote_stop[t];
        if ((ws <= w && w < we) || (w <= ws && ws < k)) {
          if (sum <= it->sorted_window_total_votes[t]) {
            survive = false;
          } else {
            for (int u = t; u < 2; u++) {
              it->sorted_window_vote_start[u] = it->sorted_window_vote_start[u + 1];
              it->sorted_window_vote_stop[u] = it->sorted_window_vote_stop[u + 1];
              it->sorted_window_total_votes[u] = it->sorted_window_total_votes[u + 1];
              it->sorted_window_is_negative_strand[u] = it->sorted_window_is_negative_strand[u + 1];
            }
            it->sorted_window_total_votes[2] = 0;
          }
        }
      }
      if (!survive) continue;
      int place = sum > it->sorted_window_total_votes[0] ? 0 : (sum > it->sorted_window_total_votes[1] ? 1 : 2);
      // Moves the lower places down by one from the end, so that each is copied before it is
      // overwritten.
      for (int u = 2; u > place; u--) {
        it->sorted_window_vote_start[u] = it->sorted_window_vote_start[u - 1];
        it->sorted_window_vote_stop[u] = it->sorted_window_vote_stop[u - 1];
        it->sorted_window_total_votes[u] = it->sorted_window_total_votes[u - 1];
        it->sorted_window_is_negative_strand[u] = it->sorted_window_is_negative_strand[u - 1];
      }
      // Both edges are indexes into the sorted votes and are inclusive.
      it->sorted_window_vote_start[place] = w;
      it->sorted_window_vote_stop[place] = k;
      it->sorted_window_total_votes[place] = static_cast<int>(std::min<long long>(sum, 0x7fffffff));
      it->sorted_window_is_negative_strand[place] = s;
    }
  }
  return 0;
}

// Collects the votes of both strands in one table, and must run before
// LRMdo_dynamic_programming_read is given the same record. The read is left reversed, which
// is_reversed tells later steps.
void LRMdo_one_voting_read(LRMcontext_t* context, LRMthread_context_t*, LRMread_iteration_context_t* it) {
  // Clearing the fill counts is enough, because slots past a bucket's count are not read when the
  // votes are collected.
  memset(it->vote_table.items.get(), 0, sizeof(unsigned short) * LRM_VOTE_BUCKETS);
  it->read_text = it->input_text;
  it->qual_text = it->input_qual;
  it->is_reversed = 0;
  it->zandrel_total = 0;
  cast_votes(context, it, 0);
  orient_read(it, 1);
  cast_votes(context, it, 1);
}

// Turns the votes of one read into output rows. Votes are sorted once, then each round searches
// windows, builds a chain, fills it and writes a row. Returns 1 when memory runs out or a row
// cannot be written.
int LRMdo_dynamic_programming_read(LRMcontext_t* context, LRMthread_context_t* thread,
                                   LRMread_iteration_context_t* it) {
  std::vector<LRMsorted_vote_t>& sv = it->sorted;
  sv.clear();
  try {
    for (int b = 0; b < LRM_VOTE_BUCKETS; b++) {
      const int used = it->vote_table.items[b];
      for (int i = 0; i < used; i++) {
        const LRMvote_item_t& item = it->vote_table.at(b, i);
        // The location is where the item's first covered read base falls on the reference. The id
        // packs bucket and slot for item_of, and mask bit 4 carries the strand.
        sv.push_back({item.pos + item.coverage_start, static_cast<unsigned>(b) * 65536u + static_cast<unsigned>(i),
                      item.votes, static_cast<unsigned char>((item.masks & 4) ? 1 : 0)});
      }
    }
    LRMmerge_sort_votes(sv, it->sort_scratch);
  } catch (const std::bad_alloc&) {
    console_printf(ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  // Cleared once per read, not per round, because each round must avoid the spans used by the
  // rounds before it.
  it->chain_used_gaps.clear();
  for (int a = 0; a < context->multi_best_read_alignments; a++) {
    it->current_alignment_no = a;
    it->chain_total_items = 0;
    thread->dynamic_programming_indel_movement_buf.assign(1, '/');
    LRMfind_top_windows(context, it);
    bool placed = false;
    if (it->sorted_window_total_votes[0] > 0) {
      build_chain(context, it);
      if (it->chain_total_items > 0) {
        if (fill_gaps(context, thread, it)) return 1;
        int matched = 0;
        const int bases = LRMmoves_to_cigar(thread->dynamic_programming_indel_movement_buf, thread->final_cigar_string,
                                            &matched);
        // A CIGAR that does not account for every read base would make an invalid row, so such an
        // alignment is logged and written as unplaced.
        if (bases != static_cast<int>(it->read_length)) {
          LRMprintf(context, "WRONG_REBUILD : %s : %d != %d ; %s\n", it->read_name, bases,
                    static_cast<int>(it->read_length),
                    thread->dynamic_programming_indel_movement_buf.substr(0, 1000).c_str());
        } else if (matched >= context->min_matched_bases_in_alignment) {
          placed = true;
        }
      }
    }
    // Each round writes one row, placed or not, so a read with no votes still appears in the
    // output.
    if (save_mapping_result(context, thread, it, placed)) return 1;
  }
  // A rare long end can need a large move matrix; it is not kept for the
  // reads after it.
  constexpr size_t KEEP_MOVE_BYTES = 64u << 20;
  // The limit is 64 MiB. Swapping with an empty vector gives the memory back, whereas clear or
  // resize would keep the capacity.
  if (thread->dynamic_programming_movement_buffer.size() > KEEP_MOVE_BYTES)
    std::vector<char>().swap(thread->dynamic_programming_movement_buffer);
  return 0;
}
