// Chromosome names as the annotation gives them against the names of the
// alignments and the index (1 against chr1), and the report of names found
// on one side only.
#pragma once

#include "foundation/hashtable.h"

// Reads an alias file (plain or gzip) of "annotation name,alignment name"
// lines ('#' lines are comments; everything after the first comma is the
// alignment name).  The table maps alignment name -> annotation name, both
// owned copies.  Null, after a boxed warning, when the file cannot be
// opened (callers then run without aliases).  Null with *is_unreadable set,
// after an error message, when it opens but cannot be read to its end (a
// read error, or gzip data damaged or cut short): callers must stop then.
HashTable* load_alias_table(const char* alias_file_name, int* is_unreadable = nullptr);

// The alignment name whose annotation name is anno_chro_name (first met in
// bucket and chain order), or null.
const char* get_sam_chro_name_from_alias(HashTable* alias_table, const char* anno_chro_name);

// Boxed list of the chromosome names (keys) of table1 that table2 lacks,
// under the heading message.  A name also counts as present with a leading
// "chr" removed or added.  Prints nothing when every name is present.
void warning_hash_hash(HashTable* table1, HashTable* table2, const char* message);
