// Which parts of the reference lie in annotated exons: one bit per 16
// linear positions over the whole 32-bit position space, built once from
// the annotation and read by all workers without locks.
#pragma once

#include "aligner/run-context.h"

// Bytes of the bitmap (2^25): bit b of byte k stands for positions
// 16 x (8k + b) to 16 x (8k + b) + 15.
constexpr unsigned int EXONIC_BITMAP_BYTES = 1u << 25;

// Builds exonic_region_bitmap from exon_annotation_file, after loading the
// alias table (exon_annotation_alias_file) when one is named and not yet
// loaded, so that aliases apply to the bitmap; warns about chromosome names
// found on one side only.  0, or -1 when the annotation cannot be read or
// the bitmap cannot be allocated (nothing is kept then).
int load_annotated_exon_regions(global_context_t* global_context);

// The annotation loader's callback: marks the cells of one feature.
int do_anno_bitmap_add_feature(const char* gene_id, const char* transcript_id, const char* chro_name,
                               unsigned int start, unsigned int end, int is_negative_strand, void* context);

// 1 when the position's cell is marked; only while the bitmap exists.
inline int is_pos_in_annotated_exon_regions(const global_context_t* global_context, unsigned int pos) {
  return (global_context->exonic_region_bitmap[pos / 128] >> ((pos / 16) % 8)) & 1;
}

// Names of the annotation missing from the index and the reverse.
void warning_anno_vs_index(HashTable* annotation_chro_table, gene_offset_t* chromosome_table);
