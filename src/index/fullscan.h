// The full-scan tool: compares one read with every position of a
// base-space index, without seeds, and reports every place where the read
// or its reverse complement agrees in at least a given fraction of bases.
#pragma once

#include <string>

#include "index/gene-offset.h"

// Process-wide settings of a scan.
extern float MIN_REPORTING_RATIO;
extern std::string only_chro;       // empty: every chromosome
extern gene_offset_t _global_offsets;

// The tool's argument-vector main: 0, or -1 for option errors (the usage
// is printed when the index or the read is missing), 1 when the index
// cannot be read.
int fullscan_main(int argc, char** argv);

// rl minus the disagreements of the first rl characters, or 0 as soon as
// they exceed max_mismatch (rl itself when rl <= 0).
int str_match_count(const char* c1, const char* c2, int rl, int max_mismatch);

// Scans every base-space block of the index; 0, or 1 when block 00 is
// missing or a block cannot be loaded.
int full_scan_read(const char* index_name, const char* read);
