// Quality of a realigned CIGAR against the packed reference, with the soft
// clips of poorly matching read ends.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aligner/realign-explain.h"
#include "files/input-files.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "index/gene-value-index.h"
#include "index/quality-scoring.h"

namespace {

// Read bases a CIGAR may walk before it is taken as wrong.
constexpr int CIGAR_READ_LIMIT = 1210;

// A null thread context falls back to the global index. The result can still be null, which
// final_CIGAR_quality treats like an unreadable CIGAR.
gene_value_index_t* value_index_of(global_context_t* g, thread_context_t* t) {
  return t ? t->current_value_index : g->current_value_index;
}

struct cigar_op {
  char op;
  int length;
};

// Splits the CIGAR into length and letter pairs, failing on a letter without a number or on digits
// left at the end. Letters are not checked here; the walk in final_CIGAR_quality rejects unknown
// ones. An empty string parses to no operations, and ops may be partly filled when false is
// returned.
bool parse_cigar(const char* cigar, std::vector<cigar_op>* ops) {
  long long number = 0;
  bool has_number = false;
  for (int i = 0; cigar[i]; i++) {
    const char c = cigar[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      // Checked after every digit, so the number cannot overflow and the later cast to int is
      // exact.
      if (number > 100000000) return false;
      has_number = true;
      continue;
    }
    if (!has_number) return false;
    ops->push_back({c, static_cast<int>(number)});
    number = 0;
    has_number = false;
  }
  return !has_number;
}

bool base_matches(const gene_value_index_t* index, unsigned int pos, char base) {
  return gvindex_get(index, pos) == base;
}

}  // namespace

// Walks from the covered part towards one end of the section with a sliding window of five bases,
// and stops once the window holds two mismatches. The clip then begins just beyond the last
// matching base seen, so a lone mismatch with matches after it is kept. Positions, search_center
// included, count from the start of the section, not of the read.
int find_soft_clipping(global_context_t* global_context, thread_context_t* thread_context,
                       gene_value_index_t* current_value_index, const char* read_text, unsigned int mapped_pos,
                       int test_len, int search_to_tail, int search_center) {
  if (test_len <= 0 || !current_value_index) return 0;
  // The walk starts one base inside the covered side of the centre. The clamps below handle a
  // centre outside the section, so the loop looks at one base or more.
  int start = search_to_tail ? search_center - 1 : search_center + 1;
  if (search_center < 0) start = 0;
  if (search_center >= test_len) start = test_len - 1;
  if (start < 0) start = 0;
  if (start >= test_len) start = test_len - 1;
  const int step = search_to_tail ? 1 : -1;
  // The window's credits equal the matches among its last five bases.
  int credits = 5, seen = 0, last_match = -1;
  for (int i = start; i >= 0 && i < test_len; i += step) {
    const bool entering = base_matches(current_value_index, mapped_pos + static_cast<unsigned int>(i), read_text[i]);
    // Slots not yet filled count as matches, so two mismatches among the first bases already end
    // the walk.
    if (seen < 5) {
      if (!entering) credits--;
    } else {
      // The base five steps back drops out of the window: at i = 12 this is 7 towards the tail and
      // 17 towards the head.
      const int leaving_at = i - 5 * step;
      const bool leaving =
          base_matches(current_value_index, mapped_pos + static_cast<unsigned int>(leaving_at), read_text[leaving_at]);
      credits += (entering ? 1 : 0) - (leaving ? 1 : 0);
    }
    seen++;
    if (entering) last_match = i;
    // Towards the tail with test_len 50, mismatches at 41 and 43 and a match at 42 bring the
    // credits to 3 at i = 43. The last match is 42, so 50 - 42 - 1 = 7 bases are clipped.
    if (credits <= 3) {
      if (last_match < 0) {
        const int clip = search_to_tail ? test_len - start : start - 1;
        return clip > 0 ? clip : 0;
      }
      return search_to_tail ? test_len - last_match - 1 : last_match;
    }
  }
  // Reached without a match only if the walk saw a single, mismatching base, since a second
  // mismatch would have stopped it. The caller takes a clip of the whole section as no clip and
  // sets full_section_clipped.
  if (last_match < 0) return test_len;
  return search_to_tail ? test_len - last_match - 1 : last_match;
}

// Walks the operations with one cursor in the read and one on the reference, clipping and scoring
// each M or S section as it is met. Errors only set a flag; the checks after the walk turn them
// into a plain full-length match with quality 0. The CIGAR is rewritten last, because the clips
// are known only after the walk.
int final_CIGAR_quality(global_context_t* global_context, thread_context_t* thread_context, char* read_text,
                        char* qual_text, int read_len, char* cigar_string, unsigned int read_head_abs_offset,
                        int is_read_head_reversed, int* mismatched_bases, int covered_start, int covered_end,
                        char* read_name, int* non_clipped_length, int* total_indel_length, int* matched_bases,
                        int* chromosomal_length, int* full_section_clipped) {
  const configuration_t* c = &global_context->config;
  gene_value_index_t* index = value_index_of(global_context, thread_context);
  std::vector<cigar_op> ops;
  bool wrong = !index || !parse_cigar(cigar_string, &ops);

  // Only the first and last of these sections can be clipped, and they may be the same one.
  int first_m = -1, last_m = -1, m_sections = 0;
  for (size_t i = 0; i < ops.size(); i++)
    if (ops[i].op == 'M' || ops[i].op == 'S') {
      if (first_m < 0) first_m = static_cast<int>(i);
      last_m = static_cast<int>(i);
      m_sections++;
    }

  long long ref = read_head_abs_offset;
  int read_cursor = 0, insertions = 0, deletions = 0, mismatches = 0, high_quality_mismatches = 0;
  int head_clip = 0, tail_clip = 0, span = 0;
  bool reversed = is_read_head_reversed != 0;
  float quality_sum = 0;
  *full_section_clipped = 0;
  // An empty quality string is passed on to the scoring as a null pointer.
  const bool has_qual = qual_text && qual_text[0];

  for (size_t i = 0; i < ops.size() && !wrong; i++) {
    const int n = ops[i].length;
    const char op = ops[i].op;
    if (op == 'M' || op == 'S') {
      if (read_cursor + n > CIGAR_READ_LIMIT) {
        console_printf("ERROR: Cigar section longer than read length: %d >= %d, '%s'\n", n, CIGAR_READ_LIMIT,
                       cigar_string);
        wrong = true;
        break;
      }
      // A reversed section covers ref to ref + n - 1, read from its top down:
      // the CIGAR distances and the first base position count it from its
      // lowest base.
      const unsigned int section_pos = static_cast<unsigned int>(ref);
      int head_here = 0, tail_here = 0;
      // Sections on the reversed strand are scored in full and never clipped.
      if (c->show_soft_cliping && !reversed) {
        if (static_cast<int>(i) == first_m) {
          // The covered range is in read positions, so the cursor is subtracted: covered_end 90 in
          // a section starting at read base 60 gives centre 30.
          head_here = find_soft_clipping(global_context, thread_context, index, read_text + read_cursor, section_pos,
                                         n, 0, covered_start - read_cursor);
          // A clip of two or more bases that leaves at most two is dropped and reported through
          // the flag instead: with n = 20, a clip of 18 becomes 0. This also keeps the section
          // length above zero when the CIGAR is rebuilt.
          if (head_here >= n || (head_here > 1 && n - head_here <= 2)) {
            head_here = 0;
            *full_section_clipped = 1;
          }
        }
        if (static_cast<int>(i) == last_m) {
          tail_here = find_soft_clipping(global_context, thread_context, index, read_text + read_cursor, section_pos,
                                         n, 1, covered_end - read_cursor);
          if (tail_here >= n || (tail_here > 1 && n - tail_here <= 2)) {
            tail_here = 0;
            *full_section_clipped = 1;
          }
        }
        // With a single section both clips cut the same operation, so together they must leave at
        // least two bases. For n = 20, clips of 10 and 9 are both dropped.
        if (m_sections == 1 && head_here + tail_here >= n - 1) head_here = tail_here = 0;
        if (static_cast<int>(i) == first_m) head_clip = head_here;
        if (static_cast<int>(i) == last_m) tail_clip = tail_here;
      }
      if (c->space_type == GENE_SPACE_COLOR)
        quality_sum += match_base_quality_cs(index, read_text + read_cursor, section_pos,
                                             has_qual ? qual_text + read_cursor : nullptr, n, c->phred_score_format,
                                             &high_quality_mismatches, &mismatches, c->high_quality_base_threshold,
                                             head_here, tail_here);
      else
        quality_sum += match_base_quality(index, read_text + read_cursor, section_pos,
                                          has_qual ? qual_text + read_cursor : nullptr, n, reversed ? 1 : 0,
                                          c->phred_score_format, &high_quality_mismatches, &mismatches,
                                          c->high_quality_base_threshold, head_here, tail_here);
      read_cursor += n;
      if (!reversed) ref += n;
      span += n;
    } else if (op == 'I') {
      insertions += n;
      read_cursor += n;
      span += n;
    } else if (op == 'D') {
      deletions += n;
      if (!reversed) ref += n;
      span += n;
    } else if (op == 'N' || op == 'n') {
      // Going forward, 30M from 1000 leaves ref at 1030, and 200n moves it to 1230, the lowest
      // base of the section that follows on the other strand. The flip affects later operations
      // only.
      ref += n;
      if (op == 'N') span += n;
      if (op == 'n') reversed = !reversed;
    } else if (op == 'B' || op == 'b') {
      ref -= n;
      if (op == 'b') reversed = !reversed;
    } else {
      wrong = true;
    }
  }

  const int unclipped = read_len - head_clip - tail_clip;
  // The operations must consume exactly read_len bases, which also catches an empty CIGAR. The
  // unclipped > 0 condition protects the division at the end.
  if (wrong || read_cursor != read_len || unclipped < c->min_mapped_fraction || unclipped <= 0) {
    std::snprintf(cigar_string, CORE_MAX_CIGAR_STR_LEN, "%dM", read_len);
    *mismatched_bases = 99999;
    *non_clipped_length = read_len;
    *total_indel_length = 0;
    *matched_bases = 0;
    *chromosomal_length = read_len;
    return 0;
  }

  // With 100M, a head clip of 5 and a tail clip of 8 this gives 5S87M8S. Other operations are
  // copied unchanged.
  if (head_clip || tail_clip) {
    std::string rebuilt;
    for (size_t i = 0; i < ops.size(); i++) {
      int n = ops[i].length;
      if (static_cast<int>(i) == first_m && head_clip) {
        rebuilt += std::to_string(head_clip) + "S";
        n -= head_clip;
      }
      const bool tail_here = static_cast<int>(i) == last_m && tail_clip;
      if (tail_here) n -= tail_clip;
      rebuilt += std::to_string(n) + ops[i].op;
      if (tail_here) rebuilt += std::to_string(tail_clip) + "S";
    }
    // The strict comparison leaves room for the terminating zero; a longer string leaves the CIGAR
    // as it was.
    if (rebuilt.size() < CORE_MAX_CIGAR_STR_LEN) std::memcpy(cigar_string, rebuilt.c_str(), rebuilt.size() + 1);
  }
  *mismatched_bases = mismatches;
  *non_clipped_length = unclipped;
  *total_indel_length = insertions + deletions;
  *matched_bases = unclipped - mismatches - insertions;
  *chromosomal_length = span;
  // The summed score is averaged over the unclipped bases and scaled by 60: a sum of 95 over 100
  // bases gives 57. Negative results become 0.
  const int quality = static_cast<int>(quality_sum * 60 / unclipped);
  return quality > 0 ? quality : 0;
}
