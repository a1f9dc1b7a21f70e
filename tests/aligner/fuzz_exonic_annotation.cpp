// Fuzzes the exonic-region bitmap over an outside annotation: the first
// byte picks SAF or GTF, the rest is the annotation file, marked against a
// small index whose chromosomes are "1" and "chrX".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aligner/aligner.h"
#include "fuzz-support.h"
#include "host.h"

namespace {

const std::string& index_base() {
  static const std::string base = fuzzkit::build_small_index({"1", "chrX"}, 2000, 12345);
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || index_base().empty()) return 0;
  const std::string annotation = fuzzkit::write_input("annotation", data + 1, size - 1);

  global_context_t* g = create_global_context();
  if (!g) return 0;
  init_global_context(g);
  if (load_offsets(&g->chromosome_table, index_base().c_str()) == 0) {
    std::snprintf(g->config.exon_annotation_file, sizeof(g->config.exon_annotation_file), "%s", annotation.c_str());
    g->config.exon_annotation_file_type = (data[0] & 1) ? FILE_TYPE_GTF : FILE_TYPE_SAF;
    host_console_capture_begin();
    load_annotated_exon_regions(g);
    host_console_capture_end();
    free(g->exonic_region_bitmap);
    destroy_offsets(&g->chromosome_table);
  }
  free_global_context(g);
  return 0;
}
