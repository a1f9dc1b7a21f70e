/*
 * Turns annotated features into marks in a bitmap of 16-position cells. The load function hangs an
 * empty bitmap and a set of seen chromosome names on the global context, then runs the annotation
 * loader, which hands each feature to the callback together with that context. The callback
 * translates the name, records it and sets the cells. Afterwards the seen names are compared with
 * the index and dropped, while the bitmap stays for later queries.
 */
#include "aligner/exonic-bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/aliases.h"
#include "foundation/annotation.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

constexpr long long ANNOTATION_CHRO_TABLE_BUCKETS = 1003;
// Linear positions above this count as a failed lookup.
constexpr unsigned int UNUSABLE_POSITION = 0xFFFFFF00u;

// A name that is not found gives null, which reads as 0 and so as unknown.
bool index_knows(const gene_offset_t* table, const char* name) {
  if (!table->read_name_to_index) return false;
  return reinterpret_cast<intptr_t>(HashTableGet(table->read_name_to_index, name)) > 0;
}

}  // namespace

int do_anno_bitmap_add_feature(const char* gene_id, const char* transcript_id, const char* chro_name,
                               unsigned int start, unsigned int end, int is_negative_strand, void* context) {
  auto* global_context = static_cast<global_context_t*>(context);
  // Aliases come first, so the seen set and the index lookup both work with the translated name.
  if (global_context->sam_chro_to_anno_chr_alias) {
    const char* index_name = get_sam_chro_name_from_alias(global_context->sam_chro_to_anno_chr_alias, chro_name);
    if (index_name) chro_name = index_name;
  }
  HashTable* seen = global_context->annotation_chro_table;
  // The set owns its keys, hence the copy; a key that could not be stored is freed here. Running
  // out of memory only loses the name for the warnings, and the feature is still marked.
  if (seen && !HashTableGet(seen, chro_name)) {
    char* key = strdup(chro_name);
    if (key && HashTablePut(seen, key, reinterpret_cast<void*>(1))) free(key);
  }

  char name[MAX_CHROMOSOME_NAME_LEN];
  const gene_offset_t* chromosomes = &global_context->chromosome_table;
  // An unknown name is tried once with its prefix toggled: "chr7" becomes "7", and "7" becomes
  // "chr7".
  if (index_knows(chromosomes, chro_name)) {
    term_strncpy(name, chro_name, sizeof name);
  } else if (strncmp(chro_name, "chr", 3) == 0) {
    term_strncpy(name, chro_name + 3, sizeof name);
  } else {
    snprintf(name, sizeof name, "chr%s", chro_name);
  }
  const unsigned int first = linear_gene_position(chromosomes, name, start);
  const unsigned int last = linear_gene_position(chromosomes, name, end);
  if (first > UNUSABLE_POSITION || last > UNUSABLE_POSITION) return 0;
  unsigned char* bitmap = global_context->exonic_region_bitmap;
  // Whole cells are marked, both ends included: linear 100 to 130 sets cells 6 to 8, which are
  // bits 6 and 7 of byte 0 and bit 0 of byte 1, so 96 to 143 all count as exonic.
  for (unsigned int cell = first / 16; cell <= last / 16; cell++)
    bitmap[cell / 8] = static_cast<unsigned char>(bitmap[cell / 8] | (1u << (cell % 8)));
  return 0;
}

void warning_anno_vs_index(HashTable* annotation_chro_table, gene_offset_t* chromosome_table) {
  if (!annotation_chro_table || !chromosome_table->read_name_to_index) return;
  warning_hash_hash(annotation_chro_table, chromosome_table->read_name_to_index,
                    "Chromosomes/contigs in annotation but not in index :");
  warning_hash_hash(chromosome_table->read_name_to_index, annotation_chro_table,
                    "Chromosomes/contigs in index but not in annotation :");
}

int load_annotated_exon_regions(global_context_t* global_context) {
  configuration_t& config = global_context->config;
  // Aliases must be known before the first feature is marked.
  if (config.exon_annotation_alias_file[0] && !global_context->sam_chro_to_anno_chr_alias) {
    // A missing file runs without aliases; one that cannot be read to its
    // end (said by the loader) would translate only some names.
    int unreadable = 0;
    global_context->sam_chro_to_anno_chr_alias = load_alias_table(config.exon_annotation_alias_file, &unreadable);
    if (unreadable) return -1;
  }

  global_context->exonic_region_bitmap = static_cast<unsigned char*>(calloc(EXONIC_BITMAP_BYTES, 1));
  HashTable* seen = HashTableCreate(ANNOTATION_CHRO_TABLE_BUCKETS);
  if (!global_context->exonic_region_bitmap || !seen) {
    free(global_context->exonic_region_bitmap);
    global_context->exonic_region_bitmap = nullptr;
    if (seen) HashTableDestroy(seen);
    zanlog_printf(STAGE_GENERAL, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  // Set before the first insertion, so that names match by text and not by pointer.
  HashTableSetKeyComparisonFunction(seen, my_strcmp);
  HashTableSetHashFunction(seen, cv_chro_hash);
  // Values are the plain number 1, so only keys are freed.
  HashTableSetDeallocationFunctions(seen, free, nullptr);
  global_context->annotation_chro_table = seen;

  const int loaded = load_features_annotation(config.exon_annotation_file, config.exon_annotation_file_type,
                                              config.exon_annotation_gene_id_column, nullptr,
                                              config.exon_annotation_feature_name_column, global_context,
                                              do_anno_bitmap_add_feature);
  if (loaded >= 0) {
    print_in_box(80, 0, 0, "%d annotation records were loaded.\n", loaded);
    warning_anno_vs_index(seen, &global_context->chromosome_table);
  }
  HashTableDestroy(seen);
  global_context->annotation_chro_table = nullptr;
  // A failed load may have marked some features already, so the partial bitmap is dropped.
  if (loaded < 0) {
    free(global_context->exonic_region_bitmap);
    global_context->exonic_region_bitmap = nullptr;
    return -1;
  }
  return 0;
}
