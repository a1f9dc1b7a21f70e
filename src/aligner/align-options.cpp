// The zandrel aligner's entry, option parser, presets and usage text.
#include <getopt.h>

#include <climits>
#include <cstring>

#include "aligner/core-options-shared.h"
#include "aligner/core-options.h"
#include "aligner/core-usage.h"
#include "entries/tool-mains.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

using namespace core_options;

namespace {

// A colon after a letter means that it takes an argument. Letters without a case in
// parse_opts_aligner are left to handle_shared_option, so adding a letter here needs a handler in
// one of the two.
const char ALIGNER_SHORT_OPTIONS[] = "xsvJS:L:A:a:Hd:D:n:m:p:G:E:X:Y:P:R:r:i:l:o:T:I:t:B:bF:cuUfM:Q1:2:3:5:?";

// The null flag pointers make getopt_long return the last column. A name that carries a letter
// thus runs the same code as its short form, while the others return their own OPT_ code. The
// argument column has to agree with the colons in the short list, and the zero row ends the table.
const struct option ALIGNER_LONG_OPTIONS[] = {
    {"index", required_argument, nullptr, 'i'},
    {"read", required_argument, nullptr, 'r'},
    {"read2", required_argument, nullptr, 'R'},
    {"output", required_argument, nullptr, 'o'},
    {"zandrels", required_argument, nullptr, 'n'},
    {"minvotes", required_argument, nullptr, 'm'},
    {"minvotes2", required_argument, nullptr, 'p'},
    {"threads", required_argument, nullptr, 'T'},
    {"indel", required_argument, nullptr, 'I'},
    {"phred", required_argument, nullptr, 'P'},
    {"mindist", required_argument, nullptr, 'd'},
    {"maxdist", required_argument, nullptr, 'D'},
    {"order", required_argument, nullptr, 'S'},
    {"DPMismatch", required_argument, nullptr, 'X'},
    {"DPMatch", required_argument, nullptr, 'Y'},
    {"DPGapOpen", required_argument, nullptr, 'G'},
    {"DPGapExt", required_argument, nullptr, 'E'},
    {"junction", no_argument, nullptr, 'J'},
    {"color-convert", no_argument, nullptr, 'b'},
    {"multi", required_argument, nullptr, 'B'},
    {"type", required_argument, nullptr, 't'},
    {"quality", no_argument, nullptr, 'Q'},
    {"trim5", required_argument, nullptr, '5'},
    {"trim3", required_argument, nullptr, '3'},
    {"exonAnnotation", required_argument, nullptr, 'a'},
    {"exonAlias", required_argument, nullptr, 'A'},
    {"exonFormat", required_argument, nullptr, 'F'},
    {"maxMismatches", required_argument, nullptr, 'M'},
    {"unique", no_argument, nullptr, 'u'},
    {"memoryMultiplex", required_argument, nullptr, OPT_MEMORY_MULTIPLEX},
    {"rg", required_argument, nullptr, OPT_RG},
    {"rg-id", required_argument, nullptr, OPT_RG_ID},
    {"gzFASTQinput", no_argument, nullptr, OPT_GZ_FASTQ_INPUT},
    {"SAMoutput", no_argument, nullptr, OPT_SAM_OUTPUT},
    {"BAMinput", no_argument, nullptr, OPT_BAM_INPUT},
    {"SAMinput", no_argument, nullptr, OPT_SAM_INPUT},
    {"fast", no_argument, nullptr, OPT_FAST},
    {"reportPairedMultiBest", no_argument, nullptr, OPT_REPORT_PAIRED_MULTI_BEST},
    {"sv", no_argument, nullptr, OPT_SV},
    {"longDel", no_argument, nullptr, OPT_LONG_DEL},
    {"exonAnnotationScreenOut", required_argument, nullptr, OPT_SCREEN_OUT},
    {"gtfFeature", required_argument, nullptr, OPT_GTF_FEATURE},
    {"gtfAttr", required_argument, nullptr, OPT_GTF_ATTR},
    {"extraColumns", no_argument, nullptr, OPT_EXTRA_COLUMNS},
    {"forcedPE", no_argument, nullptr, OPT_FORCED_PE},
    {"ignoreUnmapped", no_argument, nullptr, OPT_IGNORE_UNMAPPED},
    {"accurateFusions", no_argument, nullptr, OPT_ACCURATE_FUSIONS},
    {"SVdetection", no_argument, nullptr, OPT_SV_DETECTION},
    {"minMappedLength", required_argument, nullptr, OPT_MIN_MAPPED_LENGTH},
    {"complexIndels", no_argument, nullptr, OPT_COMPLEX_INDELS},
    {"maxVoteSimples", required_argument, nullptr, OPT_MAX_VOTE_SIMPLES},
    {"minVoteCutoff", required_argument, nullptr, OPT_MIN_VOTE_CUTOFF},
    {"maxRealignLocations", required_argument, nullptr, OPT_MAX_REALIGN_LOCATIONS},
    {"multiMapping", no_argument, nullptr, OPT_MULTI_MAPPING},
    {"keepReadOrder", no_argument, nullptr, OPT_KEEP_READ_ORDER},
    {"sortReadsByCoordinates", no_argument, nullptr, OPT_SORT_BY_COORDINATES},
    {nullptr, 0, nullptr, 0},
};

// These values are set before the options are read, so that an option can replace them: after -M 5
// the exonic limit is 5, while the junction limit keeps the 3 given here.
void set_aligner_presets(configuration_t* c) {
  c->entry_program_name = CORE_PROGRAM_ZANDREL_ALIGN;
  c->max_mismatch_exonic_reads = 3;
  c->max_mismatch_junction_reads = 3;
  c->use_dynamic_programming_indel = 1;
  c->extending_search_indels = 0;
  c->limited_tree_scan = 0;
}

}  // namespace

// Hands over only the wording particular to this tool; print_core_usage builds the text around it.
void print_usage_core_aligner() {
  print_core_usage({"./zandrel-align [options] -i <index_name> -r <input> -t <type> -o <output>",
                    {"-t <int>", "Type of the sequencing data: 0 for RNA-seq, 1 for genomic DNA-seq."},
                    "Number of selected zandrels, 10 by default.",
                    "Minimum number of consensus zandrels for a read to be mapped, 3 by default.",
                    "# detect structural variants",
                    {"--sv", "Detect structural variants and report their breakpoints in a VCF file."}});
}

// Returns 0 when the configuration is ready for a run and -1 when no run should follow, which
// covers bad options as well as the version and usage requests.
int parse_opts_aligner(int argc, char** argv, global_context_t* global_context) {
  if (begin_parse(argc, argv, global_context) != 0) return -1;
  configuration_t* c = &global_context->config;
  set_aligner_presets(c);
  // With nothing but the program name there is no work to do, so the usage text is shown.
  if (argc < 2) {
    print_usage_core_aligner();
    return -1;
  }
  const tool_style style{false, "ERROR: you cannot specify both SAMinput and BAMinput\n", 629145600LL};
  int option_index = 0;
  int code;
  // Cases that end in continue are finished here. Whatever leaves the switch by break goes on to
  // the shared handler, so a case in this switch takes precedence over a shared one for the same
  // option.
  while ((code = getopt_long(argc, argv, ALIGNER_SHORT_OPTIONS, ALIGNER_LONG_OPTIONS, &option_index)) != -1) {
    switch (code) {
      case 'm': c->minimum_zandrel_for_first_read = integer_part(optarg); continue;
      case 'I':
        if (!read_int(optarg, "I", 0, 200, &c->max_indel_length)) return -1;
        // Lengths from 0 to 200 are accepted. Above 16 the long-indel presets are applied too: -I
        // 16 changes only the length, -I 17 also calls set_long_indel_presets.
        if (c->max_indel_length > 16) set_long_indel_presets(c, false);
        continue;
      case 'M':
        // The bounds are those of int, so no number is refused for being too small or too large
        // for this option.
        if (!read_int(optarg, "M", INT_MIN, INT_MAX, &c->max_mismatch_exonic_reads)) return -1;
        continue;
      case 't':
        // The whole argument is compared as text, so "01" is refused although its value is 1.
        if (std::strcmp(optarg, "1") == 0) {
          c->experiment_type = CORE_EXPERIMENT_DNASEQ;
        } else if (std::strcmp(optarg, "0") == 0) {
          c->experiment_type = CORE_EXPERIMENT_RNASEQ;
        } else {
          Rprintf("Error: unknown experiment type:%s  (only 0 and 1 are allowed)\n", optarg);
          return -1;
        }
        continue;
      // Printing the version returns -1 as an error does, because that is what keeps the aligner
      // from starting.
      case 'v': core_version_number("Zandrel-align"); return -1;
      // Breakpoint detection also decides whether the result table gets junction records, and
      // fusion detection is one of the conditions passed to apply_accurate_fusions below.
      case OPT_SV:
        c->do_breakpoint_detection = 1;
        c->do_fusion_detection = 1;
        c->prefer_donor_receptor_junctions = 0;
        continue;
      // Differs from --sv in turning on long-deletion detection and leaving fusion detection as it
      // was.
      case OPT_LONG_DEL:
        c->do_breakpoint_detection = 1;
        c->do_long_del_detection = 1;
        c->prefer_donor_receptor_junctions = 0;
        continue;
      case OPT_FORCED_PE: continue;
      case OPT_ACCURATE_FUSIONS: c->more_accurate_fusions = 1; continue;
      // The number is stored as given in min_mapped_fraction; no scaling takes place here, despite
      // the field's name.
      case OPT_MIN_MAPPED_LENGTH:
        if (!read_int(optarg, "minMappedLength", INT_MIN, INT_MAX, &c->min_mapped_fraction)) return -1;
        continue;
      default: break;
    }
    // There are three outcomes: done goes on to the next option, not_shared reports an unknown
    // option with the usage text, and any other result ends parsing without a further message from
    // here.
    option_result handled = handle_shared_option(code, optarg, global_context, style);
    if (handled == option_result::done) continue;
    if (handled == option_result::not_shared) {
      Rprintf("Unknown option: -%c\n", code);
      print_usage_core_aligner();
    }
    return -1;
  }
  // Checked after the loop, when getopt_long has taken all options and optind marks the first word
  // that is left.
  if (check_left_over_arguments(argc, argv) != 0) return -1;
  // These adjustments depend on combinations of settings, so they wait until every option is read.
  // That way --accurateFusions works the same before and after --sv.
  warn_multi_best_without_multi_mapping(c);
  apply_accurate_fusions(c, c->do_fusion_detection || c->do_long_del_detection);
  force_phred33_for_sam_input(c);
  return 0;
}

// Only the parser is specific to this tool; core_main gets it as a callback and does the rest.
int main_align(int argc, char** argv) { return core_main(argc, argv, parse_opts_aligner); }
