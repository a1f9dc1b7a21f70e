// What the two aligners' option parsers share: the codes of long options
// without a letter, the options both handle alike and the end-of-options
// steps.  Internal to the aligner's front ends.
#pragma once

#include <getopt.h>

#include "aligner/core-usage.h"
#include "aligner/run-context.h"

namespace core_options {

// Long options without a one-letter form.
enum long_option_code : int {
  OPT_MEMORY_MULTIPLEX = 256,
  OPT_RG,
  OPT_RG_ID,
  OPT_GZ_FASTQ_INPUT,
  OPT_SAM_OUTPUT,
  OPT_BAM_INPUT,
  OPT_SAM_INPUT,
  OPT_FAST,
  OPT_REPORT_PAIRED_MULTI_BEST,
  OPT_SV,
  OPT_LONG_DEL,
  OPT_ALL_JUNCTIONS,
  OPT_SCREEN_OUT,
  OPT_GTF_FEATURE,
  OPT_GTF_ATTR,
  OPT_EXTRA_COLUMNS,
  OPT_FORCED_PE,
  OPT_IGNORE_UNMAPPED,
  OPT_ACCURATE_FUSIONS,
  OPT_SV_DETECTION,
  OPT_MIN_MAPPED_LENGTH,
  OPT_MIN_MAPPED_FRACTION,
  OPT_RELAX_MISMATCHED_BASES,
  OPT_EXONIC_ZANDREL_FRAC,
  OPT_JUNCTION_INS,
  OPT_EXTEND_INDEL_DETECTION,
  OPT_DISABLE_BIG_MARGIN,
  OPT_COMPLEX_INDELS,
  OPT_MAX_VOTE_SIMPLES,
  OPT_MIN_VOTE_CUTOFF,
  OPT_MAX_REALIGN_LOCATIONS,
  OPT_MULTI_MAPPING,
  OPT_KEEP_READ_ORDER,
  OPT_SORT_BY_COORDINATES,
};

enum class option_result { done, failed, not_shared };

// How the two tools differ inside options they otherwise share.
struct tool_style {
  bool is_zanjunc;
  const char* both_inputs_message;      // --BAMinput with --SAMinput
  long long sv_detection_reads_per_chunk;  // --SVdetection
};

// Resets the scanner, rebuilds the command line; 0, or -1 when memory runs out.
int begin_parse(int argc, char** argv, global_context_t* global_context);

// Handles an option both tools treat alike (in each the same way, or as
// style says).  value is optarg.
option_result handle_shared_option(int code, const char* value, global_context_t* global_context,
                                   const tool_style& style);

// Value checks that print their message and answer false.
bool read_int(const char* value, const char* option_name, int min, int max, int* out);
// A number of digits; values beyond [min, max] are taken as min or max.
bool read_int_clamped(const char* value, const char* option_name, int min, int max, int* out);
bool copy_text(char* field, int field_size, const char* value, const char* option_name);
// Integer part of a decimal number, clamped to int; an unparsable text gives 0.
int integer_part(const char* value);

// Long-indel presets of a maximum indel length above 16: A for the zandrel
// aligner, B for the junction aligner.
void set_long_indel_presets(configuration_t* config, bool preset_b);

// What the two aligners' usage texts say differently; the rest of the
// text is one.  An extra entry with neither option nor text is left out.
struct usage_differences {
  const char* command_line;
  usage_entry mandatory_extra;  // after -r
  const char* zandrels_text;    // -n
  const char* min_votes_text;   // -m
  const char* detection_heading;
  usage_entry detection;
};
void print_core_usage(const usage_differences& d);

// End-of-options steps.
void warn_multi_best_without_multi_mapping(const configuration_t* config);
void apply_accurate_fusions(configuration_t* config, bool condition);
void force_phred33_for_sam_input(configuration_t* config);
// 0, or -1 (after "Invalid parameter") when arguments are left over.
int check_left_over_arguments(int argc, char** argv);

}  // namespace core_options
