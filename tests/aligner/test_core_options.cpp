/*
 * Runs the two command-line parsers, parse_opts_aligner and parse_opts_zanjunc, on argument lists
 * built in memory and checks the status, console text and settings that come back. The option
 * tests start from base_args, which holds a complete command, let with append the options under
 * test, and hand the result to parse. That function makes a fresh context for its call and returns
 * it, with ownership, in a parse_run, so cases share no settings. Accepted and refused options are
 * tables walked by one loop apiece, and the last test calls the program mains instead of the
 * parsers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aligner/aligner.h"
#include "entries/tool-mains.h"
#include "testkit.h"

namespace {

// Releases a context together with the command-line text that hangs from it. The text has to go
// first, because its pointer is read out of the context that the second call releases. Code that
// regrows the buffer must leave the current one in the field, or the wrong block is freed here.
struct context_deleter {
  void operator()(global_context_t* c) const {
    std::free(c->rebuilt_command_line);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// Chooses the parser, the program name and the base options. parse and base_args treat whatever is
// not align as junction, so a third value would need both changed.
enum class tool { align, junction };

// What one parse leaves behind. status is 0 for an accepted command and something else for a
// refusal, a usage text or the version. context owns the settings, so references into it, such as
// a and j in the presets test, last only as long as the parse_run.
struct parse_run {
  int status;
  std::string console;
  context_ptr context;
};

// args is taken by value because the parser gets writable pointers into these strings. They die on
// return, so text settings compared later, such as index_prefix, must not point into them.
parse_run parse(tool which, std::vector<std::string> args) {
  // The program name goes in before the pointers are collected, since inserting can move the
  // strings and leave earlier pointers dangling.
  args.insert(args.begin(), which == tool::align ? "align" : "junction");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The null ends the array as in a real main but is not counted: the base align command has 9
  // strings, so the count passed is 9 and argv holds 10 pointers.
  argv.push_back(nullptr);
  context_ptr c(create_global_context());
  init_global_context(c.get());
  // Starts after the context is set up, so the text holds what was printed from the parser call
  // on.
  testkit::ConsoleCapture capture;
  int status = which == tool::align ? parse_opts_aligner(static_cast<int>(args.size()), argv.data(), c.get())
                                    : parse_opts_zanjunc(static_cast<int>(args.size()), argv.data(), c.get());
  // The text is fetched while capture is still alive. Moving the context leaves c empty, so
  // nothing is freed on the way out.
  return {status, capture.text(), std::move(c)};
}

// The junction parser refuses -t, so only align gets it, with type 1, which is stored as 1000.
std::vector<std::string> base_args(tool which) {
  std::vector<std::string> a = {"-i", "idx", "-r", "reads.fq", "-o", "out.bam"};
  if (which == tool::align) a.insert(a.end(), {"-t", "1"});
  return a;
}

// The extras follow the base options, so a repeated option has to win over the earlier one: with
// -t 0 the list holds -t 1 and then -t 0, and the expected type is 2000.
std::vector<std::string> with(tool which, std::vector<std::string> extra) {
  std::vector<std::string> a = base_args(which);
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Beyond the base options nothing is set, so the numbers are the presets of each tool, for
// instance 10 zandrels against 14 and an ambiguity tolerance of 39 against 19. ASSERT on the
// status ends the test before the settings of a failed parse are read.
TEST(CoreOptions, PresetsOfTheTwoTools) {
  parse_run al = parse(tool::align, base_args(tool::align));
  ASSERT_EQ(al.status, 0) << al.console;
  const configuration_t& a = al.context->config;
  EXPECT_EQ(a.entry_program_name, 100);
  EXPECT_EQ(a.max_mismatch_exonic_reads, 3);
  EXPECT_EQ(a.max_mismatch_junction_reads, 3);
  EXPECT_EQ(a.use_dynamic_programming_indel, 1);
  EXPECT_EQ(a.experiment_type, 1000);
  EXPECT_EQ(a.total_zandrels, 10);
  EXPECT_EQ(a.minimum_zandrel_for_first_read, 3);
  EXPECT_EQ(a.ambiguous_mapping_tolerance, 39);
  EXPECT_EQ(a.do_breakpoint_detection, 0);
  EXPECT_EQ(a.high_quality_base_threshold, 500000);
  EXPECT_EQ(a.more_accurate_fusions, 0);  // no fusion detection
  EXPECT_STREQ(a.index_prefix, "idx");
  EXPECT_STREQ(a.first_read_file, "reads.fq");
  EXPECT_STREQ(a.output_prefix, "out.bam");
  EXPECT_EQ(al.context->input_reads.is_paired_end_reads, 0);

  parse_run ja = parse(tool::junction, base_args(tool::junction));
  ASSERT_EQ(ja.status, 0) << ja.console;
  const configuration_t& j = ja.context->config;
  EXPECT_EQ(j.entry_program_name, 200);
  EXPECT_EQ(j.experiment_type, 2000);
  EXPECT_EQ(j.total_zandrels, 14);
  EXPECT_EQ(j.minimum_zandrel_for_first_read, 1);
  EXPECT_EQ(j.minimum_zandrel_for_second_read, 1);
  EXPECT_FLOAT_EQ(j.minimum_exonic_zandrel_fraction, 0.3f);
  EXPECT_EQ(j.high_quality_base_threshold, 990000);
  EXPECT_EQ(j.do_big_margin_filtering_for_junctions, 1);
  EXPECT_EQ(j.do_breakpoint_detection, 1);
  EXPECT_EQ(j.do_fusion_detection, 0);
  EXPECT_EQ(j.ambiguous_mapping_tolerance, 19);

  // Without -t the zandrel aligner leaves the type for the settings check.
  parse_run no_type = parse(tool::align, {"-i", "idx", "-r", "r.fq", "-o", "o"});
  EXPECT_EQ(no_type.status, 0);
  // 0 means that no type was given. It can't be confused with -t 0, which is stored as 2000.
  EXPECT_EQ(no_type.context->config.experiment_type, 0);
}

// One row of the accepted table: extra follows the base command of the chosen tool, and check gets
// the context only after the parse has returned 0.
struct accepted_case {
  const char* name;
  tool which;
  std::vector<std::string> extra;
  // The parameter is const, so auto& in the rows deduces a const context and a check can't change
  // what it inspects.
  std::function<void(const global_context_t&)> check;
};

TEST(CoreOptions, AcceptedOptionsSetTheirFields) {
  // Many rows sit where a rule changes. Thread counts from 41 to 64, for example, are accepted but
  // run as 40, which is why 50 passes here while 80 is in the refused table.
  const std::vector<accepted_case> cases = {
      {"type 0 is RNA-seq", tool::align, {"-t", "0"}, [](auto& c) { EXPECT_EQ(c.config.experiment_type, 2000); }},
      {"threads above 40 run 40", tool::align, {"-T", "50"}, [](auto& c) { EXPECT_EQ(c.config.all_threads, 40); }},
      {"threads", tool::junction, {"--threads", "8"}, [](auto& c) { EXPECT_EQ(c.config.all_threads, 8); }},
      {"long indels, presets A", tool::align, {"-I", "17"},
       [](auto& c) {
         // 17 is the first length that switches to the long-indel settings. Length 16, a few rows
         // below, leaves reassembly_zandrel_length at 12 and the third iteration off.
         EXPECT_EQ(c.config.max_indel_length, 17);
         EXPECT_EQ(c.config.reassembly_zandrel_length, 16);
         EXPECT_EQ(c.config.reassembly_start_read_number, 3);
         EXPECT_EQ(c.config.reassembly_window_alleles, 3);
         EXPECT_EQ(c.config.reassembly_tolerable_voting, 0);
         EXPECT_EQ(c.config.flanking_zandrel_indel_mismatch, 1);
         EXPECT_EQ(c.config.is_third_iteration_running, 1);
       }},
      {"long indels, presets B", tool::junction, {"-I", "300"},
       [](auto& c) {
         // The junction aligner pulls a length outside 0 to 200 to the nearer end: 300 becomes
         // 200, and -4 in the next row becomes 0. The zandrel aligner refuses 300 instead.
         EXPECT_EQ(c.config.max_indel_length, 200);
         EXPECT_EQ(c.config.reassembly_zandrel_length, 12);
         EXPECT_EQ(c.config.reassembly_start_read_number, 5);
         EXPECT_EQ(c.config.reassembly_window_alleles, 2);
         EXPECT_EQ(c.config.flanking_zandrel_indel_mismatch, 0);
         EXPECT_EQ(c.config.is_third_iteration_running, 1);
       }},
      {"negative indel length gives 0", tool::junction, {"-I", "-4"},
       [](auto& c) {
         EXPECT_EQ(c.config.max_indel_length, 0);
         EXPECT_EQ(c.config.is_third_iteration_running, 0);
       }},
      {"short indel length keeps the defaults", tool::align, {"-I", "16"},
       [](auto& c) {
         EXPECT_EQ(c.config.max_indel_length, 16);
         EXPECT_EQ(c.config.reassembly_zandrel_length, 12);
         EXPECT_EQ(c.config.is_third_iteration_running, 0);
       }},
      {"-B 0 is -B 1", tool::align, {"-B", "0"},
       [](auto& c) {
         // With one location the vote limits are 2 and 5; with 10, in the next row, both are 11,
         // one more than the count. The second limit therefore has a floor, since 1 + 1 would give
         // 2 and not 5.
         EXPECT_EQ(c.config.multi_best_reads, 1u);
         EXPECT_EQ(c.config.reported_multi_best_reads, 1u);
         EXPECT_EQ(c.config.max_vote_combinations, 2);
         EXPECT_EQ(c.config.max_vote_simples, 5);
       }},
      {"-B raises the vote limits", tool::align, {"--multi", "10", "--multiMapping"},
       [](auto& c) {
         EXPECT_EQ(c.config.multi_best_reads, 10u);
         EXPECT_EQ(c.config.reported_multi_best_reads, 10u);
         EXPECT_EQ(c.config.max_vote_combinations, 11);
         EXPECT_EQ(c.config.max_vote_simples, 11);
         EXPECT_EQ(c.config.report_multi_mapping_reads, 1);
       }},
      {"orientation rf", tool::align, {"-S", "rf"},
       [](auto& c) {
         // The first letter is for the first read and the second for the other, r meaning
         // reversed: rf gives 1 and 0, ff gives 0 and 0.
         EXPECT_EQ(c.config.is_first_read_reversed, 1);
         EXPECT_EQ(c.config.is_second_read_reversed, 0);
       }},
      {"orientation ff", tool::junction, {"--order", "ff"},
       [](auto& c) {
         EXPECT_EQ(c.config.is_first_read_reversed, 0);
         EXPECT_EQ(c.config.is_second_read_reversed, 0);
       }},
      {"orientation of one letter", tool::align, {"-S", "r"},
       [](auto& c) {
         // The second letter is missing, which counts as reversed because it is not an f.
         EXPECT_EQ(c.config.is_first_read_reversed, 1);
         EXPECT_EQ(c.config.is_second_read_reversed, 1);
       }},
      {"phred+64", tool::align, {"-P", "6"}, [](auto& c) { EXPECT_EQ(c.config.phred_score_format, 0); }},
      {"SAM input is always phred+33", tool::align, {"-P", "6", "--SAMinput"},
       [](auto& c) {
         // -P 6 alone gives 0, as the row above shows. --SAMinput overrides it.
         EXPECT_EQ(c.config.phred_score_format, 1);
         EXPECT_EQ(c.config.is_SAM_file_input, 1);
         EXPECT_EQ(c.config.is_BAM_input, 0);
       }},
      {"BAM input given twice", tool::junction, {"--BAMinput", "--BAMinput"},
       [](auto& c) {
         // BAM input raises the SAM flag too, so is_BAM_input is what tells the two apart. A
         // repeated --BAMinput must therefore not be taken for the forbidden mix of both inputs.
         EXPECT_EQ(c.config.is_BAM_input, 1);
         EXPECT_EQ(c.config.is_SAM_file_input, 1);
       }},
      {"second read file", tool::align, {"-R", "r2.fq"},
       [](auto& c) {
         EXPECT_STREQ(c.config.second_read_file, "r2.fq");
         // Giving -R is what makes the run paired; the presets test, without it, expects 0.
         EXPECT_EQ(c.input_reads.is_paired_end_reads, 1);
       }},
      {"single and paired SAM names", tool::junction, {"--pairedSAM", "p.sam"},
       [](auto& c) { EXPECT_STREQ(c.config.first_read_file, "p.sam"); }},
      {"trims", tool::align, {"--trim5", "7", "-3", "32767"},
       [](auto& c) {
         EXPECT_EQ(c.config.read_trim_5, 7);
         // 32767 is the largest trim accepted; the refused table has 40000 and negative values.
         EXPECT_EQ(c.config.read_trim_3, 32767);
       }},
      {"DP scores at their field limits", tool::align, {"-G", "-32768", "-E", "32767", "-X", "-128", "-Y", "127"},
       [](auto& c) {
         // These are the ends of the ranges: 16 bits for the two gap penalties, 8 bits for the
         // mismatch and match scores. The refused table steps past them with -G 40000 and -Y 200.
         EXPECT_EQ(c.config.DP_penalty_create_gap, -32768);
         EXPECT_EQ(c.config.DP_penalty_extend_gap, 32767);
         EXPECT_EQ(c.config.DP_mismatch_penalty, -128);
         EXPECT_EQ(c.config.DP_match_score, 127);
       }},
      {"read group fields", tool::align, {"--rg-id", "G1", "--rg", "SM:s1", "--rg", "LB:lib"},
       [](auto& c) {
         EXPECT_STREQ(c.config.read_group_id, "G1");
         // Repeated --rg values are joined in the order given, each with a tab in front.
         EXPECT_STREQ(c.config.read_group_txt, "\tSM:s1\tLB:lib");
       }},
      {"minimum votes as a decimal", tool::align, {"-m", "2.7"},
       [](auto& c) { EXPECT_EQ(c.config.minimum_zandrel_for_first_read, 2); }},
      {"negative minimum distance", tool::junction, {"-d", "-5"},
       [](auto& c) {
         // In the junction aligner a negative minimum also clears the order flag. The zandrel
         // aligner leaves it at 1, as the next row checks.
         EXPECT_EQ(c.config.minimum_pair_distance, -5);
         EXPECT_EQ(c.config.restrected_read_order, 0);
       }},
      {"negative minimum distance keeps the order flag", tool::align, {"-d", "-5"},
       [](auto& c) { EXPECT_EQ(c.config.restrected_read_order, 1); }},
      {"junction aligner's -M sets both limits", tool::junction, {"-M", "7"},
       [](auto& c) {
         EXPECT_EQ(c.config.max_mismatch_exonic_reads, 7);
         EXPECT_EQ(c.config.max_mismatch_junction_reads, 7);
       }},
      {"zandrel aligner's -M sets one", tool::align, {"-M", "7"},
       [](auto& c) {
         EXPECT_EQ(c.config.max_mismatch_exonic_reads, 7);
         EXPECT_EQ(c.config.max_mismatch_junction_reads, 3);
       }},
      {"structural variants with accurate fusions", tool::align, {"--sv"},
       [](auto& c) {
         // One option moves settings well beyond its own switch: the zandrels go from 10 to 28 and
         // the quality threshold from 500000 to 999999.
         EXPECT_EQ(c.config.do_breakpoint_detection, 1);
         EXPECT_EQ(c.config.do_fusion_detection, 1);
         EXPECT_EQ(c.config.prefer_donor_receptor_junctions, 0);
         EXPECT_EQ(c.config.more_accurate_fusions, 1);
         EXPECT_EQ(c.config.total_zandrels, 28);
         EXPECT_EQ(c.config.high_quality_base_threshold, 999999);
         EXPECT_EQ(c.config.do_big_margin_filtering_for_junctions, 0);
       }},
      {"all junctions with accurate fusions", tool::junction, {"--allJunctions"},
       [](auto& c) {
         EXPECT_EQ(c.config.do_fusion_detection, 1);
         EXPECT_EQ(c.config.total_zandrels, 28);
         EXPECT_EQ(c.config.do_big_margin_filtering_for_junctions, 0);
       }},
      {"long deletions", tool::align, {"--longDel"},
       [](auto& c) {
         EXPECT_EQ(c.config.do_long_del_detection, 1);
         EXPECT_EQ(c.config.more_accurate_fusions, 1);
       }},
      {"SV detection chunk, zandrel aligner", tool::align, {"--SVdetection"},
       [](auto& c) {
         // Twice the chunk that the same option gives in the junction aligner, 314572800.
         EXPECT_EQ(c.config.reads_per_chunk, 629145600LL);
         EXPECT_EQ(c.config.do_structural_variance_detection, 1);
       }},
      {"SV detection chunk, junction aligner", tool::junction, {"--SVdetection"},
       [](auto& c) { EXPECT_EQ(c.config.reads_per_chunk, 314572800LL); }},
      {"junction insertions", tool::junction, {"--junctionIns", "4", "--disableBigMargin", "--extendIndelDetection"},
       [](auto& c) {
         EXPECT_EQ(c.config.max_insertion_at_junctions, 4);
         // Turned off by this command although none of its options names it.
         EXPECT_EQ(c.config.check_donor_at_junctions, 0);
         EXPECT_EQ(c.config.do_big_margin_filtering_for_junctions, 0);
         EXPECT_EQ(c.config.extending_search_indels, 1);
       }},
      {"relaxed mismatches", tool::junction, {"--relaxMismatchedBases"},
       [](auto& c) {
         EXPECT_EQ(c.config.max_mismatch_exonic_reads, 999);
         EXPECT_EQ(c.config.min_mapped_fraction, 61);
       }},
      {"output switches", tool::align,
       {"--SAMoutput", "--keepReadOrder", "--ignoreUnmapped", "--extraColumns", "--complexIndels", "--fast", "-J",
        "-b", "-c", "--gzFASTQinput", "--forcedPE"},
       [](auto& c) {
         // These switches take no value. One that swallowed the next argument would leave that
         // argument's field unset here. --gzFASTQinput and --forcedPE have no field check and are
         // tested by being accepted.
         EXPECT_EQ(c.config.is_BAM_output, 0);
         EXPECT_EQ(c.config.is_input_read_order_required, 1);
         EXPECT_EQ(c.config.ignore_unmapped_reads, 1);
         EXPECT_EQ(c.config.SAM_extra_columns, 1);
         EXPECT_EQ(c.config.maximise_sensitivity_indel, 1);
         EXPECT_EQ(c.config.realignment_minimum_variant_distance, 1);
         EXPECT_EQ(c.config.fast_run, 1);
         EXPECT_EQ(c.config.show_soft_cliping, 0);
         EXPECT_EQ(c.config.convert_color_to_base, 1);
         EXPECT_EQ(c.config.space_type, 2);
       }},
      {"annotation", tool::junction, {"-a", "g.saf", "-F", "SAF", "-A", "alias.csv", "--gtfAttr", "gene_name"},
       [](auto& c) {
         EXPECT_STREQ(c.config.exon_annotation_file, "g.saf");
         // SAF is stored as 10. The format name must be in capitals: the refused table has gtf in
         // lower case.
         EXPECT_EQ(c.config.exon_annotation_file_type, 10);
         EXPECT_STREQ(c.config.exon_annotation_alias_file, "alias.csv");
         EXPECT_STREQ(c.config.exon_annotation_gene_id_column, "gene_name");
       }},
      {"exonic fraction that is not above 0 is ignored", tool::junction, {"--exonicZandrelFrac", "0"},
       [](auto& c) { EXPECT_FLOAT_EQ(c.config.minimum_exonic_zandrel_fraction, 0.3f); }},
      {"-B at its ceiling", tool::align, {"-B", std::to_string(CORE_MAX_MULTI_BEST_READS), "--multiMapping", "-R", "r2"},
       [](auto& c) {
         // The set-up halves the chunk for pairs and divides it by the
         // locations kept: at least one pair must remain.
         long long chunk = c.config.reads_per_chunk / 2 / c.config.reported_multi_best_reads;
         // Both divisions drop the remainder, so a ceiling above half the chunk would give 0 here.
         // The check after it allows at most 32767 - 1210 = 31557 locations.
         EXPECT_GE(chunk, 1);
         // location index + 1 + the mismatches of the longest read fit 16 bits.
         EXPECT_LE(static_cast<long long>(c.config.reported_multi_best_reads) + 1210, 32767);
       }},
  };
  for (const accepted_case& k : cases) {
    SCOPED_TRACE(k.name);
    parse_run run = parse(k.which, with(k.which, k.extra));
    // Ends the whole test at the first refusal, later rows included, so check never reads the
    // settings of a failed parse.
    ASSERT_EQ(run.status, 0) << run.console;
    k.check(*run.context);
  }
}

struct refused_case {
  const char* name;
  tool which;
  std::vector<std::string> extra;
  // An empty text is found at position 0 of any console output, so such a row tests the status
  // alone.
  const char* message;  // expected in the console text, or ""
};

TEST(CoreOptions, RefusedOptionsFailWithTheirMessage) {
  // One character more than the 299 that -o accepts.
  const std::string long_name(300, 'x');
  // One such value fits, but two make 300 characters even without separators, so the limit of 299
  // has to be applied to the joined text.
  const std::string rg_value(150, 'y');
  // A message is either a whole line with its newline or just the part that matters. -t 01 fails
  // though 1 works, so the type is not read as a plain number. -B 99999999999 does not fit a
  // 32-bit int and must be reported, not wrapped into range. The clash of --SAMinput and
  // --BAMinput has to be caught in either order. -v has its rows here because printing the version
  // also ends the parse with a non-zero status.
  const std::vector<refused_case> cases = {
      {"type 01", tool::align, {"-t", "01"}, "Error: unknown experiment type:01  (only 0 and 1 are allowed)\n"},
      {"type 2", tool::align, {"-t", "2"}, "unknown experiment type:2"},
      {"no type in the junction aligner", tool::junction, {"-t", "1"}, " ./zanjunc [options]"},
      {"80 threads", tool::align, {"-T", "80"}, "Value for argumant -T is out of range: 1 to 64\n"},
      {"indel length 300", tool::align, {"-I", "300"}, "is out of range: 0 to 200"},
      {"negative -B", tool::align, {"-B", "-1"}, "Value for argumant -B is out of range: 0 to"},
      {"-B above the ceiling", tool::align, {"-B", std::to_string(CORE_MAX_MULTI_BEST_READS + 1)}, "out of range"},
      {"-B far beyond int", tool::junction, {"-B", "99999999999"}, "out of range"},
      {"-B not a number", tool::align, {"-B", "3x"}, "is not a valid number: '3x'"},
      {"negative 5' trim", tool::align, {"-5", "-1"}, "Value for argumant -5 is out of range: 0 to 32767\n"},
      {"negative 3' trim", tool::junction, {"--trim3", "-2"}, "out of range: 0 to 32767"},
      {"trim that wraps 16 bits", tool::align, {"-3", "40000"}, "out of range"},
      {"gap score that wraps 16 bits", tool::align, {"-G", "40000"}, "out of range: -32768 to 32767"},
      {"match score beyond 8 bits", tool::junction, {"-Y", "200"}, "out of range: -128 to 127"},
      {"--BAMinput then --SAMinput", tool::align, {"--BAMinput", "--SAMinput"},
       "ERROR: you cannot specify both SAMinput and BAMinput\n"},
      {"--SAMinput then --BAMinput", tool::align, {"--SAMinput", "--BAMinput"},
       "ERROR: you cannot specify both SAMinput and BAMinput\n"},
      {"both inputs, junction aligner", tool::junction, {"--SAMinput", "--BAMinput"},
       "Error: you cannot specify both SAMinput and BAMinput\n"},
      {"left-over argument", tool::align, {"extra.fq"}, "Invalid parameter 'extra.fq'\n"},
      {"unknown letter", tool::align, {"-u"}, "Unknown option: -u\n"},
      {"unknown long option", tool::align, {"--nosuch"}, "Unknown option: -?\n"},
      {"unique", tool::align, {"--unique"}, "Unknown option: -u\n"},
      {"letter the junction aligner does not handle", tool::junction, {"-9", "x"}, "## Mandatory arguments:"},
      {"-1 in the zandrel aligner", tool::align, {"-1", "x.sam"}, "Unknown option: -1\n"},
      {"option of the other tool", tool::junction, {"--sv"}, "Usage:"},
      {"minimum votes not digits, junction aligner", tool::junction, {"-m", "2.5"}, "not a valid number"},
      {"annotation format", tool::align, {"-F", "gtf"},
       "Unknown annotation file format: gtf.\nThe accepted formats are GTF and SAF only.\n"},
      {"output name too long", tool::align, {"-o", long_name}, "Value for argumant -o is longer than 299 characters"},
      {"GTF attribute too long", tool::junction, {"--gtfAttr", std::string(100, 'a')}, "longer than 99 characters"},
      {"read group fields too long", tool::align, {"--rg", rg_value, "--rg", rg_value},
       "ERROR: the read group fields given with --rg are longer than 299 characters in all.\n"},
      {"version", tool::align, {"-v"}, "\nZandrel-align v"},
      {"version, junction aligner", tool::junction, {"-v"}, "\nZanjunc v"},
  };
  for (const refused_case& k : cases) {
    SCOPED_TRACE(k.name);
    parse_run run = parse(k.which, with(k.which, k.extra));
    // Both checks are EXPECT, unlike in the accepted table: nothing after them relies on the
    // parse, so the remaining rows still run.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.console.find(k.message), std::string::npos) << run.console;
  }
}

TEST(CoreOptions, UsageTexts) {
  // An empty list leaves just the program name, which makes the parser print its usage text and
  // return non-zero.
  parse_run al = parse(tool::align, {});
  EXPECT_NE(al.status, 0);
  // rfind from position 0 can match only at the very start, so this requires the version line to
  // come first.
  EXPECT_EQ(al.console.rfind("\nVersion ", 0), 0u);
  // The numbers in the text have to agree with the presets: 10 zandrels here and 14 for the
  // junction aligner are the total_zandrels values of the first test.
  for (const char* line :
       {"Usage:\n\n./zandrel-align [options] -i <index_name> -r <input> -t <type> -o <output>\n",
        "\n  -n <int>          Number of selected zandrels, 10 by default.\n",
        "\n  -T <int>          Number of CPU threads used, 1 by default.\n",
        "\n  -d <int>          Minimum fragment/insert length, 50bp by default.\n",
        "\n  -D <int>          Maximum fragment/insert length, 600bp by default.\n", "\n# detect structural variants\n",
        "\n## Mandatory arguments:\n", "\n## Optional arguments:\n",
        "\nRefer to Users Manual for detailed description to the arguments. \n"})
    EXPECT_NE(al.console.find(line), std::string::npos) << line;
  EXPECT_NE(al.console.find("  -t <int>"), std::string::npos);

  parse_run ja = parse(tool::junction, {});
  EXPECT_NE(ja.status, 0);
  EXPECT_NE(ja.console.find("Usage:\n\n ./zanjunc [options] -i <index_name> -r <input> -o <output>\n"),
            std::string::npos);
  EXPECT_NE(ja.console.find("\n  -n <int>          Number of selected zandrels, 14 by default.\n"), std::string::npos);
  EXPECT_NE(ja.console.find("\n# detect all junctions including gene fusions\n"), std::string::npos);
  // The junction parser refuses -t, so its usage text must not offer it.
  EXPECT_EQ(ja.console.find("  -t <int>"), std::string::npos);

  // Every line fits 80 columns; descriptions start at column 21 or continue
  // under it.
  for (const std::string& text : {al.console, ja.console}) {
    // Cuts the text at newlines. A last line without one runs to the end of the text, and start
    // then passes the size and ends the loop.
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      EXPECT_LE(line.size(), 80u) << line;
      // Searching from index 2 skips the indent and finds the gap behind the option name. In the
      // -n line the gap opens at index 10 and the description starts at index 20, which is column
      // 21. An option line without such a gap is not measured.
      const size_t gap = line.find("  ", 2);
      if (line.rfind("  -", 0) == 0 && gap != std::string::npos) {
        EXPECT_EQ(line.find_first_not_of(' ', gap), 20u) << line;
      }
      start = end + 1;
    }
  }
}

TEST(CoreOptions, WarningsThatDoNotStopTheParse) {
  // --multiMapping is left out on purpose: asking for 3 locations without it draws the warning,
  // yet the status stays 0.
  parse_run multi = parse(tool::align, with(tool::align, {"-B", "3"}));
  EXPECT_EQ(multi.status, 0);
  EXPECT_NE(multi.console.find("WARNING: You required multi best alignments, but disallowed multi-mapping reads. "
                               "You need to turn on the multi-mapping option.\n"),
            std::string::npos);
  parse_run frac = parse(tool::junction, with(tool::junction, {"--exonicZandrelFrac", "-1"}));
  EXPECT_EQ(frac.status, 0);
  EXPECT_NE(frac.console.find("WARNING: unknown parameter: --exonicZandrelFrac '-1'\n"), std::string::npos);
}

TEST(CoreOptions, RebuiltCommandLineAndRepeatedParses) {
  parse_run first = parse(tool::align, with(tool::align, {"-T", "4"}));
  ASSERT_EQ(first.status, 0);
  // Each argument is quoted and followed by a space, the last one included.
  EXPECT_STREQ(first.context->rebuilt_command_line,
               "\"align\" \"-i\" \"idx\" \"-r\" \"reads.fq\" \"-o\" \"out.bam\" \"-t\" \"1\" \"-T\" \"4\" ");
  // The size of the buffer, not the length of the text; a command this short leaves it at 2000.
  EXPECT_EQ(first.context->rebuilt_command_line_size, 2000);

  // A second parse in the same process starts from the first argument.
  parse_run second = parse(tool::align, with(tool::align, {"-T", "4"}));
  ASSERT_EQ(second.status, 0);
  // A parser that kept its place in the argument list from the first call would miss options here.
  EXPECT_EQ(second.context->config.all_threads, 4);
  EXPECT_STREQ(second.context->config.index_prefix, "idx");

  // An argument longer than the margin grows the buffer until it fits.
  std::string big(5000, 'z');
  // Supplies a context whose buffer already holds a command, so the direct rebuild below has to
  // replace that text and not add to it.
  parse_run grown = parse(tool::align, with(tool::align, {"--rg-id", "x", "--gtfFeature", "exon", "-s", "-U"}));
  ASSERT_EQ(grown.status, 0);
  global_context_t* c = grown.context.get();
  std::vector<std::string> args = {"align", big, "tail"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // This array has no closing null, so the rebuild must go by the count of 3.
  ASSERT_EQ(zandrel_rebuild_cmd(3, argv.data(), c), 0);
  std::string expected = "\"align\" \"" + big + "\" \"tail\" ";
  EXPECT_EQ(std::string(c->rebuilt_command_line), expected);
  // The text has 8 + 5003 + 7 = 5018 characters; a size strictly above that leaves room for the
  // terminating zero.
  EXPECT_GT(c->rebuilt_command_line_size, static_cast<int>(expected.size()));
}

TEST(CoreOptions, MainsStopBeforeAnyRunStep) {
  // The mains answer 1 for refused options and for -v, and never leave the
  // temporary prefix's files behind.
  testkit::TempDir dir;
  for (auto main_fn : {main_align, main_junction}) {
    std::vector<std::string> args = {"tool", "-v"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // A fresh capture for each program keeps the version line of the first from satisfying the
    // check on the second.
    testkit::ConsoleCapture capture;
    EXPECT_EQ(main_fn(2, argv.data()), 1);
    EXPECT_NE(capture.text().find(" v"), std::string::npos);
  }
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
