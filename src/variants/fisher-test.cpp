/*
 * Works out one-sided Fisher p-values by summing hypergeometric probabilities kept as logarithms.
 * fisher_exact_test turns away tables richer in the second column, then fast_fisher_test_one_side
 * takes the observed ln P from fast_freq and walks one tail by ratios. fast_freq reads small
 * tables from the cache and builds others from fast_fractorial. fisher_cache_prepare must finish
 * before threads share the cache, because until cache_complete is set a lookup may write to it;
 * fisher_cache_release must wait until they have stopped.
 */
#include "variants/fisher-test.h"

#include <cmath>
#include <cstdlib>

long double* precalculated_factorial = nullptr;

namespace {

constexpr int SMALL_TABLE_SIDE = 36;
constexpr long double LN_2PI = 1.837877066409345483560659472811235279722794947275566825634L;
constexpr int SMALL_TABLE_CELLS = SMALL_TABLE_SIDE * SMALL_TABLE_SIDE * SMALL_TABLE_SIDE * SMALL_TABLE_SIDE;

// Set once the whole cache holds final values: from then on it is only
// read, so workers share it without locks.
bool cache_complete = false;

// The pointer is compared too, so a cache of the caller's own is still filled on demand while the
// shared one is complete.
inline bool cache_is_read_only(const long double* cache) { return cache_complete && cache == precalculated_factorial; }

long double log_factorial_uncached(unsigned int x) {
  if (x < 2) return 0;
  if (x <= 49) {
    long double sum = 0;
    for (unsigned int i = 2; i <= x; i++) sum += logl(static_cast<long double>(i));
    return sum;
  }
  // Stirling's series in Horner form for x of 50 and more; the first term left out is about 4e-19
  // at x = 50. Smaller x are summed directly.
  const long double n = x, ln_n = logl(n), inv = 1 / n, inv2 = inv * inv;
  return n * ln_n - n + 0.5L * (LN_2PI + ln_n) + inv * (1.0L / 12 - inv2 * (1.0L / 360 - inv2 * (1.0L / 1260 - inv2 / 1680)));
}

inline bool small_table(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a < SMALL_TABLE_SIDE && b < SMALL_TABLE_SIDE && c < SMALL_TABLE_SIDE && d < SMALL_TABLE_SIDE;
}

// An index in base 36 with d as the last digit: (1, 2, 3, 4) lies 46656 + 2592 + 108 + 4 = 49360
// cells past buflen. The cache needs buflen + 1,679,616 cells.
inline long long small_table_cell(unsigned a, unsigned b, unsigned c, unsigned d, int buflen) {
  return buflen + a * 46656LL + b * 1296LL + c * 36LL + d;
}

long double table_log_probability(unsigned a, unsigned b, unsigned c, unsigned d, long double* cache, int buflen) {
  const unsigned long long n = 0ULL + a + b + c + d;
  auto lf = [&](unsigned long long x) {
    return x > 0xffffffffULL ? log_factorial_uncached(0xffffffffu) : fast_fractorial(static_cast<unsigned>(x), cache, buflen);
  };
  return lf(0ULL + a + b) + lf(0ULL + c + d) + lf(0ULL + a + c) + lf(0ULL + b + d) - lf(a) - lf(b) - lf(c) - lf(d) -
         lf(n);
}

}  // namespace

long double fast_fractorial(unsigned int x, long double* cache, int buflen) {
  if (x < 2) return 0;
  const bool cached = cache && x < static_cast<unsigned int>(buflen);
  if (cached && (cache[x] != 0 || cache_is_read_only(cache))) return cache[x];
  long double v = log_factorial_uncached(x);
  if (cached) cache[x] = v;
  return v;
}

long double fast_freq(unsigned int a, unsigned int b, unsigned int c, unsigned int d, long double* cache,
                      int buflen) {
  const bool cell = cache && buflen > SMALL_TABLE_CELLS && small_table(a, b, c, d);
  if (cell) {
    long double v = cache[small_table_cell(a, b, c, d, buflen)];
    // In the complete cache a 0 can be a real result, ln 1 for a table with an empty row such as
    // (3, 5, 0, 0); returning it keeps workers from writing.
    if (v != 0 || cache_is_read_only(cache)) return v;
  }
  long double v = table_log_probability(a, b, c, d, cache, buflen);
  if (cell) cache[small_table_cell(a, b, c, d, buflen)] = v;
  return v;
}

double fast_fisher_test_one_side(unsigned int a, unsigned int b, unsigned int c, unsigned int d, long double* cache,
                                 int buflen) {
  // The chosen cell k with its row neighbour R, column neighbour C and
  // opposite cell D.
  unsigned int cells[4] = {a, b, c, d};
  int chosen = 0;
  for (int i = 1; i < 4; i++)
    if (cells[i] < cells[chosen]) chosen = i;
  static const int row_of[4] = {1, 0, 3, 2}, col_of[4] = {2, 3, 0, 1}, opp_of[4] = {3, 2, 1, 0};
  long double k = cells[chosen], R = cells[row_of[chosen]], C = cells[col_of[chosen]], D = cells[opp_of[chosen]];

  long double log_p = fast_freq(a, b, c, d, cache, buflen);
  const double p_obs = static_cast<double>(expl(log_p));
  double tail = p_obs;
  // Moving one count from k and D to R and C keeps the margins and multiplies P by kD / ((R + 1)(C
  // + 1)). For (3, 1, 1, 3) k is b: 16/70 times 1/16 adds 1/70, so the tail is 17/70. As k is the
  // smallest cell, D stays positive and so does the logarithm's argument.
  for (unsigned int step = 0; step < cells[chosen]; step++) {
    log_p += logl(k * D) - logl((R + 1) * (C + 1));
    tail += static_cast<double>(expl(log_p));
    k -= 1;
    D -= 1;
    R += 1;
    C += 1;
  }
  // The opposite tail counts the observed table too, so the two sum to 1 + p_obs.
  const double other = 1 - (tail - p_obs);
  double result = tail < other ? tail : other;
  return result < 0 ? 0 : result;
}

double fisher_exact_test(int a, int b, int c, int d) {
  // Division in double allows c or d to be 0: the ratio becomes infinite or NaN, and a comparison
  // with NaN is false, so that table is tested.
  if (static_cast<double>(b) / d > static_cast<double>(a) / c) return 1.1;
  return fast_fisher_test_one_side(static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(c),
                                   static_cast<unsigned>(d), precalculated_factorial, FISHER_CACHE_BUFLEN);
}

int fisher_cache_prepare() {
  fisher_cache_release();
  auto* cache = static_cast<long double*>(calloc(FISHER_CACHE_CELLS, sizeof(long double)));
  if (!cache) return -1;
  for (unsigned int x = 2; x < static_cast<unsigned>(FISHER_CACHE_BUFLEN); x++) cache[x] = log_factorial_uncached(x);
  // Every margin of a small table is below 141, so its factorials are
  // all in the cells just filled (cells 0 and 1 hold ln 1 = 0).
  const long double* lf = cache;
  for (unsigned a = 0; a < SMALL_TABLE_SIDE; a++)
    for (unsigned b = 0; b < SMALL_TABLE_SIDE; b++)
      for (unsigned c = 0; c < SMALL_TABLE_SIDE; c++) {
        long double* row = cache + small_table_cell(a, b, c, 0, FISHER_CACHE_BUFLEN);
        for (unsigned d = 0; d < SMALL_TABLE_SIDE; d++)
          row[d] = lf[a + b] + lf[c + d] + lf[a + c] + lf[b + d] - lf[a] - lf[b] - lf[c] - lf[d] - lf[a + b + c + d];
      }
  precalculated_factorial = cache;
  cache_complete = true;
  return 0;
}

void fisher_cache_release() {
  cache_complete = false;
  free(precalculated_factorial);
  precalculated_factorial = nullptr;
}
