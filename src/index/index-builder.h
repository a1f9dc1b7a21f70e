// The index builder tool: options, settings box and the order of its
// steps (normalise the FASTA inputs, scan for repeats, build the blocks).
#pragma once

#include <string>
#include <vector>

// Process-wide switches of a build, set to their defaults by every run.
extern int GENE_SLIDING_STEP;            // distance between stored zandrels (-F: 1)
extern int IS_COLOR_SPACE;               // -c
extern int IS_FORCED_ONE_BLOCK;          // -B
extern int MARK_NONINFORMATIVE_ZANDRELS;  // -k
extern int VALUE_ARRAY_INDEX;            // packed base blocks are written; always on

// Wall-clock seconds when the current build started (progress lines).
extern double begin_ftime;

// Index padding between chromosomes, in linear positions.
constexpr int INDEX_BUILD_PADDING = 1210;

// Every file name an index of this base name may have: its chromosome
// table, its file list and each block's seed table and packed bases.
std::vector<std::string> index_file_names(const char* index_prefix);

// Does nothing; the builder installs it for SIGINT and SIGTERM.
void SIGINT_hook(int signal_number);
