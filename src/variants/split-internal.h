// Pieces of the block splitter shared inside the variant calling.
#pragma once

#include <string>
#include <unordered_map>

#include "files/block-files.h"
#include "foundation/hashtable.h"

// Finds known chromosomes by name (the first entry of a name wins) without
// walking the table; entries appended later are picked up by refresh().
class known_chromosome_index {
 public:
  explicit known_chromosome_index(chromosome_t* table) : table_(table) { refresh(); }
  void refresh();
  const chromosome_t* find(const char* name) const;

 private:
  chromosome_t* table_;
  int indexed_ = 0;
  std::unordered_map<std::string, const chromosome_t*> by_name_;
};

// Appends the chromosome of one "@SQ" header line.  0; 1 when the line was
// refused (message printed, the table unchanged); -1 when the table is full.
// first_empty, when given, holds the index of the table's ending entry and
// is kept up to date (so long tables are not walked for every line).
int add_known_chromosome(const char* header_line, chromosome_t* known_chromosomes, int* first_empty = nullptr);

// The split of one SAM/BAM file into an open-file pool that the caller owns
// (so several inputs can append to the same block files).
int break_SAM_file_into_pool(const char* in_SAM_file, int is_BAM_file, const char* temp_file_prefix,
                             unsigned int* real_read_count, chromosome_t* known_chromosomes, int is_sequence_needed,
                             int base_ignored_head_tail, unsigned long long* all_mapped_bases, HashTable* event_table,
                             const char* VCF_file, HashTable* fp_pool);

// Splits the known variants of a VCF file (plain or gzip) into the block
// files: 0; 0 with a message when the VCF cannot be opened; -1 when a block
// file cannot be opened; 2 when a write failed.
int break_VCF_file(const char* VCF_file, HashTable* fp_table, const char* temp_file_prefix,
                   chromosome_t* known_chromosomes);

// The stream of the block file of a 1-based position on a known
// chromosome (null with a message when it cannot be opened); *close_now as
// get_temp_file_pointer gives it.
FILE* block_stream_for(HashTable* fp_pool, const char* temp_file_prefix, const chromosome_t* chro, unsigned int pos,
                       int* close_now);
// After a record was written: closes a stream the pool does not keep.
// 0, or 2 when the record write or the close failed.
int finish_block_record(FILE* fp, int close_now, int write_result);
