// Fuzzes the known junctions of an outside annotation: the first byte picks
// SAF or GTF, the rest is the annotation file, whose introns enter an event
// table over a small index whose chromosomes are "1" and "chrX".
#include <unistd.h>

#include <filesystem>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "events/events.h"
#include "entries/tool-mains.h"
#include "host.h"

namespace {

// The folder this target made, removed when the fuzzer ends.
struct work_folder {
  std::string path;
  work_folder() {
    char pattern[] = "/tmp/zandrel-fuzz-junctions-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) path = made;
  }
  ~work_folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& work_dir() {
  static work_folder dir;
  return dir.path;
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
  if (size < 1 || work_dir().empty() || index_base().empty()) return 0;
  const std::string annotation = work_dir() + "/annotation";
  FILE* fp = std::fopen(annotation.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data + 1, 1, size - 1, fp);
  std::fclose(fp);

  global_context_t* g = create_global_context();
  if (!g) return 0;
  init_global_context(g);
  g->config.init_max_event_number = 2;
  // Two workers: the global tables wait for the sort, as in a threaded run.
  g->config.all_threads = 2;
  if (load_offsets(&g->chromosome_table, index_base().c_str()) == 0) {
    std::snprintf(g->config.exon_annotation_file, sizeof(g->config.exon_annotation_file), "%s", annotation.c_str());
    g->config.exon_annotation_file_type = (data[0] & 1) ? FILE_TYPE_GTF : FILE_TYPE_SAF;
    host_console_capture_begin();
    if (init_indel_tables(g) == 0 && load_known_junctions(g) == 0) {
      sort_global_event_table(g);
      sort_junction_entry_table(g);
    }
    host_console_capture_end();
    destroy_indel_module(g);
    free(g->module_contexts[MODULE_INDEL_ID]);
    destroy_offsets(&g->chromosome_table);
  }
  free_global_context(g);
  return 0;
}
