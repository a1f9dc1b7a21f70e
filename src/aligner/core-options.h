// The two short-read aligners' front ends: option parsers with their
// presets, usage texts, the rebuilt command line of the @PG header line,
// and the engine entry both mains call.
#pragma once

#include "aligner/run-context.h"

// An option parser of a tool: 0 to go on, -1 to stop the run.  It writes
// only the configuration, the paired-end flag of the inputs and the rebuilt
// command line.
using core_option_parser_t = int (*)(int argc, char** argv, global_context_t* global_context);

// Runs one aligner with the tool's option parser; 0 on success, 1 on failure.
int core_main(int argc, char** argv, core_option_parser_t parse_opts);

int parse_opts_aligner(int argc, char** argv, global_context_t* global_context);
int parse_opts_zanjunc(int argc, char** argv, global_context_t* global_context);

// Quotes every argument into rebuilt_command_line (malloc'd, released with
// free()); 0, or 1 when memory runs out.
int zandrel_rebuild_cmd(int argc, char** argv, global_context_t* global_context);

void print_usage_core_aligner();
void print_usage_core_zanjunc();

// Most locations kept or reported per read end (-B).  The realignment pass
// keeps "location index + 1 + mismatched bases" of a read of at most 1,210
// bases in a signed 16-bit field, so larger counts would wrap it; every
// chunk still holds at least one read or pair.
constexpr int CORE_MAX_MULTI_BEST_READS = 32767 - 1210;
