/*
 * Pins down the observable behaviour of the hash table, the array list and the callback-driven
 * sorts, including details that callers may depend on, such as iteration order and the order of
 * ties. Small integers cast to pointers serve as keys and values where contents do not matter.
 * Callbacks are plain function pointers and report through file-level counters, a static pointer
 * or the call_log passed as the array. The sort tests read that log to check which operations were
 * requested as well as the final order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/hashtable.h"
#include "foundation/sorts.h"
#include "testkit.h"

namespace {

// The result is only stored and compared; it does not point to an object and must not be
// dereferenced.
void* as_ptr(uintptr_t n) { return reinterpret_cast<void*>(n); }

unsigned long long identity_hash(const void* key) { return reinterpret_cast<uintptr_t>(key); }

std::vector<std::pair<uintptr_t, uintptr_t>> walk(HashTable* table) {
  std::vector<std::pair<uintptr_t, uintptr_t>> seen;
  // A lambda with captures cannot become a plain function pointer, so the callback reaches the
  // local vector through this static. It is set anew on each call, which means walks must not be
  // nested or run in parallel.
  static std::vector<std::pair<uintptr_t, uintptr_t>>* sink;
  sink = &seen;
  HashTableIteration(table, [](void* key, void* value, HashTable*) {
    sink->emplace_back(reinterpret_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(value));
  });
  return seen;
}

TEST(HashTable, RehashesAfterUpperThreshold) {
  HashTable* table = HashTableCreate(3);
  for (uintptr_t k = 1; k <= 45; k++) ASSERT_EQ(HashTablePut(table, as_ptr(k), as_ptr(k + 1)), 0);
  EXPECT_EQ(table->numOfBuckets, 3);
  // 45 elements in 3 buckets are exactly 15 per bucket and leave the table alone; the 46th goes
  // over that and triggers the growth.
  HashTablePut(table, as_ptr(46), as_ptr(47));
  EXPECT_EQ(table->numOfBuckets, 17);
  EXPECT_EQ(table->numOfElements, 46);
  for (uintptr_t k = 1; k <= 46; k++) EXPECT_EQ(HashTableGet(table, as_ptr(k)), as_ptr(k + 1));
  HashTableDestroy(table);
}

TEST(HashTable, AutomaticBucketCounts) {
  struct {
    int elements;
    long long buckets;
  } cases[] = {{300, 101}, {0, 5}, {14, 5}, {27, 11}, {150, 53}};
  // The expected counts match the smallest prime, from 5 up, that is not below a third of the
  // elements: 27 / 3 = 9 gives 11, and 150 / 3 = 50 gives 53. The table starts far larger, so
  // passing 0 has to pick the count.
  for (auto c : cases) {
    HashTable* table = HashTableCreate(100000);
    for (int k = 1; k <= c.elements; k++) HashTablePut(table, as_ptr(k), as_ptr(k));
    HashTableRehash(table, 0);
    EXPECT_EQ(table->numOfBuckets, c.buckets) << c.elements;
    HashTableDestroy(table);
  }
}

TEST(HashTable, ChainOrderHeadInsertionAndRehashReversal) {
  HashTable* table = HashTableCreate(1);
  // The hash function must be replaced before the first put, because entries already stored would
  // sit in buckets chosen by the old one. With the identity hash, the bucket follows directly from
  // the key.
  table->hashFunction = identity_hash;
  for (uintptr_t k = 1; k <= 4; k++) HashTablePut(table, as_ptr(k), as_ptr(k));
  std::vector<std::pair<uintptr_t, uintptr_t>> expected{{4, 4}, {3, 3}, {2, 2}, {1, 1}};
  EXPECT_EQ(walk(table), expected);
  // The walk 4,3,2,1 pushes onto new heads: bucket 0 gets 4 then 2 (2 first),
  // bucket 1 gets 3 then 1 (1 first).
  HashTableRehash(table, 2);
  expected = {{2, 2}, {4, 4}, {1, 1}, {3, 3}};
  EXPECT_EQ(walk(table), expected);
  ArrayList* keys = HashTableKeyArray(table);
  ASSERT_EQ(keys->numOfElements, 4);
  EXPECT_EQ(ArrayListGet(keys, 0), as_ptr(2));
  EXPECT_EQ(ArrayListGet(keys, 3), as_ptr(3));
  ArrayListDestroy(keys);
  HashTableDestroy(table);
}

int destroyed_values = 0;
int destroyed_keys = 0;

TEST(HashTable, DestructorsOnReplaceRemoveAndDestroy) {
  // The counters outlive a single run of the test, so they start again from zero here.
  destroyed_values = destroyed_keys = 0;
  HashTable* table = StringTableCreate(11);
  HashTableSetDeallocationFunctions(table, [](void*) { destroyed_keys++; }, [](void*) { destroyed_values++; });
  // Two arrays with equal text give equal keys at different addresses, which makes a replaced key
  // distinguishable from a kept one.
  static char key1[] = "chr1", key1_again[] = "chr1", key2[] = "chr2";
  HashTablePut(table, key1, as_ptr(1));
  HashTablePut(table, key1, as_ptr(2));
  EXPECT_EQ(destroyed_values, 1);
  HashTablePut(table, key1, as_ptr(2));
  EXPECT_EQ(destroyed_values, 1) << "same value pointer: nothing destroyed";
  HashTablePutReplace(table, key1_again, as_ptr(3), 0);
  EXPECT_EQ(destroyed_keys, 0) << "key kept when replace_key is clear";
  HashTablePut(table, key1_again, as_ptr(3));
  EXPECT_EQ(destroyed_keys, 1);
  // The last two flags are clear, so key and value are both swapped without a destructor call and
  // the counts stay at 1 and 2.
  HashTablePutReplaceEx(table, key1, as_ptr(4), 1, 0, 0);
  EXPECT_EQ(destroyed_keys, 1);
  EXPECT_EQ(destroyed_values, 2);
  HashTablePut(table, key2, nullptr);
  // A stored null value and a missing key give the same result, so Get alone cannot tell whether a
  // key is present.
  EXPECT_EQ(HashTableGet(table, key2), nullptr);
  EXPECT_EQ(HashTableGet(table, "chr3"), nullptr);
  HashTableRemove(table, "chr3");
  EXPECT_EQ(table->numOfElements, 2);
  HashTableRemove(table, "chr2");
  EXPECT_EQ(table->numOfElements, 1);
  EXPECT_EQ(destroyed_keys, 2);
  HashTableDestroy(table);
  EXPECT_EQ(destroyed_keys, 3);
  // Two more than before: one for removing chr2, whose null value is also passed to the
  // destructor, and one for the value still held under chr1.
  EXPECT_EQ(destroyed_values, 4);
}

TEST(HashTable, KeyCallbacks) {
  EXPECT_EQ(HashTableStringHashFunction("ab"), 97ull * 37 + 98);
  EXPECT_EQ(HashTableStringHashFunction(""), 0ull);
  EXPECT_EQ(cv_chro_hash(""), 0ull);
  // The terms fit a sum of byte plus position, shifted left by the low four bits of the byte: (97
  // + 0) << 1 and (98 + 1) << 2 make 590. The byte 0xf0 below has low bits of zero and so is not
  // shifted.
  EXPECT_EQ(cv_chro_hash("ab"), (97ull << 1) + (99ull << 2));
  EXPECT_EQ(cv_chro_hash("\xf0"), 0xf0ull);  // bytes are unsigned
  EXPECT_EQ(cv_strcmp_chro("chr1", "chr1"), 0);
  EXPECT_NE(cv_strcmp_chro("chr1", "chr10"), 0);
  int x;
  EXPECT_EQ(pointercmp(&x, &x), 0);
  EXPECT_EQ(pointercmp(&x, &x + 1), 1);
  my_fclose(nullptr);
  my_fclose(as_ptr(1));
}

TEST(ArrayList, GrowthAndBounds) {
  ArrayList* list = ArrayListCreate(5);
  for (int i = 0; i < 5; i++) ArrayListPush(list, as_ptr(i + 1));
  EXPECT_EQ(list->capacityOfElements, 5);
  ArrayListPush(list, as_ptr(6));
  // A full list of 5 grows by 10, while the list of 100 further down grows by 30 to 130.
  EXPECT_EQ(list->capacityOfElements, 15);
  EXPECT_EQ(ArrayListGet(list, -1), nullptr);
  // Index 6 lies within the capacity of 15 but past the last element, so the bound is the element
  // count.
  EXPECT_EQ(ArrayListGet(list, 6), nullptr);
  EXPECT_EQ(ArrayListGet(list, 5), as_ptr(6));
  ArrayList* copy = ArrayListDuplicate(list);
  // The copy is sized to the 6 elements, not to the source's capacity of 15.
  EXPECT_EQ(copy->capacityOfElements, 6);
  EXPECT_EQ(ArrayListGet(copy, 5), as_ptr(6));
  ArrayListDestroy(copy);
  ArrayListDestroy(list);

  list = ArrayListCreate(100);
  for (int i = 0; i < 101; i++) ArrayListPush(list, as_ptr(i + 1));
  EXPECT_EQ(list->capacityOfElements, 130);
  ArrayListDestroy(list);
}

struct tagged {
  int key;
  int id;
};

TEST(ArrayList, SortPutsSecondHalfFirstOnTies) {
  std::vector<tagged> items;
  // Items 2 and 10 share the key 100 and fall into different halves of the 14, so the merge has to
  // decide their order. The expected result puts 10 before 2, which means the sort is not stable.
  for (int i = 0; i < 14; i++) items.push_back({i == 2 || i == 10 ? 100 : i, i});
  ArrayList* list = ArrayListCreate(4);
  // Addresses are taken only once items is complete, because a growing vector could move its
  // elements and leave the list with dangling pointers.
  for (auto& t : items) ArrayListPush(list, &t);
  ArrayListSort(list, [](void* l, void* r) { return static_cast<tagged*>(l)->key - static_cast<tagged*>(r)->key; });
  std::vector<int> ids;
  for (long long i = 0; i < list->numOfElements; i++) ids.push_back(static_cast<tagged*>(ArrayListGet(list, i))->id);
  std::vector<int> expected{0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 10, 2};
  EXPECT_EQ(ids, expected);
  ArrayListDestroy(list);
}

// Passed to the sorts as the opaque array. They reach values only through the three callbacks, so
// calls holds every operation they ask for: "c" for a compare, "x" for an exchange, "m" for a
// merge.
struct call_log {
  std::vector<int> values;
  std::vector<std::string> calls;
};

int log_compare(void* arr, int i, int j) {
  auto* log = static_cast<call_log*>(arr);
  log->calls.push_back("c");
  return log->values[i] - log->values[j];
}
void log_exchange(void* arr, int i, int j) {
  auto* log = static_cast<call_log*>(arr);
  log->calls.push_back(testkit::cat("x", i, ",", j));
  std::swap(log->values[i], log->values[j]);
}
void log_merge(void* arr, int start, int items1, int items2) {
  auto* log = static_cast<call_log*>(arr);
  log->calls.push_back(testkit::cat("m", start, ",", items1, ",", items2));
  // Merges two adjacent sorted runs, the first beginning at start and the second items1 places
  // later.
  std::inplace_merge(log->values.begin() + start, log->values.begin() + start + items1,
                     log->values.begin() + start + items1 + items2);
}

std::vector<std::string> merges_and_exchanges(const call_log& log, char kind) {
  std::vector<std::string> out;
  for (auto& c : log.calls)
    if (c[0] == kind) out.push_back(c);
  return out;
}

TEST(Sorts, CallPatterns) {
  struct {
    int count;
    std::vector<std::string> merges;
  } cases[] = {
      {0, {}}, {1, {}}, {11, {}}, {12, {"m0,6,6"}}, {13, {"m0,6,7"}}, {24, {"m0,12,12"}},
  };
  for (auto& c : cases) {
    call_log log;
    for (int i = 0; i < c.count; i++) log.values.push_back((i * 7) % 13);
    merge_sort(&log, c.count, log_compare, log_exchange, log_merge);
    if (c.count < 2) {
      EXPECT_TRUE(log.calls.empty());
    }
    auto merges = merges_and_exchanges(log, 'm');
    if (c.count == 24) {
      // With 24 elements each half of 12 is merged from its own halves first, so only the final
      // merge is compared.
      EXPECT_EQ(merges.back(), c.merges[0]);
    } else {
      EXPECT_EQ(merges, c.merges) << c.count;
    }
    EXPECT_TRUE(std::is_sorted(log.values.begin(), log.values.end())) << c.count;
  }
}

TEST(Sorts, SelectionSortExchangesOnlyWhenNeeded) {
  call_log sorted{{1, 2, 3, 4, 5}, {}};
  basic_sort(&sorted, 5, log_compare, log_exchange);
  EXPECT_TRUE(merges_and_exchanges(sorted, 'x').empty());
  // Selection sort compares 4 + 3 + 2 + 1 = 10 times for five elements; with no exchanges, those
  // are all the logged calls.
  EXPECT_EQ(sorted.calls.size(), 10u);

  // Among equal smallest values the first one met is chosen.
  call_log ties{{3, 1, 2, 1}, {}};
  basic_sort(&ties, 4, log_compare, log_exchange);
  // The first round swaps index 0 with the 1 at index 1, giving 1,3,2,1. The second fetches the
  // other 1 from index 3, giving 1,1,2,3, and the last round needs no exchange.
  std::vector<std::string> expected{"x0,1", "x1,3"};
  EXPECT_EQ(merges_and_exchanges(ties, 'x'), expected);
}

}  // namespace
