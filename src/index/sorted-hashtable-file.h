// Pieces of the ".tab" seed-table file format shared by its reader and
// writer (little-endian throughout).
#pragma once

#include <cstdio>

#include "index/sorted-hashtable.h"

// The next 4 or 8 bytes as a little-endian integer: 0, or -1 on a short read.
int load_int32(FILE* fp, int* value);
int load_int64(FILE* fp, long long* value);

// One option cell (key, length, value bytes) / the cells of a version-201
// table (258 padding, 257 index gap) and the end mark.  0, or 1 on a short write.
int write_cell(int option_key, int option_length, const char* option_value, FILE* fp);
int write_options(FILE* fp, const gehash_t* the_table);

// The order of entries within a bucket: by quotient ascending (signed),
// then for key x = bucket + B x quotient by value ascending when
// (x - x / 791) is even, descending when odd.  1 when entry 1 belongs
// after entry 2.
int is_1_greater_than_2(int bucket_no, int buckets_number, short quotient1, unsigned int value1,
                        short quotient2, unsigned int value2);
