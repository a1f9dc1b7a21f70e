// Record-level services of the read-pair engine that clients use too: the
// read key that identifies two mates and the readers of a BAM record's tags.
#pragma once

#include "pairer/pairer-context.h"

// Writes the read key of a whole BAM record (with its block_size) into
// full_name (SAM_PAIRER_KEY_BUFFER bytes) and its FLAG into flags; the key's
// length.
int SAM_pairer_get_read_full_name(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* thread_context, const char* bin,
                                  int bin_len, char* full_name, int* flags);
// Walks a tag area; 1 with the type letter and a pointer to the value when
// the tag is there, else 0.
int SAM_pairer_iterate_tags(const unsigned char* bin, int bin_len, const char* tag_name, char* tag_type,
                            const char** tag_value);
// Integer tags (c C s S i I), zero-extended; 1 found, 0 not found or not an
// integer (the value is then 0).
int SAM_pairer_iterate_int_tags(const unsigned char* bin, int bin_len, const char* tag_name, int* saved_value);
// Offset of the tag area within a whole record (block_size included).
long long SAM_pairer_tag_area_offset(const char* bin);
