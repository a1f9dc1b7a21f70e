/*
 * Supplies reports with a packed reference block, their contig header lines and their closing
 * step. A report's failure flag passes through the close, which adds late write errors and decides
 * whether the output is deleted.
 */
#include "events/report-support.h"

#include "aligner/core-driver.h"
#include "foundation/HelperFunctions.h"

namespace events_report {

const gene_value_index_t* block_for(global_context_t* global_context, unsigned int pos, int len) {
  if (global_context->index_block_number > 0) return find_current_value_index(global_context, pos, len);
  const gene_value_index_t* current = global_context->current_value_index;
  // The end is summed in 64 bits, so a position near the top of the 32-bit range cannot wrap and
  // pass the test.
  if (current && current->values && pos >= current->start_base_offset &&
      static_cast<unsigned long long>(pos) + len <=
          static_cast<unsigned long long>(current->start_base_offset) + current->length)
    return current;
  return nullptr;
}

// read_offsets holds running ends: with ends 5000 and 9000 and padding 100, chromosome 1 gets 4000
// - 200 + 16 = 3816.
unsigned int chromosome_length(const gene_offset_t& table, int i) {
  const unsigned int previous = i > 0 ? table.read_offsets[i - 1] : 0;
  return table.read_offsets[i] - previous - 2u * static_cast<unsigned int>(table.padding) + 16u;
}

bool write_contig_lines(FILE* out, const gene_offset_t& table) {
  for (int i = 0; i < table.total_offsets; i++)
    if (fprintf(out, "##contig=<ID=%s,length=%u>\n", table.read_names + i * MAX_CHROMOSOME_NAME_LEN,
                chromosome_length(table, i)) < 0)
      return false;
  return true;
}

bool close_report(FILE* out, const std::string& file_name, bool failed) {
  if (out) {
    if (ferror(out)) failed = true;
    // fclose flushes buffered output, so a full disk may show up here first.
    if (fclose(out) != 0) failed = true;
  }
  if (failed && out) unlink_output_file(file_name.c_str());
  return failed;
}

}  // namespace events_report
