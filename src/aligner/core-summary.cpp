// The run summary: "%s.summary" and the summary box.
#include <clocale>
#include <locale.h>

#include <string>

#include "aligner/core-report.h"
#include "foundation/zanlog.h"

namespace {

// The numeric locale of the environment, for the calling thread only and
// only while it lives, so that counts show the user's thousands separators
// and no later output of the process is changed.
class environment_numeric_locale {
 public:
  // An empty locale name makes newlocale take the numeric rules from the environment. If it fails,
  // locale_ stays null and the thread is not switched, so counts print under the locale already in
  // force. uselocale returns the thread's former locale, which the destructor needs.
  environment_numeric_locale() {
    locale_ = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  ~environment_numeric_locale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    // The thread must leave locale_ before it is freed, since a locale still in use by a thread
    // may not be released.
    uselocale(previous_);
    freelocale(locale_);
  }
  // A copy would restore and free the same locale a second time.
  environment_numeric_locale(const environment_numeric_locale&) = delete;
  environment_numeric_locale& operator=(const environment_numeric_locale&) = delete;

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

// Decides the junction row for both the file and the box, so the two agree. Only
// CORE_PROGRAM_ZANJUNC has the row; with fusion or long deletion detection on, it also needs
// prefer_donor_receptor_junctions.
bool reports_junctions(const configuration_t& c) {
  return c.entry_program_name == CORE_PROGRAM_ZANJUNC &&
         (c.prefer_donor_receptor_junctions || !(c.do_fusion_detection || c.do_long_del_detection));
}

// 0, or 1 when the file cannot be created or written.
int write_summary_file(const global_context_t* g) {
  const configuration_t& c = g->config;
  std::string name = std::string(c.output_prefix) + ".summary";
  FILE* out = f_zanr_open(name.c_str(), "w");
  if (!out) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: unable to create the summary file '%s'.", name.c_str());
    return 1;
  }
  const bool paired = g->input_reads.is_paired_end_reads != 0;
  const char* unit = paired ? "fragments" : "reads";
  bool failed = false;
  // fprintf returns a negative number on error. The failure is only remembered here, so the
  // remaining rows are still tried and the single fclose below is reached on every path.
  auto put = [&](int written) { failed = failed || written < 0; };
  put(std::fprintf(out, "Total_%s\t%llu\n", unit, g->all_processed_reads));
  put(std::fprintf(out, "Mapped_%s\t%u\n", unit, g->all_mapped_reads));
  put(std::fprintf(out, "Uniquely_mapped_%s\t%u\n", unit, g->all_uniquely_mapped_reads));
  put(std::fprintf(out, "Multi_mapping_%s\t%u\n", unit, g->all_multimapping_reads));
  put(std::fprintf(out, "Unmapped_%s\t%u\n", unit, g->all_unmapped_reads));
  if (paired) {
    put(std::fprintf(out, "Properly_paired_fragments\t%llu\n", g->all_correct_PE_reads));
    put(std::fprintf(out, "Singleton_fragments\t%u\n", g->not_properly_pairs_only_one_end_mapped));
    put(std::fprintf(out, "More_than_one_chr_fragments\t%u\n", g->not_properly_pairs_different_chro));
    put(std::fprintf(out, "Unexpected_strandness_fragments\t%u\n", g->not_properly_different_strands));
    put(std::fprintf(out, "Unexpected_template_length\t%u\n", g->not_properly_pairs_TLEN_wrong));
    put(std::fprintf(out, "Inversed_mapping\t%u\n", g->not_properly_pairs_wrong_arrangement));
  }
  if (reports_junctions(c)) put(std::fprintf(out, "Junctions\t%u\n", g->all_junctions));
  put(std::fprintf(out, "Indels\t%u\n", g->all_indels));
  // Buffered rows may reach the disk only at fclose, so a full disk can first show here. The call
  // stands apart from the test of failed so that the file is closed after a bad write too.
  if (std::fclose(out) != 0) failed = true;
  if (failed) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: unable to write the summary file '%s'.", name.c_str());
    return 1;
  }
  return 0;
}

// Sends three whole numbers to the callback, if one is set: elapsed seconds, processed reads in
// thousands, and the mapped fraction in ten-thousandths. With 2,500,000 single-end reads of which
// 1,250,000 mapped, the last two are 2500 and 5000.
void report_summary_to_host(const global_context_t* g) {
  progress_report_callback_t callback = progress_report_callback;
  if (!callback) return;
  double processed = static_cast<double>(g->all_processed_reads);
  // A run without reads reports 0 instead of dividing by zero.
  double fraction = processed > 0 ? g->all_mapped_reads / processed : 0;
  if (g->input_reads.is_paired_end_reads) fraction /= 2;
  callback(PROGRESS_KIND_FRACTION, PROGRESS_CODE_SECONDS, static_cast<unsigned int>(miltime() - g->start_time));
  callback(PROGRESS_KIND_FRACTION, PROGRESS_CODE_KREADS, static_cast<unsigned int>(g->all_processed_reads / 1000));
  callback(PROGRESS_KIND_FRACTION, PROGRESS_CODE_MAPPED, static_cast<unsigned int>(fraction * 10000));
}

void print_summary_box(const global_context_t* g) {
  const configuration_t& c = g->config;
  const bool paired = g->input_reads.is_paired_end_reads != 0;
  // Has to live until the last count is printed: the ' flag in the formats below takes its
  // separator from the thread's numeric locale. The summary file uses plain %u and %llu, so its
  // numbers stay free of separators.
  environment_numeric_locale grouping;

  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  // The two colour sequences take 5 and 4 characters but no room on the screen, hence a width of
  // 80 + 9 = 89.
  print_in_box(89, 0, PRINT_BOX_CENTERED, "%c[36mCompleted successfully.%c[0m", 27, 27);
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  print_in_box(80, 2, 0, "%s", "");
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");

  print_in_box(80, 1, 0, "Summary");
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  if (paired)
    print_in_box(80, 0, 0, "    Total fragments : %'llu", g->all_processed_reads);
  else
    print_in_box(80, 0, 0, "        Total reads : %'llu", g->all_processed_reads);
  // The factor 100.0 turns the product into a double before the division, so no fraction is lost;
  // zero reads give 0.0.
  double percent = g->all_processed_reads ? g->all_mapped_reads * 100.0 / g->all_processed_reads : 0.0;
  // One formatting pass turns the four percent signs into two, one more than the reader should
  // see, which the width of 81 allows for.
  print_in_box(81, 0, 0, "             Mapped : %'u (%.1f%%%%)", g->all_mapped_reads, percent);
  print_in_box(80, 0, 0, "    Uniquely mapped : %'u", g->all_uniquely_mapped_reads);
  print_in_box(80, 0, 0, "      Multi-mapping : %'u", g->all_multimapping_reads);
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  print_in_box(80, 0, 0, "           Unmapped : %'u", g->all_unmapped_reads);

  if (paired) {
    print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
    print_in_box(80, 0, 0, "   Correctly paired : %'llu", g->all_correct_PE_reads);
    // The subtraction is unsigned and so relies on all_correct_PE_reads not exceeding
    // all_mapped_reads.
    print_in_box(80, 0, 0, "Not mapped in pairs : %'llu",
                 static_cast<unsigned long long>(g->all_mapped_reads) - g->all_correct_PE_reads);
    print_in_box(80, 0, 0, "Only one end mapped : %'u", g->not_properly_pairs_only_one_end_mapped);
    print_in_box(80, 0, 0, "  Multi-chromosomes : %'u", g->not_properly_pairs_different_chro);
    print_in_box(80, 0, 0, "  Different strands : %'u", g->not_properly_different_strands);
    print_in_box(80, 0, 0, " Not in PE distance : %'u", g->not_properly_pairs_TLEN_wrong);
    print_in_box(80, 0, 0, "     Abnormal order : %'u", g->not_properly_pairs_wrong_arrangement);
  }

  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  // Event counts appear only when the run has an output prefix, the same condition under which
  // show_summary writes the file.
  if (c.output_prefix[0]) {
    if (reports_junctions(c)) print_in_box(80, 0, 0, "          Junctions : %'u", g->all_junctions);
    if (c.do_fusion_detection || c.do_long_del_detection)
      print_in_box(80, 0, 0, "            Fusions : %'u", g->all_fusions);
    print_in_box(80, 0, 0, "             Indels : %'u", g->all_indels);
  }
  if (g->is_phred_warning) {
    print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
    print_in_box(80, 0, 0, "            WARNING : Phred offset (%d) incorrect?", c.phred_score_format ? 33 : 64);
  }
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  print_in_box(80, 0, 0, "       Running time : %.1f minutes", (miltime() - g->start_time) / 60);
  print_in_box(80, 0, PRINT_BOX_CENTERED, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
}

}  // namespace

// Returns 1 when the summary file fails, yet still reports to the host and prints the box, so the
// user sees the counts either way. Without an output prefix no file is tried and the result is 0.
int show_summary(global_context_t* global_context) {
  int result = 0;
  if (global_context->config.output_prefix[0]) result = write_summary_file(global_context);
  report_summary_to_host(global_context);
  print_summary_box(global_context);
  return result;
}
