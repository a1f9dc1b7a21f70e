/*
 * Maps 32-bit keys to any number of values through an array of buckets, picked by key modulo the
 * bucket count, each holding two parallel arrays that grow on demand. Creation fixes the bucket
 * count and the layout; insertion appends unsorted, and lookups scan one bucket from its start.
 * The bucket count must stay fixed once entries exist, because both the bucket choice and the
 * stored quotients derive from it. The limited insert, the lookups, the update and the sort
 * compare full keys, so they need a table with a version below 200.
 */
#include "index/sorted-hashtable.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"

namespace {

inline bool is_block_layout(const gehash_t* table) { return table->version_number > 199; }

// The first count from `from` up with no divisor from 2 to max_divisor.
unsigned long long next_free_of_small_divisors(unsigned long long from, int max_divisor) {
  // Starting at 20,000,000 with divisors up to 13, the search ends at 20,000,003; starting at 4
  // with divisors up to 3, it ends at 5.
  for (unsigned long long n = from;; n++) {
    bool ok = true;
    for (int d = 2; d <= max_divisor; d++)
      if (n % d == 0) {
        ok = false;
        break;
      }
    if (ok) return n;
  }
}

// Capacity runs 0, 100, 150, 225, 337 in an ordinary table and 0, 150, 750, 3,750 in a small one.
// Returns 1 when either array cannot grow, leaving the entries and the recorded capacity as they
// were.
int grow_bucket(gehash_t* table, gehash_bucket* bucket) {
  long long new_size;
  if (bucket->space_size == 0)
    new_size = table->is_small_table ? 150 : 100;
  else if (table->is_small_table)
    new_size = bucket->space_size * 5LL;
  else
    new_size = static_cast<long long>(bucket->space_size * 1.5);
  if (new_size > INT_MAX) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  // The two key pointers share a union, so one realloc through item_keys serves both layouts and
  // only the element size differs.
  const size_t key_size = is_block_layout(table) ? sizeof(short) : sizeof(gehash_key_t);
  void* keys = realloc(bucket->item_keys, static_cast<size_t>(new_size) * key_size);
  if (!keys) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  // Stored before the values are resized: realloc may already have released the old key block, so
  // the bucket must not keep the old pointer if the next step fails.
  bucket->item_keys = static_cast<gehash_key_t*>(keys);
  void* values = realloc(bucket->item_values, static_cast<size_t>(new_size) * sizeof(gehash_data_t));
  if (!values) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  bucket->item_values = static_cast<gehash_data_t*>(values);
  // Raised only after both arrays have grown, since insertion relies on it for keys and values
  // alike.
  bucket->space_size = static_cast<int>(new_size);
  return 0;
}

inline gehash_bucket* bucket_of(const gehash_t* table, gehash_key_t key) {
  return &table->buckets[key % static_cast<unsigned>(table->buckets_number)];
}

}  // namespace

int gehash_create_ex(gehash_t* the_table, unsigned long long expected_size, char is_small_table,
                     int version_number, int index_gap, int padding) {
  memset(the_table, 0, sizeof(*the_table));
  // Aims at about 100 expected entries per bucket, with a floor for tables that are not small:
  // 5,000,000 expected entries in the classic layout give 50,000 as the starting count.
  const unsigned long long a = expected_size / 100;
  unsigned long long count;
  if (version_number > 199) {
    count = expected_size == 0 ? 20000000ull : (a > 140003 ? a : 140003);
    count = next_free_of_small_divisors(count, 13);
  } else if (is_small_table) {
    count = next_free_of_small_divisors(4, 3);
  } else {
    count = expected_size == 0 ? 20000000ull : (a > 10111 ? a : 10111);
    count = next_free_of_small_divisors(count, 13);
  }
  // The count is kept in an int, so a larger one is refused before it is narrowed.
  if (count > static_cast<unsigned long long>(INT_MAX)) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  // Zeroed buckets have no capacity and null arrays, which makes the first insertion into each one
  // allocate.
  the_table->buckets = static_cast<gehash_bucket*>(calloc(count, sizeof(gehash_bucket)));
  if (!the_table->buckets) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  the_table->version_number = version_number;
  the_table->buckets_number = static_cast<int>(count);
  the_table->is_small_table = is_small_table;
  the_table->index_gap = index_gap;
  the_table->padding = padding;
  return 0;
}

int gehash_create(gehash_t* the_table, unsigned long long expected_size, char is_small_table) {
  return gehash_create_ex(the_table, expected_size, is_small_table, 100, 3, 0);
}

int gehash_insert(gehash_t* the_table, gehash_key_t key, gehash_data_t data) {
  gehash_bucket* bucket = bucket_of(the_table, key);
  if (bucket->current_items >= bucket->space_size && grow_bucket(the_table, bucket)) return 1;
  // The block layout has at least 140,003 buckets, so the largest quotient is 30,677 and fits a
  // signed short. With exactly 140,003, key 300,000 goes to bucket 19,994 with quotient 2.
  if (is_block_layout(the_table))
    bucket->new_item_keys[bucket->current_items] =
        static_cast<short>(static_cast<unsigned short>(key / static_cast<unsigned>(the_table->buckets_number)));
  else
    bucket->item_keys[bucket->current_items] = key;
  bucket->item_values[bucket->current_items] = data;
  bucket->current_items++;
  the_table->current_items++;
  return 0;
}

int gehash_insert_limited(gehash_t* the_table, gehash_key_t key, gehash_data_t data, int limit,
                          int replace_prob) {
  gehash_bucket* bucket = bucket_of(the_table, key);
  int occurrences = 0;
  for (int i = 0; i < bucket->current_items; i++) occurrences += bucket->item_keys[i] == key;
  if (occurrences < limit) return gehash_insert(the_table, key, data);
  if (occurrences == 0) return 1;  // a limit of 0 keeps nothing
  // The random draw happens only once the key is at its limit. A replacement leaves the entry
  // counts alone and returns 0, just as an append does.
  if (myrand_rand() % 32768 < replace_prob) return 1;
  int replaced = myrand_rand() % occurrences;
  for (int i = 0; i < bucket->current_items; i++) {
    if (bucket->item_keys[i] != key) continue;
    // Counts down over the matching entries: with 3 occurrences and a draw of 1, the first match
    // is passed over and the second takes the new value.
    if (replaced-- == 0) {
      bucket->item_values[i] = data;
      break;
    }
  }
  return 0;
}

int gehash_exist(const gehash_t* the_table, gehash_key_t key) {
  const gehash_bucket* bucket = bucket_of(the_table, key);
  for (int i = 0; i < bucket->current_items; i++)
    if (bucket->item_keys[i] == key) return 1;
  return 0;
}

int gehash_get(const gehash_t* the_table, gehash_key_t key, gehash_data_t* data_result,
               int max_result_space) {
  if (max_result_space <= 0) return 0;
  const gehash_bucket* bucket = bucket_of(the_table, key);
  int found = 0;
  // Stops at max_result_space, so a result equal to it may mean that further values exist.
  for (int i = 0; i < bucket->current_items && found < max_result_space; i++)
    if (bucket->item_keys[i] == key) data_result[found++] = bucket->item_values[i];
  return found;
}

int gehash_update(gehash_t* the_table, gehash_key_t key, gehash_data_t new_data) {
  gehash_bucket* bucket = bucket_of(the_table, key);
  int updated = 0;
  for (int i = 0; i < bucket->current_items; i++)
    if (bucket->item_keys[i] == key) {
      bucket->item_values[i] = new_data;
      updated++;
    }
  return updated;
}

void gehash_sort(gehash_t* the_table) {
  // Insertion sort: buckets are short, and entries of equal keys keep their
  // insertion order.
  for (int b = 0; b < the_table->buckets_number; b++) {
    gehash_bucket* bucket = &the_table->buckets[b];
    for (int i = 1; i < bucket->current_items; i++) {
      const gehash_key_t key = bucket->item_keys[i];
      const gehash_data_t value = bucket->item_values[i];
      int j = i - 1;
      // The strict comparison stops at an equal key, so duplicates are never moved past each
      // other.
      while (j >= 0 && bucket->item_keys[j] > key) {
        bucket->item_keys[j + 1] = bucket->item_keys[j];
        bucket->item_values[j + 1] = bucket->item_values[j];
        j--;
      }
      bucket->item_keys[j + 1] = key;
      bucket->item_values[j + 1] = value;
    }
  }
}

void gehash_destory(gehash_t* the_table) {
  // After a load the bucket arrays lie inside this one block, so they must not be freed one by
  // one.
  if (the_table->malloc_ptr) {
    free(the_table->malloc_ptr);
    the_table->malloc_ptr = nullptr;
  } else if (the_table->buckets) {
    for (int i = 0; i < the_table->buckets_number; i++) {
      gehash_bucket* bucket = &the_table->buckets[i];
      if (bucket->space_size > 0) {
        free(bucket->item_keys);
        free(bucket->item_values);
      }
    }
  }
  // The pointer is cleared after the free, so a second call finds nothing left to release.
  free(the_table->buckets);
  the_table->buckets = nullptr;
  the_table->current_items = 0;
  the_table->buckets_number = 0;
}
