// A small real index made by the project's own builder, loaded the way the
// aligners load it: seed table and packed bases of block 00 and the
// chromosome table.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "entries/tool-mains.h"
#include "index/index.h"
#include "testkit.h"

namespace aligner_test {

inline std::string random_bases(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

inline std::string reverse_complement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'G' ? 'C' : 'G';
  return out;
}

class small_index {
 public:
  // Chromosomes as (name, bases); a full index (every position) in one block.
  explicit small_index(const std::vector<std::pair<std::string, std::string>>& chromosomes)
      : chromosomes_(chromosomes) {
    std::string fasta;
    for (const auto& [name, seq] : chromosomes) {
      fasta += ">" + name + "\n";
      for (size_t at = 0; at < seq.size(); at += 60) fasta += seq.substr(at, 60) + "\n";
    }
    testkit::write_file(dir_.file("ref.fa"), fasta);
    base_ = dir_.file("idx");
    std::vector<std::string> args = {"buildindex", "-F", "-B", "-o", base_, dir_.file("ref.fa")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    {
      testkit::ConsoleCapture quiet;
      built_ = main_buildindex(static_cast<int>(args.size()), argv.data()) == 0;
      if (built_) built_ = gehash_load(&table, (base_ + ".00.b.tab").c_str()) == 0;
      if (built_) {
        loaded_table_ = true;
        built_ = gvindex_load(&bases, (base_ + ".00.b.array").c_str()) == 0;
      }
      if (built_) {
        loaded_bases_ = true;
        built_ = load_offsets(&offsets, base_.c_str()) == 0;
        loaded_offsets_ = built_;
      }
    }
  }
  ~small_index() {
    if (loaded_table_) gehash_destory(&table);
    if (loaded_bases_) gvindex_destory(&bases);
    if (loaded_offsets_) destroy_offsets(&offsets);
  }
  small_index(const small_index&) = delete;
  small_index& operator=(const small_index&) = delete;

  bool ok() const { return built_; }
  const std::string& base() const { return base_; }
  const std::string& sequence(size_t i) const { return chromosomes_[i].second; }
  unsigned linear(const std::string& chro, unsigned offset) const {
    return linear_gene_position(&offsets, chro.c_str(), offset);
  }
  // Key of the 16 bases of chromosome 0 at offset.
  gehash_key_t key_at(unsigned offset, size_t chro = 0) const {
    return static_cast<gehash_key_t>(genekey2int(chromosomes_[chro].second.c_str() + offset, 1));
  }

  gehash_t table{};
  gene_value_index_t bases{};
  gene_offset_t offsets{};

 private:
  testkit::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> chromosomes_;
  std::string base_;
  bool built_ = false;
  bool loaded_table_ = false, loaded_bases_ = false, loaded_offsets_ = false;
};

}  // namespace aligner_test
