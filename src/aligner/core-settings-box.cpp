// The settings box printed before any work; it also refuses a run that
// lacks its mandatory options.
#include <unistd.h>

#include "aligner/core-report.h"
#include "foundation/zanlog.h"

namespace {

// Every type other than DNA-Seq reads as RNA-Seq, including 0, which print_configuration refuses
// only after the box is printed.
const char* sequencing_word(const configuration_t& c) {
  return c.experiment_type == CORE_EXPERIMENT_DNASEQ ? "DNA-Seq" : "RNA-Seq";
}

// The order of the tests decides the text: without do_breakpoint_detection the other two flags are
// not looked at, and fusion detection hides long deletion detection when both are set.
void print_function_line(const configuration_t& c) {
  const char* type = c.experiment_type == CORE_EXPERIMENT_DNASEQ ? " (DNA-Seq)" : " (RNA-Seq)";
  if (!c.do_breakpoint_detection)
    print_in_box(80, 0, 0, "Function      : Read alignment%s", type);
  else if (c.do_fusion_detection)
    print_in_box(80, 0, 0, "Function      : Read alignment + Junction/Fusion detection%s", type);
  else if (c.do_long_del_detection)
    print_in_box(80, 0, 0, "Function      : Read alignment + Long Deletion detection%s", type);
  else
    print_in_box(80, 0, 0, "Function      : Read alignment + Junction detection (%s)", sequencing_word(c));
}

void print_files(const configuration_t& c) {
  if (c.second_read_file[0]) {
    print_in_box(80, 0, 0, "Input file 1  : %s", get_short_fname(c.first_read_file));
    print_in_box(80, 0, 0, "Input file 2  : %s", get_short_fname(c.second_read_file));
  } else {
    // is_SAM_file_input covers both formats and is_BAM_input only tells them apart, so the BAM
    // flag alone shows no kind.
    const char* kind = !c.is_SAM_file_input ? "" : c.is_BAM_input ? " (BAM)" : " (SAM)";
    print_in_box(80, 0, 0, "Input file    : %s%s", get_short_fname(c.first_read_file), kind);
  }
  const char* format = c.is_BAM_output ? "BAM" : "SAM";
  if (c.output_prefix[0]) {
    // Keeping the input order takes precedence: with both settings on, the box says "Keep Order"
    // and does not mention sorting.
    const char* order = c.is_input_read_order_required ? ", Keep Order" : c.sort_reads_by_coordinates ? ", Sorted" : "";
    print_in_box(80, 0, 0, "Output file   : %s (%s)%s", get_short_fname(c.output_prefix), format, order);
  } else {
    print_in_box(80, 0, 0, "Output method : STDOUT (%s)", format);
  }
  print_in_box(80, 0, 0, "Index name    : %s", c.index_prefix);
}

// The name of a second input file, not the paired-end flag of the inputs, selects the paired
// layout. A single SAM or BAM input therefore gets the one-line form, such as "3 / 10" for 3 votes
// needed out of 10 extracted, and no fragment sizes.
void print_values(const global_context_t* g) {
  const configuration_t& c = g->config;
  print_in_box(80, 0, 0, "                              Threads : %d", c.all_threads);
  // Any non-zero phred_score_format shows as offset 33, zero as 64.
  print_in_box(80, 0, 0, "                         Phred offset : %d", c.phred_score_format ? 33 : 64);
  if (c.second_read_file[0]) {
    print_in_box(80, 0, 0, "              # of extracted zandrels : %d", c.total_zandrels);
    print_in_box(80, 0, 0, "                       Min read1 vote : %d", c.minimum_zandrel_for_first_read);
    print_in_box(80, 0, 0, "                       Min read2 vote : %d", c.minimum_zandrel_for_second_read);
    print_in_box(80, 0, 0, "                    Max fragment size : %d", c.maximum_pair_distance);
    print_in_box(80, 0, 0, "                    Min fragment size : %d", c.minimum_pair_distance);
  } else {
    print_in_box(80, 0, 0, "                            Min votes : %d / %d", c.minimum_zandrel_for_first_read,
                 c.total_zandrels);
  }
  print_in_box(80, 0, 0, "                       Max mismatches : %d", c.max_mismatch_exonic_reads);
  print_in_box(80, 0, 0, "                     Max indel length : %d", c.max_indel_length);
  print_in_box(80, 0, 0, "           Report multi-mapping reads : %s", c.report_multi_mapping_reads ? "yes" : "no");
  print_in_box(80, 0, 0, "Max alignments per multi-mapping read : %d", static_cast<int>(c.multi_best_reads));
  if (c.exon_annotation_file[0]) {
    // A screen-out name is shown in place of the annotation file's own name, and then without the
    // GTF or SAF type; it appears only if exon_annotation_file is set as well.
    if (c.exon_annotation_file_screen_out[0])
      print_in_box(80, 0, 0, "                          Annotations : %s", c.exon_annotation_file_screen_out);
    else
      print_in_box(80, 0, 0, "                          Annotations : %s (%s)", c.exon_annotation_file,
                   c.exon_annotation_file_type == FILE_TYPE_GTF ? "GTF" : "SAF");
  }
  // Zero leaves the line out, so the box shows this limit only when it is in use.
  if (c.max_insertion_at_junctions)
    print_in_box(80, 0, 0, "                   Insertions at junc : %d", c.max_insertion_at_junctions);
  if (c.read_group_id[0]) print_in_box(80, 0, 0, "                      Read group name : %s", c.read_group_id);
}

}  // namespace

// Prints the whole settings box first and checks afterwards, so a user whose run is refused still
// sees which settings were understood. The checks go in the order -t, -r, -i and stop at the first
// one missing, so a command line lacking all three reports only -t. A return of 0 means that all
// three are present and the "Running" box has been opened.
int print_configuration(global_context_t* global_context) {
  const configuration_t& c = global_context->config;
  zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s", "");
  print_zandrel_logo();
  zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s", "");

  // Only CORE_PROGRAM_ZANJUNC gets its own title; every other value is shown as zandrel-align.
  print_in_box(80, 1, 1, c.entry_program_name == CORE_PROGRAM_ZANJUNC ? "zanjunc setting" : "zandrel-align setting");
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  print_function_line(c);
  print_files(c);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, PRINT_BOX_CENTERED, "------------------------------------");
  print_in_box(80, 0, 0, "%s", "");
  print_values(global_context);
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s", "");

  // Zero stands for a type that was not chosen, which is why -t has no default here.
  if (c.experiment_type == 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s",
                  "You have to specify the experiment type by using the '-t' option.\n");
    return -1;
  }
  if (c.first_read_file[0] == 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s",
                  "You have to specify at least one input file in the FASTQ/FASTA/PLAIN format using the '-r' "
                  "option.\n");
    return -1;
  }
  if (c.index_prefix[0] == 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s",
                  "You have to specify the prefix of the index files using the '-i' option.\n");
    return -1;
  }
  char date[80];
  char_strftime(date);
  // Opens a new box without printing its bottom line; output that follows, such as the progress
  // line, appears inside it.
  print_in_box(80, 1, 1, "Running (%s, pid=%d)", date, static_cast<int>(getpid()));
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  return 0;
}
