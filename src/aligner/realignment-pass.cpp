// The realignment-and-output pass: every read (or pair) of the chunk is
// fetched again, each kept location is explained through the event table,
// the explanations are scored per pair or per end, the best are written
// (repeated copies of one alignment once) and a read without any is
// written unmapped.  A worker that stops early (full output, a
// writer error, an input error) still passes the turn of the fragment it
// holds and stops the ordered output, so no other worker waits for ever.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "aligner/core-driver.h"
#include "aligner/core-input.h"
#include "aligner/core-report.h"
#include "aligner/pair-distance.h"
#include "aligner/realign-explain.h"
#include "aligner/realignment-pass.h"
#include "aligner/record-output.h"
#include "aligner/exonic-bitmap.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// The extra two characters leave room for the terminator after a read of the greatest length, so
// the copies of length plus one further down stay within the buffer.
constexpr int TEXT_ROOM = GENE_INPUT_MAX_READ_LENGTH + 2;
constexpr int NAME_ROOM = GENE_INPUT_MAX_NAME_LENGTH + 1;

// Destroys the output context on every way out of the pass, but only once made is set, so a
// context whose initialisation failed is not destroyed.
struct output_context_holder {
  global_context_t* global_context;
  zandrel_output_context_t context{};
  bool made = false;
  ~output_context_holder() {
    if (made) destroy_output_context(global_context, &context);
  }
};

// Without a BAM writer this is false, so other kinds of output stop through the shared stop
// request alone.
bool writer_failed(global_context_t* global_context) {
  return global_context->output_bam_writer && SamBam_writer_is_failed(global_context->output_bam_writer);
}

// Closes this worker's share of the BAM output. A threaded worker finalises its own part only when
// input order is not required; a call without a thread context finalises only when the output is
// sorted by coordinate.
void finish_worker_output(global_context_t* global_context, thread_context_t* thread_context) {
  SamBam_Writer* writer = global_context->output_bam_writer;
  const configuration_t& c = global_context->config;
  if (!c.is_BAM_output || !writer) return;
  if (thread_context) {
    if (!c.is_input_read_order_required) SamBam_writer_finalise_thread(writer, thread_context->thread_id);
  } else if (c.sort_reads_by_coordinates) {
    SamBam_writer_finalise_one_thread(writer);
  }
}

// One candidate explanation of an end.
struct candidate_t {
  int matched;
  int mismatched;
  // Index into final_realignments, which the next read overwrites, so a candidate is valid only
  // while its own read is being handled.
  int result_index;
};

// The working storage of one pass call.
struct pass_buffers {
  unsigned int m = 1, r = 1;
  // With m = 3 there are 12 slots, and the second result of location 2 of end 1 sits at 4*2 + 2*1
  // + 1 = 11, the last one.
  std::vector<realignment_result_t> final_realignments;  // 4m: location i, end e at 4i + 2e
  std::vector<int> final_realignment_number;              // 2m: at 2i + e
  std::vector<candidate_t> candidates[2];                 // up to 2m each
  // One row for each candidate of end 1, with a fixed stride of 2m however many candidates end 2
  // has.
  std::vector<unsigned long long> final_SCORE_buffer;     // (2m) x (2m)
  repeated_buffer_t repeated;
};

// Flips bases and qualities together, and only when the wanted strand differs from the present
// one. is_reversed has to follow the text from call to call, because a second flip restores the
// first orientation.
void orient_end(char* text, char* qual, int len, int space_type, int want_negative, int* is_reversed) {
  if (want_negative == *is_reversed) return;
  reverse_read(text, len, space_type);
  reverse_quality(qual, len);
  *is_reversed = want_negative;
}

// An end's CIGAR, measured within its field; "*" for an end without a result.
std::string_view result_cigar(const realignment_result_t* res) {
  if (!res) return "*";
  // The length is bounded by the field, so a CIGAR that fills it without a terminator is not read
  // past its end.
  return {res->cigar_string, strnlen(res->cigar_string, sizeof res->cigar_string)};
}

}  // namespace

unsigned int calc_end_pos(unsigned int p, const char* cigar, unsigned int* all_skipped_len, int* is_exonic_regions,
                          global_context_t* global_context) {
  const bool bitmap = global_context->exonic_region_bitmap != nullptr;
  // With breakpoint detection both the first and the last base of a block must be exonic,
  // otherwise only its middle base. For 50M at 1005 that means 1005 and 1054, or 1030 alone.
  const bool both_ends = global_context->config.do_breakpoint_detection != 0;
  unsigned int tmp = 0;
  bool first_op = true;
  for (const char* c = cigar; *c; c++) {
    if (*c >= '0' && *c <= '9') {
      tmp = tmp * 10 + static_cast<unsigned int>(*c - '0');
      continue;
    }
    if (*c == 'S' && first_op) {
      p += tmp;
    } else if (*c == 'M') {
      // An empty block is not tested, since p + tmp - 1 would then name the base before it.
      if (bitmap && tmp > 0) {
        const bool outside = both_ends ? !is_pos_in_annotated_exon_regions(global_context, p) ||
                                             !is_pos_in_annotated_exon_regions(global_context, p + tmp - 1)
                                       : !is_pos_in_annotated_exon_regions(global_context, p + tmp / 2);
        if (outside) *is_exonic_regions = 0;
      }
      p += tmp;
    } else if (*c == 'N' || *c == 'D') {
      p += tmp;
      *all_skipped_len += tmp;
    }
    first_op = false;
    tmp = 0;
  }
  return p;
}

// Sets all three flags before anything can fail, so a position that cannot be located, or two
// chromosomes, leaves the pair as exonic, out of distance and not on the same chromosome.
void test_PE_and_same_chro_cigars(global_context_t* global_context, unsigned int pos1, unsigned int pos2,
                                  int* is_exonic_regions, int* is_PE_distance, int* is_same_chromosome,
                                  int read_len_1, int read_len_2, const char* cigar1, const char* cigar2,
                                  const char* read_name) {
  *is_exonic_regions = 1;
  *is_PE_distance = 0;
  *is_same_chromosome = 0;
  char *chro_1 = nullptr, *chro_2 = nullptr;
  int offset_1 = 0, offset_2 = 0;
  if (locate_gene_position(pos1, &global_context->chromosome_table, &chro_1, &offset_1) != 0) return;
  if (locate_gene_position(pos2, &global_context->chromosome_table, &chro_2, &offset_2) != 0) return;
  // Compares the name pointers and not the text, which relies on locate_gene_position giving the
  // same pointer for the same chromosome.
  if (chro_1 != chro_2) return;
  *is_same_chromosome = 1;
  unsigned int skipped_1 = 0, skipped_2 = 0;
  const unsigned int end_1 = calc_end_pos(pos1, cigar1, &skipped_1, is_exonic_regions, global_context);
  const unsigned int end_2 = calc_end_pos(pos2, cigar2, &skipped_2, is_exonic_regions, global_context);
  // The fragment runs from the lower start to the higher end, less the N and D bases of both ends.
  // With 50M200N50M at 1000 and 100M at 1400 the ends are 1300 and 1500, so 500 - 200 = 300 is
  // held against the pair distance limits.
  long long fragment = static_cast<long long>(std::max(end_1, end_2)) - std::min(pos1, pos2);
  // Each subtraction is made only when it leaves a positive length, so large gaps cannot turn the
  // fragment zero or negative.
  if (skipped_1 < fragment) fragment -= skipped_1;
  if (skipped_2 < fragment) fragment -= skipped_2;
  const configuration_t& c = global_context->config;
  *is_PE_distance = fragment >= c.minimum_pair_distance && fragment <= c.maximum_pair_distance;
}

void test_PE_and_same_chro_align(global_context_t* global_context, realignment_result_t* res1,
                                 realignment_result_t* res2, int* is_exonic_regions, int* is_PE_distance,
                                 int* is_same_chromosome, int read_len_1, int read_len_2, const char* read_name) {
  test_PE_and_same_chro_cigars(global_context, res1->first_base_position, res2->first_base_position,
                               is_exonic_regions, is_PE_distance, is_same_chromosome, read_len_1, read_len_2,
                               res1->cigar_string, res2->cigar_string, read_name);
}

// Higher is better, and scores are comparable only within one experiment type. Negative counts are
// taken as 0 before the unsigned arithmetic, where they would become huge.
unsigned long long realignment_pair_score(int experiment_type, int matched, int mismatched, int is_exonic,
                                          int is_PE_distance, int is_same_chromosome, int known_junction_supp) {
  const unsigned long long m = static_cast<unsigned long long>(std::max(0, matched));
  const unsigned long long x = static_cast<unsigned long long>(std::max(0, mismatched));
  if (experiment_type == CORE_EXPERIMENT_DNASEQ) {
    // Mismatches are added, not subtracted: they only part equal matches.
    const unsigned long long weight = is_PE_distance ? 120 : is_same_chromosome ? 100 : 80;
    // One matched base is worth at least 80000, far above any mismatch count of a read pair. At
    // proper distance 200 matches and 3 mismatches give 24000003; 190 matches there (22800000)
    // still beat 200 that merely share a chromosome (20000000).
    return x + m * weight * 1000;
  }
  if (experiment_type == CORE_EXPERIMENT_RNASEQ) {
    unsigned long long base;
    // An exonic pair out of distance and a non-exonic pair at proper distance share the base
    // 300000000, so other terms decide between them.
    if (is_exonic)
      base = is_PE_distance ? 500000000ULL : 300000000ULL;
    else
      base = is_PE_distance ? 300000000ULL : 100000000ULL;
    // Here mismatches weigh most, then matches, then junction support. With base 500000000, no
    // mismatch, 200 matches and support 2, the division gives 166666666, the bracket 16666666800
    // and the score 333333336002. Adding 3 keeps the divisor above zero, and the factor 20 keeps
    // support below 20 from outweighing one matched base.
    return static_cast<unsigned long long>(std::max(0, known_junction_supp)) + 20 * (m + 100 * (base / (x + 3)));
  }
  // For another experiment type all pairs tie at 0, which is why the caller accepts its first
  // combination without comparing scores.
  return 0;
}

// For DNA matches lead and mismatches break ties: 100 matched with 2 mismatched gives 10000000 +
// 9998 = 10009998. Otherwise the order is turned round, and one mismatch fewer outweighs up to
// 99999 matched bases, with junction support last.
unsigned long long realignment_single_score(int experiment_type, int matched, int mismatched,
                                            int known_junction_supp) {
  const long long rest = 10000LL - mismatched;
  if (experiment_type == CORE_EXPERIMENT_DNASEQ) return static_cast<unsigned long long>(matched * 100000LL + rest);
  return static_cast<unsigned long long>(std::max(0, known_junction_supp)) +
         50ULL * static_cast<unsigned long long>(matched + rest * 100000LL);
}

// Only the count is reset. The slots keep their old contents, which are not read again until they
// have been overwritten.
void clear_repeated_buffer(global_context_t* global_context, repeated_buffer_t* buffer) { buffer->count = 0; }

namespace {

// The position and CIGAR text that name the alignment of a result.  A read
// across an inverted join is explained alike from either of its parts, each
// time in that part's orientation: it is named by its parts, each on its
// own strand, in reference order, whichever part the explanation began at.
void repeat_key(global_context_t* global_context, const realignment_result_t* r, unsigned int* position,
                std::string* text) {
  *position = r ? r->first_base_position : 0;
  text->assign(result_cigar(r));
  if (!r) return;
  const configuration_t* c = &global_context->config;
  // Only n and b mark an inverted join, so other alignments keep their own position and CIGAR as
  // the key and skip the costlier walk.
  if (!(c->do_fusion_detection || c->do_long_del_detection) || text->find_first_of("nb") == std::string::npos) return;
  int read_len = 0, number = 0;
  for (char ch : *text) {
    if (ch >= '0' && ch <= '9') {
      number = number * 10 + (ch - '0');
      continue;
    }
    // The read length is rebuilt from the operations that consume read bases, because the walk
    // needs it to close each part with a soft clip.
    if (ch == 'M' || ch == 'S' || ch == 'I') read_len += number;
    number = 0;
  }
  unsigned int poses[CHIMERIC_MAX_SECTIONS];
  char cigars[CHIMERIC_MAX_SECTIONS][CHIMERIC_SECTION_CIGAR_LEN];
  char strands[CHIMERIC_MAX_SECTIONS];
  short lens[CHIMERIC_MAX_SECTIONS];
  // first_base_is_jumpped turns the strand of the first part round and also makes the walk begin
  // in a reversed section.
  const int negative = r->mapping_result && (r->mapping_result->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0;
  const int jumped = r->first_base_is_jumpped ? 1 : 0;
  const int sections = chimeric_cigar_parts(global_context, r->first_base_position, negative ^ jumped, jumped,
                                            r->cigar_string, poses, cigars, strands, read_len, lens, "");
  // A CIGAR the walk cannot follow keeps the plain key set above.
  if (sections < 1) return;
  int order[CHIMERIC_MAX_SECTIONS];
  for (int k = 0; k < sections; k++) order[k] = k;
  // Sorting undoes both the part the explanation began at and the swap that chimeric_cigar_parts
  // makes to bring a longer part forward. Strand and CIGAR settle equal positions, so the same
  // parts give the same text.
  std::stable_sort(order, order + sections, [&](int a, int b) {
    if (poses[a] != poses[b]) return poses[a] < poses[b];
    if (strands[a] != strands[b]) return strands[a] < strands[b];
    return std::strcmp(cigars[a], cigars[b]) < 0;
  });
  *position = poses[order[0]];
  // The key lists position, strand and CIGAR of each part. For 60M4000n40M at 1000 on the plus
  // strand it is 1000+60M40S;5060-40M60S; with position 1000.
  text->clear();
  for (int k = 0; k < sections; k++) {
    const int s = order[k];
    *text += std::to_string(poses[s]) + strands[s] + cigars[s] + ";";
  }
}

}  // namespace

// A repeat needs both ends equal to the same entry, each in its own slot; the same two alignments
// with the ends exchanged count as different.
int add_repeated_buffer(global_context_t* global_context, repeated_buffer_t* buffer, realignment_result_t* res1,
                        realignment_result_t* res2) {
  unsigned int p1 = 0, p2 = 0;
  std::string key1, key2;
  repeat_key(global_context, res1, &p1, &key1);
  repeat_key(global_context, res2, &p2, &key2);
  const char* c1 = key1.c_str();
  const char* c2 = key2.c_str();
  for (int k = 0; k + 1 < buffer->count; k += 2) {
    if (buffer->positions[k] == p1 && buffer->positions[k + 1] == p2 && buffer->cigars[k] == c1 &&
        buffer->cigars[k + 1] == c2)
      return 1;
  }
  // When the buffer is full the pair is not stored and the result is still 0, so the caller counts
  // it as a distinct alignment.
  if (buffer->count + 2 <= static_cast<int>(buffer->positions.size())) {
    buffer->positions[buffer->count] = p1;
    buffer->positions[buffer->count + 1] = p2;
    buffer->cigars[buffer->count].assign(c1);
    buffer->cigars[buffer->count + 1].assign(c2);
    buffer->count += 2;
  }
  return 0;
}

// Runs one worker's share of the pass. Only a failed set-up returns 1; a stop during the reads
// also ends in 0 and is announced through core_output_request_stop.
int do_iteration_two(global_context_t* global_context, thread_context_t* thread_context) {
  configuration_t& c = global_context->config;
  auto holder = std::make_unique<output_context_holder>();
  holder->global_context = global_context;
  if (init_output_context(global_context, &holder->context) != 0) {
    console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    core_output_request_stop(global_context);
    finish_worker_output(global_context, thread_context);
    return 1;
  }
  holder->made = true;

  auto buffers = std::make_unique<pass_buffers>();
  pass_buffers& pb = *buffers;
  // At least one location and one report are assumed even if the configuration says 0, since every
  // buffer size below is a multiple of these two.
  pb.m = std::max(c.multi_best_reads, 1u);
  pb.r = std::max(c.reported_multi_best_reads, 1u);
  pb.final_realignments.assign(4 * pb.m, realignment_result_t{});
  pb.final_realignment_number.assign(2 * pb.m, 0);
  pb.candidates[0].reserve(2 * pb.m);
  pb.candidates[1].reserve(2 * pb.m);
  pb.final_SCORE_buffer.assign(4ull * pb.m * pb.m, 0);
  pb.repeated.positions.assign(4 * pb.r, 0);
  pb.repeated.cigars.assign(4 * pb.r, std::string());

  auto text_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto text_2 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto qual_2 = std::make_unique<char[]>(TEXT_ROOM);
  // The raw copies keep the read as it was fetched for the record writer, while the other buffers
  // are cut and reversed for realignment.
  auto raw_text_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto raw_text_2 = std::make_unique<char[]>(TEXT_ROOM);
  auto raw_qual_1 = std::make_unique<char[]>(TEXT_ROOM);
  auto raw_qual_2 = std::make_unique<char[]>(TEXT_ROOM);
  char name_1[NAME_ROOM] = {}, name_2[NAME_ROOM] = {};
  char* texts[2] = {text_1.get(), text_2.get()};
  char* quals[2] = {qual_1.get(), qual_2.get()};
  char* names[2] = {name_1, name_2};

  gene_input_t *ginp1 = nullptr, *ginp2 = nullptr;
  init_chunk_scanning_parameters(global_context, thread_context, &ginp1, &ginp2);
  const bool paired = ginp2 != nullptr;
  const int ends = paired ? 2 : 1;
  // A single worker reports, so the progress lines of several threads do not mix.
  const bool reports_progress = !thread_context || thread_context->thread_id == 0;
  long long progress_count = 0;
  // A tenth of one worker's share of the reads, but at least 5000: 1000000 reads on 8 threads give
  // 12500.
  const long long progress_interval =
      std::max<long long>(5000, global_context->processed_reads_in_chunk / 10 / std::max(c.all_threads, 1));

  for (;;) {
    zandrel_read_number_t read_no = -1;
    unsigned int ulen_1 = 0, ulen_2 = 0;
    fetch_next_read_pair(global_context, thread_context, ginp1, ginp2, &ulen_1, &ulen_2, name_1, name_2,
                         text_1.get(), text_2.get(), qual_1.get(), qual_2.get(), 0, &read_no);
    if (global_context->input_reads.is_internal_error) {
      // Inconsistent inputs: no later fragment will be written.
      core_output_request_stop(global_context);
      core_output_pass_turn(global_context, thread_context, read_no);
      break;
    }
    // A negative number means that no read is left. There is no fragment in hand, so no turn has
    // to be passed.
    if (read_no < 0) break;
    if (writer_failed(global_context) || core_output_is_stopped(global_context)) {
      core_output_pass_turn(global_context, thread_context, read_no);
      break;
    }
    int lens[2] = {static_cast<int>(ulen_1), static_cast<int>(ulen_2)};
    // These copies must come before the colour trimming and the strand flips below. A quality is
    // copied by its own length because it may be empty.
    std::memcpy(raw_text_1.get(), text_1.get(), static_cast<size_t>(lens[0]) + 1);
    std::memcpy(raw_qual_1.get(), qual_1.get(), std::strlen(qual_1.get()) + 1);
    if (paired) {
      std::memcpy(raw_text_2.get(), text_2.get(), static_cast<size_t>(lens[1]) + 1);
      std::memcpy(raw_qual_2.get(), qual_2.get(), std::strlen(qual_2.get()) + 1);
    }
    if (c.space_type == GENE_SPACE_COLOR) {
      // The primer base and the first colour are not aligned.
      for (int e = 0; e < ends; e++) {
        if (lens[e] > 0 && std::isalpha(static_cast<unsigned char>(texts[e][0]))) {
          // A text such as T0123 becomes 123. The limit covers a text of one letter, and a quality
          // shorter than the cut, such as an empty one, is left as it is.
          const int cut = std::min(2, static_cast<int>(std::strlen(texts[e])));
          std::memmove(texts[e], texts[e] + cut, std::strlen(texts[e]) - cut + 1);
          const size_t qlen = std::strlen(quals[e]);
          if (qlen >= static_cast<size_t>(cut)) std::memmove(quals[e], quals[e] + cut, qlen - cut + 1);
        }
      }
    }
    // Only the raw copies are converted, so realignment goes on with the qualities as fetched.
    if (c.phred_score_format == 0 && raw_qual_1[0]) {
      fastq_64_to_33(raw_qual_1.get());
      if (paired) fastq_64_to_33(raw_qual_2.get());
    }

    // Read before the loop, which sets selected_votes of rejected locations to 0. The higher of
    // the two ends' first locations has to reach the first threshold, while each location needs
    // only the second. With thresholds 3 and 1, votes of 5 and 1 let both ends through and votes
    // of 2 and 1 let neither.
    int max_votes = _global_retrieve_alignment_ptr(global_context, read_no, 0, 0)->selected_votes;
    int ninf[2] = {_global_retrieve_alignment_ptr(global_context, read_no, 0, 0)->noninformative_zandrels_in_vote, 0};
    if (paired) {
      mapping_result_t* first_2 = _global_retrieve_alignment_ptr(global_context, read_no, 1, 0);
      max_votes = std::max<int>(max_votes, first_2->selected_votes);
      ninf[1] = first_2->noninformative_zandrels_in_vote;
    }
    clear_repeated_buffer(global_context, &pb.repeated);

    int is_reversed[2] = {0, 0};
    int last_explained[2] = {0, 0};
    for (int e = 0; e < ends; e++) {
      pb.candidates[e].clear();
      for (unsigned int i = 0; i < pb.m; i++) {
        mapping_result_t* res = _global_retrieve_alignment_ptr(global_context, read_no, e, static_cast<int>(i));
        pb.final_realignment_number[2 * i + e] = 0;
        if (res->selected_votes < c.minimum_zandrel_for_second_read || max_votes < c.minimum_zandrel_for_first_read ||
            locate_current_value_index(global_context, thread_context, res, lens[e]) != 0) {
          // Clearing the votes marks the location as dropped in the stored results too, not just
          // in this loop.
          res->selected_votes = 0;
          continue;
        }
        const int negative = (res->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) ? 1 : 0;
        // Neighbouring locations on one strand share a flip, and the text is left in the
        // orientation of the last one explained.
        orient_end(texts[e], quals[e], lens[e], c.space_type, negative, &is_reversed[e]);
        // Cleared first, so a flag left from before cannot make the results count; it has to be
        // set again by the time explain_read returns.
        res->result_flags &= ~MAPPING_FLAG_REALIGNED;
        realignment_result_t* slots = &pb.final_realignments[4 * i + 2 * e];
        // Each location and end owns two slots, so more than two results would run into the slots
        // of the next end.
        const int results = explain_read(global_context, thread_context, slots, read_no, lens[e], names[e], texts[e],
                                         quals[e], e, static_cast<int>(i), negative);
        pb.final_realignment_number[2 * i + e] = results;
        last_explained[e] = static_cast<int>(i);
        for (int k = 0; k < results; k++) {
          if (slots[k].final_matched_bases > 0 && (res->result_flags & MAPPING_FLAG_REALIGNED) &&
              pb.candidates[e].size() < 2 * pb.m)
            pb.candidates[e].push_back(candidate_t{slots[k].final_matched_bases, slots[k].final_mismatched_bases,
                                                   static_cast<int>(4 * i + 2 * e + k)});
        }
      }
    }

    int written = 0;
    bool stopped = false;
    auto write = [&](realignment_result_t* r1, realignment_result_t* r2, int count, int index) {
      // The index of the last location explained plus one, plus the mismatches: last index 2 with
      // 1 mismatch gives 4.
      if (r1) r1->MAPQ_adjustment = static_cast<short>(last_explained[0] + 1 + r1->final_mismatched_bases);
      if (r2) r2->MAPQ_adjustment = static_cast<short>(last_explained[1] + 1 + r2->final_mismatched_bases);
      if (write_realignments_for_fragment(global_context, thread_context, &holder->context, read_no, r1, r2, name_1,
                                          name_2, raw_text_1.get(), raw_text_2.get(), raw_qual_1.get(),
                                          raw_qual_2.get(), lens[0], lens[1], count, index, ninf[0], ninf[1]))
        stopped = true;
      written++;
    };

    // Pairs are scored only when both ends have a candidate. Otherwise the ends are tried one at a
    // time below.
    if (paired && !pb.candidates[0].empty() && !pb.candidates[1].empty()) {
      const size_t n1 = pb.candidates[0].size(), n2 = pb.candidates[1].size();
      unsigned long long best = 0;
      unsigned int occurrences = 0;
      for (size_t a = 0; a < n1; a++) {
        for (size_t b = 0; b < n2; b++) {
          const candidate_t& ca = pb.candidates[0][a];
          const candidate_t& cb = pb.candidates[1][b];
          realignment_result_t* ra = &pb.final_realignments[ca.result_index];
          realignment_result_t* rb = &pb.final_realignments[cb.result_index];
          int exonic = 0, pe = 0, same = 0;
          test_PE_and_same_chro_align(global_context, ra, rb, &exonic, &pe, &same, lens[0], lens[1], name_1);
          // Without an exon bitmap nothing could be tested, so all pairs are treated alike as
          // exonic.
          if (!global_context->exonic_region_bitmap) exonic = 1;
          const unsigned long long score =
              realignment_pair_score(c.experiment_type, ca.matched + cb.matched, ca.mismatched + cb.mismatched, exonic,
                                     pe, same, ra->known_junction_supp + rb->known_junction_supp);
          unsigned long long& cell = pb.final_SCORE_buffer[a * 2 * pb.m + b];
          cell = score;
          // The first combination is taken even with score 0. A better score empties the repeat
          // buffer, because its entries belonged to the score just beaten.
          if (occurrences == 0 || score > best) {
            best = score;
            clear_repeated_buffer(global_context, &pb.repeated);
            add_repeated_buffer(global_context, &pb.repeated, ra, rb);
            occurrences = 1;
          } else if (score == best) {
            // A repeat gets a cell value that differs from the best score, so the writing loop,
            // which selects by equality, passes over it. occurrences therefore counts distinct
            // alignments.
            if (add_repeated_buffer(global_context, &pb.repeated, ra, rb))
              cell = best == 0 ? 1 : 0;  // a repeat is never written again
            else
              occurrences++;
          }
        }
      }
      const bool multi = occurrences >= 2;
      // If several best alignments are found but may not be reported, nothing is written here and
      // the fragment falls through to the unmapped record.
      if (!multi || c.report_multi_mapping_reads) {
        const int to_report = static_cast<int>(std::min(occurrences, pb.r));
        // Goes through the cells in scoring order, so the first copy of each repeated alignment is
        // the one written.
        for (size_t a = 0; a < n1 && written < to_report && !stopped; a++) {
          for (size_t b = 0; b < n2 && written < to_report && !stopped; b++) {
            if (pb.final_SCORE_buffer[a * 2 * pb.m + b] != best) continue;
            realignment_result_t* ra = &pb.final_realignments[pb.candidates[0][a].result_index];
            realignment_result_t* rb = &pb.final_realignments[pb.candidates[1][b].result_index];
            if (multi) {
              ra->realign_flags |= 0x20;
              rb->realign_flags |= 0x20;
            }
            write(ra, rb, to_report, written);
          }
        }
        // If fewer records were written than the count announced to the writer, the turn of the
        // fragment is passed here so that the ordered output can move on.
        if (written > 0 && written < to_report && !stopped) core_output_pass_turn(global_context, thread_context, read_no);
      }
    } else {
      // End 2 gets its chance only if end 1 wrote nothing, either for want of candidates or
      // because its several best alignments may not be reported.
      for (int e = 0; e < ends && !stopped; e++) {
        std::vector<candidate_t>& cands = pb.candidates[e];
        if (cands.empty()) continue;
        std::vector<unsigned long long> scores(cands.size(), 0);
        unsigned long long best = 0;
        unsigned int occurrences = 0;
        for (size_t k = 0; k < cands.size(); k++) {
          realignment_result_t* res = &pb.final_realignments[cands[k].result_index];
          const unsigned long long score = realignment_single_score(c.experiment_type, cands[k].matched,
                                                                    cands[k].mismatched, res->known_junction_supp);
          scores[k] = score;
          // The end that is not scored goes in as null and so takes the same empty key in each
          // entry.
          realignment_result_t* r1 = e == 0 ? res : nullptr;
          realignment_result_t* r2 = e == 1 ? res : nullptr;
          if (occurrences == 0 || score > best) {
            best = score;
            clear_repeated_buffer(global_context, &pb.repeated);
            add_repeated_buffer(global_context, &pb.repeated, r1, r2);
            occurrences = 1;
          } else if (score == best) {
            if (add_repeated_buffer(global_context, &pb.repeated, r1, r2))
              scores[k] = best == 0 ? 1 : 0;
            else
              occurrences++;
          }
        }
        const bool multi = occurrences >= 2;
        if (multi && !c.report_multi_mapping_reads) continue;
        const int to_report = static_cast<int>(std::min(occurrences, pb.r));
        int written_here = 0;
        for (size_t k = 0; k < cands.size() && written_here < to_report && !stopped; k++) {
          if (scores[k] != best) continue;
          realignment_result_t* res = &pb.final_realignments[cands[k].result_index];
          if (multi) res->realign_flags |= 0x20;
          write(e == 0 ? res : nullptr, e == 1 ? res : nullptr, to_report, written_here);
          written_here++;
        }
        if (written_here > 0 && written_here < to_report && !stopped)
          core_output_pass_turn(global_context, thread_context, read_no);
        if (written_here > 0) break;  // one end's records already carry the pair
      }
    }
    // Reached with no candidate or with suppressed multi-mapping. Two null results and a count of
    // 0 ask for the unmapped record, so the read still appears in the output.
    if (!stopped && written == 0) {
      if (write_realignments_for_fragment(global_context, thread_context, &holder->context, read_no, nullptr, nullptr,
                                          name_1, name_2, raw_text_1.get(), raw_text_2.get(), raw_qual_1.get(),
                                          raw_qual_2.get(), lens[0], lens[1], 0, 0, ninf[0], ninf[1]))
        stopped = true;
    }
    if (stopped) {
      core_output_request_stop(global_context);
      break;
    }
    if (reports_progress && ++progress_count > progress_interval) {
      show_progress(global_context, thread_context, read_no, STEP_ITERATION_TWO);
      progress_count = 0;
    }
  }
  // Each way out of the loop comes through here, and the context is destroyed before the writer's
  // thread part is finalised.
  holder.reset();
  finish_worker_output(global_context, thread_context);
  return 0;
}
