// Helpers of the index builder tests: reference sequences from a fixed
// seed, FASTA files and runs of the builder's main.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "entries/tool-mains.h"
#include "testkit.h"

namespace builder_test {

inline std::string random_bases(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Sequences 60 bases a line.
inline std::string fasta_of(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out;
  for (const auto& [header, seq] : records) {
    out += ">" + header + "\n";
    for (size_t at = 0; at < seq.size(); at += 60) out += seq.substr(at, 60) + "\n";
  }
  return out;
}

struct tool_run {
  int status;
  std::string console;
};

inline tool_run run_buildindex(std::vector<std::string> args) {
  args.insert(args.begin(), "buildindex");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testkit::ConsoleCapture capture;
  int status = main_buildindex(static_cast<int>(args.size()), argv.data());
  return {status, capture.text()};
}

// Names in dir that the builder uses for its temporary FASTA.
inline std::vector<std::string> temporary_files(const testkit::TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.entries())
    if (name.find("zandrel-index-sam-") != std::string::npos) found.push_back(name);
  return found;
}

}  // namespace builder_test
