// The first pass of an index build: counts how often every stored zandrel
// occurs in the reference and collects the ones found more often than the
// repeat threshold (the non-informative zandrels).
#pragma once

#include <string>
#include <vector>

#include "index/sorted-hashtable.h"

// One 2-bit saturating counter per possible key, in 1,024 arrays of 1 MiB.
constexpr int REPEAT_COUNTER_ARRAYS = 1024;
constexpr size_t REPEAT_COUNTER_ARRAY_BYTES = 1 << 20;

// Counts one occurrence of key: the 2-bit counter up to 3, then the exact
// count in the overflow table (inserted with 4 at the fourth occurrence).
// Non-zero only when the overflow table cannot grow.
int add_repeated_zandrel(gehash_t* overflow, gehash_key_t key, unsigned char** counters);

// Fills huge_table with every zandrel found more than threshold times
// (value 1).  0; -1 for input problems; 1 when a table cannot grow.
int scan_gene_index(const char* index_prefix, const std::vector<std::string>& fasta_files, int threshold,
                    gehash_t* huge_table);
// The same with the bases allowed before the reference is refused as too
// large (a test seam; scan_gene_index allows 0xFFFFFFFD).
int scan_gene_index_limited(const char* index_prefix, const std::vector<std::string>& fasta_files,
                            int threshold, gehash_t* huge_table, unsigned long long max_bases);
