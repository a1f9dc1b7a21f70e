// Turning realigned locations into SAM records: conversion of one end,
// FLAG, TLEN, the fields of a fragment and its counters.
#include "aligner/record-output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/input-files.h"
#include "foundation/zandrel.h"
#include "index/gene-offset.h"
#include "index/zandrel-keys.h"

namespace {

// Room kept after the section tags for the XS and NM fields of the end.
constexpr size_t OWN_FIELDS_RESERVE = 32;
// Longest read text a record carries (with a colour-space primer).
constexpr int RECORD_TEXT_ROOM = 1216;

// Either mode can give a CIGAR that spans several sections, so convert_read_to_tmp then splits it
// and looks the position up with the full read length.
bool fusion_or_long_del(const configuration_t* c) { return c->do_fusion_detection || c->do_long_del_detection; }

// Appends text when it fits whole, keeping reserve bytes free; false otherwise.
bool append_field(char* fields, size_t size, const char* text, size_t reserve = 0) {
  // The fields are built up in place, so the buffer must already hold a terminated string;
  // convert_read_to_tmp empties it before the first append.
  const size_t used = std::strlen(fields);
  const size_t length = std::strlen(text);
  // The comparison is >= so that the terminating zero also has room. With size 401 and reserve 32,
  // an empty buffer takes a text of 368 characters and refuses one of 369.
  if (used + length + reserve >= size) return false;
  std::memcpy(fields + used, text, length + 1);
  return true;
}

// Cuts a source that is too long and terminates the result. size must be at least 1, because size
// - 1 is unsigned and would wrap at 0.
void copy_cigar(char* destination, size_t size, const char* source) {
  size_t n = strnlen(source, size - 1);
  std::memcpy(destination, source, n);
  destination[n] = 0;
}

// A worker passes its own context and counts there; without one the global counter is used. The
// result is a reference, so callers can increment it directly, and no lock is taken.
unsigned int& counter(global_context_t* g, thread_context_t* t, unsigned int global_context_t::*in_global,
                      unsigned int thread_context_t::*in_thread) {
  return t ? t->*in_thread : g->*in_global;
}

// Works only for counters that have the same name in both context types.
#define COUNT(g, t, name) (counter((g), (t), &global_context_t::name, &thread_context_t::name))

}  // namespace

// Allocates the scratch for one worker. PE_distance and r2 stay null in single-end runs, so they
// may be used only after a paired-end check.
int init_output_context(global_context_t* global_context, zandrel_output_context_t* out_context) {
  const configuration_t* c = &global_context->config;
  // A configured count of 0 still gets room for one location, so the arrays are never requested
  // with zero elements.
  const size_t locations = c->multi_best_reads > 0 ? c->multi_best_reads : 1;
  // The pointers must be null before the first allocation, because a failure part way hands the
  // whole context to destroy_output_context.
  std::memset(out_context, 0, sizeof(*out_context));
  out_context->r1 = static_cast<zandrel_output_tmp_t*>(std::calloc(1, sizeof(zandrel_output_tmp_t)));
  out_context->out_pairs =
      static_cast<zandrel_output_tmp_t**>(std::calloc(2 * locations, sizeof(zandrel_output_tmp_t*)));
  out_context->out_raws = static_cast<mapping_result_t**>(std::calloc(2 * locations, sizeof(mapping_result_t*)));
  bool ok = out_context->r1 && out_context->out_pairs && out_context->out_raws;
  if (global_context->input_reads.is_paired_end_reads) {
    out_context->PE_distance = static_cast<long long*>(std::calloc(locations, sizeof(long long)));
    out_context->r2 = static_cast<zandrel_output_tmp_t*>(std::calloc(1, sizeof(zandrel_output_tmp_t)));
    ok = ok && out_context->PE_distance && out_context->r2;
  }
  if (!ok) {
    destroy_output_context(global_context, out_context);
    return 1;
  }
  return 0;
}

// Accepts a partly filled context, since free ignores null. The pointers are cleared afterwards,
// so a second call frees nothing.
void destroy_output_context(global_context_t* global_context, zandrel_output_context_t* out_context) {
  std::free(out_context->PE_distance);
  std::free(out_context->r1);
  std::free(out_context->r2);
  std::free(out_context->out_pairs);
  std::free(out_context->out_raws);
  out_context->PE_distance = nullptr;
  out_context->r1 = out_context->r2 = nullptr;
  out_context->out_pairs = nullptr;
  out_context->out_raws = nullptr;
}

// When no chromosome is found, the linear position itself is printed after "*:". res_size must be
// positive, and a longer text is cut to it.
void absoffset_to_posstr(global_context_t* global_context, unsigned int pos, char* res, int res_size) {
  char* chro = nullptr;
  int offset = 0;
  if (locate_gene_position(pos, &global_context->chromosome_table, &chro, &offset) != 0 || !chro)
    std::snprintf(res, static_cast<size_t>(res_size), "*:%u", pos);
  else
    std::snprintf(res, static_cast<size_t>(res_size), "%s:%u", chro, static_cast<unsigned int>(offset));
}

// Works in a fixed order: copy the realignment, split a chimeric CIGAR, locate the first aligned
// base, clip what crosses a chromosome end, then add XS. On a return of 0 rec may be half filled,
// so the caller must treat the end as unmapped and not read it.
int convert_read_to_tmp(global_context_t* global_context, zandrel_output_context_t* out_context,
                        zandrel_read_number_t fragment_number, int is_second_read, int read_len, char* read_text,
                        char* qual_text, realignment_result_t* current_result, zandrel_output_tmp_t* rec,
                        char* read_name) {
  const configuration_t* c = &global_context->config;
  // The record is reused from one location to the next, so the fields of the previous one have to
  // go before any early return.
  rec->additional_information[0] = 0;
  rec->chimeric_sections = 0;
  rec->raw_result = current_result->mapping_result;
  if (!rec->raw_result || !(rec->raw_result->result_flags & MAPPING_FLAG_REALIGNED)) return 0;

  copy_cigar(rec->current_cigar_decompress, sizeof(rec->current_cigar_decompress), current_result->cigar_string);
  copy_cigar(rec->cigar, sizeof(rec->cigar), current_result->cigar_string);
  rec->linear_position = current_result->first_base_position;
  rec->is_first_section_jumpped = current_result->first_base_is_jumpped ? 1 : 0;
  // The pass sets the adjustment to at least 1; a record it did not set is
  // scored as if it were 1 rather than divided by zero.
  const int adjustment = current_result->MAPQ_adjustment > 0 ? current_result->MAPQ_adjustment : 1;
  // Integer division: an adjustment of 1 gives 40, 3 gives 13, and anything above 40 gives 0. Bit
  // 0x20 forces 0, and the same bit makes write_realignments_for_fragment count the read as
  // multi-mapping.
  rec->mapping_quality = (current_result->realign_flags & 0x20) ? 0 : 40 / adjustment;
  rec->strand = (rec->raw_result->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0;

  if (fusion_or_long_del(c)) {
    // The split is given the strand of the first section, which is the read's strand flipped when
    // that section is jumped: strand 1 with a jumped first section passes 0. Section 0 later
    // becomes the record itself.
    int sections = chimeric_cigar_parts(global_context, rec->linear_position,
                                        rec->strand ^ rec->is_first_section_jumpped, rec->is_first_section_jumpped,
                                        rec->current_cigar_decompress, rec->out_poses, rec->out_cigars,
                                        rec->out_strands, read_len, rec->out_lens, read_name);
    if (sections < 1) return 0;
    rec->chimeric_sections = static_cast<unsigned short>(sections);
    // Sections from 1 on are reported only as tags on this record. One that cannot be located
    // makes the whole end unmapped, while one that does not fit is skipped and a shorter one after
    // it may still be added.
    for (int s = 1; s < sections; s++) {
      char* chro = nullptr;
      int chro_pos = 0;
      // Located from its first aligned base: the clipped bases before it may
      // reach past the chromosome's start.
      const unsigned int first_aligned =
          rec->out_poses[s] + static_cast<unsigned int>(get_soft_clipping_length(rec->out_cigars[s]));
      if (locate_gene_position_max(first_aligned, &global_context->chromosome_table, &chro, &chro_pos, nullptr,
                                   nullptr, rec->out_lens[s]) != 0 ||
          !chro)
        return 0;
      // The lookup gives a 0-based position and the CP tag carries a 1-based one.
      const long long one_based = static_cast<long long>(chro_pos) + 1;
      // Stored strands of the second end are the opposite of the written ones, as in calc_flags.
      // For end 1 a stored '-' is written '-', for end 2 it is written '+'.
      const char strand = (is_second_read == (rec->out_strands[s] == '-' ? 1 : 0)) ? '+' : '-';
      // The 48 extra bytes cover the four tag labels (24 characters), a position of up to 10
      // digits, the strand character and the terminator.
      char tags[CHIMERIC_SECTION_CIGAR_LEN + MAX_CHROMOSOME_NAME_LEN + 48];
      std::snprintf(tags, sizeof(tags), "\tCG:Z:%s\tCP:i:%u\tCT:Z:%c\tCC:Z:%s", rec->out_cigars[s],
                    static_cast<unsigned int>(one_based), strand, chro);
      // A section whose tags do not fit is left out whole, never cut.
      append_field(rec->additional_information, sizeof(rec->additional_information), tags, OWN_FIELDS_RESERVE);
    }
    // From here on the record describes section 0 alone. Position, strand and CIGAR have to be
    // replaced together, because the steps below combine them.
    rec->linear_position = rec->out_poses[0];
    rec->strand = rec->out_strands[0] == '-' ? 1 : 0;
    copy_cigar(rec->cigar, sizeof(rec->cigar), rec->out_cigars[0]);
  }

  // linear_position is where the first read base would lie, clipped or not. For 5S95M at 1000 the
  // clip length is 5 and the lookup below starts at 1005.
  rec->soft_clipping_movements = static_cast<short>(get_soft_clipping_length(rec->cigar));
  // The leading clip is not part of the located span, so it is taken off: a chromosomal length of
  // 100 with a clip of 5 leaves 95. In the sectioned modes the read length is used as it is.
  const int located_length =
      fusion_or_long_del(c) ? read_len : current_result->chromosomal_length - rec->soft_clipping_movements;
  int head_cut = 0, tail_cut = 0, chro_pos = 0;
  char* chro = nullptr;
  if (locate_gene_position_max(rec->linear_position + static_cast<unsigned int>(rec->soft_clipping_movements),
                               &global_context->chromosome_table, &chro, &chro_pos, &head_cut, &tail_cut,
                               located_length) != 0 ||
      !chro)
    return 0;
  rec->chro = chro;
  if (head_cut || tail_cut) {
    // The head cut counts from the first aligned base, after the leading
    // clip: in read bases the cut bases end at clip + head cut.
    const int head_in_read = head_cut ? rec->soft_clipping_movements + head_cut : 0;
    // With 5S95M and a head cut of 3, the first 8 read bases become clipped. If the cuts cannot be
    // applied, the CIGAR is left unchanged and the end is reported as unmapped.
    if (!add_head_tail_cut_softclipping(global_context, rec->linear_position, rec->cigar, read_len, head_in_read,
                                        tail_cut))
      return 0;
  }
  rec->offset = chro_pos + 1;

  // Bit 2 means that no XS is written; otherwise bit 1 selects plus or minus. The tag takes 7 of
  // the characters kept free while the section tags were added.
  if (c->do_breakpoint_detection && !(current_result->realign_flags & 2)) {
    const char* xs = (current_result->realign_flags & 1) ? "\tXS:A:+" : "\tXS:A:-";
    append_field(rec->additional_information, sizeof(rec->additional_information), xs);
  }
  return 1;
}

// Measures the template in read bases rather than on the reference, by walking the left record's
// CIGAR. A left 20M1000N30M at 100 with a right read of 50 at 1130 gives 1180 + 50 - 1150 = 80,
// not 1080, so the skipped 1000 bases do not count.
long long calc_tlen(global_context_t* global_context, zandrel_output_tmp_t* rec1, zandrel_output_tmp_t* rec2,
                    int read_len_1, int read_len_2) {
  // With equal starts the longer read spans the template, so no walk is needed.
  if (rec1->offset == rec2->offset) return read_len_1 > read_len_2 ? read_len_1 : read_len_2;
  const bool first_is_left = rec1->offset < rec2->offset;
  const zandrel_output_tmp_t* left = first_is_left ? rec1 : rec2;
  const zandrel_output_tmp_t* right = first_is_left ? rec2 : rec1;
  const long long left_len = first_is_left ? read_len_1 : read_len_2;
  const long long right_len = first_is_left ? read_len_2 : read_len_1;
  const long long a = right->offset + right_len;

  long long ref_cursor = left->offset, read_cursor = 0, section_end = left->offset;
  long long number = 0;
  const char* cigar = left->cigar;
  for (int i = 0; cigar[i]; i++) {
    const char op = cigar[i];
    if (op >= '0' && op <= '9') {
      number = number * 10 + (op - '0');
      // Stops on an absurd operation length. The result then comes from the formula after the
      // loop, with the section end reached so far.
      if (number > 100000000) break;
      continue;
    }
    if (op == 'M' || op == 'S') {
      ref_cursor += number;
      read_cursor += number;
      // Only M and S move the section end. After an N or D it still marks the last read base
      // before the gap, while ref_cursor is already past it.
      section_end = ref_cursor;
    } else if (op == 'I') {
      read_cursor += number;
    } else if (op == 'D' || op == 'N') {
      ref_cursor += number;
    }
    number = 0;
    const bool last = cigar[i + 1] == 0;
    const bool boundary = last || op == 'N' || op == 'B' || op == 'D' || op == 'I' || op == 'b' || op == 'n';
    // The right read starts inside the part walked so far, so the two overlap here. For
    // 20M1000N30M at 100 and a right read of 50 at 110, the test after the N sees 120 >= 110 and
    // returns 160 + 20 - 120 = 60. A negative result is passed over and the walk goes on.
    if (boundary && section_end >= right->offset) {
      const long long result = a + read_cursor - section_end;
      if (result >= 0) return result;
    }
    // The reference cursor does not follow these jumps, so positions after them would be
    // meaningless to this walk.
    if (op == 'B' || op == 'b' || op == 'n') break;
  }
  // No overlap was found, so the whole left read counts: 50M at 100 and a right read of 50 at 200
  // give 250 + 50 - 150 = 150.
  return a + left_len - section_end;
}

// A mapped end is turned when its stored strand is 1. An unmapped first end is left as it is and
// an unmapped second end is turned.
int calc_should_reverse(global_context_t* global_context, zandrel_output_tmp_t* rec1, zandrel_output_tmp_t* rec2,
                        int is_second_read) {
  zandrel_output_tmp_t* rec = is_second_read ? rec2 : rec1;
  if (rec) return rec->strand;
  return is_second_read ? 1 : 0;
}

int calc_flags(global_context_t* global_context, thread_context_t* thread_context, zandrel_output_tmp_t* rec1,
               zandrel_output_tmp_t* rec2, int is_second_read, int read_len_1, int read_len_2,
               int current_location_index, long long tlen, int this_mapped, int mate_mapped) {
  const configuration_t* c = &global_context->config;
  zandrel_output_tmp_t* self = is_second_read ? rec2 : rec1;
  zandrel_output_tmp_t* mate = is_second_read ? rec1 : rec2;
  int flag;
  if (!global_context->input_reads.is_paired_end_reads) {
    // A single-end record uses only the unmapped bit (4) and the reverse bit (16).
    flag = !this_mapped ? 4 : (self && self->strand == 1 ? 16 : 0);
  } else {
    // 0x41 is paired plus first in pair, 0x81 is paired plus second in pair.
    flag = is_second_read ? 0x81 : 0x41;
    // The reverse bit is set for end 1 on stored strand 1 and for end 2 on stored strand 0,
    // because the second end's strand is stored inverted.
    if (!this_mapped)
      flag |= 4;
    else if (self && self->strand + is_second_read == 1)
      flag |= 0x10;
    // Applies the mate's own reverse rule from this side, so 0x20 here agrees with 0x10 on the
    // mate's record.
    if (!mate_mapped)
      flag |= 8;
    else if (mate && mate->strand + is_second_read != 1)
      flag |= 0x20;

    if (rec1 && rec2) {
      const bool same_chro = rec1->chro && rec2->chro && std::strcmp(rec1->chro, rec2->chro) == 0;
      const bool in_range = tlen >= c->minimum_pair_distance && tlen <= c->maximum_pair_distance;
      // Equal stored strands mean opposite written strands, which is what a proper pair needs.
      const bool same_strand = rec1->strand == rec2->strand;
      // With only the first read reversed by configuration, a pair on stored strand 1 is never
      // marked proper, and it is not counted as wrongly arranged either.
      const bool rf_negative = c->is_first_read_reversed && !c->is_second_read_reversed && rec1->strand == 1;
      const long long o = self->offset, m = mate->offset;
      // On strand 0 end 1 must lie left of end 2, on strand 1 right of it; equal positions pass.
      // With strand 0 and offsets 100 and 250, end 1 gets 1 + 0 and end 2 gets 0 + 1, so both ends
      // reach the same verdict.
      const int downstream = self->strand == 0 ? (m > o) : (m < o);
      const bool in_order = m == o || downstream + is_second_read == 1;
      if (same_chro && in_range && same_strand && in_order && !rf_negative) flag |= 2;
      // The tests form a chain, so a pair is counted under the first problem found, even when it
      // has several.
      if (is_second_read && current_location_index == 0) {
        if (!same_chro)
          COUNT(global_context, thread_context, not_properly_pairs_different_chro)++;
        else if (!same_strand)
          COUNT(global_context, thread_context, not_properly_different_strands)++;
        else if (!in_range)
          COUNT(global_context, thread_context, not_properly_pairs_TLEN_wrong)++;
        else if (!in_order && !rf_negative)
          COUNT(global_context, thread_context, not_properly_pairs_wrong_arrangement)++;
      }
    }
  }
  // Location 0 is the primary record; later locations of a mapped end are marked secondary.
  if (current_location_index > 0 && self) flag |= 0x100;
  return flag;
}

namespace {

// One end's texts as written: converted, oriented and cut to length.
struct end_texts {
  // The fields handed to the writer point into these arrays, so the struct must live until
  // add_buffered_fragment has returned.
  char name[GENE_INPUT_MAX_NAME_LENGTH + 2];
  char seq[RECORD_TEXT_ROOM];
  char qual[RECORD_TEXT_ROOM];
};

// Works on copies, so the caller's texts stay unchanged for the fragment's next location. The
// order matters: colours are converted while the primer is still in front, then the text is
// turned, and the primer position is removed last.
void prepare_texts(global_context_t* global_context, end_texts* out, const char* name, const char* text,
                   const char* qual, int read_len, bool reverse, int is_second_read, zandrel_output_tmp_t* rec) {
  const configuration_t* c = &global_context->config;
  const bool colour = c->space_type == GENE_SPACE_COLOR;
  std::snprintf(out->name, sizeof(out->name), "%s", name ? name : "*");
  // Cuts the name at the first slash, so "r7/1" and "r7/2" both become "r7" and the mates share
  // one name.
  if (char* slash = std::strchr(out->name, '/')) *slash = 0;

  const int room = RECORD_TEXT_ROOM - 2;
  // Reads longer than 1213 bases are cut. In colour space the primer adds one more character, and
  // the terminator still fits.
  if (read_len > room - 1) read_len = room - 1;
  // Colour-space texts still begin with their primer base.
  const int stored = colour ? read_len + 1 : read_len;
  // The zero fill terminates the copies below, which stop at the end of a text shorter than
  // read_len.
  std::memset(out->seq, 0, sizeof(out->seq));
  std::memset(out->qual, 0, sizeof(out->qual));
  if (text) std::memcpy(out->seq, text, strnlen(text, static_cast<size_t>(stored)));
  const bool has_qual = qual && qual[0];
  if (has_qual) std::memcpy(out->qual, qual, strnlen(qual, static_cast<size_t>(read_len)));

  const bool converted = colour && c->convert_color_to_base;
  if (converted) colorread2base(out->seq, read_len + 1);
  // A converted text is turned as bases with its extra leading position included. Qualities have
  // no such position, so they are turned over read_len alone.
  if (reverse) {
    if (converted)
      reverse_read(out->seq, read_len + 1, GENE_SPACE_BASE);
    else
      reverse_read(out->seq, read_len, c->space_type);
    if (has_qual) reverse_quality(out->qual, read_len);
  }
  if (colour) {
    // Which end of the text holds the primer depends on the orientation
    // written: strand 1 of end 1 (or strand 0 of end 2) keeps the front.
    const bool from_front = is_second_read ? !(rec && rec->strand == 1) : (rec && rec->strand == 1);
    if (from_front) {
      out->seq[read_len] = 0;
    } else {
      // The first colour can be decoded only with the primer base before it, so this has to happen
      // before the shift drops that base.
      if (!converted) out->seq[1] = color2char(out->seq[1], out->seq[0]);
      std::memmove(out->seq, out->seq + 1, static_cast<size_t>(read_len));
      out->seq[read_len] = 0;
    }
  } else {
    out->seq[read_len] = 0;
  }
  out->qual[read_len] = 0;
}

std::string optional_fields(global_context_t* global_context, zandrel_output_tmp_t* rec, bool any_mapped,
                            int number_of_locations, int this_location_index) {
  const configuration_t* c = &global_context->config;
  std::string fields;
  // Both ends carry the tags when either one is mapped. HI counts from 1, so location 0 is written
  // as 1.
  if (any_mapped) {
    fields += "\tHI:i:" + std::to_string(this_location_index + 1);
    fields += "\tNH:i:" + std::to_string(number_of_locations);
  }
  if (c->read_group_id[0]) fields += std::string("\tRG:Z:") + c->read_group_id;
  // The record's own fields are copied here, so NM must have been appended before this call.
  if (rec) fields += rec->additional_information;
  // Each piece starts with a tab, while the writer expects none in front of the first field.
  if (!fields.empty() && fields[0] == '\t') fields.erase(0, 1);
  return fields;
}

}  // namespace

namespace {

// Writes one location; a null record stands for an unmapped end. TLEN comes before the flags,
// which test its range, and NM before the optional fields, which copy it.
int write_single_fragment(global_context_t* global_context, thread_context_t* thread_context,
                          zandrel_output_tmp_t* rec1, realignment_result_t* res1, zandrel_output_tmp_t* rec2,
                          realignment_result_t* res2, int number_of_locations, int this_location_index,
                          char* read_name_1, char* read_name_2, int read_len_1, int read_len_2, char* read_text_1,
                          char* read_text_2, char* qual_text_1, char* qual_text_2,
                          zandrel_read_number_t fragment_number) {
  const configuration_t* c = &global_context->config;
  const bool paired = global_context->input_reads.is_paired_end_reads != 0;
  const bool mapped_1 = rec1 != nullptr, mapped_2 = paired && rec2 != nullptr;
  const bool same_chro = mapped_1 && mapped_2 && std::strcmp(rec1->chro, rec2->chro) == 0;

  // Ends on different chromosomes have no template length, so 0 is used and written for both.
  long long tlen = same_chro ? calc_tlen(global_context, rec1, rec2, read_len_1, read_len_2) : 0;
  const int flag_1 = calc_flags(global_context, thread_context, rec1, rec2, 0, read_len_1, read_len_2,
                                this_location_index, tlen, mapped_1, mapped_2);
  const int flag_2 = paired ? calc_flags(global_context, thread_context, rec1, rec2, 1, read_len_1, read_len_2,
                                         this_location_index, tlen, mapped_2, mapped_1)
                            : 0;
  // Properness comes out the same for both ends, so the second end's flag is enough to count the
  // pair once, at its first location.
  if (paired && this_location_index == 0 && (flag_2 & 2)) {
    if (thread_context)
      thread_context->all_correct_PE_reads++;
    else
      global_context->all_correct_PE_reads++;
  }

  end_texts t1, t2;
  prepare_texts(global_context, &t1, read_name_1, read_text_1, qual_text_1, read_len_1,
                calc_should_reverse(global_context, rec1, rec2, 0), 0, rec1);
  if (paired)
    prepare_texts(global_context, &t2, read_name_2, read_text_2, qual_text_2, read_len_2,
                  calc_should_reverse(global_context, rec1, rec2, 1), 1, rec2);
  // FASTA reads have no qualities: every base of both ends gets 'I'.
  if (!qual_text_1 || !qual_text_1[0]) {
    // The fill is measured on the prepared sequence, not on read_len, so SEQ and QUAL end up
    // equally long.
    std::memset(t1.qual, 'I', static_cast<size_t>(strlen(t1.seq)));
    t1.qual[strlen(t1.seq)] = 0;
    if (paired) {
      std::memset(t2.qual, 'I', static_cast<size_t>(strlen(t2.seq)));
      t2.qual[strlen(t2.seq)] = 0;
    }
  }

  if (c->space_type == GENE_SPACE_BASE) {
    for (auto [rec, res] : {std::pair{mapped_1 ? rec1 : nullptr, res1}, std::pair{mapped_2 ? rec2 : nullptr, res2}}) {
      // An unmapped end has no CIGAR to compare, so it gets no NM.
      if (!rec || !res) continue;
      char nm[32];
      std::snprintf(nm, sizeof(nm), "\tNM:i:%d",
                    calc_edit_dist(global_context, rec->raw_result, rec->cigar, rec->linear_position, nullptr,
                                   res->final_mismatched_bases));
      append_field(rec->additional_information, sizeof(rec->additional_information), nm);
    }
  }

  const bool any_mapped = mapped_1 || mapped_2;
  const std::string fields_1 = optional_fields(global_context, rec1, any_mapped, number_of_locations,
                                               this_location_index);
  const std::string fields_2 = optional_fields(global_context, rec2, any_mapped, number_of_locations,
                                               this_location_index);
  // Counts the fragment, not its ends or locations: one mapped end is enough, and only location 0
  // counts.
  if (this_location_index == 0 && any_mapped) COUNT(global_context, thread_context, all_mapped_reads)++;

  // Stores pointers without copying, so the records, texts and field strings must all stay alive
  // until the fragment has been handed over.
  auto fill = [&](sam_record_fields_t* f, zandrel_output_tmp_t* self, zandrel_output_tmp_t* mate, const end_texts& t,
                  int flag, long long signed_tlen, const std::string& fields) {
    f->read_name = t.name;
    f->flag = flag;
    f->chro = self ? self->chro : "*";
    // Position 0 means unmapped in SAM, so a mapped end is written at 1 or higher.
    f->pos = self ? static_cast<unsigned int>(self->offset > 0 ? self->offset : 1) : 0;
    f->mapq = self ? self->mapping_quality : 0;
    f->cigar = self ? self->cigar : "*";
    f->next_chro = same_chro ? "=" : (mate ? mate->chro : "*");
    f->next_pos = mate ? static_cast<unsigned int>(mate->offset > 0 ? mate->offset : 1) : 0;
    f->tlen = signed_tlen;
    f->read_len = static_cast<int>(strlen(t.seq));
    f->seq = t.seq;
    f->qual = t.qual;
    f->optional_fields = fields.c_str();
  };

  long long tlen_1 = 0, tlen_2 = 0;
  // The end further right gets the negative length: offsets 100 and 250 with length 200 give +200
  // and -200. At equal offsets end 1 is negative when its stored strand is 1.
  if (same_chro) {
    bool first_negative;
    if (rec1->offset == rec2->offset)
      first_negative = rec1->strand == 1;
    else
      first_negative = rec1->offset > rec2->offset;
    tlen_1 = first_negative ? -tlen : tlen;
    tlen_2 = -tlen_1;
  }
  sam_record_fields_t f1, f2;
  fill(&f1, mapped_1 ? rec1 : nullptr, mapped_2 ? rec2 : nullptr, t1, flag_1, tlen_1, fields_1);
  if (paired) fill(&f2, mapped_2 ? rec2 : nullptr, mapped_1 ? rec1 : nullptr, t2, flag_2, tlen_2, fields_2);

  const int status = add_buffered_fragment(global_context, thread_context, fragment_number, &f1,
                                           paired ? &f2 : nullptr, number_of_locations, this_location_index);

  // Later steps read the stored location at the first aligned base.
  if (mapped_1 && rec1->raw_result) rec1->raw_result->selected_position += rec1->soft_clipping_movements;
  // The clip length is added to the stored position, so writing the same mapping result twice
  // would shift it twice.
  if (mapped_2 && rec2->raw_result) rec2->raw_result->selected_position += rec2->soft_clipping_movements;
  return status;
}

}  // namespace

// Converts each end, updates the run's counters at location 0 and decides whether a record is
// written. An end whose conversion fails is handled as if it had no location.
int write_realignments_for_fragment(global_context_t* global_context, thread_context_t* thread_context,
                                    zandrel_output_context_t* out_context, zandrel_read_number_t fragment_number,
                                    realignment_result_t* res1, realignment_result_t* res2, char* read_name_1,
                                    char* read_name_2, char* read_text_1, char* read_text_2, char* qual_text_1,
                                    char* qual_text_2, int read_len_1, int read_len_2, int number_of_locations,
                                    int this_location_index, int noninformative_zandrels_1,
                                    int noninformative_zandrels_2) {
  const configuration_t* c = &global_context->config;
  const bool paired = global_context->input_reads.is_paired_end_reads != 0;
  bool mapped_1 = false, mapped_2 = false;
  if (res1) {
    mapped_1 = convert_read_to_tmp(global_context, out_context, fragment_number, 0, read_len_1, read_text_1,
                                   qual_text_1, res1, out_context->r1, read_name_1) != 0;
    // Events gain support only from an end that is really reported, so this waits for the
    // conversion to succeed.
    if (mapped_1) add_realignment_event_support(global_context, res1);
  }
  if (paired && res2) {
    mapped_2 = convert_read_to_tmp(global_context, out_context, fragment_number, 1, read_len_2, read_text_2,
                                   qual_text_2, res2, out_context->r2, read_name_2) != 0;
    if (mapped_2) add_realignment_event_support(global_context, res2);
  }

  bool write = true;
  // Later locations leave the mapped and unmapped counters alone, because the fragment was already
  // counted at location 0.
  if (this_location_index > 0) {
    write = mapped_1 || mapped_2 || !c->ignore_unmapped_reads;
  } else if (!mapped_1 && !mapped_2) {
    // The fragment is counted as unmapped even when the configuration keeps it out of the output.
    COUNT(global_context, thread_context, all_unmapped_reads)++;
    write = !c->ignore_unmapped_reads;
  } else {
    const bool multi_1 = mapped_1 && (res1->realign_flags & 0x20);
    const bool multi_2 = mapped_2 && (res2->realign_flags & 0x20);
    // When both ends are mapped, the first end's bit alone decides between multi-mapping and
    // unique, so the pair is counted once.
    if (mapped_1 && mapped_2) {
      if (multi_1)
        COUNT(global_context, thread_context, all_multimapping_reads)++;
      else
        COUNT(global_context, thread_context, all_uniquely_mapped_reads)++;
    } else {
      COUNT(global_context, thread_context, not_properly_pairs_only_one_end_mapped)++;
      // Here the bit comes from whichever end is mapped.
      if (mapped_1 ? multi_1 : multi_2)
        COUNT(global_context, thread_context, all_multimapping_reads)++;
      else
        COUNT(global_context, thread_context, all_uniquely_mapped_reads)++;
    }
  }

  // A fragment that writes nothing must still give up its turn, or ordered output would wait for
  // it. With number_of_locations 0 the only call has index 0, and 0 + 1 >= 0 passes the turn.
  if (!write) {
    // Only the fragment's last location moves the turn on.
    if (this_location_index + 1 >= number_of_locations)
      return add_buffered_fragment(global_context, thread_context, fragment_number, nullptr, nullptr,
                                   number_of_locations, this_location_index);
    // Earlier locations write nothing, but still report a stopped output so that the worker can
    // leave.
    return core_output_is_stopped(global_context) ? 1 : 0;
  }
  return write_single_fragment(global_context, thread_context, mapped_1 ? out_context->r1 : nullptr, res1,
                               mapped_2 ? out_context->r2 : nullptr, res2, number_of_locations, this_location_index,
                               read_name_1, read_name_2, read_len_1, read_len_2, read_text_1, read_text_2,
                               qual_text_1, qual_text_2, fragment_number);
}
