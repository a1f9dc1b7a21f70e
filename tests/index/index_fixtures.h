// Helpers shared by the reference-index tests: random reference text and
// packed blocks built from it the way the index builder writes them.
#pragma once

#include <string>

#include "index/gene-value-index.h"

namespace index_fixtures {

// Deterministic pseudo-random bases.
inline std::string random_bases(size_t length, unsigned seed) {
  std::string out(length, 'A');
  unsigned state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < length; i++) {
    state = state * 1103515245u + 12345u;
    out[i] = "ACGT"[(state >> 16) & 3];
  }
  return out;
}

// Writes `bases` from linear position `start` into a block that starts at
// block_start, one window per position, dumps it and loads it back, so the
// block is exactly what a reader of the ".array" file sees.
inline bool build_block(gene_value_index_t* block, const std::string& file, unsigned block_start,
                        unsigned start, const std::string& bases, unsigned padding = 1210) {
  gene_value_index_t building;
  if (gvindex_init(&building, block_start)) return false;
  for (size_t i = 0; i + 16 <= bases.size(); i++)
    if (gvindex_set(&building, start + static_cast<unsigned>(i),
                    static_cast<unsigned>(genekey2int(bases.c_str() + i, 1)), padding)) {
      gvindex_destory(&building);
      return false;
    }
  const int dumped = gvindex_dump(&building, file.c_str());
  gvindex_destory(&building);
  return dumped == 0 && gvindex_load(block, file.c_str()) == 0;
}

}  // namespace index_fixtures
