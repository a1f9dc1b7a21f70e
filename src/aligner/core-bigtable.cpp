// The per-read result table: three allocations created once per run and
// cleared with block-wide zero fills between chunks.  The allocations come
// zero-filled from the system, in huge pages where the kernel has them, and
// an entry is set up when its read is first met, so a run touches only the
// pages its reads use and takes few faults doing so.
#include "aligner/core-bigtable.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/HelperFunctions.h"

namespace {

// Sizes of the table in three steps. With 1000 reads per chunk, paired input and 3 kept locations
// they are 1001 fragments, 2002 entries and 6006 locations.
struct table_shape {
  unsigned long long fragments;  // reads_per_chunk + 1
  unsigned long long entries;    // fragments x ends
  unsigned long long locations;  // entries x multi_best_reads
};

// 0, or 1 when the chunk settings give a table the context cannot address.
int table_shape_of(const global_context_t* global_context, table_shape* shape) {
  // Every count is worked out in 64 bits, so a product is compared with its limit before it is
  // narrowed.
  const configuration_t& config = global_context->config;
  if (config.reads_per_chunk < 0 || config.multi_best_reads < 1) return 1;
  unsigned long long ends = global_context->input_reads.is_paired_end_reads ? 2 : 1;
  shape->fragments = static_cast<unsigned long long>(config.reads_per_chunk) + 1;
  shape->entries = shape->fragments * ends;
  // The context keeps the fragment count as unsigned int and the entry count as int; larger values
  // would be cut when init_bigtable_results stores them.
  if (shape->fragments > UINT_MAX || shape->entries > static_cast<unsigned long long>(INT_MAX)) return 1;
  shape->locations = shape->entries * config.multi_best_reads;
  return 0;
}

void clear_big_margins(global_context_t* global_context) {
  if (!global_context->config.do_big_margin_filtering_for_junctions) return;
  // The margins are cleared entry by entry because the entries also hold the pointers into the
  // record blocks, which must survive from chunk to chunk. A single fill over the entries would
  // wipe them.
  for (int i = 0; i < global_context->bigtable_cache_size; i++)
    std::memset(global_context->bigtable_cache[i].big_margin_data, 0,
                sizeof(global_context->bigtable_cache[i].big_margin_data));
}

bigtable_cached_result_t* entry_of(global_context_t* global_context, zandrel_read_number_t pair_number,
                                   int is_second_read) {
  long long fragments = global_context->bigtable_chunked_fragments;
  long long ends = global_context->input_reads.is_paired_end_reads ? 2 : 1;
  // The ends of a fragment lie side by side. With 1001 fragments and paired input, pair 2005
  // leaves remainder 3, so its second read is entry 3 * 2 + 1 = 7.
  long long e = (pair_number % fragments) * ends + is_second_read;
  bigtable_cached_result_t* entry = global_context->bigtable_cache + e;
  // Only the worker that holds the read's number meets its entries, so the
  // first meeting sets them up without a lock.
  if (entry->alignment_res == nullptr) {
    // Each entry owns a run of multi_best_reads records starting at e * per_end. Entry 7 with 3
    // locations owns records 21 to 23 of both blocks.
    const unsigned int per_end = global_context->config.multi_best_reads;
    entry->alignment_res = reinterpret_cast<mapping_result_t*>(global_context->bigtable_cache_malloc_ptr) + e * per_end;
    entry->zanjunc_res = global_context->bigtable_cache_malloc_ptr_junc
                             ? reinterpret_cast<zanjunc_result_t*>(global_context->bigtable_cache_malloc_ptr_junc) +
                                   e * per_end
                             : nullptr;
  }
  return entry;
}

}  // namespace

int init_paired_votes(global_context_t* global_context) { return init_bigtable_results(global_context, 0); }

// Creation and clearing share one function so that both use the same shape. Creation changes the
// context only after every allocation has succeeded; clearing allocates nothing and keeps the
// blocks, the lock and the entry pointers.
int init_bigtable_results(global_context_t* global_context, int is_rewinding) {
  table_shape shape;
  if (table_shape_of(global_context, &shape)) return 1;
  const bool with_junctions = global_context->config.do_breakpoint_detection != 0;

  if (is_rewinding) {
    // The shape depends only on settings fixed at set-up.
    if (global_context->bigtable_cache == nullptr ||
        shape.entries != static_cast<unsigned long long>(global_context->bigtable_cache_size))
      return 1;
    // The fill covers every location, including those of reads that were never met, so nothing
    // from the previous chunk can be taken for a result of the next one.
    std::memset(global_context->bigtable_cache_malloc_ptr, 0, shape.locations * sizeof(mapping_result_t));
    if (with_junctions)
      std::memset(global_context->bigtable_cache_malloc_ptr_junc, 0, shape.locations * sizeof(zanjunc_result_t));
  } else {
    // The zero fill is needed for correctness: entry_of takes a null alignment_res as the sign of
    // an entry not yet set up.
    auto* entries =
        static_cast<bigtable_cached_result_t*>(zandrel_calloc_huge(shape.entries, sizeof(bigtable_cached_result_t)));
    auto* results = static_cast<unsigned char*>(zandrel_calloc_huge(shape.locations, sizeof(mapping_result_t)));
    unsigned char* junctions = nullptr;
    if (with_junctions)
      junctions = static_cast<unsigned char*>(zandrel_calloc_huge(shape.locations, sizeof(zanjunc_result_t)));
    // The table is built whole or not at all. The blocks that were obtained are freed, and free
    // accepts the null ones.
    if (entries == nullptr || results == nullptr || (with_junctions && junctions == nullptr)) {
      std::free(entries);
      std::free(results);
      std::free(junctions);
      return 1;
    }
    global_context->bigtable_cache = entries;
    global_context->bigtable_cache_malloc_ptr = results;
    global_context->bigtable_cache_malloc_ptr_junc = junctions;
    // Initialised on creation only; finalise_bigtable_results is its counterpart.
    zandrel_init_lock(&global_context->bigtable_lock);
  }
  global_context->bigtable_chunked_fragments = static_cast<unsigned int>(shape.fragments);
  global_context->bigtable_cache_size = static_cast<int>(shape.entries);
  // A new table is zero-filled already.
  if (is_rewinding) clear_big_margins(global_context);
  global_context->bigtable_cache_file_fp = nullptr;
  return 0;
}

int finalise_bigtable_results(global_context_t* global_context) {
  // The lock exists only along with the table. As the pointers are set to null below, a second
  // call skips the lock and frees nothing.
  if (global_context->bigtable_cache != nullptr) zandrel_destroy_lock(&global_context->bigtable_lock);
  std::free(global_context->bigtable_cache);
  std::free(global_context->bigtable_cache_malloc_ptr);
  std::free(global_context->bigtable_cache_malloc_ptr_junc);
  global_context->bigtable_cache = nullptr;
  global_context->bigtable_cache_malloc_ptr = nullptr;
  global_context->bigtable_cache_malloc_ptr_junc = nullptr;
  global_context->bigtable_cache_size = 0;
  return 0;
}

// Returns addresses inside the table, so a write through them changes the stored result.
// best_read_id is not checked: it must be below multi_best_reads, or the pointer lands in the
// records of the next read end.
void bigtable_retrieve_result(global_context_t* global_context, thread_context_t* thread_context,
                              zandrel_read_number_t pair_number, int best_read_id, int is_second_read,
                              mapping_result_t** return_ptr, zanjunc_result_t** return_junction_ptr) {
  bigtable_cached_result_t* entry = entry_of(global_context, pair_number, is_second_read);
  if (return_ptr) *return_ptr = entry->alignment_res + best_read_id;
  // Null here tells the caller that the run keeps no junction records.
  if (return_junction_ptr) *return_junction_ptr = entry->zanjunc_res ? entry->zanjunc_res + best_read_id : nullptr;
}

mapping_result_t* _global_retrieve_alignment_ptr(global_context_t* global_context,
                                                 zandrel_read_number_t pair_number, int is_second_read,
                                                 int best_read_id) {
  return entry_of(global_context, pair_number, is_second_read)->alignment_res + best_read_id;
}

zanjunc_result_t* _global_retrieve_zanjunc_ptr(global_context_t* global_context,
                                               zandrel_read_number_t pair_number, int is_second_read,
                                               int best_read_id) {
  // The block is tested before the index is added, because an offset from null would no longer
  // compare as null.
  zanjunc_result_t* block = entry_of(global_context, pair_number, is_second_read)->zanjunc_res;
  return block ? block + best_read_id : nullptr;
}

// There is one record per read end, not per location, hence no best_read_id. It is zeroed between
// chunks only while big-margin filtering is on.
unsigned short* _global_retrieve_big_margin_ptr(global_context_t* global_context,
                                                zandrel_read_number_t pair_number, int is_second_read) {
  return entry_of(global_context, pair_number, is_second_read)->big_margin_data;
}

// Unlike bigtable_retrieve_result this copies, so the caller may change what it receives without
// touching the table.
void bigtable_readonly_result(global_context_t* global_context, thread_context_t* thread_context,
                              zandrel_read_number_t pair_number, int best_read_id, int is_second_read,
                              mapping_result_t* return_ptr, zanjunc_result_t* return_junction_ptr) {
  bigtable_cached_result_t* entry = entry_of(global_context, pair_number, is_second_read);
  if (return_ptr) *return_ptr = entry->alignment_res[best_read_id];
  if (return_junction_ptr) {
    // Without junction records the destination is zeroed, so callers can read it without testing
    // for their presence.
    if (entry->zanjunc_res)
      *return_junction_ptr = entry->zanjunc_res[best_read_id];
    else
      std::memset(return_junction_ptr, 0, sizeof(*return_junction_ptr));
  }
}
