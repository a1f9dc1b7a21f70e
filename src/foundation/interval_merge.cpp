#include "foundation/interval_merge.h"

#include <utility>

namespace {

using pair_t = unsigned int[2];

void swap_pairs(pair_t& a, pair_t& b) {
  std::swap(a[0], b[0]);
  std::swap(a[1], b[1]);
}

void sift_down(pair_t* pairs, int root, int count) {
  for (;;) {
    int largest = root;
    int left = 2 * root + 1;
    int right = left + 1;
    if (left < count && pairs[left][0] > pairs[largest][0]) largest = left;
    if (right < count && pairs[right][0] > pairs[largest][0]) largest = right;
    if (largest == root) return;
    swap_pairs(pairs[root], pairs[largest]);
    root = largest;
  }
}

// In place and without allocating: the union only needs the pairs in start
// order, and annotations can hold thousands of exon rows for one gene, so a
// quadratic scan is not an option.
void sort_by_start(pair_t* pairs, int count) {
  for (int i = count / 2 - 1; i >= 0; i--) sift_down(pairs, i, count);
  for (int end = count - 1; end > 0; end--) {
    swap_pairs(pairs[0], pairs[end]);
    sift_down(pairs, 0, end);
  }
}

}  // namespace

int mergeIntervals(unsigned int (*intervals)[2], unsigned int (*merged)[2], int count) {
  if (count < 1) return 0;
  sort_by_start(intervals, count);
  merged[0][0] = intervals[0][0];
  merged[0][1] = intervals[0][1];
  int written = 1;
  for (int i = 1; i < count; i++) {
    unsigned int* last = merged[written - 1];
    if (intervals[i][0] > last[1]) {
      merged[written][0] = intervals[i][0];
      merged[written][1] = intervals[i][1];
      written++;
    } else if (intervals[i][1] > last[1]) {
      last[1] = intervals[i][1];
    }
  }
  return written;
}
