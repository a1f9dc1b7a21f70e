// Reference sequences read from a FASTA file and kept 4 bits per base.
#pragma once

#include "foundation/hashtable.h"

struct fasta_contigs_t {
  // Name -> packed bases (owns both).
  HashTable* contig_table;
  // Name -> base count stored in the value (owns nothing).
  HashTable* size_table;
};

// Loads every sequence of a FASTA file; 0, or 1 when the file cannot be
// opened or memory runs out.
int read_contig_fasta(fasta_contigs_t* tab, const char* fname);
// Copies len bases from the 0-based position into out (not terminated); 1
// when the name is unknown or the range does not fit in the sequence.
int get_contig_fasta(fasta_contigs_t* tab, const char* chro, long long pos, int len, char* out_bases);
void destroy_contig_fasta(fasta_contigs_t* tab);

// A 1, T and U 2, G 3, C 4, anything else 15 (either case).
int contig_fasta_base2int(char base);
// Codes back to A, T, G, C; N for every other code.
char contig_fasta_int2base(int code);
