// One reference block: pile the read bases of its block file up, test every
// position with non-reference bases against its flanks and write its SNP
// and indel rows.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/block-files.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "variants/fisher-test.h"
#include "variants/indel-events.h"
#include "variants/snp-calling.h"

namespace {

constexpr int MAX_DEPTH_WARNINGS = 100;
constexpr int MAX_EVENTS_AT_POSITION = 2 * CIGAR_EVENT_MAX_LENGTH;

// Whatever is not A, C or G becomes 3, N included, so read_tmp_block screens read bases with
// is_called_base and skips a reference N before it counts.
inline int base_code(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    default: return 3;
  }
}

inline bool is_called_base(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// The pile holds four counters per position in the order of base_code, so position 2 owns elements
// 8 to 11.
inline unsigned int depth_at(const unsigned int* pile, long long i) {
  return pile[4 * i] + pile[4 * i + 1] + pile[4 * i + 2] + pile[4 * i + 3];
}

inline void mask_snp_bitmap(unsigned char* bm, long long i) { bm[i / 8] |= static_cast<unsigned char>(1 << (i % 8)); }
inline bool is_snp_bitmap(const unsigned char* bm, long long i) { return (bm[i / 8] >> (i % 8)) & 1; }

struct free_deleter {
  void operator()(void* p) const { free(p); }
};
template <typename T>
using c_array = std::unique_ptr<T[], free_deleter>;

template <typename T>
c_array<T> zeroed(long long n) {
  return c_array<T>(static_cast<T*>(calloc(n > 0 ? n : 1, sizeof(T))));
}

// Takes a slot of the shared counter before it prints, so the workers together print at most 100
// warnings. A failed exchange reloads seen, and the limit is tested again.
void depth_warning(SNP_Calling_Parameters* p, const char* chro, long long position) {
  int seen = p->supporting_read_excessed_reported.load();
  do {
    if (seen >= MAX_DEPTH_WARNINGS) return;
  } while (!p->supporting_read_excessed_reported.compare_exchange_weak(seen, seen + 1));
  console_printf("Warning: the depth exceeded the limit of %d at %s : %d\n", p->max_supporting_read_number, chro,
                 static_cast<int>(position));
  if (seen + 1 == MAX_DEPTH_WARNINGS) console_printf("Too many warnings.\nNo more warning messages are reported.\n");
}

// Counts one base at index p, unless the position is already at the depth
// limit.
inline void count_base(SNP_Calling_Parameters* p, unsigned int* pile, long long idx, int code, char quality,
                       int threshold, const char* chro, long long warn_position) {
  // The limit comes before the quality test, so at a full position a base of low quality raises
  // the warning too.
  if (depth_at(pile, idx) >= static_cast<unsigned int>(p->max_supporting_read_number)) {
    depth_warning(p, chro, warn_position);
    return;
  }
  if (quality >= threshold) pile[4 * idx + code]++;
}

// The bases of one pair's records, one per position: overlapping mates
// count once, with the base of the better quality (the earlier on a tie).
// Mates that do not overlap come in increasing positions and need no
// sorting.
class mate_merge {
 public:
  bool empty() const { return entries_.empty(); }
  void put(long long idx, int code, char quality) {
    // Equal indexes count as out of order too. With mates over 10 to 12 and 12 to 14, the second
    // 12 clears the flag and flush sorts; a second mate starting at 13 leaves it set.
    if (idx <= last_) in_order_ = false;
    last_ = idx;
    entries_.push_back({idx, code, quality});
  }
  void flush(SNP_Calling_Parameters* p, unsigned int* pile, int threshold, const char* chro, long long block_start) {
    // The sort must be stable: arrival order within one position is what lets the strict
    // comparison below keep the earlier base on a tie.
    if (!in_order_)
      std::stable_sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) { return a.idx < b.idx; });
    for (size_t i = 0; i < entries_.size();) {
      size_t best = i, j = i + 1;
      for (; j < entries_.size() && entries_[j].idx == entries_[i].idx; j++)
        if (entries_[j].quality > entries_[best].quality) best = j;
      const entry& e = entries_[best];
      count_base(p, pile, e.idx, e.code, e.quality, threshold, chro, block_start + e.idx);
      i = j;
    }
    entries_.clear();
    in_order_ = true;
    last_ = -1;
  }

 private:
  struct entry {
    long long idx;
    int code;
    char quality;
  };
  std::vector<entry> entries_;
  bool in_order_ = true;
  long long last_ = -1;
};

bool read_exact(FILE* fp, void* buf, size_t n) { return fread(buf, 1, n, fp) == n; }

// R and X of a position: the reference base's count and the others'.
inline void ref_and_alt(const unsigned int* pile, const char* ref, long long i, long long* R, long long* X) {
  int t = base_code(ref[i]);
  *R = pile[4 * i + t];
  *X = static_cast<long long>(depth_at(pile, i)) - *R;
}

// Writes one row under the output lock; false when the write failed.
bool write_row(SNP_Calling_Parameters* p, FILE* out, const std::string& row) {
  // The lock is null when a single worker runs. A row goes out in one fwrite under the lock, so
  // rows of different workers do not mix.
  if (p->output_fp_lock) zandrel_lock_occupy(p->output_fp_lock);
  bool ok = fwrite(row.data(), 1, row.size(), out) == row.size();
  if (p->output_fp_lock) zandrel_lock_release(p->output_fp_lock);
  return ok;
}

inline int clamp_int(long long v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v)); }

// Compares sample and control at one position by their non-reference and reference counts.
// Positions with a negative p-value or without non-reference bases keep what the caller put into
// vs.
void fishers_test_on_POI(float* vs, const unsigned int* pile, const unsigned int* control, const char* ref, int L,
                         const float* pvalues) {
  for (long long i = 0; i < L; i++) {
    if (pvalues[i] < 0) continue;
    long long M, MM, cM, cMM;
    ref_and_alt(pile, ref, i, &M, &MM);
    ref_and_alt(control, ref, i, &cM, &cMM);
    if (MM) vs[i] = static_cast<float>(fisher_exact_test(clamp_int(MM), clamp_int(cMM), clamp_int(M), clamp_int(cM)));
  }
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof(small), fmt, ap);
  va_end(ap);
  std::string s;
  // n leaves out the terminator, so 511 characters fit and 512 need the second pass. A negative n,
  // an error, gives an empty string.
  if (n < static_cast<int>(sizeof(small))) {
    s.assign(small, n > 0 ? n : 0);
  } else {
    s.resize(n + 1);
    vsnprintf(s.data(), n + 1, fmt, copy);
    s.resize(n);
  }
  va_end(copy);
  return s;
}

}  // namespace

// The file may end only between records; an end inside one, or an unknown kind, gives -1 and the
// bases read before it stay counted. A failed bitmap allocation gives -2. Closing fp is left to
// the caller.
int read_tmp_block(SNP_Calling_Parameters* p, FILE* fp, unsigned char** bitmap, unsigned int* pile, int block_no,
                   int L, const char* ref, const char* chro, unsigned int block_start, int threshold) {
  const long long block_offset = static_cast<long long>(block_no) * BASE_BLOCK_LENGTH;
  mate_merge merge;
  bool have_last = false;
  unsigned int last_number = 0;
  std::vector<char> bases(BLOCK_FILE_MAX_READ_LENGTH), quals(BLOCK_FILE_MAX_READ_LENGTH);
  int result = 0;
  for (;;) {
    int kind = fgetc(fp);
    if (kind == EOF) break;
    if (kind == BLOCK_RECORD_VCF) {
      VCF_temp_read_t v;
      v.record_type = static_cast<unsigned char>(kind);
      if (!read_exact(fp, reinterpret_cast<char*>(&v) + 1, sizeof(v) - 1)) {
        result = -1;
        break;
      }
      if (bitmap) {
        // The bitmap is made at the first known variant, so a null one later means that there is
        // nothing to mask. The control's call passes no slot.
        if (!*bitmap) {
          *bitmap = static_cast<unsigned char*>(calloc(L / 8 + 2, 1));
          if (!*bitmap) {
            console_printf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
            return -2;
          }
        }
        long long idx = static_cast<long long>(v.pos) - block_offset - 1;
        if (idx >= 0 && idx < L) mask_snp_bitmap(*bitmap, idx);
      }
      p->known_SNPs_number++;
      continue;
    }
    if (kind != BLOCK_RECORD_READ) {
      result = -1;
      break;
    }
    base_block_temp_read_t r;
    r.record_type = static_cast<unsigned char>(kind);
    short n = 0;
    if (!read_exact(fp, reinterpret_cast<char*>(&r) + 1, sizeof(r) - 1) || !read_exact(fp, &n, sizeof(n)) || n < 1 ||
        n > BLOCK_FILE_MAX_READ_LENGTH || !read_exact(fp, bases.data(), n) || !read_exact(fp, quals.data(), n)) {
      result = -1;
      break;
    }
    const long long F = static_cast<long long>(r.pos) - block_offset;
    const bool paired = r.flags & 1;
    if (paired) p->is_paired_end_data = 1;
    // F is 1-based within the block, and a read must lie wholly inside it. With L of 100 and F of
    // 98, three bases end at 100 and are kept; four would end at 101.
    if (F < 1 || F + n - 1 > L) {
      console_printf("WARNING: read length %u+%d out of boundary: %u at the %d-th block.\n", static_cast<unsigned>(F),
                     n, static_cast<unsigned>(L), block_no);
      continue;
    }
    // The splitter writes the records of both mates of a pair one after
    // the other under one read number.
    if (paired && have_last && r.read_number != last_number && !merge.empty())
      merge.flush(p, pile, threshold, chro, block_start);
    have_last = true;
    last_number = r.read_number;
    for (int k = 0; k < n; k++) {
      const long long idx = F - 1 + k;
      if (!is_called_base(bases[k]) || ref[idx] == 'N') continue;
      if (paired)
        merge.put(idx, base_code(bases[k]), quals[k]);
      else
        count_base(p, pile, idx, base_code(bases[k]), quals[k], threshold, chro, block_start + F + k);
    }
  }
  if (!merge.empty()) merge.flush(p, pile, threshold, chro, block_start);
  if (result) console_printf("%s\n", "ERROR: the temporary file is broken.");
  return result;
}

// Slides a window of w positions on either side of i along the block, with its non-reference bases
// summed in B and its reference bases in D, and tests position i against the rest of the window.
// Without non-reference bases and with all_results zero, pvalues[i] keeps the caller's value, so
// the array must be filled beforehand. bg_unmatched must be given whenever bg_matched is.
void fishers_test_on_block(const SNP_Calling_Parameters* p, float* pvalues, const unsigned int* pile, const char* ref,
                           int L, const unsigned char* bitmap, double multiplex, unsigned int* bg_matched,
                           unsigned int* bg_unmatched, int all_results) {
  const long long w = p->fisher_exact_testlen;
  // A known variant is masked only when the reads support it: with R of 40, X of 10 masks it and X
  // of 9 does not. The counts come from the pile passed in, so sample and control can mask
  // different positions.
  auto masked = [&](long long j) {
    if (!bitmap || !is_snp_bitmap(bitmap, j)) return false;
    long long R, X;
    ref_and_alt(pile, ref, j, &R, &X);
    return 4 * X >= R;
  };
  long long B = 0, D = 0, r = 0, s = 0;
  bool remove = true;
  // With nothing masked, the passes from -w to -1 load positions 0 to w - 1, and w itself joins
  // just before position 0 is tested.
  for (long long i = -w; i < L; i++) {
    long long a = 0, h = 0;
    bool added = true;
    if (i >= 0) {
      ref_and_alt(pile, ref, i, &h, &a);
      if (masked(i)) {
        // r is how far masked positions push the right edge out. Position i was one of them while
        // it lay ahead, so it stops counting now and adds nothing.
        r--;
        added = false;
      }
    }
    if (added) {
      for (;;) {
        long long q = i + w + r;
        if (q >= L) break;
        if (masked(q)) {
          r++;
          continue;
        }
        long long Rq, Xq;
        ref_and_alt(pile, ref, q, &Rq, &Xq);
        D += Rq;
        B += Xq;
        break;
      }
    }
    if (i >= 0 && a > 0) {
      // The divisor is the full window even where the block's edge cuts it, so the mean depth
      // comes out lower there.
      float mean = static_cast<float>(static_cast<double>(B + D) / static_cast<double>(2 * w + 1));
      double x = mean / multiplex;
      // Deeper windows demand smaller p-values. With the default settings multiplex is 50 / 12,
      // about 4.17, so a mean depth of 20 gives x of 4.8 and a cutoff near 1.6e-5; below a mean of
      // about 9.6 the upper bound of 0.005 applies.
      double cutoff = pow(10.0, -x);
      if (cutoff > p->cutoff_upper_bound) cutoff = p->cutoff_upper_bound;
      // Without the floor pow could reach zero, and no p-value would be smaller.
      if (cutoff < 1e-320) cutoff = 1e-320;
      // B and D include position i itself, so its counts come off to leave the flanks; a masked
      // position was not added in the first place.
      long long U = B - a, M = D - h;
      if (masked(i)) {
        U = B;
        M = D;
      }
      double pv = fisher_exact_test(clamp_int(a), clamp_int(U), clamp_int(h), clamp_int(M));
      // The second condition amounts to 4 * U < M: with M of 100, U of 24 passes and 25 fails, and
      // empty flanks fail as well. A rejected position gets -999, negative like the caller's
      // initial -1, because the later steps test only the sign.
      if (all_results || (static_cast<float>(pv) < cutoff && 16 * (U + M) < 20 * M))
        pvalues[i] = static_cast<float>(pv);
      else
        pvalues[i] = -999;
      if (bg_matched) {
        bg_unmatched[i] = static_cast<unsigned int>(U < 0 ? 0 : U);
        bg_matched[i] = static_cast<unsigned int>(M < 0 ? 0 : M);
      }
    } else if (all_results && i >= 0) {
      pvalues[i] = 1.1f;
    }
    if (remove) {
      // With nothing masked, position i - w leaves once i has been tested, so the next window is
      // again 2 * w + 1 wide. The condition keeps q from going below zero.
      while (i >= s + w) {
        long long q = i - w - s;
        if (q >= L) break;
        if (masked(q)) {
          s--;
          continue;
        }
        long long Rq, Xq;
        ref_and_alt(pile, ref, q, &Rq, &Xq);
        D -= Rq;
        B -= Xq;
        break;
      }
    }
    remove = added;
    if (!added) s++;
  }
}

// Loads the piles through read_tmp_block, runs the window test on them and then walks the
// positions in order, a position's SNP row before its indel rows. end_pos - L must be a multiple
// of BASE_BLOCK_LENGTH, since the block number, the read offsets and the row positions rest on it.
int process_snp_votes(FILE* out, unsigned int end_pos, int L, const char* ref, const char* chro, const char* prefix,
                      SNP_Calling_Parameters* p) {
  if (L < 1) return 0;
  const unsigned int block_no = (end_pos - 1) / static_cast<unsigned int>(BASE_BLOCK_LENGTH);
  char suffix[BLOCK_FILE_SUFFIX_SIZE];
  block_file_suffix(suffix, chro, block_no);
  const std::string block_file = std::string(prefix) + suffix;
  FILE* fp = fopen(block_file.c_str(), "rb");
  if (!fp) {
    p->empty_blocks++;
    return 0;
  }
  const bool with_control = p->background_input_file[0] != 0;
  auto pile = zeroed<unsigned int>(4LL * L);
  auto pvalues = c_array<float>(static_cast<float*>(malloc(sizeof(float) * L)));
  auto bg_matched = zeroed<unsigned int>(L);
  auto bg_unmatched = zeroed<unsigned int>(L);
  c_array<unsigned int> control_pile;
  c_array<float> control_pv, vs_pv;
  if (with_control) {
    control_pile = zeroed<unsigned int>(4LL * L);
    control_pv = zeroed<float>(L);
    vs_pv = zeroed<float>(L);
  }
  if (!pile || !pvalues || !bg_matched || !bg_unmatched || (with_control && (!control_pile || !control_pv || !vs_pv))) {
    fclose(fp);
    console_printf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  for (int i = 0; i < L; i++) pvalues[i] = -1;

  // Qualities are stored as characters, so the offset is added to the limit once: 13 becomes 46,
  // or 77 with the 64 offset.
  const int threshold = p->min_phred_score + (p->is_phred_64 ? 64 : 33);
  const unsigned int block_start = end_pos - static_cast<unsigned int>(L);
  unsigned char* bitmap_raw = nullptr;
  int read_result = read_tmp_block(p, fp, &bitmap_raw, pile.get(), static_cast<int>(block_no), L, ref, chro,
                                   block_start, threshold);
  c_array<unsigned char> bitmap(bitmap_raw);
  fclose(fp);
  if (p->delete_piles) unlink(block_file.c_str());
  if (read_result == -2) return -1;
  // A broken file keeps what was counted: the block is still called and
  // then reported as failed.
  bool broken = read_result != 0, failed = false;

  if (with_control) {
    const std::string control_file = std::string(prefix) + "BGC-" + suffix;
    FILE* cfp = fopen(control_file.c_str(), "rb");
    if (cfp) {
      int cr = read_tmp_block(p, cfp, nullptr, control_pile.get(), static_cast<int>(block_no), L, ref, chro,
                              block_start, threshold - 3);
      fclose(cfp);
      if (cr == -2) return -1;
      if (cr) broken = true;
    }
    unlink(control_file.c_str());
  }

  if (p->fisher_exact_testlen != 0) {
    const float multiplex = static_cast<float>(p->fisher_normalisation_target) / p->cutoff_multiplex;
    fishers_test_on_block(p, pvalues.get(), pile.get(), ref, L, bitmap.get(), multiplex, bg_matched.get(),
                          bg_unmatched.get(), 0);
    if (with_control) {
      fishers_test_on_block(p, control_pv.get(), control_pile.get(), ref, L, bitmap.get(), multiplex, nullptr,
                            nullptr, 1);
      fishers_test_on_POI(vs_pv.get(), pile.get(), control_pile.get(), ref, L, pvalues.get());
    }
  }

  const unsigned long long block_first = static_cast<unsigned long long>(block_no) * BASE_BLOCK_LENGTH;
  cigar_event_t events[MAX_EVENTS_AT_POSITION];
  for (long long i = 0; i < L && !failed; i++) {
    if (ref[i] == 'N') continue;
    const int t = base_code(ref[i]);
    const unsigned int depth = depth_at(pile.get(), i);
    // The depth limit also holds back the position's indels, and the zero test guards the division
    // by depth below.
    if (depth == 0 || depth < static_cast<unsigned int>(p->min_supporting_read_number)) continue;
    const unsigned int P = static_cast<unsigned int>(block_first + i + 1);

    std::string alt, mm;
    unsigned int nonref = 0;
    for (int b = 0; b < 4; b++) {
      if (b == t) continue;
      unsigned int n = pile[4 * i + b];
      // nonref includes alleles below the minimum, which get no ALT entry. With C 8 and G 1 on
      // reference A and a minimum of 2, ALT is C, MM is 8 and the rate uses 9.
      nonref += n;
      if (n >= static_cast<unsigned int>(p->min_alternative_read_number) && n > 0) {
        if (!alt.empty()) {
          alt += ',';
          mm += ',';
        }
        alt += "ACGT"[b];
        mm += std::to_string(n);
      }
    }
    if (!alt.empty() && static_cast<double>(nonref) / depth >= p->supporting_read_rate &&
        (pvalues[i] >= 0 || p->fisher_exact_testlen < 1)) {
      // The floor of 1e-40 caps QUAL at 40; dividing by ln 10 makes the logarithm base 10. With
      // the window test off the p-value is still -1, so QUAL is 40.
      const double pv = pvalues[i] > 1e-40 ? pvalues[i] : 1e-40;
      const float qual = static_cast<float>(-log(pv) / 2.302585092994046);
      std::string control_text;
      if (with_control) {
        long long cR, cX;
        ref_and_alt(control_pile.get(), ref, i, &cR, &cX);
        const double cpv = control_pv[i] > 1e-40 ? control_pv[i] : 1e-40;
        const double vpv = vs_pv[i] > 1e-40 ? vs_pv[i] : 1e-40;
        double vs_qv = -log10(vpv);
        if (vs_qv < 0) vs_qv = 0;
        control_text = format(";CTRL_DP=%d;CTRL_MM=%d;CTRL_QV=%.4f;VS_QV=%.4f", static_cast<int>(cR + cX),
                              static_cast<int>(cX), -log10(cpv), vs_qv);
      }
      std::string row = format("%s\t%u\t.\t%c\t%s\t%.4f\t.\tDP=%d;MM=%s;BGTOTAL=%u;BGMM=%u%s\n", chro, P, ref[i],
                               alt.c_str(), qual, static_cast<int>(depth), mm.c_str(),
                               bg_matched[i] + bg_unmatched[i], bg_unmatched[i], control_text.c_str());
      if (!write_row(p, out, row)) {
        failed = true;
        break;
      }
      p->reported_SNPs++;
    }

    int n_events = get_cigar_events(p->cigar_event_table, chro, P, events, MAX_EVENTS_AT_POSITION);
    for (int k = 0; k < n_events; k++) {
      const int E = events[k].length > 0 ? events[k].length : 0;
      // An event whose REF would reach past the chromosome's last base
      // cannot be written as a row.
      bool inside = true;
      for (int j = 1; j <= E + 1 && inside; j++)
        if (!ref[i + j]) inside = false;
      if (!inside) continue;
      std::string row = format("%s\t%u\t.\t", chro, P);
      // REF and ALT share one base on either side of the event. On reference ACGT a deletion of 2
      // gives REF ACGT and ALT AT; an insertion of GG, length -2, between A and C gives REF AC and
      // ALT AGGC.
      row.append(ref + i, E + 2);
      row += '\t';
      row += ref[i];
      if (events[k].length < 0) row.append(events[k].ins_bases, -events[k].length);
      row += ref[i + E + 1];
      row += format("\t1.0\t.\tINDEL;DP=%d;SR=%u\n", static_cast<int>(depth), events[k].support);
      if (!write_row(p, out, row)) {
        failed = true;
        break;
      }
      p->reported_indels++;
    }
  }
  return failed || broken ? 1 : 0;
}
