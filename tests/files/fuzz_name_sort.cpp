// The SAM name sorter fed line by line, then finalised; and the adjacency
// test over the same lines.
#include <cstdint>
#include <cstring>
#include <string>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = fuzzkit::ScratchDir::get().file("sorted.sam");
  SAM_sort_writer writer;
  if (sort_SAM_create(&writer, out.c_str(), fuzzkit::ScratchDir::get().path().c_str()) != 0) return 0;
  // name, flag and the counter carry over between calls, as adjacency is judged against earlier
  // lines.
  char name[100] = "";
  short flag = 0;
  long long alignments = 0;
  bool failed = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    // Moves on before the line is cut or skipped, so the loop always advances.
    start = end == std::string::npos ? text.size() : end + 1;
    // Cuts at the first NUL so that the length passed on agrees with the C string.
    line.resize(strlen(line.c_str()));
    if (line.empty()) continue;
    if (line[0] != '@') is_SAM_unsorted(line.c_str(), name, &flag, alignments++);
    if (sort_SAM_add_line(&writer, line.c_str(), static_cast<int>(line.size())) != 0) {
      failed = true;
      break;
    }
  }
  // Once created, the writer is ended exactly one way: abandoned after a refused line, otherwise
  // finalised, even with no lines added.
  if (failed)
    sort_SAM_abandon(&writer);
  else
    sort_SAM_finalise(&writer);
  return 0;
}
