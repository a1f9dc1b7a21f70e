// The junction aligner's entry, option parser, presets and usage text.
#include <getopt.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "aligner/core-options-shared.h"
#include "aligner/core-options.h"
#include "aligner/core-usage.h"
#include "entries/tool-mains.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

using namespace core_options;

namespace {

// A colon after a letter makes getopt_long demand an argument and hand it over in optarg. A letter
// that also appears in the long table needs the same argument rule in both places, or its two
// spellings would parse differently.
const char ZANJUNC_SHORT_OPTIONS[] = "vxsJ1:2:S:L:A:a:Hd:D:n:m:p:P:R:r:i:l:o:G:Y:E:X:T:I:B:bQF:cuUfM:3:5:9:?";

// The flag pointers are null, so getopt_long returns the last field of the matching row. A row
// ending in a letter therefore lands in the same switch case as the short option, and the OPT_
// rows return their own constants. The all-zero row ends the table.
const struct option ZANJUNC_LONG_OPTIONS[] = {
    {"index", required_argument, nullptr, 'i'},
    {"read", required_argument, nullptr, 'r'},
    {"singleSAM", required_argument, nullptr, '1'},
    {"pairedSAM", required_argument, nullptr, '2'},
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
    {"color-convert", no_argument, nullptr, 'b'},
    {"multi", required_argument, nullptr, 'B'},
    {"quality", no_argument, nullptr, 'Q'},
    {"hamming", no_argument, nullptr, 'H'},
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
    {"allJunctions", no_argument, nullptr, OPT_ALL_JUNCTIONS},
    {"minMappedFraction", required_argument, nullptr, OPT_MIN_MAPPED_FRACTION},
    {"relaxMismatchedBases", no_argument, nullptr, OPT_RELAX_MISMATCHED_BASES},
    {"exonicZandrelFrac", required_argument, nullptr, OPT_EXONIC_ZANDREL_FRAC},
    {"junctionIns", required_argument, nullptr, OPT_JUNCTION_INS},
    {"extendIndelDetection", no_argument, nullptr, OPT_EXTEND_INDEL_DETECTION},
    {"disableBigMargin", no_argument, nullptr, OPT_DISABLE_BIG_MARGIN},
    {"exonAnnotationScreenOut", required_argument, nullptr, OPT_SCREEN_OUT},
    {"gtfFeature", required_argument, nullptr, OPT_GTF_FEATURE},
    {"gtfAttr", required_argument, nullptr, OPT_GTF_ATTR},
    {"extraColumns", no_argument, nullptr, OPT_EXTRA_COLUMNS},
    {"ignoreUnmapped", no_argument, nullptr, OPT_IGNORE_UNMAPPED},
    {"SVdetection", no_argument, nullptr, OPT_SV_DETECTION},
    {"complexIndels", no_argument, nullptr, OPT_COMPLEX_INDELS},
    {"maxVoteSimples", required_argument, nullptr, OPT_MAX_VOTE_SIMPLES},
    {"minVoteCutoff", required_argument, nullptr, OPT_MIN_VOTE_CUTOFF},
    {"maxRealignLocations", required_argument, nullptr, OPT_MAX_REALIGN_LOCATIONS},
    {"multiMapping", no_argument, nullptr, OPT_MULTI_MAPPING},
    {"keepReadOrder", no_argument, nullptr, OPT_KEEP_READ_ORDER},
    {"sortReadsByCoordinates", no_argument, nullptr, OPT_SORT_BY_COORDINATES},
    {nullptr, 0, nullptr, 0},
};

// Writes the junction run's defaults straight into the config. It has to run before the option
// loop, because options such as -M, -m and --allJunctions overwrite single fields set here.
void set_zanjunc_presets(configuration_t* c) {
  c->entry_program_name = CORE_PROGRAM_ZANJUNC;
  c->max_mismatch_exonic_reads = 3;
  c->max_mismatch_junction_reads = 3;
  c->use_dynamic_programming_indel = 1;
  c->extending_search_indels = 0;
  c->limited_tree_scan = 0;
  c->ambiguous_mapping_tolerance = 19;
  c->do_breakpoint_detection = 1;
  c->do_fusion_detection = 0;
  c->total_zandrels = 14;
  c->minimum_zandrel_for_first_read = 1;
  c->minimum_zandrel_for_second_read = 1;
  c->minimum_exonic_zandrel_fraction = 0.3f;
  c->high_quality_base_threshold = 990000;
  c->do_big_margin_filtering_for_junctions = 1;
  c->report_no_unpaired_reads = 0;
  c->use_hamming_distance_in_exon = 0;
  c->experiment_type = CORE_EXPERIMENT_RNASEQ;
}

}  // namespace

void print_usage_core_zanjunc() {
  // The defaults named in these texts, 14 selected and 1 consensus zandrel, repeat by hand the
  // values in set_zanjunc_presets, so a changed preset needs a changed text.
  print_core_usage({" ./zanjunc [options] -i <index_name> -r <input> -o <output>",
                    {nullptr, nullptr},
                    "Number of selected zandrels, 14 by default.",
                    "Minimum number of consensus zandrels for a read to be mapped, 1 by default.",
                    "# detect all junctions including gene fusions",
                    {"--allJunctions",
                     "Detect exon-exon junctions of every kind, gene fusions included, and report their "
                     "breakpoints in a VCF file."}});
}

// Returns 0 once the config is complete and -1 otherwise, which includes showing the version or
// the usage text. Options take effect in command-line order, so where two of them write the same
// field, the later one wins.
int parse_opts_zanjunc(int argc, char** argv, global_context_t* global_context) {
  if (begin_parse(argc, argv, global_context) != 0) return -1;
  configuration_t* c = &global_context->config;
  set_zanjunc_presets(c);
  // argc counts the program name, so a value below 2 means that no option was given.
  if (argc < 2) {
    print_usage_core_zanjunc();
    return -1;
  }
  const tool_style style{true, "Error: you cannot specify both SAMinput and BAMinput\n", 314572800LL};
  int option_index = 0;
  int code;
  // A case that deals with its option uses continue to fetch the next one. Only the default case
  // breaks out of the switch, and that leads to the shared handler below the switch.
  while ((code = getopt_long(argc, argv, ZANJUNC_SHORT_OPTIONS, ZANJUNC_LONG_OPTIONS, &option_index)) != -1) {
    switch (code) {
      case '1':
      case '2':
        if (!copy_text(c->first_read_file, sizeof(c->first_read_file), optarg, code == '1' ? "1" : "2")) return -1;
        continue;
      case 'm':
        if (!read_int(optarg, "m", INT_MIN, INT_MAX, &c->minimum_zandrel_for_first_read)) return -1;
        continue;
      case 'I':
        if (!read_int_clamped(optarg, "I", 0, 200, &c->max_indel_length)) return -1;
        // A limit of 17 or more also applies the long-indel presets, while 16 does not. This
        // happens in the middle of parsing, so options that follow can still override what the
        // presets wrote.
        if (c->max_indel_length > 16) set_long_indel_presets(c, true);
        continue;
      case 'M':
        if (!read_int(optarg, "M", INT_MIN, INT_MAX, &c->max_mismatch_exonic_reads)) return -1;
        // One option drives both limits: -M 5 allows 5 mismatches in exonic and in junction reads
        // alike.
        c->max_mismatch_junction_reads = c->max_mismatch_exonic_reads;
        continue;
      case 'v': core_version_number("Zanjunc"); return -1;
      case OPT_ALL_JUNCTIONS: c->do_fusion_detection = 1; continue;
      case OPT_MIN_MAPPED_FRACTION:
        if (!read_int(optarg, "minMappedFraction", INT_MIN, INT_MAX, &c->min_mapped_fraction)) return -1;
        continue;
      case OPT_RELAX_MISMATCHED_BASES:
        // These are plain assignments, so a later -M replaces both 999 values and a later
        // --minMappedFraction replaces the 61.
        c->max_mismatch_junction_reads = 999;
        c->max_mismatch_exonic_reads = 999;
        c->min_mapped_fraction = 61;
        continue;
      case OPT_EXONIC_ZANDREL_FRAC: {
        const double fraction = std::strtod(optarg, nullptr);
        // strtod gives 0 for text that is not a number, and a NaN fails both comparisons, so
        // either ends in the warning and the old fraction stays. The upper bound keeps the cast
        // within the range of float. Unlike a bad integer option, a bad fraction does not stop the
        // run.
        if (fraction > 0 && fraction <= 1e30)
          c->minimum_exonic_zandrel_fraction = static_cast<float>(fraction);
        else
          Rprintf("WARNING: unknown parameter: --exonicZandrelFrac '%s'\n", optarg);
        continue;
      }
      case OPT_JUNCTION_INS:
        if (!read_int(optarg, "junctionIns", INT_MIN, INT_MAX, &c->max_insertion_at_junctions)) return -1;
        // With this check off, donor_score no longer rejects split points that lack a donor and
        // receptor pair; they only miss the bonus. It is switched off even for --junctionIns 0.
        c->check_donor_at_junctions = 0;
        c->limited_tree_scan = 0;
        continue;
      case OPT_EXTEND_INDEL_DETECTION: c->extending_search_indels = 1; continue;
      case OPT_DISABLE_BIG_MARGIN:
        c->do_big_margin_filtering_for_junctions = 0;
        c->limited_tree_scan = 0;
        continue;
      default: break;
    }
    // The shared handler has three outcomes: done moves on to the next option, not_shared prints
    // the usage text first, and any other result ends parsing without it.
    option_result handled = handle_shared_option(code, optarg, global_context, style);
    if (handled == option_result::done) continue;
    if (handled == option_result::not_shared) print_usage_core_zanjunc();
    return -1;
  }
  if (check_left_over_arguments(argc, argv) != 0) return -1;
  // These steps read combinations of settings, so they wait until the loop has seen every option.
  // That way the order of options on the command line does not affect them.
  warn_multi_best_without_multi_mapping(c);
  force_phred33_for_sam_input(c);
  apply_accurate_fusions(c, c->do_fusion_detection != 0);
  return 0;
}

int main_junction(int argc, char** argv) { return core_main(argc, argv, parse_opts_zanjunc); }
