// CIGAR rewrites of the record writer: sections of a chimeric alignment,
// soft clips at chromosome ends, and the CIGAR measures of a record.  Every
// text is built with bounded appends into buffers sized for any CIGAR the
// realignment gives.
#include <cstdio>
#include <cstring>

#include "aligner/record-output.h"
#include "index/gene-offset.h"

namespace {

// Appends "%u%c" style text to a fixed buffer; false (buffer unchanged past
// its old end) when it does not fit.
struct bounded_text {
  char* data;
  size_t size;
  size_t used;

  // Writes the terminator at once, so the buffer needs at least one byte and is a valid empty text
  // from the start. The buffer stays the caller's.
  bounded_text(char* buffer, size_t buffer_size) : data(buffer), size(buffer_size), used(0) { data[0] = 0; }

  bool add_op(long long number, char op) {
    char piece[32];
    int n = std::snprintf(piece, sizeof(piece), "%lld%c", number, op);
    // Reaching size counts as full, which keeps a byte for the terminator: with size 8 and 5 used,
    // 10M is refused.
    if (n < 0 || used + static_cast<size_t>(n) >= size) return false;
    std::memcpy(data + used, piece, static_cast<size_t>(n) + 1);
    used += static_cast<size_t>(n);
    return true;
  }
};

bool is_op_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '='; }

// The same operations, last first.
bool reverse_cigar_order(char* cigar, size_t size) {
  struct op_text {
    long long number;
    char op;
  };
  op_text ops[CHIMERIC_SECTION_CIGAR_LEN];
  int count = 0;
  long long number = 0;
  for (int i = 0; cigar[i]; i++) {
    const char c = cigar[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      // Stops the number long before it could overflow, however many digits follow.
      if (number > 100000000) return false;
      continue;
    }
    if (count >= CHIMERIC_SECTION_CIGAR_LEN) return false;
    ops[count++] = {number, c};
    number = 0;
  }
  char rebuilt[CHIMERIC_SECTION_CIGAR_LEN];
  bounded_text out(rebuilt, sizeof(rebuilt));
  // Builds 40M60S from 60S40M in a second buffer, so a failure leaves the caller's text as it was.
  for (int i = count - 1; i >= 0; i--)
    if (!out.add_op(ops[i].number, ops[i].op)) return false;
  if (out.used + 1 > size) return false;
  std::memcpy(cigar, rebuilt, out.used + 1);
  return true;
}

}  // namespace

// Only the first operation counts: 5S95M gives 5, while 95M5S and an empty text give 0.
int get_soft_clipping_length(const char* cigar) {
  int number = 0;
  for (int i = 0; cigar[i]; i++) {
    const char c = cigar[i];
    if (c >= '0' && c <= '9') {
      // Tested before the multiplication; from at most 100000000 the next value is at most
      // 1000000009, which fits an int.
      if (number > 100000000) return 0;
      number = number * 10 + (c - '0');
    } else {
      return c == 'S' ? number : 0;
    }
  }
  return 0;
}

// Turns the cut read bases at both ends into soft clips. With 10S90M, a read of 100 and cuts of 20
// and 5, bases 20 to 94 are kept and the result is 20S75M5S. Returns 1 on success; on 0 the CIGAR
// is untouched. The result is copied back without a size check, so cigar needs room for
// CORE_MAX_CIGAR_STR_LEN characters.
int add_head_tail_cut_softclipping(global_context_t* global_context, unsigned int linear_position, char* cigar,
                                   int read_len, int head_cut, int tail_cut) {
  char rebuilt[CORE_MAX_CIGAR_STR_LEN];
  bounded_text out(rebuilt, sizeof(rebuilt));
  const long long kept_start = head_cut;
  const long long kept_end = static_cast<long long>(read_len) - tail_cut;
  long long read_cursor = 0;
  long long number = 0;
  // Read bases waiting to be written as one soft clip: cut bases and S
  // operations next to them merge into a single S.
  long long pending_clip = 0;
  bool has_m = false;
  auto flush_clip = [&]() -> bool {
    // Nothing pending writes nothing, which keeps an operation 0S out of the text.
    if (pending_clip == 0) return true;
    bool ok = out.add_op(pending_clip, 'S');
    pending_clip = 0;
    return ok;
  };
  for (int i = 0; cigar[i]; i++) {
    const char c = cigar[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > 1000000) return 0;
      continue;
    }
    if (!is_op_letter(c)) return 0;
    const long long length = number;
    number = 0;
    const bool reads = c == 'M' || c == 'S' || c == 'I' || c == '=' || c == 'X';
    if (!reads) {
      // Reference-only operations beside cut bases go with them.
      if (read_cursor <= kept_start || read_cursor >= kept_end) continue;
      if (!flush_clip() || !out.add_op(length, c)) return 0;
      continue;
    }
    const long long start = read_cursor, end = read_cursor + length;
    read_cursor = end;
    if (c == 'S' || end <= kept_start || start >= kept_end) {
      pending_clip += length;
      continue;
    }
    const long long head_part = start < kept_start ? kept_start - start : 0;
    const long long tail_part = end > kept_end ? end - kept_end : 0;
    // Only an M block can be split at a cut. Another operation that straddles it makes the whole
    // rewrite fail.
    if ((head_part || tail_part) && c != 'M') return 0;
    pending_clip += head_part;
    if (!flush_clip() || !out.add_op(length - head_part - tail_part, c)) return 0;
    if (c == 'M') has_m = true;
    pending_clip += tail_part;
  }
  // An alignment left without any M is refused.
  if (!flush_clip() || !has_m) return 0;
  std::memcpy(cigar, rebuilt, out.used + 1);
  return 1;
}

// Splits a chimeric CIGAR into sections that each cover the whole read and returns their number,
// or -1 if it cannot be followed. 60M4000n40M at 1000 on the plus strand, read length 100, gives
// 60M40S at 1000 plus and 40M60S at 5060 minus. The output arrays need CHIMERIC_MAX_SECTIONS
// entries, and after -1 they may be partly filled.
int chimeric_cigar_parts(global_context_t* global_context, unsigned int sel_pos, int is_first_section_negative_strand,
                         int is_first_section_reversed, const char* in_cigar, unsigned int* out_poses,
                         char out_cigars[][CHIMERIC_SECTION_CIGAR_LEN], char* out_strands, int read_len,
                         short* out_lens, const char* read_name) {
  const gene_offset_t* chromosomes = &global_context->chromosome_table;
  int reversed_flags[CHIMERIC_MAX_SECTIONS] = {};
  // A reversed section's cursor on entry: one before its lowest base.
  unsigned int entries[CHIMERIC_MAX_SECTIONS] = {};
  int section = 0;
  int reversed = is_first_section_reversed ? 1 : 0;
  unsigned int cursor = sel_pos - (reversed ? 1 : 0);
  out_poses[0] = cursor;
  entries[0] = cursor;
  out_strands[0] = is_first_section_negative_strand ? '-' : '+';
  reversed_flags[0] = reversed;
  bounded_text current(out_cigars[0], CHIMERIC_SECTION_CIGAR_LEN);
  int read_cursor = 0;
  int matched = 0;
  long long number = 0;
  bool full = false;  // the walk stops at the last section it can hold

  auto end_section = [&]() -> bool {
    // Read bases not yet reached become a closing soft clip, so 60M of a read of 100 ends as
    // 60M40S.
    if (read_len > read_cursor && !current.add_op(read_len - read_cursor, 'S')) return false;
    out_lens[section] = static_cast<short>(matched);
    return true;
  };

  for (int i = 0; in_cigar[i]; i++) {
    const char c = in_cigar[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > 100000000) return -1;
      continue;
    }
    bool ends_section = c == 'B' || c == 'b' || c == 'n';
    if (c == 'N') {
      // A long or inter-chromosome N is a jump; a short one an intron.
      char *name_small = nullptr, *name_large = nullptr;
      int offset_small = 0, offset_large = 0;
      const unsigned int small_side = reversed ? out_poses[section] : cursor;
      const unsigned int large_side = small_side + static_cast<unsigned int>(number);
      if (locate_gene_position(small_side, chromosomes, &name_small, &offset_small) != 0 ||
          locate_gene_position(large_side, chromosomes, &name_large, &offset_large) != 0)
        return -1;
      // With a maximum intron length of 500000, 499999N stays inside the section and 500000N
      // starts a new one.
      ends_section = name_small != name_large || number >= global_context->config.maximum_intron_length;
    }
    if (!ends_section) {
      if (!current.add_op(number, c)) return -1;
      // In a forward section cursor advances and out_poses keeps the start. In a reversed one
      // out_poses is the value that advances, and entries keeps the place from which the final
      // position is worked out.
      unsigned int& moved = reversed ? out_poses[section] : cursor;
      if (c == 'D' || c == 'N') {
        moved += static_cast<unsigned int>(number);
      } else if (c == 'I') {
        read_cursor += static_cast<int>(number);
      } else if (c == 'M' || c == 'S') {
        moved += static_cast<unsigned int>(number);
        read_cursor += static_cast<int>(number);
        if (c == 'M') matched += static_cast<int>(number);
      }
      number = 0;
      continue;
    }

    long long new_position;
    if (!reversed)
      new_position = c == 'B' || c == 'b' ? static_cast<long long>(cursor) - number
                                          : static_cast<long long>(cursor) + number;
    else
      new_position = c == 'B' || c == 'b' ? static_cast<long long>(out_poses[section]) - number - 1
                                          : static_cast<long long>(out_poses[section]) + number - 1;
    char next_strand = out_strands[section];
    // The lower-case letters change the strand as well as the place. In the example above cursor
    // 1060 plus 4000 is 5060, less 1 for entering a reversed section, so entries holds 5059.
    if (c == 'b' || c == 'n') {
      next_strand = next_strand == '+' ? '-' : '+';
      reversed = !reversed;
      if (reversed) new_position -= 1;
    }
    number = 0;
    if (!end_section()) return -1;
    // The section just closed is the last that fits. full keeps the step after the loop from
    // closing it a second time, and the rest of the CIGAR is left out.
    if (section + 1 >= CHIMERIC_MAX_SECTIONS) {
      full = true;
      break;
    }
    section++;
    cursor = static_cast<unsigned int>(new_position);
    // Positions count from before the leading clip. A forward section entered at 10001060 after 60
    // read bases is placed at 10001000 with 60S in front.
    out_poses[section] = static_cast<unsigned int>(new_position - read_cursor);
    out_strands[section] = next_strand;
    reversed_flags[section] = reversed;
    entries[section] = cursor;
    current = bounded_text(out_cigars[section], CHIMERIC_SECTION_CIGAR_LEN);
    if (read_cursor > 0 && !current.add_op(read_cursor, 'S')) return -1;
    matched = 0;
  }
  if (!full && !end_section()) return -1;
  const int sections = section + 1;

  // The walk reads a reversed section from its highest base down, in the
  // order of the first section's strand; its record or tags describe it on
  // its own strand: operations in the other order, placed from its lowest
  // base.
  for (int s = 0; s < sections; s++) {
    if (!reversed_flags[s]) continue;
    if (!reverse_cigar_order(out_cigars[s], CHIMERIC_SECTION_CIGAR_LEN)) return -1;
    // Replaces the value used during the walk: 5059 + 1 less the leading clip of 40M60S, which is
    // 0, gives 5060.
    out_poses[s] = entries[s] + 1 - static_cast<unsigned int>(get_soft_clipping_length(out_cigars[s]));
  }

  // Brings to the front the section with the most matched bases among those whose strand passes
  // the test. The comparison is strict, so on a tie the earlier section stays.
  int chosen = 0;
  for (int s = 1; s < sections; s++) {
    const char wanted = (is_first_section_negative_strand ? 1 : 0) == reversed_flags[s] ? '+' : '-';
    if (out_strands[s] == wanted && out_lens[s] > out_lens[chosen]) chosen = s;
  }
  // Position, strand, length and CIGAR must be exchanged together, since the caller reads the four
  // arrays by one index.
  if (chosen != 0) {
    unsigned int pos = out_poses[0];
    out_poses[0] = out_poses[chosen];
    out_poses[chosen] = pos;
    char strand = out_strands[0];
    out_strands[0] = out_strands[chosen];
    out_strands[chosen] = strand;
    short len = out_lens[0];
    out_lens[0] = out_lens[chosen];
    out_lens[chosen] = len;
    char text[CHIMERIC_SECTION_CIGAR_LEN];
    std::memcpy(text, out_cigars[0], sizeof(text));
    std::memcpy(out_cigars[0], out_cigars[chosen], sizeof(text));
    std::memcpy(out_cigars[chosen], text, sizeof(text));
  }
  return sections;
}

// Adds inserted and deleted bases to the given mismatches: 50M2I30M3D18M with 4 mismatches gives
// 9. Introns and clips add nothing.
int calc_edit_dist(global_context_t* global_context, mapping_result_t* current_result, const char* cigar,
                   unsigned int pos, const char* read_text, int all_mismatched) {
  long long edit = all_mismatched;
  long long number = 0;
  for (int i = 0; cigar[i]; i++) {
    const char c = cigar[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > 100000000) break;
    } else {
      if (c == 'I' || c == 'D') edit += number;
      number = 0;
    }
  }
  return static_cast<int>(edit);
}
