// One input file: worker contexts, the read-pair engine and its callbacks,
// and the merge of the workers' results.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/zanlog.h"
#include "summarise/corvani-core.h"

namespace {

// Starting room for hits of one read end. Buffers holding both ends' candidates take twice this,
// 600, and the gap buffers four times this for each M section allowed.
constexpr int INITIAL_HITS = 300;
constexpr long long WORKER_JUNCTION_BUCKETS = 131317;

// The engine hands its own context to the callbacks; appendix1 carries the global context that was
// given to SAM_pairer_create, so the callbacks below can start from here.
cv_thread_global_context_t* context_of(void* pairer) {
  return static_cast<cv_thread_global_context_t*>(static_cast<SAM_pairer_context_t*>(pairer)->appendix1);
}

// Zeroed, since counts are added into it. At least one element is asked for, because calloc of
// zero elements may return null and callers take null to mean that memory ran out.
read_count_type_t* new_column(unsigned int features) {
  return static_cast<read_count_type_t*>(calloc(features ? features : 1, sizeof(read_count_type_t)));
}

// The table owns both its keys and its values: destroying it frees the names and passes each
// record to disallocate_RG_tables. Names put into it must therefore be heap copies.
HashTable* new_RG_table() {
  HashTable* table = StringTableCreate(97);
  HashTableSetDeallocationFunctions(table, free, disallocate_RG_tables);
  return table;
}

// Fills one worker's context, which must be zeroed beforehand. On false the context stays half
// filled; the caller then releases it through cv_thread_destroy_thread_context, which copes with
// the pointers that are still null.
bool allocate_worker(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, unsigned short id,
                     unsigned int features) {
  tc->thread_id = id;
  tc->count_table_size = features;
  tc->count_table = new_column(features);
  if (!tc->count_table) return false;
  tc->hits_number_capacity = INITIAL_HITS;
  const size_t hits = INITIAL_HITS, candidates = 2 * INITIAL_HITS;
  tc->hits_start_pos1 = static_cast<unsigned int*>(calloc(hits, sizeof(unsigned int)));
  tc->hits_start_pos2 = static_cast<unsigned int*>(calloc(hits, sizeof(unsigned int)));
  tc->hits_length1 = static_cast<unsigned short*>(calloc(hits, sizeof(unsigned short)));
  tc->hits_length2 = static_cast<unsigned short*>(calloc(hits, sizeof(unsigned short)));
  tc->hits_chro1 = static_cast<char**>(calloc(hits, sizeof(char*)));
  tc->hits_chro2 = static_cast<char**>(calloc(hits, sizeof(char*)));
  tc->hits_indices1 = static_cast<long long*>(calloc(hits, sizeof(long long)));
  tc->hits_indices2 = static_cast<long long*>(calloc(hits, sizeof(long long)));
  tc->scoring_buff_numbers = static_cast<unsigned int*>(calloc(candidates, sizeof(unsigned int)));
  tc->scoring_buff_flags = static_cast<int*>(calloc(candidates, sizeof(int)));
  tc->scoring_buff_overlappings = static_cast<unsigned int*>(calloc(candidates, sizeof(unsigned int)));
  tc->scoring_buff_exon_ids = static_cast<long long*>(calloc(candidates, sizeof(long long)));
  const size_t sections = CV_MAX_M_LIMIT;
  tc->proc_Starting_Chro_Points_1BASE = static_cast<unsigned int*>(calloc(sections, sizeof(unsigned int)));
  tc->proc_Starting_Read_Points = static_cast<unsigned short*>(calloc(sections, sizeof(unsigned short)));
  tc->proc_Section_Read_Lengths = static_cast<unsigned short*>(calloc(sections, sizeof(unsigned short)));
  tc->proc_ChroNames = static_cast<char**>(calloc(sections, sizeof(char*)));
  tc->proc_Event_After_Section = static_cast<char*>(calloc(sections, 1));
  // Failures are gathered into one flag instead of returning at each one, as free_worker can
  // release any mixture of null and allocated buffers.
  bool ok = tc->hits_start_pos1 && tc->hits_start_pos2 && tc->hits_length1 && tc->hits_length2 && tc->hits_chro1 &&
            tc->hits_chro2 && tc->hits_indices1 && tc->hits_indices2 && tc->scoring_buff_numbers &&
            tc->scoring_buff_flags && tc->scoring_buff_overlappings && tc->scoring_buff_exon_ids &&
            tc->proc_Starting_Chro_Points_1BASE && tc->proc_Starting_Read_Points && tc->proc_Section_Read_Lengths &&
            tc->proc_ChroNames && tc->proc_Event_After_Section;
  if (gc->need_calculate_overlap_len) {
    tc->proc_CIGAR_intervals_R1 = static_cast<CIGAR_interval_t*>(calloc(sections, sizeof(CIGAR_interval_t)));
    tc->proc_CIGAR_intervals_R2 = static_cast<CIGAR_interval_t*>(calloc(sections, sizeof(CIGAR_interval_t)));
    // The factor is held at 1 or more so that the size is never zero: max_M of 0 or 1 gives 1200
    // entries, 10 gives 12000. The size is recorded below because process_pairer_output may raise
    // max_M during the run.
    const size_t gaps = 4ULL * INITIAL_HITS * static_cast<size_t>(std::max(1, gc->max_M.load()));
    tc->scoring_buff_gap_chros = static_cast<char**>(calloc(gaps, sizeof(char*)));
    tc->scoring_buff_gap_starts = static_cast<unsigned int*>(calloc(gaps, sizeof(unsigned int)));
    tc->scoring_buff_gap_lengths = static_cast<unsigned short*>(calloc(gaps, sizeof(unsigned short)));
    tc->scoring_buff_gap_capacity = static_cast<long long>(gaps);
    ok = ok && tc->proc_CIGAR_intervals_R1 && tc->proc_CIGAR_intervals_R2 && tc->scoring_buff_gap_chros &&
         tc->scoring_buff_gap_starts && tc->scoring_buff_gap_lengths;
  }
  // Per-worker output buffers are needed just for the two SAM/BAM detail modes. Both conditions
  // depend on the details file having been opened already, which cv_thread_start_threads does
  // before it allocates workers.
  if (gc->read_details_out_FP && (gc->is_read_details_out == 50 || gc->is_read_details_out == 500)) {
    tc->read_details_buff = static_cast<char*>(malloc(CV_DETAILS_BUFFER));
    tc->bam_compressed_buff = static_cast<char*>(malloc(CV_DETAILS_BUFFER));
    ok = ok && tc->read_details_buff && tc->bam_compressed_buff;
    // The nothrow form reports lack of memory as null, like the callocs above; ok() then tells
    // whether the compressor could set itself up.
    tc->bam_file_output_stream = new (std::nothrow) bgzf_compressor(1);
    ok = ok && tc->bam_file_output_stream && tc->bam_file_output_stream->ok();
  }
  if (gc->do_junction_counting) {
    tc->junction_counting_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
    tc->splicing_point_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
  }
  if (gc->assign_reads_to_RG) tc->RG_table = new_RG_table();
  return ok;
}

// Releases whatever a worker holds, including after a failed allocate_worker, since free and
// delete accept null. The final memset clears the pointers, so a second call on the same context
// finds nothing left to release.
void free_worker(cv_thread_thread_context_t* tc) {
  void* arrays[] = {tc->count_table, tc->hits_start_pos1, tc->hits_start_pos2, tc->hits_length1, tc->hits_length2,
                    tc->hits_chro1, tc->hits_chro2, tc->hits_indices1, tc->hits_indices2, tc->scoring_buff_numbers,
                    tc->scoring_buff_flags, tc->scoring_buff_overlappings, tc->scoring_buff_exon_ids,
                    tc->proc_Starting_Chro_Points_1BASE, tc->proc_Starting_Read_Points, tc->proc_Section_Read_Lengths,
                    tc->proc_ChroNames, tc->proc_Event_After_Section, tc->proc_CIGAR_intervals_R1,
                    tc->proc_CIGAR_intervals_R2, tc->scoring_buff_gap_chros, tc->scoring_buff_gap_starts,
                    tc->scoring_buff_gap_lengths, tc->bam_compressed_buff, tc->junctions_end1, tc->junctions_end2};
  for (void* p : arrays) free(p);
  free(tc->read_details_buff);
  delete tc->bam_file_output_stream;
  if (tc->junction_counting_table) HashTableDestroy(tc->junction_counting_table);
  if (tc->splicing_point_table) HashTableDestroy(tc->splicing_point_table);
  if (tc->RG_table) HashTableDestroy(tc->RG_table);
  memset(tc, 0, sizeof(*tc));
}

// Accepts bytes 33 to 126, the printable ASCII characters without the space. "chr1" passes and
// "chr 1" does not, its space being 32. An empty name passes too, as the loop has nothing to
// reject.
bool is_value_contig_name(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
    if (*p < 33 || *p > 126) return false;
  return true;
}

// Adds the counts of one junction table to another and leaves the source as it was. The counts are
// stored in the value pointers themselves, not in memory they point to: 3 in the target and 2 in
// the source become 5.
void add_junction_counts(HashTable* into, HashTable* from) {
  for (long long b = 0; b < from->numOfBuckets; b++)
    for (KeyValuePair* p = from->bucketArray[b]; p; p = p->next) {
      const char* key = static_cast<const char*>(p->key);
      uintptr_t now = reinterpret_cast<uintptr_t>(HashTableGet(into, key));
      uintptr_t add = reinterpret_cast<uintptr_t>(p->value);
      // A null result means that the key is not there yet. The key is then copied, because the
      // source's key belongs to a worker table that is destroyed after the merge.
      if (now)
        HashTablePutReplaceEx(into, key, reinterpret_cast<void*>(now + add), 0, 0, 0);
      else
        HashTablePut(into, memstrcpy(key), reinterpret_cast<void*>(add));
    }
}

// Both columns must have at least this many elements; callers pass the worker's count_table_size.
void add_column(read_count_type_t* into, const read_count_type_t* from, unsigned int features) {
  for (unsigned int i = 0; i < features; i++) into[i] += from[i];
}

}  // namespace

// Value destructor of the read group tables, hence the void pointer. It also releases half-built
// records from new_RG_record, whose unset members are null because the record is zeroed on
// creation.
void disallocate_RG_tables(void* tables) {
  auto* rg = static_cast<cv_RG_tables_t*>(tables);
  free(rg->count_table);
  free(rg->counters);
  if (rg->junction_counting_table) HashTableDestroy(rg->junction_counting_table);
  if (rg->splicing_point_table) HashTableDestroy(rg->splicing_point_table);
  free(rg);
}

namespace {

// Makes an empty record for one read group, or returns null with nothing left allocated. The
// junction tables exist just when junctions are counted, so other code must test
// do_junction_counting before it uses them.
cv_RG_tables_t* new_RG_record(cv_thread_global_context_t* gc, unsigned int features) {
  auto* rg = static_cast<cv_RG_tables_t*>(calloc(1, sizeof(cv_RG_tables_t)));
  if (!rg) return nullptr;
  rg->count_table = new_column(features);
  rg->counters = static_cast<cv_read_counters*>(calloc(1, sizeof(cv_read_counters)));
  if (gc->do_junction_counting) {
    rg->junction_counting_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
    rg->splicing_point_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
  }
  if (!rg->count_table || !rg->counters) {
    disallocate_RG_tables(rg);
    return nullptr;
  }
  return rg;
}

}  // namespace

// Finds a read group's record in this worker's own table, or creates it at first sight. As each
// worker has its own table, the same name has one record per worker until cv_thread_merge_results
// adds them up. Returns null when no record could be made.
cv_RG_tables_t* get_RG_tables(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, const char* rg_name) {
  auto* rg = static_cast<cv_RG_tables_t*>(HashTableGet(tc->RG_table, rg_name));
  if (rg) return rg;
  rg = new_RG_record(gc, tc->count_table_size);
  if (!rg) return nullptr;
  // The name is copied because the table frees its keys, while rg_name stays with the caller.
  HashTablePut(tc->RG_table, memstrcpy(rg_name), rg);
  return rg;
}

// Compares chromosome names of the annotation and the input in both directions, for verbose runs.
// The temporary set uses the chromosome hash and comparison functions in place of the plain string
// ones, so names match by their rules.
void warning_anno_BAM_chromosomes(cv_thread_global_context_t* gc) {
  if (!gc->is_verbose) return;
  HashTable* input_names = StringTableCreate(1117);
  HashTableSetHashFunction(input_names, cv_chro_hash);
  HashTableSetKeyComparisonFunction(input_names, cv_strcmp_chro);
  // The count is read before the table pointer, the reverse of the order in which
  // process_pairer_header stores them. A new count thus comes with a table at least that long;
  // read the other way round, an old, shorter table could be paired with a new count.
  const int items = gc->sambam_chro_table_items;
  SamBam_Reference_Info* table = gc->sambam_chro_table.load(std::memory_order_acquire);
  for (int i = 0; table && i < items; i++) {
    const char* name = table[i].chro_name;
    if (gc->BAM_chros_to_anno_table) {
      // An alias turns the input's name into the annotation's before the comparison, otherwise
      // each renamed chromosome would be reported in both lists.
      const char* alias = static_cast<const char*>(HashTableGet(gc->BAM_chros_to_anno_table, name));
      if (alias) name = alias;
    }
    // The key is borrowed from the reference table or the alias table, so both must outlive the
    // set. The value 1 is just a non-null mark.
    HashTablePut(input_names, name, reinterpret_cast<void*>(1));
  }
  warning_hash_hash(gc->exontable_chro_table, input_names, "Chromosomes/contigs in annotation but not in input file");
  warning_hash_hash(input_names, gc->exontable_chro_table, "Chromosomes/contigs in input file but not in annotation");
  HashTableDestroy(input_names);
}

// Throws away all that the callbacks have gathered, so that the input can be read again from its
// start without counting a read twice. It changes the contexts of all workers without a lock, so
// no worker may be counting meanwhile.
void process_pairer_reset(void* pairer) {
  cv_thread_global_context_t* gc = context_of(pairer);
  // The table is detached and put on the retired list, which cv_thread_merge_results frees once
  // the engine is destroyed.
  SamBam_Reference_Info* old = gc->sambam_chro_table.exchange(nullptr);
  if (old) gc->retired_chro_tables->push_back(old);
  gc->sambam_chro_table_items = 0;
  if (gc->RGnames_set) {
    free(gc->RGnames_set);
    gc->RGnames_set = nullptr;
    gc->RGnames_capacity = gc->RGnames_ptr = 0;
  }
  for (int i = 0; i < gc->thread_number; i++) {
    cv_thread_thread_context_t* tc = &gc->thread_contexts[i];
    // The column is cleared in place and keeps its size, while the hash tables below are destroyed
    // and created anew.
    memset(tc->count_table, 0, sizeof(read_count_type_t) * tc->count_table_size);
    tc->nreads_mapped_to_exon = 0;
    tc->all_reads = 0;
    memset(&tc->read_counters, 0, sizeof(tc->read_counters));
    // Drops detail output that was still waiting in the buffer.
    tc->read_details_buff_used = 0;
    if (gc->do_junction_counting) {
      HashTableDestroy(tc->junction_counting_table);
      HashTableDestroy(tc->splicing_point_table);
      tc->junction_counting_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
      tc->splicing_point_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
    }
    if (gc->assign_reads_to_RG) {
      HashTableDestroy(tc->RG_table);
      tc->RG_table = new_RG_table();
    }
  }
  gc->details_text_written = gc->details_refs_written = 0;
  if (gc->read_details_out_FP) {
    // Buffered output must go out before the cut, or it would be written into the emptied file
    // later. The seek afterwards is needed too, since truncating does not move the file position
    // and the next write would leave a gap.
    fflush(gc->read_details_out_FP);
    if (ftruncate(fileno(gc->read_details_out_FP), 0) != 0)
      console_printf("ERROR: Unable to truncate assignment detail file\n");
    fseeko(gc->read_details_out_FP, 0, SEEK_SET);
  }
}

// Takes either the header text or the binary reference list, as is_text tells. The lock covers
// both the header output and the growing of the table, which appends to the entries already there.
// Returns -1 when the list is broken or memory runs out, else 0.
int process_pairer_header(void* pairer, int thread_no, int is_text, unsigned int items, char* bin,
                          unsigned int bin_len) {
  cv_thread_global_context_t* gc = context_of(pairer);
  zandrel_lock_guard hold(&gc->sambam_chro_table_lock);
  cv_details_write_header(gc, is_text, items, bin, bin_len);
  if (!is_text) {
    const int old_items = gc->sambam_chro_table_items;
    SamBam_Reference_Info* old = gc->sambam_chro_table.load();
    // The extra element keeps the request above zero when there are no references at all. With 25
    // old entries and 10 new ones, 36 are allocated.
    auto* table = static_cast<SamBam_Reference_Info*>(
        calloc(static_cast<size_t>(old_items) + items + 1, sizeof(SamBam_Reference_Info)));
    if (!table) {
      console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      return -1;
    }
    if (old) memcpy(table, old, sizeof(SamBam_Reference_Info) * static_cast<size_t>(old_items));
    unsigned int at = 0;
    for (unsigned int i = 0; i < items; i++) {
      // Each entry is a 4-byte name length, the name with its closing zero, and a 4-byte
      // chromosome length. For "chr1" the name length is 5, so the entry takes 4 + 5 + 4 = 13
      // bytes and at moves from 0 to 13.
      if (at + 4 > bin_len) {
        free(table);
        return -1;
      }
      int name_length;
      memcpy(&name_length, bin + at, 4);
      // Lengths below 1 are refused first, so a negative one cannot reach the unsigned sum and
      // wrap around. The sum then checks that the whole entry lies within the buffer.
      if (name_length < 1 || at + 8 + static_cast<unsigned int>(name_length) > bin_len) {
        free(table);
        return -1;
      }
      const char* name = bin + at + 4;
      // The stored name may lack its closing zero; strnlen keeps the copy within name_length bytes
      // either way.
      std::string shown(name, strnlen(name, static_cast<size_t>(name_length)));
      if (!is_value_contig_name(shown.c_str())) {
        console_printf(
            "The chromosome name contains unexpected characters: \"%s\" (%d chars)\ncorvani has to stop running\n",
            shown.c_str(), name_length);
        free(table);
        return -1;
      }
      // name_length includes the closing zero, so a properly ended name may have up to 98 visible
      // characters.
      if (name_length > 99) {
        console_printf(
            "The chromosome name of \"%s\" contains %d characters, longer than the upper limit of %d\ncorvani has "
            "to stop running\n",
            shown.c_str(), name_length, 99);
        free(table);
        return -1;
      }
      SamBam_Reference_Info& entry = table[old_items + static_cast<int>(i)];
      snprintf(entry.chro_name, sizeof(entry.chro_name), "%s", shown.c_str());
      // Copied bytewise, because the field follows a name of any length and need not be aligned
      // for an int.
      memcpy(&entry.chro_length, bin + at + 4 + name_length, 4);
      at += 8 + static_cast<unsigned int>(name_length);
    }
    // Workers may still read the old table: it is retired, not freed,
    // until the engine has finished.
    gc->sambam_chro_table.store(table, std::memory_order_release);
    // The count goes out after the table. If it went first, a worker could take the new count with
    // the old table and index past its end.
    gc->sambam_chro_table_items.store(old_items + static_cast<int>(items), std::memory_order_release);
    if (old) gc->retired_chro_tables->push_back(old);
    return 0;
  }
  // Header text matters further just for read groups. Their IDs are joined with tabs: lines with
  // ID:a and ID:b give "a", a tab and "b".
  if (gc->assign_reads_to_RG) {
    std::string names;
    // Built with an explicit length, so the text need not end in a zero.
    std::string text(bin, bin_len);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.compare(0, 3, "@RG") == 0) {
        size_t id = line.find("ID:");
        if (id != std::string::npos) {
          // The ID ends at the next tab, at a carriage return left by Windows line ends, or at the
          // end of the line.
          size_t stop = line.find_first_of("\t\r", id + 3);
          names += line.substr(id + 3, stop == std::string::npos ? std::string::npos : stop - id - 3) + "\t";
        }
      }
      at = end + 1;
    }
    if (!names.empty()) names.pop_back();
    // The new list replaces an earlier one. For two one-letter IDs RGnames_ptr is 3, the length of
    // the text, and RGnames_capacity is 4, with room for the closing zero.
    free(gc->RGnames_set);
    gc->RGnames_set = memstrcpy(names.c_str());
    gc->RGnames_capacity = static_cast<int>(names.size()) + 1;
    gc->RGnames_ptr = static_cast<int>(names.size());
    size_t start = 0;
    // Without the test for empty names, a header with no groups would create one group with an
    // empty name. For "a", tab, "b" start goes 0, 2, 4 and the loop ends as 4 exceeds the length
    // 3.
    while (!names.empty() && start <= names.size()) {
      size_t end = names.find('\t', start);
      if (end == std::string::npos) end = names.size();
      std::string name = names.substr(start, end - start);
      // Creating the records ahead of the reads lets a group without any read still reach the
      // merged table, because the merge walks the workers' tables.
      for (int i = 0; i < gc->thread_number; i++) get_RG_tables(gc, &gc->thread_contexts[i], name.c_str());
      start = end + 1;
    }
  }
  return 0;
}

// Called for one read or pair; either record may be null. Counts go into the context chosen by
// thread_no, so that number must not be shared by two running threads. It returns 0 even for a
// broken record and reports the problem through is_input_bad_format.
int process_pairer_output(void* pairer, int thread_no, char* bin1, char* bin2) {
  cv_thread_global_context_t* gc = context_of(pairer);
  // Records are decoded without further checks: one of a BAM file whose
  // fields run past its end, or that names a reference the header lacks, is
  // an error.  (Records the engine builds from SAM text are sound.)
  auto* engine = static_cast<SAM_pairer_context_t*>(pairer);
  const int refs = engine->input_is_BAM ? gc->sambam_chro_table_items.load(std::memory_order_acquire) : -1;
  if ((bin1 && !SamBam_record_is_sound(bin1, refs)) || (bin2 && !SamBam_record_is_sound(bin2, refs))) {
    // The exchange lets just the first thread that meets a broken record print the message. The
    // record is skipped and readSummary_single_file returns -1 in the end.
    if (!gc->is_input_bad_format.exchange(1)) console_printf("ERROR: the input holds a broken alignment record.\n");
    return 0;
  }
  if (engine->long_cigar_mode) {
    // Long CIGARs need more sections than usual: a max_M of 10 becomes 65536, while a value
    // already above 65535 is kept. This has to happen before the record is processed below.
    if (gc->max_M <= 65535) gc->max_M = 65536;
    const int mode = gc->is_read_details_out;
    // The mode is tested first, so the flag is used up just when SAM or BAM details are really
    // wanted. The first thread to set it switches detail output off for all workers; counting goes
    // on.
    if ((mode == 50 || mode == 500) && !gc->is_read_too_long_to_SAM_BAM_shown.exchange(1)) {
      gc->is_read_details_out = 0;
      console_printf(
          "ERROR: The read is too long to the SAM or BAM output.\nPlease use the 'CORE' mode for the assignment "
          "detail output.\n");
    }
  }
  cv_thread_thread_context_t* tc = &gc->thread_contexts[thread_no];
  process_line_buffer(gc, tc, bin1, bin2);
  if (gc->do_junction_counting) process_line_junctions(gc, tc, bin1, bin2);
  return 0;
}

// Informs the user and nothing more: the two records are not looked at and no counting state
// changes.
void pairer_unsorted_notification(void* pairer, char* bin1, char* bin2) {
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "   WARNING: reads from the same pair were found not adjacent to each");
  print_in_box(80, 0, 0, "            other in the input (due to read sorting by location or");
  print_in_box(80, 0, 0, "            reporting of multi-mapping read pairs).");
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "   Pairing up the read pairs.");
  print_in_box(80, 0, 0, "%s", "");
}

namespace {

// Prepares the details file, the workers and the engine; reading begins later, in SAM_pairer_run.
// Returns 0 when ready, 1 when memory ran out and 2 when the engine could not be created. After 1
// or 2 the caller must still destroy the contexts.
int cv_thread_start_threads(cv_thread_global_context_t* gc, unsigned int features) {
  gc->is_read_too_long_to_SAM_BAM_shown = 0;
  gc->details_text_written = gc->details_refs_written = 0;
  gc->details_write_failed = 0;
  // A details file that cannot be opened does not stop the run; the mode becomes 0 and counting
  // goes on. This precedes allocate_worker, which looks at the file and the mode to choose its
  // buffers.
  if (gc->is_read_details_out && cv_open_details_file(gc) != 0) gc->is_read_details_out = 0;
  gc->sambam_chro_table = nullptr;
  gc->sambam_chro_table_items = 0;
  // Zeroing matters: if a later worker fails to allocate, those not yet reached hold null pointers
  // and can be released like the rest.
  gc->thread_contexts =
      static_cast<cv_thread_thread_context_t*>(calloc(gc->thread_number, sizeof(cv_thread_thread_context_t)));
  if (!gc->thread_contexts) return 1;
  for (unsigned short i = 0; i < gc->thread_number; i++)
    if (!allocate_worker(gc, &gc->thread_contexts[i], i, features)) return 1;

  char unique[13];
  mac_or_rand_str(unique);
  char prefix[CV_NAME_FIELD + 60];
  // The process number and the unique string keep temporary files of runs that share a directory
  // apart.
  snprintf(prefix, sizeof(prefix), "%s/temp-core-%06u-%s.sam", gc->temp_file_dir, static_cast<unsigned>(getpid()),
           unique);
  std::string input = gc->use_stdin_file ? std::string("<") + gc->input_file_name : gc->input_file_name;
  const int mode = gc->is_read_details_out;
  // The header size in whole MiB plus 2, which leaves more than one MiB beyond the header. A
  // header of 5000000 bytes gives 4 + 2 = 6.
  const int buffer_mib = static_cast<int>(gc->max_BAM_header_size / 1048576 + 2);
  // The file type and pairing flags used here must have been set by readSummary_single_file, and
  // the mode is read after the details file was tried, so a failed opening counts as no details.
  int failed = SAM_pairer_create(&gc->read_pairer, gc->thread_number, buffer_mib, !gc->is_SAM_file,
                                 !(mode == 50 || mode == 500), !gc->is_paired_end_mode_assign,
                                 gc->is_paired_end_mode_assign && gc->do_not_sort, gc->assign_reads_to_RG, 0,
                                 input.data(), process_pairer_reset, process_pairer_header, process_pairer_output,
                                 prefix, gc, gc->long_read_minimum_length);
  if (failed) return 2;
  SAM_pairer_set_unsorted_notification(&gc->read_pairer, pairer_unsorted_notification);
  return 0;
}

// Used after a failed start as well as after a full run. In a full run it must follow the merge,
// which still reads the workers' tables.
void cv_thread_destroy_thread_context(cv_thread_global_context_t* gc) {
  cv_close_details_file(gc);
  if (gc->thread_contexts) {
    for (int i = 0; i < gc->thread_number; i++) free_worker(&gc->thread_contexts[i]);
    free(gc->thread_contexts);
    gc->thread_contexts = nullptr;
  }
}

// Must run after the engine has finished and before the contexts are destroyed. Results are added
// to what the caller's columns, counters and tables already hold, so those have to be initialised
// beforehand.
void cv_thread_merge_results(cv_thread_global_context_t* gc, read_count_type_t* column, unsigned long long* assigned,
                             cv_read_counters* counters, HashTable* junctions, HashTable* sites, HashTable* merged_RG,
                             unsigned long long* all_reads) {
  SAM_pairer_destroy(&gc->read_pairer);
  // No worker reads a reference table any more.
  for (SamBam_Reference_Info* old : *gc->retired_chro_tables) free(old);
  gc->retired_chro_tables->clear();

  for (int i = 0; i < gc->thread_number; i++) {
    cv_thread_thread_context_t* tc = &gc->thread_contexts[i];
    if (gc->assign_reads_to_RG && tc->RG_table) {
      for (long long b = 0; b < tc->RG_table->numOfBuckets; b++)
        for (KeyValuePair* p = tc->RG_table->bucketArray[b]; p; p = p->next) {
          const char* name = static_cast<const char*>(p->key);
          auto* from = static_cast<cv_RG_tables_t*>(p->value);
          auto* into = static_cast<cv_RG_tables_t*>(HashTableGet(merged_RG, name));
          // The first worker that has the group creates an empty merged record, and then all
          // workers take the same adding path. Worker counts of 3 and 4 for a feature make it 0, 3
          // and then 7.
          if (!into) {
            into = new_RG_record(gc, tc->count_table_size);
            if (!into) continue;
            if (gc->do_junction_counting) {
              HashTableDestroy(into->junction_counting_table);
              HashTableDestroy(into->splicing_point_table);
              into->junction_counting_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
              into->splicing_point_table = cv_new_junction_table(WORKER_JUNCTION_BUCKETS);
            }
            // The name is copied, since the original is freed with the worker's table.
            HashTablePut(merged_RG, memstrcpy(name), into);
          }
          add_column(into->count_table, from->count_table, tc->count_table_size);
          cv_add_counters(into->counters, from->counters);
          if (gc->do_junction_counting) {
            add_junction_counts(into->junction_counting_table, from->junction_counting_table);
            add_junction_counts(into->splicing_point_table, from->splicing_point_table);
          }
        }
    }
    add_column(column, tc->count_table, tc->count_table_size);
    *assigned += tc->nreads_mapped_to_exon;
    *all_reads += tc->all_reads;
    cv_add_counters(counters, &tc->read_counters);
    if (gc->do_junction_counting) {
      add_junction_counts(junctions, tc->junction_counting_table);
      add_junction_counts(sites, tc->splicing_point_table);
    }
  }
}

}  // namespace

// Counts one input file from probing to the printed summary; returns 0 on success and -1 on
// failure. Early failures leave the result tables untouched, but after a format error the counts
// gathered so far have already been merged, so the caller must heed the result.
int readSummary_single_file(cv_thread_global_context_t* gc, read_count_type_t* column_numbers, unsigned int nexons,
                            cv_read_counters* my_read_counter, HashTable* junc_glob_table,
                            HashTable* splicing_point_table, HashTable* merged_RG_table) {
  // A leading "<" is a marker and not part of the path, so it is skipped for opening: "<reads" is
  // opened as "reads".
  const char* open_name = gc->input_file_name[0] == '<' ? gc->input_file_name + 1 : gc->input_file_name;
  int paired = 0;
  const int probe = is_certainly_bam_file(open_name, &paired, nullptr);
  gc->is_paired_end_input_file = paired;
  // Single-end input cannot be assigned as pairs. The switch is made in the shared context and is
  // not restored here.
  if (!paired) gc->is_paired_end_mode_assign = 0;
  // Just a probe result of 1 means BAM; an unknown type is handed to the engine as SAM.
  gc->is_SAM_file = probe == 1 ? 0 : 1;
  gc->start_time = miltime();
  const char* shown = gc->use_stdin_file ? "<STDIN>" : get_short_fname(gc->input_file_name);
  print_in_box(80, 0, 0, "Process %s file %s...", probe == 1 ? "BAM" : probe == 0 ? "SAM" : "Unknown", shown);
  print_in_box(80, 0, 0, paired ? "   Paired-end reads are included." : "   Single-end reads are included.");
  if (gc->is_strand_checked)
    print_in_box(80, 0, 0, "   Strand specific : %s", gc->is_strand_checked == 1 ? "stranded" : "reversely stranded");

  // Opened just to learn whether it can be read. Nothing has been allocated yet, so this return
  // needs no cleanup.
  FILE* check = f_zanr_open(open_name, "rb");
  if (!check) {
    print_in_box(80, 0, 0, "Failed to open file %s", gc->input_file_name);
    print_in_box(80, 0, 0, "No counts were generated for this file.");
    print_in_box(80, 0, 0, "%s", "");
    return -1;
  }
  fclose(check);
  print_in_box(80, 0, 0, gc->is_paired_end_mode_assign ? "   Assign alignments (paired-end) to features..."
                                                       : "   Assign alignments to features...");

  const int started = cv_thread_start_threads(gc, nexons);
  if (started != 0) {
    if (started == 2) {
      print_in_box(80, 0, 0, "Failed to open file %s", gc->input_file_name);
      print_in_box(80, 0, 0, "No counts were generated for this file.");
      print_in_box(80, 0, 0, "%s", "");
    } else {
      console_printf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    }
    cv_thread_destroy_thread_context(gc);
    return -1;
  }
  const int engine_result = SAM_pairer_run(&gc->read_pairer);
  // No early return here: the merge below also destroys the engine and frees the retired reference
  // tables, so it has to run after an error too.
  if (engine_result) {
    print_in_box(80, 0, 0, "%s", "");
    print_in_box(80, 0, 0, "   format error found in this file!");
    gc->is_input_bad_format = 1;
  }
  unsigned long long assigned = 0, seen = 0;
  cv_thread_merge_results(gc, column_numbers, &assigned, my_read_counter, junc_glob_table, splicing_point_table,
                          merged_RG_table, &seen);
  cv_thread_destroy_thread_context(gc);
  // The table in use last is not on the retired list and is freed here. The exchange leaves null
  // behind, so the next file starts without a stale pointer.
  free(gc->sambam_chro_table.exchange(nullptr));
  gc->sambam_chro_table_items = 0;

  if (!gc->is_input_bad_format) {
    auto totals = [&] {
      print_in_box(80, 0, 0, "   Total alignments : %llu", seen);
      // The percentage is left out when no alignment was seen, which avoids a division by zero.
      // With 150 of 200 assigned it is 75.0.
      if (seen > 0)
        print_in_box(81, 0, 0, "   Successfully assigned alignments : %llu (%.1f%%%%)", assigned,
                     assigned * 100.0 / static_cast<double>(seen));
      else
        print_in_box(80, 0, 0, "   Successfully assigned alignments : %llu ", assigned);
    };
    if (gc->assign_reads_to_RG) {
      if (merged_RG_table->numOfElements > 0) {
        print_in_box(80, 0, 0, "   Total read groups : %ld", static_cast<long>(merged_RG_table->numOfElements));
        totals();
      } else {
        print_in_box(80, 0, 0, "   No read groups are found; no output is generated.");
      }
    } else {
      totals();
    }
    print_in_box(80, 0, 0, "   Running time : %.2f minutes", (miltime() - gc->start_time) / 60.0);
    print_in_box(80, 0, 0, "%s", "");
  }
  // The flag may come from the engine's result or from a broken record found by a worker, which
  // the engine's result alone would not show.
  return gc->is_input_bad_format ? -1 : 0;
}
