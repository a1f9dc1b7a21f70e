// The engine entry both short-read aligners call: one run from the option
// parser to the summary.  Whatever step fails, everything opened so far is
// released and the temporary files go before the run returns.
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "aligner/core-driver.h"
#include "aligner/core-options.h"
#include "aligner/core-report.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

int core_main(int argc, char** argv, core_option_parser_t parse_opts) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  myrand_srand(static_cast<unsigned long long>(time(nullptr)) ^ static_cast<unsigned long long>(now.tv_usec));

  global_context_t* global_context = create_global_context();
  if (!global_context) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  init_global_context(global_context);
  int status = parse_opts(argc, argv, global_context);
  if (init_core_temp_path(global_context) != 0) status = -1;

  configuration_t* config = &global_context->config;
  if (config->max_indel_length > 20 && !global_context->input_reads.is_paired_end_reads) {
    config->total_zandrels = 28;
    config->reassembly_start_read_number = 3;
    config->do_superlong_indel_detection = 1;
  }
  if (config->fast_run) {
    config->top_scores = 1;
    config->max_vote_combinations = 1;
    config->max_vote_simples = 1;
    config->multi_best_reads = 1;
  }
  if (status != 0) {
    std::free(global_context->rebuilt_command_line);
    free_global_context(global_context);
    return 1;
  }

  int failed = print_configuration(global_context) || check_configuration(global_context) ||
               load_global_context(global_context) || init_modules(global_context) ||
               read_chunk_circles(global_context) || write_final_results(global_context);
  // The modules and the context are released on every path.
  destroy_modules(global_context);
  if (destroy_global_context(global_context, failed)) failed = 1;
  if (global_context->report_write_failed) failed = 1;
  if (!failed) failed = show_summary(global_context) != 0;
  free_global_context(global_context);
  return failed ? 1 : 0;
}
