// The engine entry both short-read aligners call: the context of one run,
// its defaults and the tool's option parser.  The chunked run itself (the
// steps after the option parser) is not wired in yet, so a run that passes
// the parser ends with an error.
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "aligner/core-options.h"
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

  if (status == 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "ERROR: the alignment run is not available in this build.");
    status = 1;
  }
  std::free(global_context->rebuilt_command_line);
  free_global_context(global_context);
  return status == 0 ? 0 : 1;
}
