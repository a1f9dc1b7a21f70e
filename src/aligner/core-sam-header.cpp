// The header lines of the aligners' SAM and BAM output.
#include <string>

#include "aligner/core-report.h"
#include "foundation/zanlog.h"

namespace {

// Longest @RG and @PG lines a BAM header takes.
constexpr size_t BAM_RG_LINE_MAX = 619;
// Applies to the BAM path only; the SAM path writes the @PG line at full length.
constexpr size_t BAM_PG_LINE_MAX = 5198;

// read_offsets holds running end positions, so a length is the distance from the previous end (0
// for the first entry), less the padding on both sides, plus 16. With a previous end of 1000, an
// end of 2200 and padding 100 this gives 2200 - 1000 - 200 + 16 = 1016.
unsigned int chromosome_length(const gene_offset_t& table, int i) {
  unsigned int previous = i > 0 ? table.read_offsets[i - 1] : 0;
  return table.read_offsets[i] - previous - 2u * static_cast<unsigned int>(table.padding) + 16u;
}

}  // namespace

// Builds the @RG and @PG texts once, then sends the header to the BAM writer if there is one, else
// to the SAM file; with neither it writes nothing and returns 0.
int write_sam_headers(global_context_t* global_context) {
  const configuration_t& c = global_context->config;
  const gene_offset_t& table = global_context->chromosome_table;
  std::string rg_line;
  // No separator is put between the ID and read_group_txt, so that text has to bring its own
  // leading tab.
  if (c.read_group_id[0]) rg_line = std::string("@RG\tID:") + c.read_group_id + c.read_group_txt;
  std::string pg_line = std::string("@PG\tID:zandrel\tPN:zandrel\tVN:") + ZANDREL_VERSION_TEXT + "\tCL:" +
                        (global_context->rebuilt_command_line ? global_context->rebuilt_command_line : "");
  const char* sort_order = c.sort_reads_by_coordinates ? "coordinate" : "unsorted";

  if (SamBam_Writer* writer = global_context->output_bam_writer) {
    std::string hd_line = std::string("@HD\tVN:1.0\tSO:") + sort_order;
    SamBam_writer_add_header(writer, hd_line.c_str(), 0);
    // Names sit in slots of MAX_CHROMOSOME_NAME_LEN bytes, hence the multiplied index.
    for (int i = 0; i < table.total_offsets; i++)
      SamBam_writer_add_chromosome(writer, table.read_names + i * MAX_CHROMOSOME_NAME_LEN,
                                   chromosome_length(table, i), 1);
    if (!rg_line.empty()) SamBam_writer_add_header(writer, rg_line.substr(0, BAM_RG_LINE_MAX).c_str(), 0);
    SamBam_writer_add_header(writer, pg_line.substr(0, BAM_PG_LINE_MAX).c_str(), 0);
    SamBam_writer_finish_header(writer);
    // The calls above are not checked one by one; the writer is asked once, after the header is
    // finished, whether it failed.
    return SamBam_writer_is_failed(writer) ? 1 : 0;
  }

  FILE* out = global_context->output_sam_fp;
  if (!out) return 0;
  // The first failed write stops all later ones, so no header line follows a gap.
  bool failed = sambamout_fprintf(out, "@HD\tVN:1.0\tSO:%s\n", sort_order) < 0;
  for (int i = 0; i < table.total_offsets && !failed; i++)
    failed = sambamout_fprintf(out, "@SQ\tSN:%s\tLN:%u\n", table.read_names + i * MAX_CHROMOSOME_NAME_LEN,
                               chromosome_length(table, i)) < 0;
  if (!failed && !rg_line.empty()) failed = sambamout_fprintf(out, "%s\n", rg_line.c_str()) < 0;
  if (!failed) failed = sambamout_fprintf(out, "%s\n", pg_line.c_str()) < 0;
  if (failed) {
    global_context->output_sam_is_full = 1;
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: unable to write the header into the output file '%s'.",
                  c.output_prefix);
    return 1;
  }
  return 0;
}
