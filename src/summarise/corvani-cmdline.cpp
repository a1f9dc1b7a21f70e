// corvani_main: turns a getopt-style command line into the 56 argument
// slots of readSummary.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "summarise/corvani-core.h"
#include "summarise/summarise.h"

namespace {

// Codes for options that have no short letter. They start at 1000, above any character code, so
// they can share one switch with the letters that getopt_long returns.
enum long_option_ids {
  OPT_READ_EXTENSION5 = 1000,
  OPT_READ_EXTENSION3,
  OPT_MIN_OVERLAP,
  OPT_SPLIT_ONLY,
  OPT_NON_SPLIT_ONLY,
  OPT_READ2POS,
  OPT_DEBUG_COMMAND,
  OPT_IGNORE_DUP,
  OPT_DO_NOT_SORT,
  OPT_FRACTION,
  OPT_LARGEST_OVERLAP,
  OPT_MAX_M_OP,
  OPT_RESTRICTEDLY_NO_OVERLAP,
  OPT_FRAC_OVERLAP,
  OPT_TMP_DIR,
  OPT_BY_READ_GROUP,
  OPT_VERBOSE,
  OPT_FRAC_OVERLAP_FEATURE,
  OPT_DETECTION_CALL,
  OPT_NON_OVERLAP,
  OPT_NON_OVERLAP_FEATURE,
  OPT_PRIMARY,
  OPT_RPATH,
  OPT_EXTRA_ATTRIBUTES,
  OPT_READ_SHIFT_TYPE,
  OPT_READ_SHIFT_SIZE,
  OPT_GENOME,
};

// With a null flag pointer, getopt_long returns the last field of the matching row, so each row
// needs a case in corvani_main. "order" returns 'S' and so behaves exactly as the short option,
// while "genome" has its own code but shares the case of 'G'. getopt_long also accepts unambiguous
// shortened names, so a new row can make an abbreviation ambiguous. The row of nulls ends the
// table and must stay last.
const struct option long_options[] = {
    {"readExtension5", required_argument, nullptr, OPT_READ_EXTENSION5},
    {"readExtension3", required_argument, nullptr, OPT_READ_EXTENSION3},
    {"minOverlap", required_argument, nullptr, OPT_MIN_OVERLAP},
    {"splitOnly", no_argument, nullptr, OPT_SPLIT_ONLY},
    {"nonSplitOnly", no_argument, nullptr, OPT_NON_SPLIT_ONLY},
    {"read2pos", required_argument, nullptr, OPT_READ2POS},
    {"debugCommand", required_argument, nullptr, OPT_DEBUG_COMMAND},
    {"ignoreDup", no_argument, nullptr, OPT_IGNORE_DUP},
    {"donotsort", no_argument, nullptr, OPT_DO_NOT_SORT},
    {"fraction", no_argument, nullptr, OPT_FRACTION},
    {"largestOverlap", no_argument, nullptr, OPT_LARGEST_OVERLAP},
    {"maxMOp", required_argument, nullptr, OPT_MAX_M_OP},
    {"restrictedlyNoOverlap", no_argument, nullptr, OPT_RESTRICTEDLY_NO_OVERLAP},
    {"fracOverlap", required_argument, nullptr, OPT_FRAC_OVERLAP},
    {"tmpDir", required_argument, nullptr, OPT_TMP_DIR},
    {"byReadGroup", no_argument, nullptr, OPT_BY_READ_GROUP},
    {"verbose", no_argument, nullptr, OPT_VERBOSE},
    {"fracOverlapFeature", required_argument, nullptr, OPT_FRAC_OVERLAP_FEATURE},
    {"detectionCall", no_argument, nullptr, OPT_DETECTION_CALL},
    {"nonOverlap", required_argument, nullptr, OPT_NON_OVERLAP},
    {"nonOverlapFeature", required_argument, nullptr, OPT_NON_OVERLAP_FEATURE},
    {"primary", no_argument, nullptr, OPT_PRIMARY},
    {"Rpath", required_argument, nullptr, OPT_RPATH},
    {"extraAttributes", required_argument, nullptr, OPT_EXTRA_ATTRIBUTES},
    {"readShiftType", required_argument, nullptr, OPT_READ_SHIFT_TYPE},
    {"readShiftSize", required_argument, nullptr, OPT_READ_SHIFT_SIZE},
    {"order", required_argument, nullptr, 'S'},
    {"genome", required_argument, nullptr, OPT_GENOME},
    {nullptr, 0, nullptr, 0},
};

// The defaults named here are repeated by hand from the initial values in corvani_main, so a
// change to one needs the other. Some accepted options are not listed, among them --debugCommand,
// --detectionCall, --readShiftType and --readShiftSize.
const char* const USAGE_LINES[] = {
    "Usage: corvani [options] -a <annotation_file> -o <output_file> input_file1 [input_file2] ... ",
    "",
    "## Mandatory arguments:",
    "",
    "  -a <string>         Annotation file: GTF/GFF (the default) or SAF, plain or gzip.",
    "",
    "  -o <string>         Count table to write; '<string>.summary' gets the",
    "                      assignment status counts.",
    "",
    "  input_file1 ...     SAM or BAM files, sorted by name or by position.",
    "                      Without any, the input is read from the standard input.",
    "",
    "## Optional arguments:",
    "",
    "# Annotation",
    "",
    "  -F <string>         Annotation format: 'GTF' (default) or 'SAF'.",
    "",
    "  -t <string>         GTF feature type to count on; 'exon' by default.",
    "",
    "  -g <string>         GTF attribute that names the meta-feature; 'gene_id' by",
    "                      default.",
    "",
    "  --extraAttributes   Further GTF attributes to copy into the count table,",
    "                      separated by commas.",
    "",
    "  -A <string>         Chromosome alias file: two comma-separated columns, the",
    "                      annotation's name first and the alignments' name second.",
    "",
    "# Level of summarization",
    "",
    "  -f                  Count per feature (for example per exon) instead of per",
    "                      meta-feature.",
    "",
    "# Overlap between reads and features",
    "",
    "  -O                  Give a read to every (meta-)feature it overlaps.",
    "",
    "  --minOverlap <int>  Fewest overlapping bases a read needs to be assigned;",
    "                      1 by default. A value below 1 allows a gap of that size.",
    "",
    "  --fracOverlap <float>",
    "                      Smallest fraction of the read (or pair) that must",
    "                      overlap; 0 by default.",
    "",
    "  --fracOverlapFeature <float>",
    "                      Smallest fraction of the feature that must be",
    "                      covered; 0 by default.",
    "",
    "  --largestOverlap    Give a read to the candidate it overlaps most.",
    "",
    "  --nonOverlap <int>  Most bases of a read (or pair) that may lie outside the",
    "                      feature; no limit by default.",
    "",
    "  --nonOverlapFeature <int>",
    "                      Most bases of a feature that the read may leave",
    "                      uncovered; no limit by default.",
    "",
    "  --readExtension5 <int>",
    "                      Extend every read by this many bases at its 5' end.",
    "",
    "  --readExtension3 <int>",
    "                      Extend every read by this many bases at its 3' end.",
    "",
    "  --read2pos <5:3>    Count each read by its 5'-most or 3'-most base only.",
    "",
    "# Multi-mapping reads",
    "",
    "  -M                  Count multi-mapping reads (NH tag above 1) too.",
    "",
    "# Fractional counting",
    "",
    "  --fraction          Split the count of a multi-mapping or multi-overlapping",
    "                      read evenly across its alignments or features.",
    "",
    "# Read filtering",
    "",
    "  -Q <int>            Smallest mapping quality counted; 0 by default.",
    "",
    "  --splitOnly         Count only alignments with an N in their CIGAR.",
    "",
    "  --nonSplitOnly      Count only alignments without an N in their CIGAR.",
    "",
    "  --primary           Count only primary alignments (FLAG bit 0x100 clear).",
    "",
    "  --ignoreDup         Leave out duplicates (FLAG bit 0x400).",
    "",
    "# Strandness",
    "",
    "  -s <int or string>  Strand mode: 0 unstranded (default), 1 stranded,",
    "                      2 reversely stranded; one value for all inputs or a",
    "                      comma-separated value per input.",
    "",
    "# Exon-exon junctions",
    "",
    "  -J                  Count the reads supporting each junction (N gap) into",
    "                      '<output_file>.jcounts'.",
    "",
    "  -G <string>         Reference FASTA, used with -J to tell junction strands",
    "                      from the splice-site bases.",
    "",
    "# Parameters specific to paired end reads",
    "",
    "  -p                  Count fragments (read pairs) instead of reads.",
    "",
    "  -B                  Count only pairs whose two ends are both aligned.",
    "",
    "  -P                  Check the fragment length against -d and -D.",
    "",
    "  -d <int>            Minimum fragment/template length, 50 by default.",
    "",
    "  -D <int>            Maximum fragment/template length, 600 by default.",
    "",
    "  -C                  Leave out pairs whose ends lie on different chromosomes",
    "                      or on the same strand.",
    "",
    "  --donotsort         Take mates as adjacent in the input; never pair them up.",
    "",
    "# Number of CPU threads",
    "",
    "  -T <int>            Number of the threads. 1 by default.",
    "",
    "# Read groups",
    "",
    "  --byReadGroup       Count each read group (RG tag) in a column of its own.",
    "",
    "# Long reads",
    "",
    "  -L                  Count long reads (single-end only, no limit on CIGAR",
    "                      operations).",
    "",
    "# Assignment results for each read",
    "",
    "  -R <format>         Write the decision made for every read, as CORE, SAM or",
    "                      BAM.",
    "",
    "  --Rpath <string>    Directory for those files; the output directory by",
    "                      default.",
    "",
    "# Miscellaneous",
    "",
    "  --tmpDir <string>   Directory for temporary files; the output directory by",
    "                      default.",
    "",
    "  --maxMOp <int>      Maximum number of 'M' operations allowed in a CIGAR",
    "                      string; 10 by default.",
    "",
    "  --verbose           Report chromosome names found on one side only.",
    "",
    "  -v                  Print the version and stop.",
    "",
};

// Copies at most limit bytes and cuts longer text without a message. strnlen stops at the limit,
// so the rest of a long argument is not even scanned.
std::string checked_copy(const char* text, size_t limit) { return std::string(text, strnlen(text, limit)); }

}  // namespace

void print_usage() {
  Rprintf("\nVersion %s\n\n", ZANDREL_VERSION_TEXT);
  for (const char* line : USAGE_LINES) Rprintf("%s\n", line);
}

// Returns -1 for a bad or incomplete command line, 0 after -v, and otherwise whatever readSummary
// returns. Options are gathered as text because the slots are text; checks that involve more than
// one option wait until the loop has ended, so the order of options does not matter to them.
int corvani_main(int argc, char** argv) {
  // Each argument is quoted into the rebuilt command line.
  std::string command_line;
  for (int i = 0; i < argc; i++) command_line.append("\"").append(argv[i]).append("\" ");

  // Each string starts at the value its slot carries when the option is absent. Switches are "0"
  // or "1", and two start at "1" because their options turn something off: -f clears gene_level
  // and -b clears not_deprecated_b.
  std::string annotation, output, strand = "0", feature_type = "exon", attribute = "gene_id", alias;
  std::string min_pe = "50", max_pe = "600", not_deprecated_b = "1", multi_overlap = "0", gene_level = "1";
  std::string threads = "1", is_gtf = "1", details = "0", both_ends = "0", no_chimeric = "0", check_distance = "0";
  std::string min_mapq = "0", multi_mapping = "0", extension5 = "0", extension3 = "0", min_overlap_text = "1";
  std::string split_filter = "0", reduce_to = "0", debug_command, ignore_dup = "0", do_not_sort = "0";
  std::string fraction = "0", largest_overlap = "0", junctions = "0", fasta, max_M = "10", restricted = "0";
  std::string frac_overlap = "0", tmp_dir = "<use output directory>", by_read_group = "0", long_read = "0";
  // The options for non_overlap and non_overlap_feature accept nothing below 0, so -1 can only
  // mean that no limit was given.
  std::string verbose = "0", frac_feature = "0", detection_call = "0", non_overlap = "-1", non_overlap_feature = "-1";
  // --readShiftSize takes 1 or more, so a shift_size of "0" likewise shows that the option was not
  // used.
  std::string primary = "0", rpath, extra_attributes, shift_type = "upstream", shift_size = "0";
  std::string paired = "0";
  bool split_only = false, non_split_only = false;

  // getopt keeps its position in globals. Zero makes the GNU version start afresh, so a second
  // call in the same process does not resume where the first one stopped.
  optind = 0;
  int option_index = 0, c;
  // A colon marks a short option that takes a value, which then arrives in optarg. If an option is
  // repeated, the later value replaces the earlier one. The GNU version also moves plain arguments
  // behind the options, so input files may stand between them and are still found from optind
  // onwards.
  while ((c = getopt_long(argc, argv, "G:A:g:t:T:o:a:d:D:LQ:pbF:fs:S:CBJPMOR:v?", long_options, &option_index)) != -1) {
    switch (c) {
      case 'G':
      case OPT_GENOME: fasta = optarg; break;
      case 'A': alias = optarg; break;
      // Leading blanks are dropped before the length limit applies, so they do not use up any of
      // the 65 bytes.
      case 'g': {
        const char* p = optarg;
        while (*p == ' ' || *p == '\t') p++;
        attribute = checked_copy(p, 65);
        break;
      }
      case 't': feature_type = checked_copy(optarg, 65); break;
      // Numeric options follow this pattern: the check comes first, since atoi alone cannot tell
      // bad text from 0, and then the number is printed back so that the slot holds plain decimal
      // digits.
      case 'T':
        if (!is_valid_digit_range(optarg, "T", 1, 64)) return -1;
        threads = std::to_string(atoi(optarg));
        break;
      case 'o': output = checked_copy(optarg, 299); break;
      case 'a': annotation = checked_copy(optarg, 299); break;
      case 'd':
        if (!is_valid_digit(optarg, "d")) return -1;
        min_pe = std::to_string(atoi(optarg));
        break;
      case 'D':
        if (!is_valid_digit(optarg, "D")) return -1;
        max_pe = std::to_string(atoi(optarg));
        break;
      case 'L': long_read = "1"; break;
      case 'Q':
        if (!is_valid_digit_range(optarg, "Q", 0, 255)) return -1;
        min_mapq = std::to_string(atoi(optarg));
        break;
      case 'p': paired = "1"; break;
      case 'b':
        not_deprecated_b = "0";
        Rprintf("The '-b' option has been deprecated.\n Corvani will automatically examine the file format.\n");
        break;
      // An unknown format only warns and falls back to GTF, unlike -R below, where an unknown
      // format ends the run.
      case 'F':
        if (strcmp(optarg, "GTF") == 0) {
          is_gtf = "1";
        } else if (strcmp(optarg, "SAF") == 0) {
          is_gtf = "0";
        } else {
          Rprintf("\nWarning: Unknown annotation format: %s. GTF format is used.\n\n", optarg);
          is_gtf = "1";
        }
        break;
      case 'f': gene_level = "0"; break;
      // The slot carries per-input modes separated by dots: "0,1,2" becomes "0.1.2". The modes
      // themselves are not checked here.
      case 's':
        strand = optarg;
        for (char& ch : strand)
          if (ch == ',') ch = '.';
        break;
      // Has no effect beyond the message, but it still takes a value, so that the word after it is
      // not mistaken for an input file.
      case 'S': Rprintf("The \"-S\" option has been depreciated.\n"); break;
      case 'C': no_chimeric = "1"; break;
      case 'B': both_ends = "1"; break;
      case 'J': junctions = "1"; break;
      case 'P': check_distance = "1"; break;
      case 'M': multi_mapping = "1"; break;
      case 'O': multi_overlap = "1"; break;
      // The format travels as a number in text form: "10" for CORE, "50" for SAM, "500" for BAM.
      // The initial "0" means no per-read output, which the standard input check below relies on.
      case 'R':
        if (strcmp(optarg, "CORE") == 0) {
          details = "10";
        } else if (strcmp(optarg, "SAM") == 0) {
          details = "50";
        } else if (strcmp(optarg, "BAM") == 0) {
          details = "500";
        } else {
          Rprintf("\nERROR: unknown output format: '%s'\n\n", optarg);
          return -1;
        }
        break;
      // Stops at once: later options are not looked at, and neither -a nor -o is needed.
      case 'v': core_version_number("corvani"); return 0;
      case OPT_READ_EXTENSION5:
        if (!is_valid_digit_range(optarg, "readExtension5", 0, 2147483647)) return -1;
        extension5 = std::to_string(atoi(optarg));
        break;
      case OPT_READ_EXTENSION3:
        if (!is_valid_digit_range(optarg, "readExtension3", 0, 2147483647)) return -1;
        extension3 = std::to_string(atoi(optarg));
        break;
      case OPT_MIN_OVERLAP:
        if (!is_valid_digit(optarg, "minOverlap")) return -1;
        min_overlap_text = std::to_string(atoi(optarg));
        break;
      // Kept as two flags and not written straight into split_filter; otherwise the later option
      // would hide the earlier one and the conflict could not be noticed.
      case OPT_SPLIT_ONLY: split_only = true; break;
      case OPT_NON_SPLIT_ONLY: non_split_only = true; break;
      // The first character alone decides, and just that character goes into the slot.
      case OPT_READ2POS:
        if (optarg[0] == '5' || optarg[0] == '3') {
          reduce_to = std::string(1, optarg[0]);
        } else {
          Rprintf("Invalide parameter to the --read2pos option: %s\n", optarg);
          return -1;
        }
        break;
      case OPT_DEBUG_COMMAND: debug_command = checked_copy(optarg, 14); break;
      case OPT_IGNORE_DUP: ignore_dup = "1"; break;
      case OPT_DO_NOT_SORT: do_not_sort = "1"; break;
      case OPT_FRACTION: fraction = "1"; break;
      case OPT_LARGEST_OVERLAP: largest_overlap = "1"; break;
      // Passes on the text as typed, up to 7 bytes, and not a reprinted number; the largest
      // accepted value, 65555, needs 5.
      case OPT_MAX_M_OP:
        if (!is_valid_digit_range(optarg, "maxMOp", 1, 65555)) return -1;
        max_M = checked_copy(optarg, 7);
        break;
      case OPT_RESTRICTEDLY_NO_OVERLAP: restricted = "1"; break;
      case OPT_FRAC_OVERLAP:
      // One case serves both options, and c tells which string to fill. "%g" keeps six significant
      // digits, so 0.5 stays "0.5" while 0.12345678 becomes "0.123457".
      case OPT_FRAC_OVERLAP_FEATURE: {
        if (!is_valid_float(optarg, c == OPT_FRAC_OVERLAP ? "fracOverlap" : "fracOverlapFeature")) return -1;
        char text[64];
        snprintf(text, sizeof(text), "%g", atof(optarg));
        (c == OPT_FRAC_OVERLAP ? frac_overlap : frac_feature) = text;
        break;
      }
      case OPT_TMP_DIR: tmp_dir = optarg; break;
      case OPT_BY_READ_GROUP: by_read_group = "1"; break;
      case OPT_VERBOSE: verbose = "1"; break;
      case OPT_DETECTION_CALL: detection_call = "1"; break;
      case OPT_NON_OVERLAP:
        if (!is_valid_digit_range(optarg, "nonOverlap", 0, 2147483647)) return -1;
        non_overlap = std::to_string(atoi(optarg));
        break;
      case OPT_NON_OVERLAP_FEATURE:
        if (!is_valid_digit_range(optarg, "nonOverlapFeature", 0, 2147483647)) return -1;
        non_overlap_feature = std::to_string(atoi(optarg));
        break;
      case OPT_PRIMARY: primary = "1"; break;
      case OPT_RPATH: rpath = optarg; break;
      case OPT_EXTRA_ATTRIBUTES: extra_attributes = optarg; break;
      // strcmp gives 0 on a match, so the condition holds only when the value differs from all
      // four words. The comparison is exact, including case.
      case OPT_READ_SHIFT_TYPE:
        if (strcmp(optarg, "upstream") && strcmp(optarg, "downstream") && strcmp(optarg, "left") &&
            strcmp(optarg, "right")) {
          Rprintf("Error: the readShiftType parameter can only be 'upstream', 'downstream', 'left' or 'right'\n");
          return -1;
        }
        shift_type = optarg;
        break;
      case OPT_READ_SHIFT_SIZE:
        if (!is_valid_digit_range(optarg, "readShiftSize", 1, 2147483647)) return -1;
        shift_size = std::to_string(atoi(optarg));
        break;
      // Reached for -? and also for unknown options or missing values, since getopt_long reports
      // those as '?' too.
      default:
        print_usage();
        return -1;
    }
  }
  if (split_only && non_split_only) {
    Rprintf("Error: You can not specify both splitOnly and nonSplitOnly\n");
    return -1;
  }
  // split_filter has three states: "0" keeps both kinds, "1" only split alignments, "2" only those
  // without a split. The check above ensures that at most one of these lines applies.
  if (split_only) split_filter = "1";
  if (non_split_only) split_filter = "2";
  int min_overlap = atoi(min_overlap_text.c_str());
  // A permitted gap is turned into an extension at both ends plus an overlap of 1. For
  // --minOverlap -3 each end grows by 1 - (-3) = 4: a feature 3 bases away is then reached by
  // exactly one base. A value of 0 extends by 1, which lets a directly adjacent feature count.
  // These extensions replace any given by --readExtension5 or --readExtension3, wherever those
  // stood on the command line.
  if (min_overlap < 1) {
    extension5 = extension3 = std::to_string(1 - min_overlap);
    min_overlap = 1;
  }
  // Both strings start empty, so this catches a missing option as well as one given an empty
  // value.
  if (output.empty() || annotation.empty()) {
    print_usage();
    return -1;
  }
  std::string inputs;
  // All inputs share one slot, joined by semicolons: a.bam and b.bam become "a.bam;b.bam". The
  // order on the command line is kept, which matters when -s gives one strand mode per input.
  for (int i = optind; i < argc; i++) {
    if (!inputs.empty()) inputs += ";";
    inputs += argv[i];
  }
  // No input names means standard input. readSummary is told through a slot of its own, as the
  // input slot is then just an empty string.
  const bool from_stdin = inputs.empty();
  if (from_stdin && details != "0") {
    Rprintf("ERROR: no detailed assignment results can be written when the input is from STDIN. Please remove the "
            "'-R' option.\n");
    return -1;
  }

  // The order is the interface: readSummary gets no names, only positions, so an entry added,
  // dropped or moved here shifts the meaning of those after it. Slot 0 holds a name, as argv does,
  // which puts the annotation in slot 1 and the output in slot 3. The entries written as literals
  // cannot be set by any option. min_overlap is printed from the adjusted number, not from the
  // text the user gave.
  std::vector<std::string> slots = {
      "CreadSummary", annotation, inputs, output, paired, min_pe, max_pe, not_deprecated_b, multi_overlap,
      gene_level, threads, is_gtf, strand, details, both_ends, no_chimeric, check_distance, feature_type,
      attribute, min_mapq, multi_mapping, alias, command_line, "0", "14", extension5, extension3,
      std::to_string(min_overlap), split_filter, reduce_to, debug_command, ignore_dup, do_not_sort, fraction,
      largest_overlap, "fr", junctions, fasta, max_M, restricted, frac_overlap, tmp_dir, from_stdin ? "1" : "0",
      by_read_group, long_read, verbose, frac_feature, detection_call, non_overlap, non_overlap_feature, primary,
      rpath, extra_attributes, "", shift_type, shift_size};
  // Pointers are taken only once slots is complete, because adding a string could move the others
  // and leave earlier pointers dangling. They point into the strings themselves, so slots must
  // stay alive and unchanged until readSummary returns.
  std::vector<char*> slot_pointers;
  for (std::string& s : slots) slot_pointers.push_back(s.data());
  // Ends the array the way argv ends. The count passed below comes from slots, so it is 56 and
  // leaves this null out.
  slot_pointers.push_back(nullptr);
  return readSummary(static_cast<int>(slots.size()), slot_pointers.data());
}
