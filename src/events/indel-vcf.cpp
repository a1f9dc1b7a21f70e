// "%s.indel.vcf": every supported indel and long indel of the run, at the
// place a VCF reader expects it: POS is the last reference base before the
// event, and REF and ALT both start with that base.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aligner/core-driver.h"
#include "events/events.h"
#include "events/report-support.h"
#include "foundation/zanlog.h"

namespace {

// SR is a count, so that filters can compare it with numbers.
constexpr const char* INDEL_VCF_HEADER =
    "##fileformat=VCFv4.0\n"
    "##INFO=<ID=INDEL,Number=0,Type=Flag,Description=\"Indicates that the variant is an INDEL.\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Raw read depth\">\n"
    "##INFO=<ID=SR,Number=1,Type=Integer,Description=\"Number of supporting reads for variants\">\n";

int quality_of(float event_quality) {
  if (!(event_quality > 0)) return 1;
  const int qual = static_cast<int>(250 + 10 * std::log10(static_cast<double>(event_quality)));
  return qual <= 1 ? 1 : qual;
}

}  // namespace

int write_indel_final_results(global_context_t* global_context) {
  const std::string file_name = std::string(global_context->config.output_prefix) + ".indel.vcf";
  FILE* out = f_zanr_open(file_name.c_str(), "wb");
  if (!out) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: unable to create the indel list '%s'.", file_name.c_str());
    return 1;
  }
  bool failed = fputs(INDEL_VCF_HEADER, out) < 0;
  const gene_offset_t& chromosomes = global_context->chromosome_table;
  if (!failed) failed = !events_report::write_contig_lines(out, chromosomes);
  if (!failed) failed = fputs("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", out) < 0;

  indel_context_t* table = get_indel_context(global_context);
  const unsigned int events = table && table->event_space_dynamic ? table->total_events : 0;
  // Rows in the order of the header's contigs and by position (linear
  // positions run through the chromosomes in that order), so that the file
  // can be indexed: the long indels of the reassembly come after the others
  // in the table.
  std::vector<unsigned int> rows;
  for (unsigned int id = 0; id < events; id++) {
    const chromosome_event_t& e = table->event_space_dynamic[id];
    const bool counted_indel = e.event_type == CHRO_EVENT_TYPE_INDEL && e.final_counted_reads > 0;
    if (counted_indel || e.event_type == CHRO_EVENT_TYPE_LONG_INDEL || e.event_type == CHRO_EVENT_TYPE_POTENTIAL_INDEL)
      rows.push_back(id);
  }
  std::stable_sort(rows.begin(), rows.end(), [table](unsigned int a, unsigned int b) {
    return table->event_space_dynamic[a].event_small_side < table->event_space_dynamic[b].event_small_side;
  });

  std::string ref, alt;
  std::vector<char> inserted;
  for (unsigned int id : rows) {
    chromosome_event_t& e = table->event_space_dynamic[id];
    inserted.assign(1, 0);
    if (e.indel_length < 0) {
      inserted.resize(static_cast<size_t>(-e.indel_length) + 1);
      if (e.inserted_bases) get_insertion_sequence(e.inserted_bases, inserted.data(), -e.indel_length);
      else inserted.assign(1, 0);
      free_inserted_bases(&e);
    }
    global_context->all_indels++;
    if (e.event_type == CHRO_EVENT_TYPE_POTENTIAL_INDEL || failed) continue;

    if (e.event_type == CHRO_EVENT_TYPE_INDEL) {
      const int s = e.final_counted_reads;
      e.event_quality = s >= 30 ? 1.0f : static_cast<float>(std::pow(0.5, 30 - s));
    }
    const int qual = quality_of(e.event_quality);

    const int deleted = e.indel_length > 0 ? e.indel_length : 0;
    const int ref_len = deleted + 1;
    const gene_value_index_t* block = events_report::block_for(global_context, e.event_small_side, ref_len);
    char* chro_name = nullptr;
    int chro_pos = 0;
    // No reference under the row: no row (an empty REF is no VCF).
    if (!block || locate_gene_position(e.event_small_side, &chromosomes, &chro_name, &chro_pos) != 0 || !chro_name)
      continue;
    if (e.indel_length < 0 && !inserted[0]) continue;
    ref.assign(static_cast<size_t>(ref_len), 'N');
    gvindex_get_string(ref.data(), block, e.event_small_side, ref_len, 0);
    alt.assign(1, ref[0]);
    if (e.indel_length < 0) alt += inserted.data();

    const int dp = static_cast<int>(e.anti_supporting_reads) + e.final_counted_reads;
    failed = fprintf(out, "%s\t%u\t.\t%s\t%s\t%d\t.\tINDEL;DP=%d;SR=%d\n", chro_name,
                     static_cast<unsigned int>(chro_pos) + 1u, ref.c_str(), alt.c_str(), qual, dp,
                     static_cast<int>(e.final_counted_reads)) < 10;
  }

  if (events_report::close_report(out, file_name, failed)) {
    zanlog_printf(STAGE_MODULE, ZANLOG_ERROR, "ERROR: disk is full. Unable to write into the indel list.");
    return 1;
  }
  return 0;
}
