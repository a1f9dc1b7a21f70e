// The seed table of one index block: a multimap from zandrel keys to 32-bit
// values (linear positions; values above 0xFFFF0000 mark non-informative
// zandrels).  Version 100 keeps full keys (the classic layout, also used as
// a counter or set); versions 200/201 keep only the 16-bit quotient
// key / buckets_number, since the bucket already gives key mod buckets_number.
// Tables are built by one thread; a loaded table is read-only and may be
// shared by all workers without locks.
#pragma once

#include "index/zandrel-keys.h"

struct gehash_bucket {
  int current_items;
  int space_size;
  union {
    short* new_item_keys;        // quotients, block layout
    gehash_key_t* item_keys;     // full keys, classic layout
  };
  gehash_data_t* item_values;
};

struct gehash_t {
  int version_number;  // 100 classic; 200 or 201 block layout
  unsigned long long current_items;
  int buckets_number;
  char is_small_table;
  gehash_bucket* buckets;
  int index_gap;   // seed step of the stored windows
  int padding;     // index padding of the linear coordinates
  char* malloc_ptr;  // after a load: the one block holding all keys and values
};

// Clears the record and allocates empty buckets.  0, or 1 after the
// out-of-memory message.
int gehash_create_ex(gehash_t* the_table, unsigned long long expected_size, char is_small_table,
                     int version_number, int index_gap, int padding);
// Classic layout, index gap 3, padding 0.
int gehash_create(gehash_t* the_table, unsigned long long expected_size, char is_small_table);

// Appends one entry.  0, or 1 when the bucket cannot grow (table unchanged).
int gehash_insert(gehash_t* the_table, gehash_key_t key, gehash_data_t data);
// Classic layout: keeps at most `limit` entries of a key, replacing a
// random one beyond it unless (rand mod 32,768) < replace_prob drops the
// new entry (result 1).
int gehash_insert_limited(gehash_t* the_table, gehash_key_t key, gehash_data_t data, int limit,
                          int replace_prob);

// Classic layout lookups.
int gehash_exist(const gehash_t* the_table, gehash_key_t key);
int gehash_get(const gehash_t* the_table, gehash_key_t key, gehash_data_t* data_result,
               int max_result_space);
int gehash_update(gehash_t* the_table, gehash_key_t key, gehash_data_t new_data);
// Classic layout: every bucket by key, ascending unsigned.
void gehash_sort(gehash_t* the_table);

void gehash_destory(gehash_t* the_table);

// The ".tab" file (version 201 written; 201, 200 and 100 read).
// gehash_dump: 0, 1 on a short write, -1 when the file cannot be opened.
int gehash_dump(gehash_t* the_table, const char fname[]);
// 0; 1 or -1 on failure (missing, truncated, corrupted or unrecognisable
// files are refused with a message and leave nothing allocated).  The
// table is laid out by `threads` workers at once.
int gehash_load(gehash_t* the_table, const char fname[], int threads = 1);
// Option `option_no` of block 00 of index base name fname: 1 and its value,
// 0 when absent (or no version-201 block 00), -1 on a short read.
int gehash_load_option(const char fname[], int option_no, int* result);

// Option keys of the ".tab" header cells.
enum : int { ZANDREL_OPTION_INDEX_GAP = 257, ZANDREL_OPTION_INDEX_PADDING = 258 };
