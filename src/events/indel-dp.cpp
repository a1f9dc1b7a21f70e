// Banded dynamic-programming alignment of a read segment against the
// reference, used to place indels exactly.  Rows are reference bases,
// columns read bases; only a band of at most 16 cells around the diagonal
// is scored.
#include <algorithm>
#include <cstdlib>

#include "events/events.h"

namespace {

// Marks a cell no path may use. It is an ordinary number to which gap penalties are still added,
// so a step out of an excluded cell scores near -9999 and loses to the usual in-band paths.
constexpr short DP_OUTSIDE = -9999;
// Move codes kept in the matrix.
enum : char { MOVE_DIAGONAL_EQUAL = 0, MOVE_LEFT = 1, MOVE_UP = 2, MOVE_DIAGONAL_DIFFERENT = 3 };
// Movement codes handed to the caller.
enum : char { CODE_MATCH = 0, CODE_DELETION = 1, CODE_INSERTION = 2, CODE_MISMATCH = 3 };

}  // namespace

// Aligns the whole read segment end to end with n + e reference bases and returns the number of
// codes written. With 10 read bases and an offset of 2, ten diagonal moves and two deletions give
// 12 codes. A return of 0 means no alignment, and the buffer may then hold part of a path.
int core_dynamic_align(global_context_t* global_context, thread_context_t* thread_context, const char* read,
                       int read_len, unsigned int begin_position, char* movement_buffer, int expected_offset) {
  const configuration_t& config = global_context->config;
  const int n = read_len, e = expected_offset;
  if (n <= 2) return 0;
  const int band = std::min(config.max_indel_length, 16);
  // The last cell lies |e| columns off the diagonal, so a larger offset would start the traceback
  // outside the band.
  if (std::abs(e) > band) return 0;
  if (e < 0 && n + e < 3) return 0;
  const int rows = n + e;
  // Segments larger than the matrices are not aligned at all.
  if (rows > MAX_DP_TABLE_SIZE || n > MAX_DP_TABLE_SIZE) return 0;

  short** table;
  char** mask;
  const gene_value_index_t* index;
  if (thread_context) {
    auto* worker = static_cast<indel_thread_context_t*>(thread_context->module_thread_contexts[MODULE_INDEL_ID]);
    table = worker->dynamic_align_table;
    mask = worker->dynamic_align_table_mask;
    index = thread_context->current_value_index;
  } else {
    indel_context_t* global = get_indel_context(global_context);
    table = global->dynamic_align_table;
    mask = global->dynamic_align_table_mask;
    index = global_context->current_value_index;
  }
  if (!table || !mask || !index) return 0;

  const int create_gap = static_cast<short>(config.DP_penalty_create_gap);
  const int extend_gap = static_cast<short>(config.DP_penalty_extend_gap);
  const int match_score = static_cast<signed char>(config.DP_match_score);
  const int mismatch_score = static_cast<signed char>(config.DP_mismatch_penalty);

  for (int k = 0; k < rows; k++) {
    const char ref = gvindex_get(index, begin_position + static_cast<unsigned int>(k));
    for (int i = 0; i < n; i++) {
      if (std::abs(i - k) > band) {
        table[k][i] = DP_OUTSIDE;
        // The matrices are reused between calls, so the move is reset too; a stale gap move here
        // would let a neighbour pay the extension penalty.
        mask[k][i] = MOVE_DIAGONAL_EQUAL;
        continue;
      }
      // One matrix serves for affine gaps: the neighbour's stored move tells whether this step
      // extends its gap or opens a new one.
      const int up = k > 0 ? table[k - 1][i] + (mask[k - 1][i] == MOVE_UP ? extend_gap : create_gap) : DP_OUTSIDE;
      const int left = i > 0 ? table[k][i - 1] + (mask[k][i - 1] == MOVE_LEFT ? extend_gap : create_gap) : DP_OUTSIDE;
      const bool equal = read[i] == ref;
      const int s = equal ? match_score : mismatch_score;
      int diag;
      if (k > 0 && i > 0) diag = table[k - 1][i - 1] + s;
      else if (k == 0 && i == 0) diag = s;
      else diag = DP_OUTSIDE;

      char move;
      int score;
      // A single gap direction that ties with the diagonal wins, but a three-way tie goes to the
      // diagonal. Scores of 5 up, 5 diagonal and 3 left therefore give MOVE_UP.
      if (up == diag && left < diag) {
        move = MOVE_UP;
        score = diag;
      } else if (left == diag && up < diag) {
        move = MOVE_LEFT;
        score = diag;
      } else if ((up < diag && left < diag) || (up == diag && left == diag)) {
        move = equal ? MOVE_DIAGONAL_EQUAL : MOVE_DIAGONAL_DIFFERENT;
        score = diag;
      } else if (up < left) {
        move = MOVE_LEFT;
        score = left;
      } else {
        move = MOVE_UP;
        score = up;
      }
      table[k][i] = static_cast<short>(std::clamp(score, -32768, 32767));
      mask[k][i] = move;
    }
  }

  int k = rows - 1, i = n - 1, written = 0;
  while (k >= 0 || i >= 0) {
    // A path must use up both sequences in the same step; running out of one alone is a failure.
    if (k < 0 || i < 0) return 0;
    if (written >= DP_MOVEMENT_BUFFER_LEN) return 0;
    const char move = mask[k][i];
    if (move == MOVE_LEFT) {
      movement_buffer[written++] = CODE_INSERTION;
      i--;
    } else if (move == MOVE_UP) {
      movement_buffer[written++] = CODE_DELETION;
      k--;
    } else {
      movement_buffer[written++] = move == MOVE_DIAGONAL_EQUAL ? CODE_MATCH : CODE_MISMATCH;
      k--;
      i--;
    }
  }
  // The traceback ran from the last base to the first, while the caller gets the codes in read
  // order.
  std::reverse(movement_buffer, movement_buffer + written);
  return written;
}
