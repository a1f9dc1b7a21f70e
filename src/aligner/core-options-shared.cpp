// Options both short-read aligners handle alike, and the steps around the
// scan that they share.
#include "aligner/core-options-shared.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "aligner/core-options.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace core_options {

namespace {

// Reads of a run are at most this long, so a longer trim or 16-bit score
// only wraps the field it is stored in.
constexpr int SHORT_FIELD_MAX = 32767;
constexpr int SHORT_FIELD_MIN = -32768;
// The match and mismatch scores of the banded alignment are 8-bit values.
constexpr int BYTE_FIELD_MAX = 127;
constexpr int BYTE_FIELD_MIN = -128;

// Clamps to the int range in two steps: strtoll holds an overflowing number at the long long
// limits, and the tests here bring it to INT_MAX or INT_MIN, so callers may cast the result to int
// without loss. Reading stops at the first character that is not part of the number; text without
// a leading number gives 0.
long long clamped_integer(const char* value) {
  errno = 0;
  long long v = std::strtoll(value, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return v;
}

// strtod also reads "nan" and "inf". NaN is tested first because it compares false with both
// limits and would slip through them; it becomes 0. Infinity and doubles too large for a float end
// at plus or minus FLT_MAX, since casting them directly is undefined.
float clamped_float(const char* value) {
  double v = std::strtod(value, nullptr);
  if (std::isnan(v)) return 0.0f;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

// Applies -B to both the kept and the reported number of alignments, and makes sure the two vote
// limits leave room for one candidate more than that. "-B 5" keeps 5 and raises limits below 6 to
// 6; "-B 0" counts as 1, with limits of at least 2. Limits that are already higher stay.
bool set_multi_best(configuration_t* config, const char* value) {
  int n = 0;
  if (!read_int(value, "B", 0, CORE_MAX_MULTI_BEST_READS, &n)) return false;
  const unsigned int kept = n == 0 ? 1u : static_cast<unsigned int>(n);
  config->multi_best_reads = kept;
  config->reported_multi_best_reads = kept;
  const int at_least = n == 0 ? 2 : n + 1;
  if (config->max_vote_combinations < at_least) config->max_vote_combinations = at_least;
  if (config->max_vote_simples < at_least) config->max_vote_simples = at_least;
  return true;
}

// Adds one field to the read group text, each one led by a tab, the first included. A field that
// does not fit is refused whole and the text gathered so far is left as it was.
bool append_read_group_field(configuration_t* config, const char* value) {
  const size_t used = std::strlen(config->read_group_txt);
  const size_t extra = 1 + std::strlen(value);
  // `extra` counts the tab and the value; the >= keeps one byte for the terminator.
  if (used + extra >= sizeof(config->read_group_txt)) {
    Rprintf("ERROR: the read group fields given with --rg are longer than %d characters in all.\n",
            static_cast<int>(sizeof(config->read_group_txt)) - 1);
    return false;
  }
  config->read_group_txt[used] = '\t';
  // The tab is already written, so copying `extra` bytes takes the value and its terminator. With
  // 10 characters used and "SM:a" given, extra is 5: the tab goes to index 10 and the five bytes
  // to 11 to 15.
  std::memcpy(config->read_group_txt + used + 1, value, extra);
  return true;
}

}  // namespace

// The strict reader: a value that is_valid_digit_range refuses makes the option fail, and *out
// keeps what it held.
bool read_int(const char* value, const char* option_name, int min, int max, int* out) {
  if (!is_valid_digit_range(value, option_name, min, max)) return false;
  *out = static_cast<int>(clamped_integer(value));
  return true;
}

// The lenient reader: only text that is not a number fails, while a number outside the range moves
// to the nearer bound. With a range of 0 to 200, "250" gives 200 and "-7" gives 0.
bool read_int_clamped(const char* value, const char* option_name, int min, int max, int* out) {
  if (!is_valid_digit(value, option_name)) return false;
  long long v = clamped_integer(value);
  *out = static_cast<int>(v < min ? min : v > max ? max : v);
  return true;
}

// `field_size` is the whole array with its terminator, so the longest accepted value has
// field_size - 1 characters. On failure the field keeps its old content.
bool copy_text(char* field, int field_size, const char* value, const char* option_name) {
  // A cut file name would read or write another file.
  if (std::strlen(value) >= static_cast<size_t>(field_size)) {
    // One-letter options are shown with one dash and longer ones with two: "r" prints as -r,
    // "rg-id" as --rg-id.
    Rprintf("Value for argumant %s-%s is longer than %d characters.\n", std::strlen(option_name) > 1 ? "-" : "",
            option_name, field_size - 1);
    return false;
  }
  std::strcpy(field, value);
  return true;
}

// Drops the fraction towards zero, so "3.9" gives 3 and "-3.9" gives -3. The limits are tested on
// the double before the cast, because converting a double outside the int range is undefined.
int integer_part(const char* value) {
  double v = std::strtod(value, nullptr);
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Must run before the option scan, as it resets the global state of getopt.
int begin_parse(int argc, char** argv, global_context_t* global_context) {
  // Zero rather than 1 makes glibc's getopt start afresh, dropping any position it kept from an
  // earlier scan in the same process.
  optind = 0;
  opterr = 1;
  optopt = '?';
  return zandrel_rebuild_cmd(argc, argv, global_context) == 0 ? 0 : -1;
}

// Handles one option code and writes straight into the configuration, so for a plain field the
// last occurrence on the command line wins. A code unknown here comes back as not_shared, which
// leaves it to the caller; `failed` means the value was refused. Numeric ranges follow the width
// of the field or score they feed, so that an accepted value cannot wrap later.
option_result handle_shared_option(int code, const char* value, global_context_t* global_context,
                                   const tool_style& style) {
  configuration_t* c = &global_context->config;
  auto ok = [](bool passed) { return passed ? option_result::done : option_result::failed; };
  int number = 0;
  switch (code) {
    case 'i': return ok(copy_text(c->index_prefix, sizeof(c->index_prefix), value, "i"));
    case 'r': return ok(copy_text(c->first_read_file, sizeof(c->first_read_file), value, "r"));
    case 'R':
      if (!copy_text(c->second_read_file, sizeof(c->second_read_file), value, "R")) return option_result::failed;
      // A second file is what makes a run on read files paired; the flag is set only once the name
      // has been stored.
      global_context->input_reads.is_paired_end_reads = 1;
      return option_result::done;
    case 'o': return ok(copy_text(c->output_prefix, sizeof(c->output_prefix), value, "o"));
    case 'n': return ok(read_int(value, "n", 1, INT_MAX, &c->total_zandrels));
    case 'p': return ok(read_int(value, "p", INT_MIN, INT_MAX, &c->minimum_zandrel_for_second_read));
    case 'T':
      if (!read_int(value, "T", 1, 64, &number)) return option_result::failed;
      // Up to 64 is accepted as input, but a number above CORE_MAX_THREADS is lowered without a
      // message.
      c->all_threads = number > CORE_MAX_THREADS ? CORE_MAX_THREADS : number;
      return option_result::done;
    // Only the first character counts: '3' selects phred+33 and anything else turns it off. For
    // SAM or BAM input, force_phred33_for_sam_input overrides this choice.
    case 'P': c->phred_score_format = value[0] == '3' ? 1 : 0; return option_result::done;
    case 'd':
      if (!read_int(value, "d", INT_MIN, INT_MAX, &c->minimum_pair_distance)) return option_result::failed;
      if (style.is_zanjunc && c->minimum_pair_distance < 0) c->restrected_read_order = 0;
      return option_result::done;
    case 'D': return ok(read_int(value, "D", INT_MIN, INT_MAX, &c->maximum_pair_distance));
    case 'S':
      c->is_first_read_reversed = value[0] == 'r' ? 1 : 0;
      // The second read is reversed unless its letter is 'f': "fr" gives 0 and 1, "ff" gives 0 and
      // 0, "rf" gives 1 and 0. Testing value[0] first avoids reading past the terminator of an
      // empty value, which ends up the same as "fr".
      c->is_second_read_reversed = (value[0] == 0 || value[1] != 'f') ? 1 : 0;
      return option_result::done;
    case 'X': return ok(read_int(value, "X", BYTE_FIELD_MIN, BYTE_FIELD_MAX, &c->DP_mismatch_penalty));
    case 'Y': return ok(read_int(value, "Y", BYTE_FIELD_MIN, BYTE_FIELD_MAX, &c->DP_match_score));
    case 'G': return ok(read_int(value, "G", SHORT_FIELD_MIN, SHORT_FIELD_MAX, &c->DP_penalty_create_gap));
    case 'E': return ok(read_int(value, "E", SHORT_FIELD_MIN, SHORT_FIELD_MAX, &c->DP_penalty_extend_gap));
    case 'J': c->show_soft_cliping = 0; return option_result::done;
    case 'b': c->convert_color_to_base = 1; return option_result::done;
    case 'B': return ok(set_multi_best(c, value));
    case 'Q': c->use_quality_score_break_ties = 1; return option_result::done;
    case 'H': c->use_hamming_distance_break_ties = 1; return option_result::done;
    case '5':
      if (!read_int(value, "5", 0, SHORT_FIELD_MAX, &number)) return option_result::failed;
      // The range check above keeps the number within a short, so this cast cannot change it.
      c->read_trim_5 = static_cast<short>(number);
      return option_result::done;
    case '3':
      if (!read_int(value, "3", 0, SHORT_FIELD_MAX, &number)) return option_result::failed;
      c->read_trim_3 = static_cast<short>(number);
      return option_result::done;
    case 'a': return ok(copy_text(c->exon_annotation_file, sizeof(c->exon_annotation_file), value, "a"));
    case 'A': return ok(copy_text(c->exon_annotation_alias_file, sizeof(c->exon_annotation_alias_file), value, "A"));
    case 'F':
      // The comparison is exact and case matters: "gtf" is refused.
      if (std::strcmp(value, "GTF") == 0) {
        c->exon_annotation_file_type = FILE_TYPE_GTF;
      } else if (std::strcmp(value, "SAF") == 0) {
        c->exon_annotation_file_type = FILE_TYPE_SAF;
      } else {
        Rprintf("Unknown annotation file format: %s.\nThe accepted formats are GTF and SAF only.\n", value);
        return option_result::failed;
      }
      return option_result::done;
    case 's': c->downscale_mapping_quality = 1; return option_result::done;
    case 'c': c->space_type = GENE_SPACE_COLOR; return option_result::done;
    case 'U': c->report_no_unpaired_reads = 1; return option_result::done;

    case OPT_MEMORY_MULTIPLEX: c->memory_use_multiplex = clamped_float(value); return option_result::done;
    // Unlike the plain text options, repeated --rg fields add up instead of replacing each other.
    case OPT_RG: return ok(append_read_group_field(c, value));
    case OPT_RG_ID: return ok(copy_text(c->read_group_id, sizeof(c->read_group_id), value, "rg-id"));
    // Accepted without storing anything; the format of read files is recognised from their
    // content.
    case OPT_GZ_FASTQ_INPUT: return option_result::done;
    case OPT_SAM_OUTPUT: c->is_BAM_output = 0; return option_result::done;
    case OPT_BAM_INPUT:
      // BAM input sets both flags, SAM input only is_SAM_file_input. This pair of values therefore
      // means that SAM was chosen earlier, while giving the BAM option twice passes.
      if (c->is_SAM_file_input && !c->is_BAM_input) {
        Rprintf("%s", style.both_inputs_message);
        return option_result::failed;
      }
      c->is_BAM_input = 1;
      c->is_SAM_file_input = 1;
      return option_result::done;
    case OPT_SAM_INPUT:
      // One flag is enough here, because among these options only the BAM one sets it.
      if (c->is_BAM_input) {
        Rprintf("%s", style.both_inputs_message);
        return option_result::failed;
      }
      c->is_BAM_input = 0;
      c->is_SAM_file_input = 1;
      return option_result::done;
    // Only noted here. core_main applies it after the parser has returned, so its limits of 1
    // replace those from -B wherever the two stand on the command line.
    case OPT_FAST: c->fast_run = 1; return option_result::done;
    case OPT_REPORT_PAIRED_MULTI_BEST: c->report_multiple_best_in_pairs = 1; return option_result::done;
    case OPT_SCREEN_OUT:
      return ok(copy_text(c->exon_annotation_file_screen_out, sizeof(c->exon_annotation_file_screen_out), value,
                          "exonAnnotationScreenOut"));
    case OPT_GTF_FEATURE:
      return ok(copy_text(c->exon_annotation_feature_name_column, sizeof(c->exon_annotation_feature_name_column),
                          value, "gtfFeature"));
    case OPT_GTF_ATTR:
      return ok(copy_text(c->exon_annotation_gene_id_column, sizeof(c->exon_annotation_gene_id_column), value,
                          "gtfAttr"));
    case OPT_EXTRA_COLUMNS: c->SAM_extra_columns = 1; return option_result::done;
    case OPT_IGNORE_UNMAPPED: c->ignore_unmapped_reads = 1; return option_result::done;
    // Also changes the chunk size, to a value that each tool supplies through its style.
    case OPT_SV_DETECTION:
      c->do_structural_variance_detection = 1;
      c->use_memory_buffer = 1;
      c->reads_per_chunk = style.sv_detection_reads_per_chunk;
      return option_result::done;
    case OPT_COMPLEX_INDELS:
      c->maximise_sensitivity_indel = 1;
      c->realignment_minimum_variant_distance = 1;
      return option_result::done;
    // The run set-up rewrites these three from -B; they are kept as given.
    case OPT_MAX_VOTE_SIMPLES: c->max_vote_simples = static_cast<int>(clamped_integer(value)); return option_result::done;
    case OPT_MIN_VOTE_CUTOFF:
      c->max_vote_number_cutoff = static_cast<int>(clamped_integer(value));
      return option_result::done;
    case OPT_MAX_REALIGN_LOCATIONS:
      // One value feeds two fields, the second of which -B writes as well, so the later of the two
      // options decides it. The reported number set by -B is not touched.
      c->max_vote_combinations = static_cast<int>(clamped_integer(value));
      c->multi_best_reads = static_cast<unsigned int>(c->max_vote_combinations);
      return option_result::done;
    case OPT_MULTI_MAPPING: c->report_multi_mapping_reads = 1; return option_result::done;
    case OPT_KEEP_READ_ORDER: c->is_input_read_order_required = 1; return option_result::done;
    case OPT_SORT_BY_COORDINATES: c->sort_reads_by_coordinates = 1; return option_result::done;
    default: return option_result::not_shared;
  }
}

// Writes one of two sets of reassembly settings; flanking_zandrel_indel_mismatch changes only with
// preset_b. When a parser calls this, core_main can still overrule two of the values afterwards: a
// run that is not paired, with indels longer than 20, gets a start read number of 3 and superlong
// detection switched on.
void set_long_indel_presets(configuration_t* c, bool preset_b) {
  c->reassembly_zandrel_length = preset_b ? 12 : 16;
  c->reassembly_window_multiplex = 3;
  c->reassembly_start_read_number = preset_b ? 5 : 3;
  c->reassembly_tolerable_voting = 0;
  c->reassembly_window_alleles = preset_b ? 2 : 3;
  c->reassembly_key_length = 28;
  if (preset_b) c->flanking_zandrel_indel_mismatch = 0;
  c->is_third_iteration_running = 1;
  c->do_superlong_indel_detection = 0;
}

// Needs the finished scan, since the two options may come in either order. It only warns and
// leaves both settings alone; "-B 0" and "-B 1" both store 1 and stay silent.
void warn_multi_best_without_multi_mapping(const configuration_t* c) {
  if (c->reported_multi_best_reads > 1 && !c->report_multi_mapping_reads)
    Rprintf(
        "WARNING: You required multi best alignments, but disallowed multi-mapping reads. You need to turn on the "
        "multi-mapping option.\n");
}

// Belongs after the scan: it replaces the zandrel number from -n and turns soft clipping back on
// even if -J was given. When `condition` is false the request itself is withdrawn, so code that
// tests more_accurate_fusions later does not see it half applied.
void apply_accurate_fusions(configuration_t* c, bool condition) {
  if (c->more_accurate_fusions && condition) {
    c->high_quality_base_threshold = 999999;
    c->show_soft_cliping = 1;
    c->max_mismatch_junction_reads = 3;
    c->do_big_margin_filtering_for_junctions = 0;
    c->total_zandrels = 28;
  } else {
    c->more_accurate_fusions = 0;
  }
}

// SAM text stores qualities as phred+33, so -P has no say for such input. BAM input is covered
// too, because its option also sets is_SAM_file_input. Call it after the scan, or a later -P would
// undo it.
void force_phred33_for_sam_input(configuration_t* c) {
  if (c->is_SAM_file_input) c->phred_score_format = 1;
}

// Relies on optind as getopt leaves it at the end of the scan, at the first argument that is not
// an option. Only that one is named, however many are left.
int check_left_over_arguments(int argc, char** argv) {
  if (optind < argc) {
    Rprintf("Invalid parameter '%s'\n", argv[optind]);
    return -1;
  }
  return 0;
}

// Both tools share one table; `d` supplies the texts and entries that differ. An entry without an
// option is a heading or, with empty text, a blank line.
void print_core_usage(const usage_differences& d) {
  usage_entry entries[] = {
    {nullptr, "Usage:"},
    {nullptr, ""},
    {nullptr, d.command_line},
    {nullptr, ""},
    {nullptr, "## Mandatory arguments:"},
    {nullptr, ""},
    {"-i <string>", "Base name of the index."},
    {"-r <string>",
     "Name of the input read file; the first read file of paired-end reads. FASTQ (plain or gzip), FASTA, "
     "SAM and BAM are read; the format is recognised from the content."},

    d.mandatory_extra,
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
    {"-n <int>", d.zandrels_text},
    {"-m <int>", d.min_votes_text},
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
    {nullptr, d.detection_heading},
    {nullptr, ""},
    d.detection,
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
  // A tool with nothing to add leaves its entry with both pointers null, and these are squeezed
  // out here. Blank lines survive because their text is empty, not null. Entries from `end` on are
  // leftovers and must not be printed.
  usage_entry* end = std::remove_if(std::begin(entries), std::end(entries),
                                    [](const usage_entry& e) { return !e.option && !e.text; });
  print_usage_entries(entries, static_cast<int>(end - entries));
}

}  // namespace core_options

// Joins the arguments into one line, each in double quotes and followed by a space, and hands the
// context a buffer it owns. `size` is worked out along the way so that the buffer can hold the
// whole text.
int zandrel_rebuild_cmd(int argc, char** argv, global_context_t* global_context) {
  std::string text;
  size_t size = 2000;
  for (int i = 0; i < argc; i++) {
    // The 4 in the test below stands for two quotes, the space and the terminator. A first
    // argument of 3000 characters needs 3004 bytes, so size goes from 2000 to 4000.
    const size_t argument = std::strlen(argv[i]);
    // The margin holds one argument from the R bridge; a longer one from the
    // command line grows the buffer until it fits too.
    while (text.size() + 500 > size || text.size() + argument + 4 > size) size *= 2;
    text += '"';
    text.append(argv[i], argument);
    text += "\" ";
  }
  // malloc is required, because core_main releases this buffer with free when option parsing
  // fails.
  char* buffer = static_cast<char*>(std::malloc(size));
  if (!buffer) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  // The old line is freed only once the new one is complete, so a failed allocation leaves the
  // context with a valid one. Freeing null on the first call does nothing.
  std::free(global_context->rebuilt_command_line);
  global_context->rebuilt_command_line = buffer;
  // This is the capacity of the buffer, not the length of the text in it.
  global_context->rebuilt_command_line_size = static_cast<int>(size);
  return 0;
}
