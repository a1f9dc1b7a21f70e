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
  // Chromosomes as (name, bases), together well under 131,072 bases: a full
  // index (every position) whose one block has the smallest seed table.
  explicit small_index(const std::vector<std::pair<std::string, std::string>>& chromosomes)
      : chromosomes_(chromosomes) {
    std::string fasta;
    for (const auto& [name, seq] : chromosomes) {
      fasta += ">" + name + "\n";
      for (size_t at = 0; at < seq.size(); at += 60) fasta += seq.substr(at, 60) + "\n";
    }
    testkit::write_file(dir_.file("ref.fa"), fasta);
    base_ = dir_.file("idx");
    std::vector<std::string> args = {"buildindex", "-F", "-M", "1", "-o", base_, dir_.file("ref.fa")};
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
  size_t chromosomes() const { return chromosomes_.size(); }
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

// The one index the aligner tests share (built once per test process):
//   chrA  12,000 bases; a 16-base motif at 1,000 + 150k for k < 26
//   1, chrX  3,000 bases each
//   chrJ  6,000 bases with three introns between 60-base exons:
//         [1060, 1560) GT..AG, [3060, 3560) CT..AC, [4260, 4760) AA..TT
//   chrL  4,000 bases: at B = 1,000 (d = 3) and B = 2,500 (d = 12) a read of
//         200 bases: [0, 40) at B, a d-base deletion, [40, 100) at B + 40 + d,
//         then a GT..AG intron [B + 100 + d, B + 600 + d), [100, 200) after it.
constexpr unsigned MOTIF_FIRST = 1000, MOTIF_STEP = 150, MOTIF_COPIES = 26;
inline const std::string& motif() {
  static const std::string m = "ACGTTGCAACGTTGCA";
  return m;
}
struct intron_design {
  unsigned exon_start, intron_start, intron_end;
  const char* donor;
  const char* acceptor;
};
constexpr intron_design JUNCTIONS[] = {
    {1000, 1060, 1560, "GT", "AG"}, {3000, 3060, 3560, "CT", "AC"}, {4200, 4260, 4760, "AA", "TT"}};
struct deletion_design {
  unsigned base;
  unsigned deleted;
};
constexpr deletion_design LONG_READS[] = {{1000, 3}, {2500, 12}};

inline std::vector<std::pair<std::string, std::string>> shared_chromosomes() {
  std::string a = random_bases(12000, 7);
  for (unsigned k = 0; k < MOTIF_COPIES; k++) a.replace(MOTIF_FIRST + k * MOTIF_STEP, 16, motif());
  std::string j = random_bases(6000, 21);
  for (const intron_design& d : JUNCTIONS) {
    j.replace(d.intron_start, 2, d.donor);
    j.replace(d.intron_end - 2, 2, d.acceptor);
  }
  std::string l = random_bases(4000, 22);
  for (const deletion_design& d : LONG_READS) {
    l.replace(d.base + 100 + d.deleted, 2, "GT");
    l.replace(d.base + 598 + d.deleted, 2, "AG");
  }
  return {{"chrA", a}, {"1", random_bases(3000, 11)}, {"chrX", random_bases(3000, 12)}, {"chrJ", j}, {"chrL", l}};
}

inline small_index& shared_test_index() {
  static small_index index(shared_chromosomes());
  return index;
}

// The spliced read of a designed junction (120 bases) and of a long read
// with a deletion before its intron (200 bases).
inline std::string junction_read(const small_index& index, const intron_design& d) {
  const std::string& j = index.sequence(3);
  return j.substr(d.exon_start, 60) + j.substr(d.intron_end, 60);
}
inline std::string long_read(const small_index& index, const deletion_design& d) {
  const std::string& l = index.sequence(4);
  return l.substr(d.base, 40) + l.substr(d.base + 40 + d.deleted, 60) + l.substr(d.base + 600 + d.deleted, 100);
}

}  // namespace aligner_test
