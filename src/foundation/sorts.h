// Sorts that never look at the data: the caller compares, exchanges and
// merges elements by index, so several parallel arrays sort together.
#pragma once

// compare > 0 when element i must come after element j.
using sort_compare_t = int (*)(void* array, int i, int j);
using sort_exchange_t = void (*)(void* array, int i, int j);
// Merges [start, start+items1) and [start+items1, start+items1+items2) in place.
using sort_merge_t = void (*)(void* array, int start, int items1, int items2);

// Ranges of 11 items or fewer are sorted by selection.
void merge_sort(void* array, int count, sort_compare_t compare, sort_exchange_t exchange, sort_merge_t merge);
// Selection sort: at most one exchange per position, none when in place.
void basic_sort(void* array, int count, sort_compare_t compare, sort_exchange_t exchange);
