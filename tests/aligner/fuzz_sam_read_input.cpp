// Fuzzes the aligners' SAM/BAM read input: the check, the BAM copy or name
// sort into a temporary SAM, and fetching every read or pair from it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aligner/aligner.h"

namespace {

// Made once per process and reused, so each input overwrites the file of the one before. If no
// directory can be made, /tmp itself is used.
const std::string& work_dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/zandrel-fuzz-readinput-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = work_dir() + "/input";
  FILE* fp = std::fopen(input.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);

  global_context_t* g = create_global_context();
  if (!g) return 0;
  init_global_context(g);
  std::snprintf(g->config.output_prefix, sizeof(g->config.output_prefix), "%s/out.bam", work_dir().c_str());
  std::snprintf(g->config.first_read_file, sizeof(g->config.first_read_file), "%s", input.c_str());
  g->config.is_SAM_file_input = 1;
  // 31 and 139 are the gzip magic bytes, with which a BAM file starts. Anything else, an input
  // shorter than two bytes included, is opened as SAM text.
  g->config.is_BAM_input = size >= 2 && data[0] == 31 && data[1] == 139;
  g->config.reads_per_chunk = 50;
  zandrel_init_lock(&g->input_reads.input_lock);
  if (init_core_temp_path(g) == 0 &&
      core_geinput_open(g, &g->input_reads.first_read_file, 1, 1) == 0) {
    // This target never sets the paired flag itself, so it is read only after the first open. The
    // second input is opened for paired reads alone, and second_open remembers whether it has to
    // be closed.
    bool paired = g->input_reads.is_paired_end_reads != 0;
    bool second_open = paired && core_geinput_open(g, &g->input_reads.second_read_file, 2, 1) == 0;
    if (!paired || second_open) {
      g->config.space_type = g->input_reads.first_read_file.space_type;
      // The counter starts again at 0 for each chunk, while the input goes on from where the last
      // chunk stopped. The fetch's last switch alternates 0, 1, 0 over the three chunks.
      for (int chunk = 0; chunk < 3; chunk++) {
        g->running_processed_reads_in_chunk = 0;
        for (;;) {
          char n1[GENE_INPUT_MAX_NAME_LENGTH + 1], n2[GENE_INPUT_MAX_NAME_LENGTH + 1];
          char s1[GENE_INPUT_MAX_READ_LENGTH + 1], s2[GENE_INPUT_MAX_READ_LENGTH + 1];
          char q1[GENE_INPUT_MAX_READ_LENGTH + 1], q2[GENE_INPUT_MAX_READ_LENGTH + 1];
          unsigned l1, l2;
          zandrel_read_number_t no;
          if (fetch_next_read_pair(g, nullptr, &g->input_reads.first_read_file,
                                   paired ? &g->input_reads.second_read_file : nullptr, &l1, &l2, n1, n2, s1, s2,
                                   q1, q2, chunk & 1, &no))
            break;
        }
      }
    }
    geinput_close(&g->input_reads.first_read_file);
    if (second_open) geinput_close(&g->input_reads.second_read_file);
  }
  // Flag and path both live in the context, so this has to come before the context is freed.
  // Without it, inputs that ask for removal would leave their file behind.
  if (g->will_remove_input_file & CORE_REMOVE_FIRST_INPUT) unlink(g->config.first_read_file);
  zandrel_destroy_lock(&g->input_reads.input_lock);
  free_global_context(g);
  return 0;
}
