/*
 * Both sorts reach the data only through callbacks on index ranges. merge_sort halves a range
 * until selection takes over, then has the caller's merge join the two sorted halves; basic_sort
 * is selection alone, and a count below 2 triggers no callback.
 */
#include "foundation/sorts.h"

namespace {

constexpr int SELECTION_SORT_MAX_ITEMS = 11;

void selection_sort_range(void* array, int start, int items, sort_compare_t compare, sort_exchange_t exchange) {
  const int end = start + items;
  for (int p = start; p < end - 1; p++) {
    int m = p;
    for (int j = p + 1; j < end; j++)
      if (compare(array, m, j) > 0) m = j;
    if (m != p) exchange(array, p, m);
  }
}

void merge_sort_range(void* array, int start, int items, sort_compare_t compare, sort_exchange_t exchange,
                      sort_merge_t merge) {
  if (items <= SELECTION_SORT_MAX_ITEMS) {
    selection_sort_range(array, start, items, compare, exchange);
    return;
  }
  // An odd count gives the right part the extra item: 25 splits into 12 and 13, then into 6, 6, 6
  // and 7.
  const int half = items / 2;
  merge_sort_range(array, start, half, compare, exchange, merge);
  merge_sort_range(array, start + half, items - half, compare, exchange, merge);
  merge(array, start, half, items - half);
}

}  // namespace

void merge_sort(void* array, int count, sort_compare_t compare, sort_exchange_t exchange, sort_merge_t merge) {
  if (count > 1) merge_sort_range(array, 0, count, compare, exchange, merge);
}

void basic_sort(void* array, int count, sort_compare_t compare, sort_exchange_t exchange) {
  if (count > 1) selection_sort_range(array, 0, count, compare, exchange);
}
