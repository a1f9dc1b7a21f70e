// Union of intervals: the read summarisation turns the exons of one
// meta-feature into the bases they cover.
#pragma once

// intervals[i][0] is the start and intervals[i][1] the end of pair i.  The
// pairs are left sorted by start.  Pairs whose ranges overlap or touch (one
// ends where the next starts) become one; a gap of one keeps them apart.
// merged must hold count pairs; the result is the number written.  count >= 1.
int mergeIntervals(unsigned int (*intervals)[2], unsigned int (*merged)[2], int count);
