/*
 * Converts quality characters to error probabilities by table lookup, and averages the bases of a
 * quality string that score above Phred 3. Both lookup functions share one clamped index and
 * differ in the offset they subtract, 33 or 64. The average works on the Phred values directly and
 * does not use the tables.
 */
#include "files/phred.h"

#include <limits>

const int PROB_QUAL_INT_TABLE[64] = {
    1000000, 794328, 630957, 501187, 398107, 316227, 251188, 199526, 158489, 125892, 100000, 79432, 63095,
    50118,   39810,  31622,  25118,  19952,  15848,  12589,  10000,  7943,   6309,   5011,   3981,  3162,
    2511,    1995,   1584,   1258,   1000,   794,    630,    501,    398,    316,    251,    199,    158,
    125,     100,    79,     63,     50,     39,     31,     25,     19,     15,     12,     10,     7,
    6,       5,      3,      3,      2,      1,      1,      1,      1,      0,      0,      0};

const float PROB_QUAL_TABLE[64] = {
    1.0f,         0.794328235f, 0.630957344f, 0.501187234f, 0.398107171f, 0.316227766f, 0.251188643f, 0.199526231f,
    0.158489319f, 0.125892541f, 0.1f,         0.079432823f, 0.063095734f, 0.050118723f, 0.039810717f, 0.031622777f,
    0.025118864f, 0.019952623f, 0.015848932f, 0.012589254f, 0.01f,        0.007943282f, 0.006309573f, 0.005011872f,
    0.003981072f, 0.003162278f, 0.002511886f, 0.001995262f, 0.001584893f, 0.001258925f, 0.001f,       0.000794328f,
    0.000630957f, 0.000501187f, 0.000398107f, 0.000316228f, 0.000251189f, 0.000199526f, 0.000158489f, 0.000125893f,
    0.0001f,      7.9433e-05f,  6.3096e-05f,  5.0119e-05f,  3.9811e-05f,  3.1623e-05f,  2.5119e-05f,  1.9953e-05f,
    1.5849e-05f,  1.2589e-05f,  1e-05f,       7.943e-06f,   6.31e-06f,    5.012e-06f,   3.981e-06f,   3.162e-06f,
    2.512e-06f,   1.995e-06f,  1.585e-06f,   1.259e-06f,   1e-06f,       7.94e-07f,    6.31e-07f,    5.01e-07f};

namespace {
// Quality text from files may hold any byte; clamping keeps the lookup in
// the table.
inline int table_index(char quality_char, int offset) {
  // The unsigned cast keeps bytes above 127 positive: 0xFF with offset 33 gives 222 and is clamped
  // to 63, where a signed char would end at 0.
  int q = static_cast<unsigned char>(quality_char) - offset;
  if (q < 0) return 0;
  if (q > 63) return 63;
  return q;
}
}  // namespace

int get_base_error_prob33i(char quality_char) { return PROB_QUAL_INT_TABLE[table_index(quality_char, 33)]; }

int get_base_error_prob64i(char quality_char) { return PROB_QUAL_INT_TABLE[table_index(quality_char, 64)]; }

float read_quality_score(const char* qualityb, int rl, int format) {
  int offset = format ? 33 : 64;
  long long total = 0;
  int counted = 0;
  for (int i = 0; i < rl; i++) {
    int phred = static_cast<unsigned char>(qualityb[i]) - offset;
    // Values of 3 and below count neither in the sum nor in the divisor: Phred values 2, 10 and 30
    // give (8 + 28) / 2 = 18.
    if (phred > 3) {
      total += phred - 2;
      counted++;
    }
  }
  // Also the result for rl of 0. Every ordered comparison with it is false, so callers must choose
  // their test with that in mind.
  if (counted == 0) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(total) / static_cast<float>(counted);
}
