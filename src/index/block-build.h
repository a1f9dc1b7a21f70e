// The second pass of an index build: walks the normalised reference, stores
// one zandrel every GENE_SLIDING_STEP positions in the seed table of the
// current block, writes the bases into its packed block, cuts a new block
// when the table is full and finally writes the chromosome table.
#pragma once

#include <string>
#include <vector>

#include "index/sorted-hashtable.h"

// Entries after which a block may be cut: M x 131,072 for M megabytes.
unsigned long long index_segment_size(unsigned int memory_megabytes);

// Inserts every key of huge_table into table with the value 0xFFFFFFFF.
// 0, or 1 when the table cannot grow.
int copy_non_informative_zandrel(gehash_t* table, const gehash_t* huge_table);

// One boxed progress line.
void print_build_log(double estimated_bases, double finished_fraction, double bases_per_second);

// 0; -1 for input problems; 1 for allocation or write failures, after
// which no file of the index is left behind.
int build_gene_index(const char* index_prefix, const std::vector<std::string>& fasta_files,
                     unsigned int memory_megabytes, gehash_t* huge_table);
// The same with the highest linear position an index may use (a test
// seam; build_gene_index allows 0xFFFFFFFF).
int build_gene_index_limited(const char* index_prefix, const std::vector<std::string>& fasta_files,
                             unsigned int memory_megabytes, gehash_t* huge_table,
                             unsigned long long max_linear_position);

// Removes every file an index of this base name may have.
void remove_index_files(const char* index_prefix);
