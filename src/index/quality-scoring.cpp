/*
 * Walks the unclipped part of a read beside the packed reference and sums agreement into one
 * score. Both scorers first ask outside_block whether the stretch can be read; if not, they return
 * the number of unclipped bases and leave the counters alone. Base space compares letters, colour
 * space compares the read's digit with the colour of two neighbouring reference bases.
 */
#include "index/quality-scoring.h"

#include <cstdint>

#include "files/phred.h"

namespace {

// Reference letters as seen from the negative strand: T and N both give A.
inline char negative_strand_base(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'G': return 'C';
    case 'C': return 'G';
    default: return 'A';
  }
}

// The stretch pos .. pos + read_len must lie inside the block to be scored.
inline bool outside_block(const gene_value_index_t* index, unsigned int pos, int read_len) {
  // Summed in 64 bits so that it cannot wrap. In a block from 0 with length 100, a 10-base read
  // fits at 89 but not at 90, which leaves room for the base at pos + read_len that the colour
  // scorer reads.
  return pos < index->start_base_offset ||
         static_cast<uint64_t>(pos) + static_cast<int64_t>(read_len) >=
             static_cast<uint64_t>(index->start_base_offset) + index->length;
}

}  // namespace

float match_base_quality(const gene_value_index_t* array_index, const char* read_txt,
                         unsigned int pos, const char* qual_txt, int read_len, int is_negative,
                         int phred_version, int* high_qual_unmatch, int* all_mismatched,
                         int ql_kill, int head_clipped, int tail_clipped) {
  if (outside_block(array_index, pos, read_len)) return static_cast<float>(read_len - tail_clipped - head_clipped);
  if (head_clipped >= read_len - tail_clipped) return 0.0f;
  const bool has_quality = qual_txt && qual_txt[0];
  // Counted in millionths: p = 1000 makes a match add 999000, or 0.999 after the division. 2148
  // full matches would already pass the int range.
  long long score = 0;
  for (int k = head_clipped; k < read_len - tail_clipped; k++) {
    // The negative strand is read from the far end: with read_len 100, k = 0 meets the complement
    // of pos + 99, while qualities stay in read order.
    const char ref = is_negative ? negative_strand_base(gvindex_get(array_index, pos + read_len - 1 - k))
                                 : gvindex_get(array_index, pos + k);
    const int p = !has_quality ? 0
                  : phred_version ? get_base_error_prob33i(qual_txt[k])
                                  : get_base_error_prob64i(qual_txt[k]);
    if (read_txt[k] == ref) {
      score += 1000000 - p;
      continue;
    }
    if (all_mismatched) (*all_mismatched)++;
    score -= 1000000 - p;
    // Without qualities each mismatch counts as a high-quality one.
    if (high_qual_unmatch && (!has_quality || p < ql_kill)) (*high_qual_unmatch)++;
  }
  return static_cast<float>(static_cast<double>(score) / 1000000.0);
}

float match_base_quality_cs(const gene_value_index_t* array_index, const char* read_txt,
                            unsigned int pos, const char* /*qual_txt*/, int read_len,
                            int /*phred_version*/, int* high_qual_unmatch, int* all_mismatched,
                            int /*ql_kill*/, int head_clipped, int tail_clipped) {
  if (outside_block(array_index, pos, read_len)) return static_cast<float>(read_len - tail_clipped - head_clipped);
  if (head_clipped >= read_len - tail_clipped) return 0.0f;
  int score = 0;
  char last = gvindex_get(array_index, pos);
  for (int k = head_clipped; k < read_len - tail_clipped; k++) {
    const char base = gvindex_get(array_index, pos + k + 1);
    if (read_txt[k] == '0' + chars2color(last, base)) {
      score++;
    } else {
      score--;
      if (high_qual_unmatch) (*high_qual_unmatch)++;
      if (all_mismatched) (*all_mismatched)++;
    }
    // The right base of this pair is the left base of the next, so one fetch serves each colour.
    last = base;
  }
  return static_cast<float>(score);
}
