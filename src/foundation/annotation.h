// The shared reader of gene annotations: SAF or GTF/GFF, plain or gzip.
// It hands every accepted feature to a caller's callback.
#pragma once

// Annotation formats.
enum : int { ANNOTATION_FORMAT_SAF = 10, ANNOTATION_FORMAT_GTF = 100 };

// One feature: 1-based inclusive start and end.  transcript_id is null for
// SAF, when no transcript attribute was asked for, or when the line lacks
// it.  The texts live only during the call; the callback copies what it
// keeps.  The result is not used.
using annotation_feature_callback_t = int (*)(const char* gene_id, const char* transcript_id, const char* chro_name,
                                              unsigned int start, unsigned int end, int is_negative_strand,
                                              void* context);

// Reads the whole annotation.  gene_id_column and transcript_id_column
// (null: none) name GTF attributes; feature_type is the GTF feature to keep
// (exact match).  Returns the number of features passed to the callback; -1
// when the file cannot be opened or read to its end (a read error, or gzip
// data damaged or cut short: the caller drops the features it was given);
// -2 on a format error, a missing identifier attribute, or when no feature
// was loaded.  Problems are reported on the console.
int load_features_annotation(const char* file_name, int file_type, const char* gene_id_column,
                             const char* transcript_id_column, const char* feature_type, void* context,
                             annotation_feature_callback_t do_add_feature);

// 1 when the line is a comment, a SAF header or has too few columns for
// the format.  line_number is not used.
int is_comment_line(const char* line, int file_type, unsigned int line_number);

// Value of attribute name in a GTF (name "value";) or GFF3 (name=value;)
// attribute text, at most value_size - 1 characters.  The value's length,
// or -1 with an empty value when the attribute is absent, empty, or the
// text is not well formed anywhere.
int GTF_extra_column_value(const char* extra_attrs, const char* target_name, char* target_value, int value_size);

// A letter, digit or '_'.
int GTF_extra_column_istoken_chr(char c);
