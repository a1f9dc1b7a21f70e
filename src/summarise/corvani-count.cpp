// The counting core: one read or pair is decoded, filtered, shifted,
// extended or reduced, matched against the feature index and counted into
// the calling worker's own column.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/zanlog.h"
#include "summarise/corvani-core.h"

namespace {

// Copies the bytes out instead of casting the pointer, because a field of a record may sit at an
// address that does not suit T. The bytes are taken in the machine's own order.
template <typename T>
T load_le(const char* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

// Fits in an int, so the int hit counters in search_section can reach this limit without
// overflowing.
constexpr long long MAX_HITS_PER_READ = 999999999;

// An overlap threshold, in ten-thousandths of a base, from a fraction of a
// length.  Any fraction may arrive (R passes its slots unchecked): one
// beyond every length asks for more than any overlap, a negative one or
// not-a-number for nothing.
long long fraction_threshold(double want) {
  // Written as a negated comparison so that not-a-number, for which every comparison is false,
  // also ends up here.
  if (!(want > 0)) return 0;
  // The cap comes before the cast because converting a double outside the range of long long is
  // undefined.
  return want >= 9e18 ? 9000000000000000000LL : static_cast<long long>(want);
}

}  // namespace

// Turns a record's flag into the flag its mate would carry: the unmapped, strand and first/second
// bits trade places, while 0x1 and 0x2 stay. Higher bits such as 0x100 and 0x400 are dropped, as
// they describe one record alone. For example 0x63 becomes 0x93.
int reverse_flag(int flag) {
  int out = flag & 0x3;
  if (flag & 0x4) out |= 0x8;
  if (flag & 0x8) out |= 0x4;
  if (flag & 0x10) out |= 0x20;
  if (flag & 0x20) out |= 0x10;
  if (flag & 0x40) out |= 0x80;
  if (flag & 0x80) out |= 0x40;
  return out;
}

// Gives the part of one read that a single one of its nh alignments is worth. Integer division
// rounds down, so the parts can add up to slightly less than one read.
unsigned int calc_fixed_fraction(int nh) {
  // NH 0 or below is taken as 1: a division by it must never happen.
  if (nh <= 1) return CV_ONE_READ;
  if (nh == 2) return CV_ONE_READ / 2;
  return CV_ONE_READ / static_cast<unsigned int>(nh);
}

// Splits a read's amount among the features it is counted for when fractions are on; otherwise
// each feature gets the full amount. A total of 0 or less leaves the amount undivided, which
// avoids a division by zero.
read_count_type_t calculate_multi_overlap_fraction(cv_thread_global_context_t* gc,
                                                   read_count_type_t fixed_fractional_count, int maximum_total_count) {
  if (gc->use_fraction_multi_mapping && maximum_total_count > 0)
    return fixed_fractional_count / static_cast<read_count_type_t>(maximum_total_count);
  return fixed_fractional_count;
}

// Counts are fixed point with 16 fractional bits. The return value tells which output was written:
// 131072 gives 0 and the integer 2, while 98304 gives 1 and the double 1.5. The other output is
// left untouched, so callers must test the result first.
int calc_float_fraction(read_count_type_t count, unsigned long long* integer_count, double* float_count) {
  if ((count & 0xffff) == 0) {
    *integer_count = count >> 16;
    return 0;
  }
  *float_count = static_cast<double>(count) / 65536.0;
  return 1;
}

// Treats both ranges as half-open, so [10, 20) and [20, 30) do not overlap. The outputs are
// written only when the result is 1.
int calc_total_has_overlap(unsigned int start1, unsigned int end1, unsigned int start2, unsigned int end2,
                           unsigned int* overlap_start, unsigned int* overlap_end) {
  if (end1 <= start2 || end2 <= start1) return 0;
  *overlap_start = std::max(start1, start2);
  *overlap_end = std::min(end1, end2);
  return 1;
}

// The name starts after the 4-byte block size and the 32 bytes of fixed BAM fields. The result
// points into the record and lives no longer than it does.
void get_readname_from_bin(char* bin, char** read_name) { *read_name = bin + 36; }

// Decodes one BAM record into out, the section arrays and, on request, the intervals. A section is
// an ungapped aligned run, ended by I, D or N; an interval is a reference stretch ended by D or N,
// with its insertions and soft clips noted. The arrays need room for max_M entries. If bin is
// null, bin2 must not be, and the end is described from its mate. Names in out point into the
// record or chro_table.
int parse_bin(const SamBam_Reference_Info* chro_table, int chro_items, char* bin, char* bin2, cv_parsed_end_t* out,
              unsigned int* section_starts, unsigned short* read_offsets, unsigned short* section_lengths,
              char** section_chros, char* section_events, int max_M, CIGAR_interval_t* intervals, int* n_intervals,
              int need_read_group) {
  auto chro_of = [&](int refid) -> char* {
    if (refid < 0 || refid >= chro_items || !chro_table) return nullptr;
    return const_cast<char*>(chro_table[refid].chro_name);
  };
  // Everything starts at zero, so a missing mate reports no sections and a mapping quality of 0.
  // NH is the exception: a record without that tag counts as having one alignment.
  memset(out, 0, sizeof(*out));
  out->nh = 1;
  if (!bin) {
    // The missing mate, as its present mate sees it.
    const int mate_refid = load_le<int>(bin2 + 4), mate_pos = load_le<int>(bin2 + 8);
    const unsigned int flag_word = load_le<unsigned int>(bin2 + 16);
    out->read_name = bin2 + 36;
    out->flag = reverse_flag(static_cast<int>(flag_word >> 16));
    // Bytes 24 to 31 hold the mate's reference and position, which here are the missing end's own;
    // the present record's position becomes the mate position.
    out->refid = load_le<int>(bin2 + 24);
    out->chro = chro_of(out->refid);
    // BAM positions are 0-based and become 1-based here. An absent position of -1 wraps to 0.
    out->pos = load_le<unsigned int>(bin2 + 28) + 1u;
    out->mate_refid = mate_refid;
    out->mate_chro = chro_of(mate_refid);
    out->mate_pos = static_cast<unsigned int>(mate_pos) + 1u;
    // The template length has opposite signs in the two mates. Widening before the negation keeps
    // the smallest int from overflowing.
    out->tlen = -static_cast<long long>(load_le<int>(bin2 + 32));
    if (need_read_group) {
      // Parses the present mate just for its read group. With max_M at 0 and no interval array,
      // the nested call stores no sections, and as its bin is set it cannot recurse again.
      cv_parsed_end_t mate;
      parse_bin(chro_table, chro_items, bin2, nullptr, &mate, section_starts, read_offsets, section_lengths,
                section_chros, section_events, 0, nullptr, nullptr, 1);
      out->read_group = mate.read_group;
    }
    return 0;
  }
  const int block_size = load_le<int>(bin);
  const int refid = load_le<int>(bin + 4), pos0 = load_le<int>(bin + 8);
  const int l_read_name = static_cast<unsigned char>(bin[12]);
  // One word carries two fields: the CIGAR operation count in the low 16 bits and the flag in the
  // high 16.
  const unsigned int flag_word = load_le<unsigned int>(bin + 16);
  const int n_cigar = static_cast<int>(flag_word & 0xffff);
  const int l_seq = load_le<int>(bin + 20);
  out->read_name = bin + 36;
  out->flag = static_cast<int>(flag_word >> 16);
  out->refid = refid;
  out->chro = chro_of(refid);
  out->pos = static_cast<unsigned int>(pos0) + 1u;
  out->mapq = static_cast<unsigned char>(bin[13]);
  out->mate_refid = load_le<int>(bin + 24);
  out->mate_chro = chro_of(out->mate_refid);
  out->mate_pos = load_le<unsigned int>(bin + 28) + 1u;
  out->tlen = load_le<int>(bin + 32);

  const char* cigar = bin + 36 + l_read_name;
  // chro_cursor is the next reference base and read_cursor the next read base; each operation
  // below moves one, both or neither of them.
  unsigned int chro_cursor = out->pos;
  unsigned int read_cursor = 0;
  unsigned int section_start = chro_cursor;
  unsigned int section_read_offset = 0;
  unsigned int section_length = 0;
  int sections = 0;
  int nintervals = 0;
  CIGAR_interval_t* interval = nullptr;
  // Starts an interval, or leaves the pointer null when intervals are not wanted or max_M is
  // reached. The code below tests the pointer, so further stretches are skipped instead of written
  // past the array.
  auto open_interval = [&](unsigned int start) {
    if (!intervals || nintervals >= max_M) {
      interval = nullptr;
      return;
    }
    interval = &intervals[nintervals++];
    interval->chro = out->chro;
    interval->start_pos = start;
    interval->chromosomal_length = 0;
    interval->insertions = 0;
  };
  // Records the current section together with the operation that ended it. Sections beyond max_M
  // are dropped, and a length is capped at 65535 to fit its 16-bit slot.
  auto close_section = [&](char event) {
    if (sections < max_M) {
      section_starts[sections] = section_start;
      read_offsets[sections] = static_cast<unsigned short>(section_read_offset);
      section_lengths[sections] = static_cast<unsigned short>(std::min(section_length, 65535u));
      section_chros[sections] = out->chro;
      section_events[sections] = event;
      sections++;
    }
  };
  open_interval(chro_cursor);
  unsigned int trailing_clip = 0;
  for (int i = 0; i < n_cigar; i++) {
    // The low 4 bits are the operation and the upper 28 its length: 0x2D0 is 45M.
    const unsigned int op_word = load_le<unsigned int>(cigar + 4 * i);
    const unsigned int length = op_word >> 4;
    switch (op_word & 0xf) {
      case 0:  // M
      case 7:  // =
      case 8:  // X
        section_length += length;
        chro_cursor += length;
        read_cursor += length;
        break;
      case 4:  // S
        // A leading clip shifts the read offset and pulls the interval's start to the left, but
        // leaves the section on the aligned bases. With position 101 and 5S95M the interval starts
        // at 96, while the section starts at 101 with read offset 5. The start stops at 0 if the
        // clip is longer than the position.
        if (read_cursor == 0 && section_length == 0 && sections == 0) {
          read_cursor = length;
          section_read_offset = length;
          if (interval) interval->start_pos = interval->start_pos > length ? interval->start_pos - length : 0;
        } else {
          // Kept aside until the loop ends, as it lengthens the final interval without moving the
          // reference cursor.
          trailing_clip = length;
        }
        break;
      case 1:  // I
        // An insertion splits the section because read offsets jump, but the interval stays open
        // because the reference does not. Its position is that of the next reference base, and an
        // interval holds no more than 8 insertions.
        close_section('I');
        if (interval && interval->insertions < 8) {
          interval->insertion_start_pos[interval->insertions] = chro_cursor;
          interval->insertion_lengths[interval->insertions] = static_cast<unsigned short>(std::min(length, 65535u));
          interval->insertions++;
        }
        read_cursor += length;
        section_start = chro_cursor;
        section_read_offset = read_cursor;
        section_length = 0;
        break;
      case 2:  // D
      case 3:  // N
        // Both operations leave a gap in the reference, yet only N marks the read as a junction
        // read.
        close_section((op_word & 0xf) == 2 ? 'D' : 'N');
        if ((op_word & 0xf) == 3) out->is_junction_read = 1;
        // The interval must be measured before the cursor crosses the gap, or the gap would count
        // as part of it.
        if (interval) interval->chromosomal_length = chro_cursor - interval->start_pos;
        chro_cursor += length;
        open_interval(chro_cursor);
        section_start = chro_cursor;
        section_read_offset = read_cursor;
        section_length = 0;
        break;
      default:  // H, P and anything else
        break;
    }
  }
  // The last run has no operation to close it, so it is closed here with event 0. The length test
  // avoids storing an empty section when the CIGAR ends in a gap.
  if (section_length > 0) close_section(0);
  // The cursor stands one past the last aligned base, so the difference is already a length; the
  // trailing clip is added to it.
  if (interval) interval->chromosomal_length = chro_cursor - interval->start_pos + trailing_clip;
  out->sections = sections;
  if (n_intervals) *n_intervals = nintervals;

  // Optional tags follow the name, the CIGAR words, the bases packed two to a byte and one quality
  // byte per base. Five bases take 3 + 5 bytes. The sum is done in 64 bits so that a long sequence
  // cannot overflow it.
  const long long tag_start = 36LL + l_read_name + 4LL * n_cigar + l_seq + (l_seq + 1LL) / 2;
  // The block size leaves out its own four bytes, hence the 4 added back.
  const long long tag_length = block_size + 4LL - tag_start;
  if (tag_length > 0) {
    int nh = 0;
    if (SAM_pairer_iterate_int_tags(reinterpret_cast<unsigned char*>(bin + tag_start), static_cast<int>(tag_length),
                                    "NH", &nh))
      out->nh = nh;
    // Only a tag of string type is accepted as a read group. The pointer refers to the record's
    // own bytes, so it is valid only as long as the record is.
    if (need_read_group) {
      char type = 0;
      const char* value = nullptr;
      if (SAM_pairer_iterate_tags(reinterpret_cast<unsigned char*>(bin + tag_start), static_cast<int>(tag_length),
                                  "RG", &type, &value) &&
          type == 'Z')
        out->read_group = const_cast<char*>(value);
    }
  }
  return 0;
}

namespace {

// The chromosome of the index that a read's chromosome name stands for.
cv_chromosome_index_info* find_chromosome(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc,
                                          const char* chro) {
  // Tries the name as given, then the alias table, then the name without or with a "chr" prefix.
  // Thus "chr7" can find "7" and "X" can find "chrX". Null means that the index has no such
  // chromosome.
  if (!chro) return nullptr;
  auto* info = static_cast<cv_chromosome_index_info*>(HashTableGet(gc->exontable_chro_table, chro));
  if (info) return info;
  if (gc->BAM_chros_to_anno_table) {
    const char* anno = static_cast<const char*>(HashTableGet(gc->BAM_chros_to_anno_table, chro));
    if (anno && (info = static_cast<cv_chromosome_index_info*>(HashTableGet(gc->exontable_chro_table, anno))))
      return info;
  }
  if (strncmp(chro, "chr", 3) == 0) return static_cast<cv_chromosome_index_info*>(HashTableGet(gc->exontable_chro_table, chro + 3));
  // The prefix is added only to names of up to two characters. The buffer belongs to the worker,
  // so lookups in other threads do not disturb it.
  if (strlen(chro) <= 2) {
    snprintf(tc->chro_name_buff, sizeof(tc->chro_name_buff), "chr%s", chro);
    return static_cast<cv_chromosome_index_info*>(HashTableGet(gc->exontable_chro_table, tc->chro_name_buff));
  }
  return nullptr;
}

// Enlarges the worker's hit arrays by about half, to at least 10 entries: 10 becomes 15, then 21.
// The scoring buffers get twice that, room for the hits of both ends. Callers must reload pointers
// they hold into these arrays, since realloc may move them.
bool grow_hits(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc) {
  const int capacity = std::max(10, tc->hits_number_capacity / 2 * 3);
  auto grow = [&](auto*& array, size_t count) {
    using T = std::remove_reference_t<decltype(*array)>;
    // A failed realloc leaves the old block valid, so the old pointer is kept and nothing is lost.
    T* more = static_cast<T*>(realloc(array, sizeof(T) * count));
    if (more) array = more;
    return more != nullptr;
  };
  const size_t c = static_cast<size_t>(capacity), c2 = 2 * c;
  bool ok = grow(tc->hits_indices1, c) && grow(tc->hits_indices2, c) && grow(tc->hits_start_pos1, c) &&
            grow(tc->hits_start_pos2, c) && grow(tc->hits_length1, c) && grow(tc->hits_length2, c) &&
            grow(tc->hits_chro1, c) && grow(tc->hits_chro2, c) && grow(tc->scoring_buff_numbers, c2) &&
            grow(tc->scoring_buff_flags, c2) && grow(tc->scoring_buff_overlappings, c2) &&
            grow(tc->scoring_buff_exon_ids, c2);
  if (ok && gc->need_calculate_overlap_len) {
    const long long gaps = 4LL * capacity * std::max(1, gc->max_M.load());
    ok = grow(tc->scoring_buff_gap_chros, static_cast<size_t>(gaps)) &&
         grow(tc->scoring_buff_gap_starts, static_cast<size_t>(gaps)) &&
         grow(tc->scoring_buff_gap_lengths, static_cast<size_t>(gaps));
    if (ok) tc->scoring_buff_gap_capacity = gaps;
  }
  // The new capacity is published after every array has grown. If one fails, some arrays are
  // merely larger than the old capacity says, which is harmless.
  if (ok) tc->hits_number_capacity = capacity;
  return ok;
}

// Appends the features that one section [s, e] overlaps; false when the
// read has too many hits (the input is then marked as broken).
bool search_section(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, int end_no, const char* chro,
                    unsigned int s, unsigned int length, bool is_reverse, int* nhits) {
  // An empty section would make the inclusive end s + length - 1 fall before its start.
  if (length == 0) return true;
  // A chromosome without features is not an error: the section simply adds no hits.
  cv_chromosome_index_info* info = find_chromosome(gc, tc, chro);
  if (!info) return true;
  const unsigned int e = s + length - 1;
  // Bins are clamped to the chromosome's known length, so a section beyond it starts at the last
  // bin. The table must have an entry at last_bin + 1, since the scan may read that one too.
  const unsigned int last_bin = info->chro_possible_length >> CV_REVERSE_TABLE_BIN_BITS;
  const unsigned int first_bin = std::min(s >> CV_REVERSE_TABLE_BIN_BITS, last_bin);
  const unsigned int final_bin = std::min((s + length) >> CV_REVERSE_TABLE_BIN_BITS, last_bin + 1);
  unsigned int block = CV_NO_BLOCK;
  // Entries from 0xFFFFFF00 upwards mark bins without a block. The first real entry says where the
  // block scan begins.
  for (unsigned int bin = first_bin; bin <= final_bin; bin++)
    if (info->reverse_table_start_index[bin] < 0xFFFFFF00u) {
      block = info->reverse_table_start_index[bin];
      break;
    }
  if (block == CV_NO_BLOCK) return true;
  if (e < gc->exontable_block_min_start[block]) return true;

  long long* indices = end_no == 1 ? tc->hits_indices1 : tc->hits_indices2;
  for (unsigned int b = block; b < info->chro_block_table_end; b++) {
    // Blocks are ordered by their smallest start, so the scan can end here. Their largest ends
    // follow no such order, so a block that ends too early is just skipped.
    if (gc->exontable_block_min_start[b] > e) break;
    if (gc->exontable_block_max_end[b] < s) continue;
    // The index stores the position one past each block's last feature, so a block starts where
    // the previous one ended.
    const long long first = b > 0 ? gc->exontable_block_end_index[b - 1] : 0;
    for (long long pos = first; pos < gc->exontable_block_end_index[b]; pos++) {
      if (gc->exontable_stop[pos] < s) continue;
      // Features within a block are ordered by start, so none of the later ones can reach the
      // section either.
      if (gc->exontable_start[pos] > e) break;
      // Mode 1 keeps features on the read's strand, and other non-zero modes keep those on the
      // opposite strand. For the second read of a pair, the caller has already flipped is_reverse.
      if (gc->is_strand_checked) {
        const int feature_strand = gc->exontable_strand[pos];
        const int read_strand = is_reverse ? 1 : 0;
        const bool same = feature_strand == read_strand;
        if (gc->is_strand_checked == 1 ? !same : same) continue;
      }
      if (*nhits >= MAX_HITS_PER_READ) {
        console_printf("ERROR: the read overlapped with more than %d features.\nThe program has to terminate\n",
                       static_cast<int>(MAX_HITS_PER_READ));
        // This mark stops more than the current read: process_line_buffer returns at once when it
        // is set.
        gc->is_input_bad_format = 1;
        return false;
      }
      if (*nhits >= tc->hits_number_capacity - 1) {
        if (!grow_hits(gc, tc)) {
          console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
          gc->is_input_bad_format = 1;
          return false;
        }
        // The arrays may have moved while growing, so the cached pointer has to be fetched again.
        indices = end_no == 1 ? tc->hits_indices1 : tc->hits_indices2;
      }
      indices[*nhits] = pos;
      if (gc->need_calculate_overlap_len) {
        // Both ranges include their last base. A section over 100 to 149 and a feature over 120 to
        // 130 give start 120 and length 11.
        const unsigned int overlap_start = std::max(static_cast<unsigned int>(gc->exontable_start[pos]), s);
        const unsigned int overlap_end = std::min(e, static_cast<unsigned int>(gc->exontable_stop[pos]));
        (end_no == 1 ? tc->hits_start_pos1 : tc->hits_start_pos2)[*nhits] = overlap_start;
        (end_no == 1 ? tc->hits_length1 : tc->hits_length2)[*nhits] =
            static_cast<unsigned short>(std::min(overlap_end - overlap_start + 1, 65535u));
        (end_no == 1 ? tc->hits_chro1 : tc->hits_chro2)[*nhits] = const_cast<char*>(chro);
      }
      (*nhits)++;
    }
  }
  return true;
}

// Distinct bases covered by half-open pieces [start, start + length).
unsigned long long covered_bases(const std::vector<std::pair<unsigned int, unsigned int>>& pieces_in) {
  // Works on a sorted copy, so that overlapping or touching pieces meet as neighbours and merge
  // into one run. For [100, 150) and [140, 160) the result is 60, not 70. An empty list gives 0.
  std::vector<std::pair<unsigned int, unsigned int>> pieces(pieces_in);
  std::sort(pieces.begin(), pieces.end());
  unsigned long long total = 0;
  unsigned int run_start = 0, run_end = 0;
  bool open = false;
  for (auto& [start, end] : pieces) {
    if (!open || start > run_end) {
      if (open) total += run_end - run_start;
      run_start = start;
      run_end = end;
      open = true;
    } else if (end > run_end) {
      run_end = end;
    }
  }
  if (open) total += run_end - run_start;
  return total;
}

}  // namespace

// Measures the union of the pieces, so doubly covered bases count once. The names in chros are not
// consulted: the pieces must lie on one chromosome.
unsigned long long calc_score_overlaps(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, char** chros,
                                       unsigned int* starts, unsigned short* lengths, int pieces, const char*) {
  std::vector<std::pair<unsigned int, unsigned int>> spans;
  spans.reserve(static_cast<size_t>(pieces));
  for (int i = 0; i < pieces; i++) spans.emplace_back(starts[i], starts[i] + lengths[i]);
  return covered_bases(spans);
}

// Adds up the bases of one end, with soft clips and stored insertions but without deletions and
// introns. For 5S40M2I50M3S the single interval is 98 long, and the insertion brings the total to
// 100.
unsigned int calc_total_frag_one_len(const CIGAR_interval_t* intervals, int count, const char*) {
  unsigned int total = 0;
  for (int i = 0; i < count; i++) {
    total += intervals[i].chromosomal_length;
    for (int k = 0; k < intervals[i].insertions; k++) total += intervals[i].insertion_lengths[k];
  }
  return total;
}

// Gives the fragment length as the union of both ends' intervals plus the insertions. Ends over
// [100, 200) and [150, 250) give 150; a 2-base insertion at 170 carried by both gives 152, and
// carried by one alone still 150.
unsigned int calc_total_frag_len(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc,
                                 const CIGAR_interval_t* r1, int n1, const CIGAR_interval_t* r2, int n2,
                                 const char* read_name) {
  // With one end absent, the other's length is the result; with both absent, the sum runs over
  // nothing and gives 0.
  if (n1 == 0 || n2 == 0) return n1 ? calc_total_frag_one_len(r1, n1, read_name) : calc_total_frag_one_len(r2, n2, read_name);
  const char* c1 = r1[0].chro;
  const char* c2 = r2[0].chro;
  // Positions on different or unknown chromosomes cannot be merged, so the two lengths are simply
  // added.
  if (!c1 || !c2 || strcmp(c1, c2) != 0)
    return calc_total_frag_one_len(r1, n1, read_name) + calc_total_frag_one_len(r2, n2, read_name);
  std::vector<std::pair<unsigned int, unsigned int>> spans;
  for (int i = 0; i < n1; i++) spans.emplace_back(r1[i].start_pos, r1[i].start_pos + r1[i].chromosomal_length);
  for (int i = 0; i < n2; i++) spans.emplace_back(r2[i].start_pos, r2[i].start_pos + r2[i].chromosomal_length);
  unsigned long long total = covered_bases(spans);
  // An insertion inside the part both ends cover counts once, and only when
  // both ends carry it; outside that part it counts with its interval.
  auto covered_by = [](const CIGAR_interval_t* r, int n, unsigned int pos) {
    for (int i = 0; i < n; i++)
      if (pos >= r[i].start_pos && pos < r[i].start_pos + r[i].chromosomal_length) return true;
    return false;
  };
  auto carries = [](const CIGAR_interval_t* r, int n, unsigned int pos, unsigned short length) {
    for (int i = 0; i < n; i++)
      for (int k = 0; k < r[i].insertions; k++)
        if (r[i].insertion_start_pos[k] == pos && r[i].insertion_lengths[k] == length) return true;
    return false;
  };
  for (int i = 0; i < n1; i++)
    for (int k = 0; k < r1[i].insertions; k++) {
      const unsigned int pos = r1[i].insertion_start_pos[k];
      const unsigned short length = r1[i].insertion_lengths[k];
      if (!covered_by(r2, n2, pos) || carries(r2, n2, pos, length)) total += length;
    }
  // This pass adds only insertions outside the first end's intervals. Those shared by both ends
  // were counted by the pass above, and taking them again would double them.
  for (int i = 0; i < n2; i++)
    for (int k = 0; k < r2[i].insertions; k++)
      if (!covered_by(r1, n1, r2[i].insertion_start_pos[k])) total += r2[i].insertion_lengths[k];
  return static_cast<unsigned int>(std::min<unsigned long long>(total, 0xffffffffULL));
}

namespace {

// Where one decision is counted: the worker's own column and counters, or
// those of the read's read group.
struct count_target {
  read_count_type_t* column;
  cv_read_counters* counters;
};

// Carries what one read or pair needs while it is counted. It is passed by reference, so a target
// chosen for a read group holds for every later decision on that read. The pointers are borrowed.
struct read_state {
  cv_thread_global_context_t* gc;
  cv_thread_thread_context_t* tc;
  count_target target;
  char* bin1;
  char* bin2;
  const char* read_name;
};

// Books one reason for not assigning the read and writes the detail line if asked for. The member
// pointer picks the counter, so the same code serves the worker's and a read group's counters.
void count_status(read_state& st, unsigned long long cv_read_counters::*counter, const char* status, int targets) {
  (st.target.counters->*counter)++;
  if (st.gc->is_read_details_out) write_read_details_FP(st.gc, st.tc, status, targets, nullptr, st.bin1, st.bin2);
}

const char* meta_name(cv_thread_global_context_t* gc, long long pos) {
  return gc->gene_name_array[gc->exontable_geneid[pos]];
}

// Credits one feature with the read. The read counter rises by one even when the amount is a
// fraction, and the worker's own total rises even when the target is a read group.
void assign_to(read_state& st, long long pos, read_count_type_t fraction, const char* status) {
  st.target.column[pos] += fraction;
  st.target.counters->assigned_reads++;
  st.tc->nreads_mapped_to_exon++;
  if (st.gc->is_read_details_out) write_read_details_FP(st.gc, st.tc, status, 1, meta_name(st.gc, pos), st.bin1, st.bin2);
}

}  // namespace

// Decides what becomes of a read from the hits of both ends. Clear cases leave early; otherwise
// poorly covered features are dropped, the hits are grouped into genes or features, the groups get
// votes, and the overlap threshold and the votes decide. Each call ends in exactly one outcome:
// assigned, or one of the unassigned counters.
void vote_and_add_count(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, int nhits1, int nhits2,
                        unsigned int fragment_length, read_count_type_t fixed_fractional_count, read_state& st) {
  const bool measured = gc->need_calculate_overlap_len;
  // The shortcuts apply only when overlaps are not measured, since otherwise even a lone hit may
  // fall short of a threshold.
  if (!measured) {
    if (nhits1 + nhits2 == 1) {
      assign_to(st, nhits1 ? tc->hits_indices1[0] : tc->hits_indices2[0], fixed_fractional_count, "Assigned1");
      return;
    }
    if (nhits1 == 1 && nhits2 == 1 && tc->hits_indices1[0] == tc->hits_indices2[0]) {
      assign_to(st, tc->hits_indices1[0], fixed_fractional_count, "Assigned2");
      return;
    }
  }

  std::vector<char> removed1(static_cast<size_t>(nhits1)), removed2(static_cast<size_t>(nhits2));
  // Hits are grouped through hash maps, so a read over thousands of stacked
  // features costs time linear in its hits.
  using span_list = std::vector<std::pair<unsigned int, unsigned int>>;
  // Pools the pieces of both ends per feature, so bases covered by both mates count once towards
  // the demanded part of the feature.
  if (measured && (gc->fractional_minimum_feature_overlapping > 1e-10 || gc->max_missing_bases_in_feature >= 0)) {
    std::unordered_map<long long, span_list> pieces_of;
    for (int i = 0; i < nhits1; i++)
      pieces_of[tc->hits_indices1[i]].emplace_back(tc->hits_start_pos1[i], tc->hits_start_pos1[i] + tc->hits_length1[i]);
    for (int i = 0; i < nhits2; i++)
      pieces_of[tc->hits_indices2[i]].emplace_back(tc->hits_start_pos2[i], tc->hits_start_pos2[i] + tc->hits_length2[i]);
    std::unordered_map<long long, bool> too_little;
    for (auto& [pos, spans] : pieces_of) {
      const unsigned long long covered = covered_bases(spans);
      const long long feature_length = gc->exontable_stop[pos] - gc->exontable_start[pos] + 1;
      // Adding 0.9999 rounds a fractional demand up. For a 200-base feature and a fraction of 0.25
      // the threshold is 500000, so 49 covered bases (490000) fail and 50 pass.
      long long threshold =
          fraction_threshold(gc->fractional_minimum_feature_overlapping * feature_length * 10000.0 + 0.9999);
      const int m = gc->max_missing_bases_in_feature;
      // Allowing 20 missing bases in a 200-base feature demands 180 covered ones. An allowance at
      // or above the feature's length demands nothing, and the stricter of the two rules holds.
      if (m >= 0 && m < feature_length) threshold = std::max(threshold, (feature_length - m) * 10000LL);
      too_little[pos] = static_cast<long long>(covered) * 10000 < threshold;
    }
    for (int k = 0; k < nhits1; k++)
      if (too_little[tc->hits_indices1[k]]) removed1[static_cast<size_t>(k)] = 1;
    for (int k = 0; k < nhits2; k++)
      if (too_little[tc->hits_indices2[k]]) removed2[static_cast<size_t>(k)] = 1;
  }

  // Candidates in order of creation: key, feature position, ends, overlap.
  struct candidate {
    long long key;
    // The position of the first hit that created the candidate. At gene level the whole gene's
    // count goes into this one row.
    long long pos;
    // A bit set: 1 for the first end, 2 for the second, 3 when both ends hit.
    int ends;
    unsigned long long overlap;
    unsigned long long vote;
  };
  std::vector<candidate> candidates;
  std::vector<span_list> candidate_spans;
  std::unordered_map<long long, size_t> candidate_of;
  auto key_of = [&](long long pos) { return gc->is_gene_level ? gc->exontable_geneid[pos] : pos; };
  for (int end = 1; end <= 2; end++) {
    const int n = end == 1 ? nhits1 : nhits2;
    long long* indices = end == 1 ? tc->hits_indices1 : tc->hits_indices2;
    unsigned int* starts = end == 1 ? tc->hits_start_pos1 : tc->hits_start_pos2;
    auto* lengths = end == 1 ? tc->hits_length1 : tc->hits_length2;
    std::vector<char>& removed = end == 1 ? removed1 : removed2;
    for (int i = 0; i < n; i++) {
      if (removed[static_cast<size_t>(i)]) continue;
      const long long key = key_of(indices[i]);
      // emplace leaves an existing entry alone, so it->second is the right candidate index whether
      // or not one was added.
      auto [it, added] = candidate_of.emplace(key, candidates.size());
      if (added) {
        candidates.push_back({key, indices[i], end, 0, 0});
        candidate_spans.emplace_back();
      } else {
        candidates[it->second].ends |= end;
      }
      // At gene level this gathers pieces from several features, and merging them later stops
      // stacked exons from counting a base twice.
      if (measured) candidate_spans[it->second].emplace_back(starts[i], starts[i] + lengths[i]);
    }
  }
  for (size_t k = 0; k < candidates.size(); k++) {
    candidate& c = candidates[k];
    if (measured) c.overlap = covered_bases(candidate_spans[k]);
    const int ends = ((c.ends & 1) ? 1 : 0) + ((c.ends & 2) ? 1 : 0);
    // A vote is either the number of covered bases or the number of ends that hit. By ends, a gene
    // hit by both mates has 2 and beats a gene hit by one mate.
    c.vote = measured && gc->use_overlapping_break_tie ? c.overlap : static_cast<unsigned long long>(ends);
  }

  unsigned long long threshold = 1;
  if (measured) {
    const int m = gc->max_missing_bases_in_read;
    const bool needs_length = gc->fractional_minimum_overlapping > 1e-10 || m >= 0;
    // A hit has at least one overlapping base, so a minimum of 1 or less needs no further test.
    if (gc->fragment_minimum_overlapping <= 1 && !needs_length) {
      threshold = 1;
    } else {
      const unsigned long long f = fragment_length;
      // The strictest demand wins. With a fragment of 150, a minimum of 10 bases, a fraction of
      // 0.5 and 30 bases allowed to miss, the terms are 100000, 750000 and 1200000, so 120 bases
      // are needed.
      threshold = std::max<unsigned long long>(
          static_cast<unsigned long long>(gc->fragment_minimum_overlapping) * 10000ULL,
          static_cast<unsigned long long>(
              fraction_threshold(gc->fractional_minimum_overlapping * 10000.0 * static_cast<double>(f) + 0.9999)));
      // A negative allowance switches this term off. The comparison with f comes first because the
      // unsigned subtraction would otherwise wrap to a huge value.
      const unsigned long long limit_term =
          m < 0 ? 1 : (static_cast<unsigned long long>(m) >= f ? 0 : (f - static_cast<unsigned long long>(m)) * 10000ULL);
      threshold = std::max(threshold, limit_term);
    }
  }

  // Reached when nothing was hit, and also when the feature coverage filter removed every hit.
  if (candidates.empty()) {
    count_status(st, &cv_read_counters::unassigned_nofeatures, "Unassigned_NoFeatures", -1);
    return;
  }
  unsigned long long best = 0;
  int reaching = 0, passing = 0;
  for (candidate& c : candidates) {
    // The first test is needed because overlap stays 0 when it is not measured, and comparing it
    // would reject every candidate.
    const bool passes = threshold < 2 || c.overlap * 10000ULL >= threshold;
    if (!passes) {
      // A zero vote also marks the candidate as out for the counting loop further down.
      c.vote = 0;
      continue;
    }
    // passing counts the candidates that meet the threshold, reaching those that share the highest
    // vote. The first feeds the fractions, the second settles ambiguity.
    passing++;
    if (c.vote > best) {
      best = c.vote;
      reaching = 1;
    } else if (c.vote == best) {
      reaching++;
    }
  }
  if (passing == 0) {
    count_status(st, &cv_read_counters::unassigned_overlapping_length, "Unassigned_Overlapping_Length", -1);
    return;
  }
  // When one feature per read is allowed, a single highest vote wins, so votes of 2 and 1 assign
  // the read. Votes of 2 and 2 leave it ambiguous.
  if (!gc->is_multi_overlap_allowed) {
    if (reaching == 1) {
      for (candidate& c : candidates)
        if (c.vote == best) {
          assign_to(st, c.pos, fixed_fractional_count, "Assigned3");
          return;
        }
    }
    count_status(st, &cv_read_counters::unassigned_ambiguous, "Unassigned_Ambiguity", -1);
    return;
  }
  const read_count_type_t share = calculate_multi_overlap_fraction(gc, fixed_fractional_count, passing);
  std::string names;
  int counted = 0, omitted = 0;
  for (candidate& c : candidates) {
    if (c.vote == 0) continue;
    if (gc->use_overlapping_break_tie && c.vote != best) continue;
    st.target.column[c.pos] += share;
    counted++;
    if (gc->is_read_details_out) {
      // The size is tested before appending, so the list may exceed the limit by one name. Later
      // names are only counted, while their features still receive their share.
      if (names.size() <= 4703) {
        names += meta_name(gc, c.pos);
        names += ',';
      } else {
        omitted++;
      }
    }
  }
  // The read counts as assigned once, however many features it was added to.
  st.target.counters->assigned_reads++;
  tc->nreads_mapped_to_exon++;
  if (gc->is_read_details_out) {
    // This note ends in a comma like the names do, so the same pop_back removes the last one in
    // both cases.
    if (omitted) names += "... (" + std::to_string(omitted) + " names ommited),";
    if (!names.empty()) names.pop_back();
    write_read_details_FP(gc, tc, "Assigned4", counted, names.c_str(), st.bin1, st.bin2);
  }
}

namespace {

// An unknown reference yields the largest unsigned value, which in effect lifts the right-hand
// limit in shift_end and extend_end.
unsigned int reference_length(cv_thread_global_context_t* gc, int refid) {
  const int items = gc->sambam_chro_table_items.load(std::memory_order_acquire);
  SamBam_Reference_Info* table = gc->sambam_chro_table.load(std::memory_order_acquire);
  if (!table || refid < 0 || refid >= items) return 0xffffffffu;
  return table[refid].chro_length;
}

// Moves all sections by the same distance, so the gaps between them keep their size. The distance
// is cut so that the read stays on the chromosome: a start of 5 shifted left by 10 moves 4 and
// ends at 1.
void shift_end(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, int sections, bool is_reverse,
               unsigned int ref_length) {
  if (gc->read_shift_size <= 0 || sections == 0) return;
  bool to_left;
  switch (gc->read_shift_type) {
    case 10: to_left = !is_reverse; break;  // upstream
    case 20: to_left = is_reverse; break;   // downstream
    case 30: to_left = true; break;
    default: to_left = false; break;
  }
  unsigned int* starts = tc->proc_Starting_Chro_Points_1BASE;
  const unsigned int shift = static_cast<unsigned int>(gc->read_shift_size);
  if (to_left) {
    const unsigned int move = std::min(shift, starts[0] - 1);
    for (int i = 0; i < sections; i++) starts[i] -= move;
  } else {
    const unsigned long long last_end =
        static_cast<unsigned long long>(starts[sections - 1]) + tc->proc_Section_Read_Lengths[sections - 1] - 1;
    // With a reference of 1000 bases and a last base at 995, a shift of 10 to the right is cut to
    // 5.
    const unsigned long long room = ref_length > last_end ? ref_length - last_end : 0;
    const unsigned int move = static_cast<unsigned int>(std::min<unsigned long long>(shift, room));
    for (int i = 0; i < sections; i++) starts[i] += move;
  }
}

// Lengthens the outer sections and leaves inner ones alone. The 5' end lies on the left of a
// forward read and on the right of a reverse one, so the two settings swap sides with the strand.
void extend_end(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, int sections, bool is_reverse,
                unsigned int ref_length) {
  if (sections == 0) return;
  const unsigned int left = static_cast<unsigned int>(is_reverse ? gc->three_end_extension : gc->five_end_extension);
  const unsigned int right = static_cast<unsigned int>(is_reverse ? gc->five_end_extension : gc->three_end_extension);
  unsigned int* starts = tc->proc_Starting_Chro_Points_1BASE;
  unsigned short* lengths = tc->proc_Section_Read_Lengths;
  if (left > 0) {
    // Clamped against the first section's start as it is now (after a
    // shift): the start moves and the section lengthens by the same amount.
    const unsigned int move = std::min({left, starts[0] - 1, 65535u - lengths[0]});
    starts[0] -= move;
    lengths[0] = static_cast<unsigned short>(lengths[0] + move);
  }
  if (right > 0) {
    const int last = sections - 1;
    const unsigned long long last_end = static_cast<unsigned long long>(starts[last]) + lengths[last] - 1;
    const unsigned long long room = ref_length > last_end ? ref_length - last_end : 0;
    // The extension is limited by the bases left on the reference and by what the 16-bit length
    // can still hold.
    const unsigned int add = static_cast<unsigned int>(std::min<unsigned long long>({right, room, 65535ULL - lengths[last]}));
    lengths[last] = static_cast<unsigned short>(lengths[last] + add);
  }
}

// Collapses the read to its 5' or 3' base and returns the new number of sections. With sections
// over 100 to 149 and 200 to 249, the 5' base of a reverse read is 249 and that of a forward read
// is 100.
int reduce_end(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, int sections, bool is_reverse) {
  if (!gc->reduce_5_3_ends_to_one || sections == 0) return sections;
  unsigned int* starts = tc->proc_Starting_Chro_Points_1BASE;
  unsigned short* lengths = tc->proc_Section_Read_Lengths;
  const bool last_base = (is_reverse && gc->reduce_5_3_ends_to_one == 5) || (!is_reverse && gc->reduce_5_3_ends_to_one == 3);
  if (last_base) {
    starts[0] = starts[sections - 1] + lengths[sections - 1] - 1;
    tc->proc_ChroNames[0] = tc->proc_ChroNames[sections - 1];
  }
  lengths[0] = 1;
  return 1;
}

}  // namespace

// Takes one read or pair from raw records to a count. The filters run in a fixed order and the
// first that applies books the read and ends the work, so a read failing several is reported under
// the earliest. Ends that pass are searched one after the other, and the hits of both go to the
// vote together.
void process_line_buffer(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, char* bin1, char* bin2) {
  if (gc->is_input_bad_format) return;
  // Has to come before the counter is raised, because the zero count is what limits the check to
  // the first read of worker 0.
  if (tc->thread_id == 0 && tc->all_reads == 0) warning_anno_BAM_chromosomes(gc);
  int nintervals[2] = {0, 0};
  tc->all_reads++;

  const bool paired = gc->is_paired_end_mode_assign;
  // The count first: a table published with it holds at least that many.
  const int chro_items = gc->sambam_chro_table_items.load(std::memory_order_acquire);
  SamBam_Reference_Info* chro_table = gc->sambam_chro_table.load(std::memory_order_acquire);
  // Bounds how many sections and intervals one record can store; a setting below 1 is taken as 1.
  const int max_M = std::min(std::max(gc->max_M.load(), 1), CV_MAX_M_LIMIT);
  read_state st{gc, tc, {tc->count_table, &tc->read_counters}, bin1, bin2, nullptr};

  int nhits[2] = {0, 0};
  int largest_nh = 1;
  int first_mapq = 0;
  int split_misses = 0;
  cv_parsed_end_t first_end{};
  for (int end = 1; end <= (paired ? 2 : 1); end++) {
    cv_parsed_end_t parsed;
    char* record = end == 1 ? bin1 : bin2;
    char* mate = end == 1 ? bin2 : bin1;
    // When overlaps are not measured, parse_bin gets no array and skips the interval bookkeeping.
    CIGAR_interval_t* intervals = gc->need_calculate_overlap_len
                                      ? (end == 1 ? tc->proc_CIGAR_intervals_R1 : tc->proc_CIGAR_intervals_R2)
                                      : nullptr;
    if (!record && !mate) break;
    parse_bin(chro_table, chro_items, record, mate, &parsed, tc->proc_Starting_Chro_Points_1BASE,
              tc->proc_Starting_Read_Points, tc->proc_Section_Read_Lengths, tc->proc_ChroNames,
              tc->proc_Event_After_Section, max_M, intervals, &nintervals[end - 1], gc->assign_reads_to_RG);
    if (end == 1) {
      first_end = parsed;
      st.read_name = parsed.read_name;
    }
    // A read without a read group is left out of the results and raises no status counter. The
    // first end picks the tables, and the second merely has to carry a group as well.
    if (gc->assign_reads_to_RG) {
      if (!parsed.read_group) return;
      if (end == 1) {
        cv_RG_tables_t* rg = get_RG_tables(gc, tc, parsed.read_group);
        if (!rg) return;
        st.target = {rg->count_table, rg->counters};
      }
    }
    const int flag = parsed.flag;
    // The first end's flag describes both mates, so the pair can be judged before the second is
    // parsed. Normally both must be unmapped; if both ends are required, one is enough.
    if (end == 1) {
      const bool unmapped = paired ? ((flag & 0x4) && (flag & 0x8)) || (gc->is_both_end_required && (flag & 0xC))
                                   : (flag & 0x4) != 0;
      if (unmapped) {
        count_status(st, &cv_read_counters::unassigned_unmapped, "Unassigned_Unmapped", 0);
        return;
      }
    }
    if (paired && !gc->is_SEPEmix_warning_shown) {
      const bool flagged_paired = (flag & 0x1) != 0;
      if (flagged_paired != (gc->is_paired_end_input_file != 0)) {
        gc->is_SEPEmix_warning_shown = 1;
        print_in_box(85, 0, 0, "   %c[31mBoth single-end and paired-end reads were found.", 27);
      }
    }
    // A pair is judged by its better end, so the decision waits for the second one: qualities 3
    // and 30 pass a minimum of 10. A missing mate contributes 0.
    if (gc->min_mapping_quality_score > 0) {
      if (!paired) {
        if (parsed.mapq < gc->min_mapping_quality_score) {
          count_status(st, &cv_read_counters::unassigned_mappingquality, "Unassigned_MappingQuality", 0);
          return;
        }
      } else if (end == 1) {
        first_mapq = parsed.mapq;
      } else if (std::max(first_mapq, parsed.mapq) < gc->min_mapping_quality_score) {
        count_status(st, &cv_read_counters::unassigned_mappingquality, "Unassigned_MappingQuality", 0);
        return;
      }
    }
    // Needs both ends mapped and looks at the pair once. Mates on one reference and opposite
    // strands get the length check; other pairs are chimeric and rejected if that is disallowed.
    if (paired && end == 1 && (gc->is_chimertc_disallowed || gc->is_PE_distance_checked) && !(flag & 0xC)) {
      const bool opposite = ((flag & 0x10) != 0) != ((flag & 0x20) != 0);
      const bool same_reference = parsed.refid == parsed.mate_refid;
      if (opposite && same_reference) {
        const long long tlen = parsed.tlen < 0 ? -parsed.tlen : parsed.tlen;
        if (gc->is_PE_distance_checked && (tlen > gc->max_paired_end_distance || tlen < gc->min_paired_end_distance)) {
          count_status(st, &cv_read_counters::unassigned_fragmentlength, "Unassigned_FragmentLength", -1);
          return;
        }
      } else if (gc->is_chimertc_disallowed) {
        count_status(st, &cv_read_counters::unassigned_chimericreads, "Unassigned_Chimera", -1);
        return;
      }
    }
    if (gc->is_duplicate_ignored && (flag & 0x400)) {
      count_status(st, &cv_read_counters::unassigned_duplicate, "Unassigned_Duplicate", -1);
      return;
    }
    // An unmapped end brings no hits, but its mate can still get the pair counted. The filters
    // above apply to such an end too, those below do not.
    if (flag & 0x4) continue;
    if (parsed.nh > 1 && !gc->is_multi_mapping_allowed) {
      count_status(st, &cv_read_counters::unassigned_multimapping, "Unassigned_MultiMapping", -1);
      return;
    }
    if ((flag & 0x100) && gc->is_primary_alignment_only) {
      count_status(st, &cv_read_counters::unassigned_secondary, "Unassigned_Secondary", -1);
      return;
    }
    bool is_reverse = (flag & 0x10) != 0;
    // Mates normally lie on opposite strands, so flipping the second gives both the strand of the
    // fragment. The flipped value also steers the shift, the extension and the reduction.
    if (paired && (flag & 0x80)) is_reverse = !is_reverse;
    // One junction mate is enough to keep a pair, so a first miss is only noted and that end is
    // still searched. The opposite filter below rejects the pair as soon as one end has a
    // junction.
    if (gc->is_split_or_exonic_only == 1 && !parsed.is_junction_read) {
      split_misses++;
      if (!paired || split_misses >= 2) {
        count_status(st, &cv_read_counters::unassigned_junction_condition, "Unassigned_Nonjunction", -1);
        return;
      }
    }
    if (gc->is_split_or_exonic_only == 2 && parsed.is_junction_read) {
      count_status(st, &cv_read_counters::unassigned_junction_condition, "Unassigned_Hasjunction", -1);
      return;
    }
    const unsigned int ref_length = reference_length(gc, parsed.refid);
    int sections = parsed.sections;
    // The order matters: the extension is limited by the shifted positions, and the reduction must
    // come last, since it picks its base from the final outline.
    shift_end(gc, tc, sections, is_reverse, ref_length);
    extend_end(gc, tc, sections, is_reverse, ref_length);
    sections = reduce_end(gc, tc, sections, is_reverse);
    // The section arrays are reused for the second end, so the search must finish before the next
    // parse_bin call. Hits of each end gather under their own counter.
    for (int s = 0; s < sections; s++)
      if (!search_section(gc, tc, end, tc->proc_ChroNames[s], tc->proc_Starting_Chro_Points_1BASE[s],
                          tc->proc_Section_Read_Lengths[s], is_reverse, &nhits[end - 1]))
        return;
    // The mates may report different NH values; the larger one sets the fraction for the pair.
    largest_nh = std::max(largest_nh, parsed.nh);
  }

  unsigned int fragment_length = 0;
  if (gc->need_calculate_fragment_len)
    fragment_length = calc_total_frag_len(gc, tc, tc->proc_CIGAR_intervals_R1, nintervals[0], tc->proc_CIGAR_intervals_R2,
                                          paired ? nintervals[1] : 0, st.read_name);
  read_count_type_t fixed = CV_ONE_READ;
  // When only primary alignments are counted, a read comes up once, so it keeps its full weight.
  if (gc->use_fraction_multi_mapping && !gc->is_primary_alignment_only) fixed = calc_fixed_fraction(largest_nh);
  vote_and_add_count(gc, tc, nhits[0], nhits[1], fragment_length, fixed, st);
}
