/*
 * Resolves two linear positions to chromosome and offset, then tests the span between them; both
 * answers are cleared first, so a failed lookup or different chromosomes leaves them 0.
 */
#include "aligner/pair-distance.h"

#include <cstring>

void test_PE_and_same_chro(global_context_t* global_context, unsigned int pos1, unsigned int pos2,
                           int* is_PE_distance, int* is_same_chromosome, int read_len_1, int read_len_2) {
  *is_PE_distance = 0;
  *is_same_chromosome = 0;
  char* chro1 = nullptr;
  char* chro2 = nullptr;
  int offset1 = 0, offset2 = 0;
  if (locate_gene_position(pos1, &global_context->chromosome_table, &chro1, &offset1) ||
      locate_gene_position(pos2, &global_context->chromosome_table, &chro2, &offset2) || !chro1 || !chro2)
    return;
  if (chro1 != chro2 && strcmp(chro1, chro2) != 0) return;
  *is_same_chromosome = 1;
  const long long apart = offset1 > offset2 ? static_cast<long long>(offset1) - offset2
                                            : static_cast<long long>(offset2) - offset1;
  // Offsets 1000 and 1200 with a second read of 100 bases give 200 + 100 = 300; at equal offsets
  // read_len_2 is the length added.
  const long long fragment = apart + (offset1 <= offset2 ? read_len_2 : read_len_1);
  const configuration_t& config = global_context->config;
  *is_PE_distance = fragment >= config.minimum_pair_distance && fragment <= config.maximum_pair_distance;
}
