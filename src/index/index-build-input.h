// What the repeat scan and the block-wise build share: the checks of their
// inputs, the zandrel keys as the reference streams past, and stepping the
// reference back when a block restarts.
#pragma once

#include <string>
#include <vector>

#include "files/input-files.h"
#include "index/zandrel-keys.h"

// Checks the FASTA list and the base name and estimates the bases; prints
// the error and returns -1 when the build cannot go on, else 0.
int check_index_build_inputs(const char* index_prefix, const std::vector<std::string>& fasta_files,
                             long long* estimated_bases);

// The 2-bit code of an upper-case base (A 0, G 1, C 2, T and anything else 3).
inline gehash_key_t base_code(int base) {
  switch (base) {
    case 'A': return 0;
    case 'G': return 1;
    case 'C': return 2;
    default: return 3;
  }
}

// The keys of the current 16-base window: the base key written into the
// packed block and the key stored in the seed table (the colour key in
// colour space, its first colour taken against the base before the window).
struct window_keys {
  gehash_key_t base_key = 0;
  gehash_key_t table_key = 0;
  int last_base = 'A';

  void reset() {
    base_key = 0;
    table_key = 0;
    last_base = 'A';
  }
  void push(int base, bool colour_space) {
    base_key = (base_key << 2) | base_code(base);
    if (colour_space)
      table_key = (table_key << 2) | static_cast<gehash_key_t>(chars2color(static_cast<char>(last_base),
                                                                           static_cast<char>(base)));
    else
      table_key = base_key;
    last_base = base;
  }
};

// Moves the reference input back over `bases` bases (letters, '-' and '.';
// line breaks are passed over).  False when the stream cannot be moved.
bool step_back_reference(gene_input_t* input, unsigned long long bases);

// Reads 16 bases into keys (reset first); the base count read, which is 16
// unless the chromosome or the file ended first (*end_code gets -1 or -2).
int read_first_window(gene_input_t* input, window_keys& keys, bool colour_space, int* end_code);

// Index file names.
std::string index_block_file(const char* index_prefix, int block_no, char space, const char* kind);
