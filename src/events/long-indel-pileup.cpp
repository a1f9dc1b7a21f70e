// Reads near long-indel candidates are trimmed to their well-scored middle,
// anchored on the reference and appended to the pile-up file of their
// block; after the last chunk every block is reassembled in reference order
// into "%s.reassembly.fa".
#include "events/long-indel-pileup.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "aligner/core-bigtable.h"
#include "events/events.h"
#include "events/report-support.h"
#include "files/block-files.h"
#include "files/input-files.h"
#include "foundation/zanlog.h"

namespace {

// Phred+33 quality under 5.
bool low_quality(char q) { return q < 38; }

// Bases of both ends that show the read holds no indel at its start.
constexpr int END_PROBE = 22;
// Up to two mismatches among the 22 probed bases still let an end count as lying on the reference.
constexpr int END_PROBE_MATCHES = 20;

}  // namespace

// Two walks start at the middle base and go outwards, each ending at its second low-quality base;
// a lone low base is stepped over. Both buffers are cut in place, so a position held for the read
// must then be moved by *delta_position.
int trim_read(char* read_text, char* qual_text, int read_len, int* delta_position) {
  *delta_position = 0;
  if (!qual_text || !qual_text[0] || read_len < 1) return read_len;
  const int h = read_len / 2;
  int tail_end = h, lows = 0;
  for (int i = h; i < read_len; i++) {
    if (low_quality(qual_text[i])) {
      if (++lows == 2) break;
    } else {
      tail_end = i;
    }
  }
  int head_start = h;
  bool stopped = false;
  // The middle base is tested by both walks, so the count starts afresh.
  lows = 0;
  for (int i = h; i >= 0; i--) {
    if (low_quality(qual_text[i])) {
      if (++lows == 2) {
        stopped = true;
        break;
      }
    } else {
      head_start = i;
    }
  }
  // A walk that reaches base 0 keeps the whole head, even if that base is its one low base; the
  // tail ends at its last good base instead.
  if (!stopped) head_start = 0;
  const int kept = tail_end - head_start + 1;
  // Of 10 bases, 4 kept are enough (12 >= 10) and 3 are not (9 < 10). This exit comes before any
  // move, so a rejected read is unchanged.
  if (kept * 3 < read_len) return -1;
  if (head_start > 0) {
    memmove(read_text, read_text + head_start, static_cast<size_t>(kept));
    memmove(qual_text, qual_text + head_start, static_cast<size_t>(kept));
  }
  // With nothing cut this writes at index read_len, so both buffers need room for read_len + 1
  // characters.
  read_text[kept] = 0;
  qual_text[kept] = 0;
  *delta_position = head_start;
  return kept;
}

// Writing and final reassembly both build the name here and so meet at the same file: chromosome
// 3, block 12 gives the prefix plus "@C00003-0012.bin".
std::string pileup_file_name(const global_context_t* global_context, int chro_no, unsigned int block_no) {
  char suffix[48];
  snprintf(suffix, sizeof suffix, "@C%05d-%04u.bin", chro_no, block_no);
  return std::string(global_context->config.temp_file_prefix) + suffix;
}

int write_local_reassembly(global_context_t* global_context, HashTable* pileup_fp_table, unsigned int anchor_pos,
                           const char* read_name, char* read_text, char* qual_text, int read_len,
                           int is_anchor_certain) {
  int delta = 0;
  const int len = trim_read(read_text, qual_text, read_len, &delta);
  // Stricter than the limit in trim_read: of 100 bases, 67 are enough (201 >= 200) and 66 are not
  // (198 < 200). The caller's buffers stay trimmed even when the read is dropped here.
  if (len < 0 || len * 3 < read_len * 2) return 0;
  // Bases cut at the head move the start: anchor 1000 with 5 bases cut gives 1005.
  const unsigned int start = anchor_pos + static_cast<unsigned int>(delta);
  const gene_value_index_t* block = &global_context->all_value_indexes[0];
  if (global_context->index_block_number < 1) block = global_context->current_value_index;
  // A guessed anchor skips this test, since a comparison at an estimated place proves little. The
  // length check keeps the tail probe from starting before the read.
  if (is_anchor_certain && block && block->values && len >= END_PROBE) {
    const int space = global_context->config.space_type;
    const int head = match_chro(read_text, block, start, END_PROBE, 0, space);
    // The tail is compared where it would lie if no base were inserted or deleted in between, so
    // an indel inside the read shifts it and costs matches.
    const int tail = match_chro(read_text + len - END_PROBE, block, start + len - END_PROBE, END_PROBE, 0, space);
    if (head >= END_PROBE_MATCHES && tail >= END_PROBE_MATCHES) return 0;
  }
  char* chro_name = nullptr;
  int chro_pos = 0;
  const gene_offset_t& chromosomes = global_context->chromosome_table;
  if (locate_gene_position_max(start, &chromosomes, &chro_name, &chro_pos, nullptr, nullptr, len) != 0 || !chro_name)
    return 0;
  // This needs chro_name to point into read_names, where names fill slots of fixed width; the
  // distance from the start then gives the chromosome's number.
  const int chro_no = static_cast<int>((chro_name - chromosomes.read_names) / MAX_CHROMOSOME_NAME_LEN);
  const std::string file_name =
      pileup_file_name(global_context, chro_no, static_cast<unsigned int>(chro_pos) / BASE_BLOCK_LENGTH);
  int close_now = 0;
  FILE* fp = get_temp_file_pointer(file_name.c_str(), pileup_fp_table, &close_now);
  if (!fp) return -1;
  std::vector<char> fixed_quality;
  const char* quality = qual_text;
  if (!quality || static_cast<int>(strlen(quality)) < len) {
    // Every record carries qualities; a read without them scores as good.
    fixed_quality.assign(static_cast<size_t>(len) + 1, 'I');
    quality = fixed_quality.data();
  }
  int failed = write_read_block_file(fp, 0, read_name, 0, chro_name, static_cast<unsigned int>(chro_pos), "*", 0,
                                     read_text, quality, len, 1, is_anchor_certain ? 1 : 0,
                                     static_cast<unsigned short>(start & 0xFFFF), static_cast<unsigned short>(len));
  // Buffered data may reach the disk only at the close, so a failed close counts as a failed
  // write.
  if (close_now && fclose(fp) != 0) failed = -1;
  return failed ? -1 : 0;
}

int build_local_reassembly(global_context_t* global_context, thread_context_t*, zandrel_read_number_t,
                           char* read_name, char* read_text, char* qual_text, int read_len, int, int is_second_read,
                           int, int use_mate_pos, mapping_result_t* current_result, mapping_result_t* mate_result) {
  if (!read_text) return 0;
  indel_context_t* events = get_indel_context(global_context);
  if (!events || !events->local_reassembly_pileup_files) return 0;
  unsigned int anchor = current_result->selected_position;
  int certain = 1;
  if (use_mate_pos) {
    const bool mate_negative = (mate_result->result_flags & MAPPING_FLAG_NEGATIVE_STRAND) != 0;
    const unsigned int distance = static_cast<unsigned int>(global_context->config.expected_pair_distance);
    // The distance is added when exactly one of "second read" and "mate on the negative strand"
    // holds, otherwise subtracted. With the mate at 10000 and a distance of 300, a first read
    // whose mate is negative is anchored at 10300, and one whose mate is positive at 9700.
    anchor = (is_second_read != 0) != mate_negative ? mate_result->selected_position + distance
                                                     : mate_result->selected_position - distance;
    certain = 0;
  }
  // The cutoff in low_quality is on the +33 scale, so the conversion must come before trimming.
  if (qual_text && qual_text[0] && global_context->config.phred_score_format == 0) fastq_64_to_33(qual_text);
  return write_local_reassembly(global_context, events->local_reassembly_pileup_files, anchor, read_name, read_text,
                                qual_text, read_len, certain);
}

int finalise_long_insertions(global_context_t* global_context) {
  indel_context_t* events = get_indel_context(global_context);
  if (!events || !events->local_reassembly_pileup_files) return 0;
  // The pool is closed before any pile-up is read back, so that buffered records are on disk by
  // then.
  const bool pileups_failed = destroy_temp_file_pool(events->local_reassembly_pileup_files, 0) != 0;
  bool failed = pileups_failed;
  // With the pointer cleared, a later build_local_reassembly or a second call of this function
  // returns at once.
  events->local_reassembly_pileup_files = nullptr;

  const std::string fasta_name = std::string(global_context->config.output_prefix) + ".reassembly.fa";
  FILE* fasta = failed ? nullptr : f_zanr_open(fasta_name.c_str(), "wb");
  if (!failed && !fasta) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: unable to create the reassembly file '%s'.",
                  fasta_name.c_str());
    failed = true;
  }
  global_context->long_insertion_FASTA_fp = fasta;
  const gene_offset_t& chromosomes = global_context->chromosome_table;
  for (int i = 0; i < chromosomes.total_offsets; i++) {
    // The offsets are running ends: 1000 and 2500 give the second chromosome a span of 1500.
    const unsigned int span = chromosomes.read_offsets[i] - (i > 0 ? chromosomes.read_offsets[i - 1] : 0);
    // Each possible block is visited, with or without a pile-up, and numbered by the same division
    // that write_local_reassembly applies to a read's position.
    for (unsigned int block_start = 0; block_start < span; block_start += static_cast<unsigned int>(BASE_BLOCK_LENGTH)) {
      const unsigned int block_no = block_start / static_cast<unsigned int>(BASE_BLOCK_LENGTH);
      const std::string name = pileup_file_name(global_context, i, block_no);
      // Every pile-up is removed, also after a failure.
      if (!failed && finalise_pileup_file(global_context, name.c_str(),
                                          chromosomes.read_names + i * MAX_CHROMOSOME_NAME_LEN,
                                          static_cast<int>(block_no)) != 0)
        failed = true;
      unlink(name.c_str());
    }
  }
  global_context->long_insertion_FASTA_fp = nullptr;
  // A reassembly file that cannot be made or written is a failed report:
  // the run fails, the alignments stay.
  bool report_failed = !fasta && !pileups_failed;
  if (fasta) {
    // A failed row write stops the reassembly too (failed is set then), so
    // the stream's error flag, not `failed`, tells a full disk apart.
    const bool write_failed = ferror(fasta) != 0;
    const bool close_failed = events_report::close_report(fasta, fasta_name, failed || write_failed);
    // A close that fails after a damaged pile-up is not blamed on the disk, because `failed` was
    // already set; that case ends in the return of 1 below.
    if (write_failed || (close_failed && !failed)) {
      zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: disk is full. Unable to write into the reassembly file.");
      report_failed = true;
    }
  }
  // A report failure is passed on through the flag and takes precedence over `failed`, so the
  // function returns 0 here.
  if (report_failed) {
    global_context->report_write_failed = 1;
    return 0;
  }
  return failed ? 1 : 0;
}
