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

const char ALIGNER_SHORT_OPTIONS[] = "xsvJS:L:A:a:Hd:D:n:m:p:G:E:X:Y:P:R:r:i:l:o:T:I:t:B:bF:cuUfM:Q1:2:3:5:?";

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

const usage_entry ALIGNER_USAGE[] = {
    {nullptr, "Usage:"},
    {nullptr, ""},
    {nullptr, "./zandrel-align [options] -i <index_name> -r <input> -t <type> -o <output>"},
    {nullptr, ""},
    {nullptr, "## Mandatory arguments:"},
    {nullptr, ""},
    {"-i <string>", "Base name of the index."},
    {"-r <string>",
     "Name of the input read file; the first read file of paired-end reads. FASTQ (plain or gzip), FASTA, "
     "SAM and BAM are read; the format is recognised from the content."},
    {"-t <int>", "Type of the sequencing data: 0 for RNA-seq, 1 for genomic DNA-seq."},
    {nullptr, ""},
    {nullptr, "## Optional arguments:"},
    {nullptr, "# input reads and output"},
    {nullptr, ""},
    {"-o <string>", "Name of the output file, BAM by default. Report files take it as their prefix."},
    {"-R <string>", "Name of the second read file of paired-end reads."},
    {"--SAMinput", "The input reads are in SAM format."},
    {"--BAMinput", "The input reads are in BAM format."},
    {"--SAMoutput", "Write the alignments in SAM format."},
    {nullptr, ""},
    {nullptr, "# Phred offset"},
    {nullptr, ""},
    {"-P <3:6>", "Offset of the Phred quality scores: '3' for phred+33, '6' for phred+64. '3' by default."},
    {nullptr, ""},
    {nullptr, "# thresholds for mapping"},
    {nullptr, ""},
    {"-n <int>", "Number of selected zandrels, 10 by default."},
    {"-m <int>", "Minimum number of consensus zandrels for a read to be mapped, 3 by default."},
    {"-p <int>", "Minimum number of consensus zandrels of the second read of a pair, 1 by default."},
    {"-M <int>", "Maximum number of mismatched bases in an alignment, 3 by default."},
    {nullptr, ""},
    {nullptr, "# unique mapping and multi-mapping"},
    {nullptr, ""},
    {"--multiMapping", "Report multi-mapping reads too; -B sets how many of their best alignments are reported."},
    {"-B <int>", "Maximum number of equally best alignments reported for a read, 1 by default."},
    {nullptr, ""},
    {nullptr, "# indel detection"},
    {nullptr, ""},
    {"-I <int>", "Maximum length of detected indels, 5 by default, at most 200."},
    {"--complexIndels", "Detect several short indels lying close together in a read."},
    {nullptr, ""},
    {nullptr, "# read trimming"},
    {nullptr, ""},
    {"--trim5 <int>", "Bases trimmed from the 5' end of every read, 0 by default."},
    {"--trim3 <int>", "Bases trimmed from the 3' end of every read, 0 by default."},
    {nullptr, ""},
    {nullptr, "# distance and orientation of paired end reads"},
    {nullptr, ""},
    {"-d <int>", "Minimum fragment/insert length, 50bp by default."},
    {"-D <int>", "Maximum fragment/insert length, 600bp by default."},
    {"-S <ff:fr:rf>", "Orientation of the first and the second read, 'fr' by default."},
    {nullptr, ""},
    {nullptr, "# number of CPU threads"},
    {nullptr, ""},
    {"-T <int>", "Number of CPU threads used, 1 by default."},
    {nullptr, ""},
    {nullptr, "# read group"},
    {nullptr, ""},
    {"--rg-id <string>", "Read group ID for the @RG header line and the RG tag of every read."},
    {"--rg <string>", "A <tag:value> field added to the @RG header line."},
    {nullptr, ""},
    {nullptr, "# read order"},
    {nullptr, ""},
    {"--keepReadOrder", "Write the reads in the order of the input (SAM output always keeps it)."},
    {"--sortReadsByCoordinates", "Write a BAM sorted by coordinate with its BAI index."},
    {nullptr, ""},
    {nullptr, "# color space reads"},
    {nullptr, ""},
    {"-b", "Write color-space reads in base space."},
    {nullptr, ""},
    {nullptr, "# dynamic programming"},
    {nullptr, ""},
    {"--DPGapOpen <int>", "Score of opening a gap in indel detection, -1 by default."},
    {"--DPGapExt <int>", "Score of extending a gap in indel detection, 0 by default."},
    {"--DPMismatch <int>", "Score of a mismatch in indel detection, 0 by default."},
    {"--DPMatch <int>", "Score of a match in indel detection, 2 by default."},
    {nullptr, ""},
    {nullptr, "# detect structural variants"},
    {nullptr, ""},
    {"--sv", "Detect structural variants and report their breakpoints in a VCF file."},
    {nullptr, ""},
    {nullptr, "# gene annotation"},
    {nullptr, ""},
    {"-a <string>", "Name of an annotation file (GTF by default, see -F)."},
    {"-F <string>", "Format of the annotation: 'GTF' or 'SAF', 'GTF' by default."},
    {"-A <string>", "Chromosome name alias file matching the annotation's names to the index's."},
    {"--gtfFeature <string>", "Feature type of the GTF annotation used, 'exon' by default."},
    {"--gtfAttr <string>", "Attribute of the GTF annotation naming the gene, 'gene_id' by default."},
    {nullptr, ""},
    {nullptr, "# others"},
    {nullptr, ""},
    {"-v", "Print the version of the program."},
    {nullptr, ""},
    {nullptr, "Refer to Users Manual for detailed description to the arguments. "},
    {nullptr, ""},
};

void set_aligner_presets(configuration_t* c) {
  c->entry_program_name = CORE_PROGRAM_ZANDREL_ALIGN;
  c->max_mismatch_exonic_reads = 3;
  c->max_mismatch_junction_reads = 3;
  c->use_dynamic_programming_indel = 1;
  c->extending_search_indels = 0;
  c->limited_tree_scan = 0;
}

}  // namespace

void print_usage_core_aligner() {
  print_usage_entries(ALIGNER_USAGE, static_cast<int>(sizeof(ALIGNER_USAGE) / sizeof(ALIGNER_USAGE[0])));
}

int parse_opts_aligner(int argc, char** argv, global_context_t* global_context) {
  if (begin_parse(argc, argv, global_context) != 0) return -1;
  configuration_t* c = &global_context->config;
  set_aligner_presets(c);
  if (argc < 2) {
    print_usage_core_aligner();
    return -1;
  }
  const tool_style style{false, "ERROR: you cannot specify both SAMinput and BAMinput\n", 629145600LL};
  int option_index = 0;
  int code;
  while ((code = getopt_long(argc, argv, ALIGNER_SHORT_OPTIONS, ALIGNER_LONG_OPTIONS, &option_index)) != -1) {
    switch (code) {
      case 'm': c->minimum_zandrel_for_first_read = integer_part(optarg); continue;
      case 'I':
        if (!read_int(optarg, "I", 0, 200, &c->max_indel_length)) return -1;
        if (c->max_indel_length > 16) set_long_indel_presets(c, false);
        continue;
      case 'M':
        if (!read_int(optarg, "M", INT_MIN, INT_MAX, &c->max_mismatch_exonic_reads)) return -1;
        continue;
      case 't':
        if (std::strcmp(optarg, "1") == 0) {
          c->experiment_type = CORE_EXPERIMENT_DNASEQ;
        } else if (std::strcmp(optarg, "0") == 0) {
          c->experiment_type = CORE_EXPERIMENT_RNASEQ;
        } else {
          Rprintf("Error: unknown experiment type:%s  (only 0 and 1 are allowed)\n", optarg);
          return -1;
        }
        continue;
      case 'v': core_version_number("Zandrel-align"); return -1;
      case OPT_SV:
        c->do_breakpoint_detection = 1;
        c->do_fusion_detection = 1;
        c->prefer_donor_receptor_junctions = 0;
        continue;
      case OPT_LONG_DEL:
        c->do_breakpoint_detection = 1;
        c->do_long_del_detection = 1;
        c->prefer_donor_receptor_junctions = 0;
        continue;
      case OPT_FORCED_PE: continue;
      case OPT_ACCURATE_FUSIONS: c->more_accurate_fusions = 1; continue;
      case OPT_MIN_MAPPED_LENGTH:
        if (!read_int(optarg, "minMappedLength", INT_MIN, INT_MAX, &c->min_mapped_fraction)) return -1;
        continue;
      default: break;
    }
    option_result handled = handle_shared_option(code, optarg, global_context, style);
    if (handled == option_result::done) continue;
    if (handled == option_result::not_shared) {
      Rprintf("Unknown option: -%c\n", code);
      print_usage_core_aligner();
    }
    return -1;
  }
  if (check_left_over_arguments(argc, argv) != 0) return -1;
  warn_multi_best_without_multi_mapping(c);
  apply_accurate_fusions(c, c->do_fusion_detection || c->do_long_del_detection);
  force_phred33_for_sam_input(c);
  return 0;
}

int main_align(int argc, char** argv) { return core_main(argc, argv, parse_opts_aligner); }
