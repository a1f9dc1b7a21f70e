// Fisher's exact test on 2 x 2 tables of counts, with a process-wide cache
// of log-factorials and of whole small-table log-probabilities.
#pragma once

// 4,000,000 cells: ln x! for x below 2,000,000, then ln P of every table
// whose cells are all below 36.  Filled completely before any worker starts
// and only read while they run.
extern long double* precalculated_factorial;
constexpr int FISHER_CACHE_BUFLEN = 2000000;
constexpr int FISHER_CACHE_CELLS = 4000000;

// Allocates and fills the cache; 0, or -1 when out of memory.
int fisher_cache_prepare();
void fisher_cache_release();

// 1.1 when b/d > a/c (the second column relatively richer, never a hit);
// otherwise the one-sided p-value of the smaller tail.
double fisher_exact_test(int a, int b, int c, int d);
double fast_fisher_test_one_side(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                                 long double* cache, int buflen);
// ln P(table) under fixed margins.
long double fast_freq(unsigned int a, unsigned int b, unsigned int c, unsigned int d, long double* cache,
                      int buflen);
// ln x!; a cell of 0 in the cache is filled when x < buflen.
long double fast_fractorial(unsigned int x, long double* cache, int buflen);
