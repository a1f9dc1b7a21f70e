// Fuzzes the reassembly of one pile-up block: the input is the block file,
// reassembled against a small index whose one chromosome is "chrP", with
// blocks of 4,000 bases so that every input runs quickly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aligner/core-options-shared.h"
#include "events/events.h"
#include "events/long-indel-pileup.h"
#include "files/block-files.h"
#include "fuzz-support.h"
#include "host.h"

namespace {

// The index is built on the first call and reused by later inputs; an empty name stands for a
// failed build, and the target then skips the input.
const std::string& index_base() {
  static const std::string base = fuzzkit::build_small_index({"chrP"}, 6000, 777);
  return base;
}

gene_value_index_t* bases() {
  static gene_value_index_t index{};
  // Loading is tried once per process and a failure is remembered, since the static is never set
  // again. The empty-name test comes first so that no path is made from a missing index.
  static bool loaded = !index_base().empty() && gvindex_load(&index, (index_base() + ".00.b.array").c_str()) == 0;
  return loaded ? &index : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BASE_BLOCK_LENGTH = 4000;
  if (index_base().empty() || !bases()) return 0;
  fuzzkit::Quiet quiet;
  const std::string pile = fuzzkit::write_input("pile.bin", data, size);
  global_context_t* g = create_global_context();
  if (!g) return 0;
  init_global_context(g);
  core_options::set_long_indel_presets(&g->config, true);
  g->config.is_third_iteration_running = 0;
  g->config.max_indel_length = 100;
  g->config.init_max_event_number = 2;
  // Borrowed from the static index, which outlives this context and serves the next input too.
  g->current_value_index = bases();
  if (load_offsets(&g->chromosome_table, index_base().c_str()) == 0) {
    if (init_indel_tables(g) == 0) {
      g->long_insertion_FASTA_fp = std::fopen("/dev/null", "wb");
      finalise_pileup_file(g, pile.c_str(), "chrP", 0);
      if (g->long_insertion_FASTA_fp) std::fclose(g->long_insertion_FASTA_fp);
      // Cleared so that the context does not hold a closed stream during the teardown below.
      g->long_insertion_FASTA_fp = nullptr;
    }
    // Runs even if the tables could not be set up; the chromosome table is released here because
    // only a successful load reaches this branch.
    destroy_indel_module(g);
    free(g->module_contexts[MODULE_INDEL_ID]);
    destroy_offsets(&g->chromosome_table);
  }
  free_global_context(g);
  return 0;
}
