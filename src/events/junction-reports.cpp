// "%s.junction.bed" (junctions as two-block BED12 rows) and
// "%s.breakpoints.vcf" (every fusion, and in the read aligner every
// junction, as a pair of breakend records naming each other).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "events/events.h"
#include "events/report-support.h"
#include "foundation/zanlog.h"

namespace {

constexpr const char* JUNCTION_BED_HEADER =
    "#Chr, StartLeftBlock, EndRightBlock, Junction_Name, nSupport, Strand, StartLeftBlock, EndRightBlock, Color, "
    "nBlocks, BlockSizes, BlockStarts\n";

bool junction_reported(const chromosome_event_t& e) {
  if (e.event_type != CHRO_EVENT_TYPE_JUNCTION || e.final_counted_reads == 0) return false;
  return !(e.critical_supporting_reads < 0 && e.indel_at_junction);
}

bool breakend_reported(const chromosome_event_t& e, int program) {
  const bool type_ok = e.event_type == CHRO_EVENT_TYPE_FUSION ||
                       (program == CORE_PROGRAM_ZANDREL_ALIGN && e.event_type == CHRO_EVENT_TYPE_JUNCTION);
  return type_ok && e.final_counted_reads > 0 && e.critical_supporting_reads >= 0;
}

char reference_base(global_context_t* global_context, unsigned int linear) {
  const gene_value_index_t* block = events_report::block_for(global_context, linear, 1);
  return block ? gvindex_get(block, linear) : 'N';
}

// A junction row before it is written: rows go out by chromosome (in the
// index's order) and start, and are numbered in that order.
struct bed_row {
  long long linear_start, linear_end;
  unsigned int id;
  const char* chro;
  unsigned int start, end;
};

// One breakend record; the two records of an event are written apart, each
// at its own place among the others.
struct breakend_record {
  unsigned int linear;
  std::string text;
};

void breakend_orientation(const chromosome_event_t& e, int* small_increasing, int* large_increasing) {
  *small_increasing = e.small_side_increasing_coordinate ? 1 : 0;
  *large_increasing = e.large_side_increasing_coordinate ? 1 : 0;
  // Junctions taken from the annotation, the short-exon search or the
  // fragile voting carry no orientation; on one strand they are plain joins
  // (the left piece ends at the small side, the right one starts at the
  // large side), not the tail-to-tail join that two zero flags also spell.
  if (!*small_increasing && !*large_increasing && !e.is_strand_jumped) *large_increasing = 1;
}

}  // namespace

int write_junction_final_results(global_context_t* global_context) {
  const std::string file_name = std::string(global_context->config.output_prefix) + ".junction.bed";
  global_context->all_junctions = 0;
  FILE* out = f_zanr_open(file_name.c_str(), "wb");
  if (!out) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: unable to create the junction table '%s'.", file_name.c_str());
    return 1;
  }
  bool failed = fputs(JUNCTION_BED_HEADER, out) < 0;
  indel_context_t* table = get_indel_context(global_context);
  const unsigned int events = table && table->event_space_dynamic ? table->total_events : 0;
  std::vector<bed_row> found;
  for (unsigned int id = 0; id < events; id++) {
    chromosome_event_t& e = table->event_space_dynamic[id];
    if (!junction_reported(e)) continue;
    char *small_chro = nullptr, *large_chro = nullptr;
    int small_pos = 0, large_pos = 0;
    if (locate_gene_position(e.event_small_side, &global_context->chromosome_table, &small_chro, &small_pos) ||
        locate_gene_position(e.event_large_side, &global_context->chromosome_table, &large_chro, &large_pos) ||
        !small_chro)
      continue;
    if (e.junction_flanking_left > small_pos) e.junction_flanking_left = static_cast<short>(small_pos);
    const unsigned int start = static_cast<unsigned int>(small_pos + 1 - e.junction_flanking_left);
    const unsigned int end = static_cast<unsigned int>(large_pos + e.junction_flanking_right);
    // The clamped flank keeps the start on the small side's chromosome, so
    // linear positions order the rows by chromosome and then by start.
    found.push_back({static_cast<long long>(e.event_small_side) - e.junction_flanking_left,
                     static_cast<long long>(e.event_large_side) + e.junction_flanking_right, id, small_chro, start,
                     end});
  }
  std::stable_sort(found.begin(), found.end(), [](const bed_row& a, const bed_row& b) {
    return a.linear_start != b.linear_start ? a.linear_start < b.linear_start : a.linear_end < b.linear_end;
  });

  unsigned int rows = 0;
  for (const bed_row& row : found) {
    if (failed) break;
    const chromosome_event_t& e = table->event_space_dynamic[row.id];
    char suffix[40] = "";
    int used = 0;
    if (e.indel_at_junction) used = snprintf(suffix, sizeof suffix, "INS%d", static_cast<int>(e.indel_at_junction));
    if (e.is_donor_found_or_annotation & EVENT_FLAG_ANNOTATED)
      snprintf(suffix + used, sizeof suffix - static_cast<size_t>(used), "ANNO");
    const bool negative = e.is_negative_strand != 0;
    rows++;
    failed = fprintf(out, "%s\t%u\t%u\tJUNC%08u%s\t%d\t%c\t%u\t%u\t%d,%d,%d\t2\t%d,%d\t0,%u\n", row.chro, row.start,
                     row.end, rows, suffix, static_cast<int>(e.final_counted_reads), negative ? '-' : '+', row.start,
                     row.end, negative ? 0 : 255, negative ? 255 : 0, negative ? 255 : 0,
                     static_cast<int>(e.junction_flanking_left), static_cast<int>(e.junction_flanking_right),
                     row.end - row.start - static_cast<unsigned int>(e.junction_flanking_right)) < 10;
  }
  if (events_report::close_report(out, file_name, failed)) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: disk is full; no junction table is created.");
    return 1;
  }
  global_context->all_junctions = rows;
  return 0;
}

int write_fusion_final_results(global_context_t* global_context) {
  const std::string file_name = std::string(global_context->config.output_prefix) + ".breakpoints.vcf";
  global_context->all_fusions = 0;
  FILE* out = f_zanr_open(file_name.c_str(), "wb");
  if (!out) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: unable to create the breakpoint list '%s'.", file_name.c_str());
    return 1;
  }
  bool failed = fputs("##fileformat=VCFv4.1\n"
                      "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
                      "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Paired breakend id\">\n"
                      "##INFO=<ID=SR,Number=1,Type=Integer,Description=\"Supporting read number\">\n",
                      out) < 0;
  // Declared contigs let VCF readers take the breakends without warnings.
  if (!failed) failed = !events_report::write_contig_lines(out, global_context->chromosome_table);
  if (!failed) failed = fputs("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", out) < 0;

  indel_context_t* table = get_indel_context(global_context);
  const unsigned int events = table && table->event_space_dynamic ? table->total_events : 0;
  const int program = global_context->config.entry_program_name;
  int reported = 0;
  std::vector<breakend_record> records;
  for (unsigned int id = 0; id < events && !failed; id++) {
    const chromosome_event_t& e = table->event_space_dynamic[id];
    if (!breakend_reported(e, program)) continue;
    char *small_chro = nullptr, *large_chro = nullptr;
    int small_pos = 0, large_pos = 0;
    if (locate_gene_position(e.event_small_side, &global_context->chromosome_table, &small_chro, &small_pos) ||
        locate_gene_position(e.event_large_side, &global_context->chromosome_table, &large_chro, &large_pos) ||
        !small_chro || !large_chro)
      continue;
    int small_inc = 0, large_inc = 0;
    breakend_orientation(e, &small_inc, &large_inc);
    const char small_ref = reference_base(global_context, e.event_small_side);
    const char large_ref = reference_base(global_context, e.event_large_side);
    const unsigned int small_1 = static_cast<unsigned int>(small_pos) + 1u;
    const unsigned int large_1 = static_cast<unsigned int>(large_pos) + 1u;

    // The bracket of each record says which way the mate's piece runs, the
    // form says on which side of this base it joins.
    std::string alt1, alt2;
    const char bracket1 = large_inc ? '[' : ']';
    const char bracket2 = small_inc ? '[' : ']';
    char buf[MAX_CHROMOSOME_NAME_LEN + 40];
    if (small_inc) snprintf(buf, sizeof buf, "%c%s:%u%c%c", bracket1, large_chro, large_1, bracket1, small_ref);
    else snprintf(buf, sizeof buf, "%c%c%s:%u%c", small_ref, bracket1, large_chro, large_1, bracket1);
    alt1 = buf;
    if (large_inc) snprintf(buf, sizeof buf, "%c%s:%u%c%c", bracket2, small_chro, small_1, bracket2, large_ref);
    else snprintf(buf, sizeof buf, "%c%c%s:%u%c", large_ref, bracket2, small_chro, small_1, bracket2);
    alt2 = buf;

    reported++;
    const int sr = static_cast<int>(e.final_counted_reads);
    char line[2 * MAX_CHROMOSOME_NAME_LEN + 120];
    snprintf(line, sizeof line, "%s\t%u\tbnd_%d\t%c\t%s\t.\tPASS\tSVTYPE=BND;MATEID=bnd_%d;SR=%d\n", small_chro, small_1,
             2 * reported - 1, small_ref, alt1.c_str(), 2 * reported, sr);
    records.push_back({e.event_small_side, line});
    snprintf(line, sizeof line, "%s\t%u\tbnd_%d\t%c\t%s\t.\tPASS\tSVTYPE=BND;MATEID=bnd_%d;SR=%d\n", large_chro, large_1,
             2 * reported, large_ref, alt2.c_str(), 2 * reported - 1, sr);
    records.push_back({e.event_large_side, line});
  }
  // By chromosome in the header's order, then by position: linear order.
  std::stable_sort(records.begin(), records.end(),
                   [](const breakend_record& a, const breakend_record& b) { return a.linear < b.linear; });
  for (const breakend_record& r : records) {
    if (failed) break;
    failed = fputs(r.text.c_str(), out) < 0;
  }
  // The translocation and inversion tables stay empty in every run (no step
  // fills the anomalous-fragment lists), so no records follow.
  if (events_report::close_report(out, file_name, failed)) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: disk is full. No fusion table is generated.");
    return 1;
  }
  global_context->all_fusions = static_cast<unsigned int>(reported);
  return 0;
}
