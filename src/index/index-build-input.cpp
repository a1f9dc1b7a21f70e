/*
 * Vets the FASTA list and base name of an index build, then serves the reference stream to it. The
 * checks stop at the first failure, in the order file count, name length, readable files, and the
 * estimate is handed back on success alone. The stream helpers work on the caller's gene_input_t
 * and move its position: one fills a 16-base window of keys from empty, the other rewinds by a
 * number of bases so that a stretch can be read again.
 */
#include "index/index-build-input.h"

#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {
constexpr size_t MAX_FASTA_FILES = 199;
constexpr size_t MAX_PREFIX_LENGTH = 290;

bool is_reference_base_byte(int c) { return isalpha(c) || c == '-' || c == '.'; }
}  // namespace

int check_index_build_inputs(const char* index_prefix, const std::vector<std::string>& fasta_files,
                             long long* estimated_bases) {
  if (fasta_files.size() > MAX_FASTA_FILES) {
    Rprintf("ERROR: There are too many FASTA files. You may merge them into one FASTA file.\n");
    return -1;
  }
  if (std::string(index_prefix).size() > MAX_PREFIX_LENGTH) {
    Rprintf("ERROR: The path is too long. It should not be longer than 290 chars.\n");
    return -1;
  }
  std::vector<char*> names;
  for (const std::string& f : fasta_files) names.push_back(const_cast<char*>(f.c_str()));
  long long estimate = guess_gene_bases(names.data(), static_cast<int>(names.size()));
  if (estimate < 1) {
    // A negative estimate carries the index of the failing file: -3 gives 3 - 1 = 2, the third
    // name. Zero has no index and falls back to the first name; the range test below covers an
    // empty list.
    long long bad = estimate < 0 ? -estimate - 1 : 0;
    Rprintf("ERROR: File '%s' is inaccessible.\n",
            bad < static_cast<long long>(fasta_files.size()) ? fasta_files[bad].c_str() : "");
    return -1;
  }
  *estimated_bases = estimate;
  return 0;
}

bool step_back_reference(gene_input_t* input, unsigned long long bases) {
  FILE* fp = static_cast<FILE*>(input->input_fp);
  off_t at = ftello(fp);
  if (at < 0) return false;
  // Walks back a chunk at a time; the count ends on the base it stops at.
  constexpr off_t CHUNK = 1 << 16;
  std::vector<unsigned char> chunk(CHUNK);
  unsigned long long counted = 0;
  while (counted < bases) {
    if (at == 0) return false;
    off_t from = at > CHUNK ? at - CHUNK : 0;
    size_t want = static_cast<size_t>(at - from);
    if (fseeko(fp, from, SEEK_SET) != 0 || fread(chunk.data(), 1, want, fp) != want) return false;
    for (size_t i = want; i-- > 0;) {
      // Line breaks take no part in the count. From the end of "AC\nGT", 3 bases back passes T, G
      // and the break and stops on C, which is then the next byte read. Zero bases leaves the
      // position as it was.
      if (!is_reference_base_byte(chunk[i])) continue;
      if (++counted == bases) {
        at = from + static_cast<off_t>(i);
        return fseeko(fp, at, SEEK_SET) == 0;
      }
    }
    at = from;
  }
  return fseeko(fp, at, SEEK_SET) == 0;
}

int read_first_window(gene_input_t* input, window_keys& keys, bool colour_space, int* end_code) {
  keys.reset();
  for (int i = 0; i < 16; i++) {
    int c = geinput_next_char(input);
    if (c < 0) {
      *end_code = c;
      return i;
    }
    keys.push(c, colour_space);
  }
  *end_code = 0;
  return 16;
}

std::string index_block_file(const char* index_prefix, int block_no, char space, const char* kind) {
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".%02d.%c.%s", block_no, space, kind);
  return std::string(index_prefix) + suffix;
}
