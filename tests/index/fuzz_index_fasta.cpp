// The index builder's FASTA input: the checks and the normalisation into
// one clean FASTA, with the notes written to a log.  The input is split at
// "\n====\n" into two reference files (a repeated name across files is one
// of the checks).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz-support.h"
#include "index/index-builder-normaliser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  auto [first, second] = fuzzkit::split_input(data, size, "\n====\n");
  std::vector<std::string> inputs = {fuzzkit::write_input("ref1.fa", first)};
  if (!second.empty()) inputs.push_back(fuzzkit::write_input("ref2.fa", second));
  const std::string out = fuzzkit::ScratchDir::get().file("normalised.fa");
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return 0;
  FILE* log = fopen(fuzzkit::ScratchDir::get().file("build.log").c_str(), "w");
  if (!log) {
    close(fd);
    return 0;
  }
  check_and_convert_FastA(inputs, fd, log, "build.log");
  fclose(log);
  return 0;
}
