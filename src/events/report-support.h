// Pieces the event reports share: the reference under a position, the
// chromosome lengths of the header lines, and the clean-up of a report
// that could not be written.
#pragma once

#include <cstdio>
#include <string>

#include "aligner/aligner.h"

namespace events_report {

// The packed block holding [pos, pos + len), or null when none is loaded.
const gene_value_index_t* block_for(global_context_t* global_context, unsigned int pos, int len);
// Length of chromosome i as the index builder stored it.
unsigned int chromosome_length(const gene_offset_t& table, int i);
// "##contig" lines of every chromosome; false when a write fails.
bool write_contig_lines(FILE* out, const gene_offset_t& table);
// Closes out (null allowed) and, when the report failed, removes what out
// was opened on if it is a regular file (never a device or a link named as
// output).  Returns whether the report failed, the close included.
bool close_report(FILE* out, const std::string& file_name, bool failed);

}  // namespace events_report
