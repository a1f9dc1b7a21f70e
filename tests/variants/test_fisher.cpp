#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "variants/fisher-test.h"

namespace {

// The p-value the test gives, from the hypergeometric distribution itself:
// all tables with the observed margins, the first smallest cell chosen,
// the smaller of the two tails through the observed table.
double exact_one_side(unsigned a, unsigned b, unsigned c, unsigned d) {
  unsigned cells[4] = {a, b, c, d};
  int chosen = 0;
  for (int i = 1; i < 4; i++)
    if (cells[i] < cells[chosen]) chosen = i;
  const long long r1 = a + b, r2 = c + d, c1 = a + c, n = r1 + r2;
  auto log_p = [&](long long x) {  // x = cell a of the table
    long long y = r1 - x, z = c1 - x, w = r2 - z;
    return lgammal(r1 + 1) + lgammal(r2 + 1) + lgammal(c1 + 1) + lgammal(n - c1 + 1) - lgammal(x + 1) -
           lgammal(y + 1) - lgammal(z + 1) - lgammal(w + 1) - lgammal(n + 1);
  };
  long double low = 0, high = 0;
  for (long long x = std::max(0LL, c1 - r2); x <= std::min(r1, c1); x++) {
    long long t[4] = {x, r1 - x, c1 - x, r2 - (c1 - x)};
    long double p = expl(log_p(x));
    if (t[chosen] <= static_cast<long long>(cells[chosen])) low += p;
    if (t[chosen] >= static_cast<long long>(cells[chosen])) high += p;
  }
  return static_cast<double>(std::min(low, high));
}

TEST(FisherTest, AgainstHypergeometricSums) {
  struct fisher_case {
    unsigned a, b, c, d;
  };
  std::vector<fisher_case> cases = {
      {0, 0, 10, 10},   {5, 0, 5, 100},   {3, 3, 10, 10},  // a and b tie: a is the chosen cell
      {4, 1, 1, 4},     {1, 1, 20, 3},    {2, 9, 2, 9},     {7, 2, 30, 40},  {12, 4, 20, 200},
      {20, 3, 18, 400}, {35, 35, 35, 35}, {36, 2, 40, 300}, {150, 30, 160, 3000}, {6, 0, 6, 0},
      {10, 10, 10, 10}, {0, 0, 0, 0},     {9, 1, 1, 1},
  };
  ASSERT_EQ(fisher_cache_prepare(), 0);
  for (const auto& k : cases) {
    double want = exact_one_side(k.a, k.b, k.c, k.d);
    for (int cached = 0; cached < 2; cached++) {
      double got = cached ? fisher_exact_test(k.a, k.b, k.c, k.d)
                          : fast_fisher_test_one_side(k.a, k.b, k.c, k.d, nullptr, FISHER_CACHE_BUFLEN);
      if (cached && static_cast<double>(k.b) / k.d > static_cast<double>(k.a) / k.c) {
        EXPECT_EQ(got, 1.1);
        continue;
      }
      EXPECT_NEAR(got, want, 1e-12 + 1e-9 * want) << k.a << " " << k.b << " " << k.c << " " << k.d;
    }
  }
  fisher_cache_release();
}

TEST(FisherTest, DirectionAndEdgeValues) {
  EXPECT_DOUBLE_EQ(fisher_exact_test(0, 0, 10, 10), 1.0);
  EXPECT_LT(fisher_exact_test(5, 0, 5, 100), 1e-5);
  EXPECT_EQ(fisher_exact_test(0, 5, 10, 100), 1.1);
  // Counts beyond the factorial cache use the series without storing.
  double big = fisher_exact_test(2500000, 10, 10, 2500000);
  EXPECT_GE(big, 0.0);
  EXPECT_LT(big, 1e-10);
}

TEST(FisherTest, LogFactorial) {
  long double sum = 0;
  for (int i = 2; i <= 49; i++) sum += logl(static_cast<long double>(i));
  EXPECT_EQ(fast_fractorial(49, nullptr, 0), sum);
  EXPECT_NEAR(static_cast<double>(fast_fractorial(50, nullptr, 0)), static_cast<double>(lgammal(51)), 1e-12);
  EXPECT_NEAR(static_cast<double>(fast_fractorial(123456, nullptr, 0) / lgammal(123457)), 1.0, 1e-15);
  EXPECT_EQ(fast_fractorial(0, nullptr, 0), 0);
  EXPECT_EQ(fast_fractorial(1, nullptr, 0), 0);
}

TEST(FisherTest, SmallTablesAreComputedOncePerCache) {
  std::vector<long double> cache(FISHER_CACHE_CELLS, 0.0L);
  const long long cell = FISHER_CACHE_BUFLEN + 3 * 46656LL + 4 * 1296LL + 5 * 36LL + 6;
  long double first = fast_freq(3, 4, 5, 6, cache.data(), FISHER_CACHE_BUFLEN);
  EXPECT_EQ(cache[cell], first);
  cache[cell] = -42.0L;  // a later call must take the stored value
  EXPECT_EQ(fast_freq(3, 4, 5, 6, cache.data(), FISHER_CACHE_BUFLEN), -42.0L);
  EXPECT_NE(cache[18], 0.0L);  // 18! was stored on the way
}

}  // namespace
