// The full-scan tool over a fuzzed index: the input holds the ".reads"
// text, block 00's ".array" and ".tab" files, separated by "\n====\n";
// the tool scans for a fixed read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz-support.h"
#include "index/fullscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  auto [reads, rest] = fuzzkit::split_input(data, size, "\n====\n");
  auto [array, tab] = fuzzkit::split_input(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), "\n====\n");
  fuzzkit::write_input("idx.reads", reads);
  fuzzkit::write_input("idx.00.b.array", array);
  fuzzkit::write_input("idx.00.b.tab", tab);
  std::string index = fuzzkit::ScratchDir::get().file("idx");
  std::vector<std::string> args = {"fullscan", "-i", index, "-m", "0.5", "ACGTACGTACGTACGTACGTAC"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fullscan_main(static_cast<int>(args.size()), argv.data());
  return 0;
}
