// The long-read aligner's own merge sort of vote locations.  It differs
// from the foundation's by sorting ranges of 6 or fewer items by selection,
// and the order of equal locations depends on exactly this procedure.
#include "longread/lrm-config.h"

namespace {

void selection_range(LRMsorted_vote_t* a, int items) {
  for (int p = 0; p < items - 1; p++) {
    int m = p;
    for (int j = p + 1; j < items; j++)
      if (a[j].location < a[m].location) m = j;
    if (m != p) std::swap(a[p], a[m]);
  }
}

void merge_range(LRMsorted_vote_t* a, int items, LRMsorted_vote_t* scratch) {
  if (items <= 6) {
    selection_range(a, items);
    return;
  }
  const int half = items / 2;
  merge_range(a, half, scratch);
  merge_range(a + half, items - half, scratch);
  // On equal locations the second half's item goes first.
  int i = 0, j = half, k = 0;
  while (i < half && j < items) {
    if (a[j].location <= a[i].location)
      scratch[k++] = a[j++];
    else
      scratch[k++] = a[i++];
  }
  while (i < half) scratch[k++] = a[i++];
  while (j < items) scratch[k++] = a[j++];
  std::copy(scratch, scratch + items, a);
}

}  // namespace

void LRMmerge_sort_votes(std::vector<LRMsorted_vote_t>& items, std::vector<LRMsorted_vote_t>& scratch) {
  if (items.size() < 2) return;
  if (scratch.size() < items.size()) scratch.resize(items.size());
  merge_range(items.data(), static_cast<int>(items.size()), scratch.data());
}
