// Fuzzes the exonic-region bitmap over an outside annotation: the first
// byte picks SAF or GTF, the rest is the annotation file, marked against a
// small index whose chromosomes are "1" and "chrX".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aligner/aligner.h"
#include "entries/tool-mains.h"
#include "host.h"

namespace {

const std::string& work_dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/zandrel-fuzz-exonic-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// The index base name, built once.
const std::string& index_base() {
  static std::string base = [] {
    const std::string fasta = work_dir() + "/ref.fa";
    FILE* fp = std::fopen(fasta.c_str(), "w");
    if (!fp) return std::string();
    unsigned state = 12345;
    for (const char* name : {"1", "chrX"}) {
      std::fprintf(fp, ">%s\n", name);
      for (int i = 0; i < 2000; i++) {
        state = state * 1103515245u + 12345u;
        std::fputc("ACGT"[(state >> 16) & 3], fp);
        if (i % 60 == 59) std::fputc('\n', fp);
      }
      std::fputc('\n', fp);
    }
    std::fclose(fp);
    std::string b = work_dir() + "/idx";
    std::vector<std::string> args = {"buildindex", "-F", "-M", "1", "-o", b, fasta};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    host_console_capture_begin();
    const int built = main_buildindex(static_cast<int>(args.size()), argv.data());
    host_console_capture_end();
    return built == 0 ? b : std::string();
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || index_base().empty()) return 0;
  const std::string annotation = work_dir() + "/annotation";
  FILE* fp = std::fopen(annotation.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data + 1, 1, size - 1, fp);
  std::fclose(fp);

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
