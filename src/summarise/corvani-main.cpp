// readSummary: the positional entry of the read-summarisation tool, with
// its 56 argument slots, and the order of one counting run.
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "summarise/corvani-core.h"
#include "summarise/summarise.h"

namespace {

// Reads arguments by slot number. A slot past the end gives null, the fallback, false or 0 instead
// of reading beyond argv, so callers may leave out trailing arguments.
struct slot_reader {
  int argc;
  char** argv;
  const char* text(int slot) const { return slot < argc ? argv[slot] : nullptr; }
  int integer(int slot, int fallback) const { return slot < argc ? atoi(argv[slot]) : fallback; }
  // Looks at the first character alone: "1" and "10" are true, "0" and "yes" are false.
  bool flag1(int slot) const { return slot < argc && argv[slot][0] == '1'; }
  // Slots are positional, so an option that is not used still needs a placeholder; an empty text
  // or one that begins with a space counts as not given.
  const char* string_or_none(int slot) const {
    if (slot >= argc) return nullptr;
    return argv[slot][0] == 0 || argv[slot][0] == ' ' ? nullptr : argv[slot];
  }
  float floating(int slot) const { return slot < argc ? static_cast<float>(atof(argv[slot])) : 0.0f; }
};

// Standard input is spooled into a temporary file first, so that probing
// it does not consume what the counting must read.
class stdin_spool {
 public:
  // path_ is set only once the file has been created, so this removes nothing that make did not
  // open. The object must outlive the counting, which is why readSummary keeps it as a local until
  // it returns.
  ~stdin_spool() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool make(const char* dir) {
    char unique[13];
    mac_or_rand_str(unique);
    char name[CV_NAME_FIELD + 80];
    snprintf(name, sizeof(name), "%s/corvani-stdin-%06d-%s.tmp", dir[0] ? dir : ".", static_cast<int>(getpid()), unique);
    FILE* out = f_zanr_open_new(name, "wb");
    if (!out) return false;
    path_ = name;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
      ssize_t got = read(0, buffer.data(), buffer.size());
      if (got == 0) break;
      // A read interrupted by a signal is tried again; another error ends the loop and makes the
      // result false.
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      // After a failed or short write the loop goes on reading to the end of the input without
      // writing any more, and the result is false.
      ok = ok && fwrite(buffer.data(), 1, static_cast<size_t>(got), out) == static_cast<size_t>(got);
    }
    // fclose comes first so that the file is closed in the failure case too and a flush error is
    // noticed.
    return fclose(out) == 0 && ok;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Plain pointers without a destructor: copying the struct copies the pointers, not what they point
// to, so just one copy may be passed to free_result. Pushing a file_result into the results vector
// hands it that duty.
struct file_result {
  read_count_type_t* column = nullptr;
  std::string name;
  cv_read_counters* counters = nullptr;
  HashTable* junctions = nullptr;
  HashTable* sites = nullptr;
};

// Members may be null, so this also serves for results that were only partly built. The reset at
// the end makes a second call on the same object do nothing.
void free_result(file_result& r) {
  free(r.column);
  free(r.counters);
  if (r.junctions) HashTableDestroy(r.junctions);
  if (r.sites) HashTableDestroy(r.sites);
  r = file_result();
}

HashTable* new_file_junction_table() { return cv_new_junction_table(156679); }

}  // namespace

// Checks the arguments, builds the context, loads the annotation, counts the inputs one after
// another and then writes the tables. Returns 0 on success and -1 otherwise. Cleanup hangs on
// local objects, which are destroyed in reverse order of declaration: first the annotation,
// junction and FASTA data, then the spooled input, then the context. Keep that order when adding
// locals, since the index release still uses the context.
int readSummary(int argc, char** argv) {
  // Slots 0 to 12 are read below straight from argv, so they must exist; from slot 13 on,
  // slot_reader supplies defaults.
  if (argc < 13) {
    Rprintf("ERROR: at least 13 arguments are needed; %d were given.\n", argc);
    return -1;
  }
  const slot_reader slots{argc, argv};
  const int isCVersion = argv[0][0] == 'C';
  const char* annotation_name = argv[1];
  const std::string input_list_given = argv[2];
  const char* output_name = argv[3];
  int is_paired = atoi(argv[4]);
  const int min_pe = atoi(argv[5]), max_pe = atoi(argv[6]);
  const int multi_overlap = atoi(argv[8]), gene_level = atoi(argv[9]);
  unsigned short threads = static_cast<unsigned short>(atoi(argv[10]));
  if (threads == 0) threads = 1;
  if (threads > CV_MAX_THREADS) threads = CV_MAX_THREADS;
  const int is_GTF = atoi(argv[11]);
  const char* strand_modes = argv[12];
  int details_mode = slots.integer(13, 0);
  const int both_ends = slots.integer(14, 0), no_chimeric = slots.integer(15, 0), check_distance = slots.integer(16, 0);
  const char* feature_type = slots.text(17) ? slots.text(17) : "exon";
  const char* gene_attribute = slots.text(18) ? slots.text(18) : "gene_id";
  const int min_mapq = slots.integer(19, 0), multi_mapping = slots.integer(20, 0);
  const char* alias_file = slots.string_or_none(21);
  char* cmd_rebuilt = const_cast<char*>(slots.string_or_none(22));
  int extension5 = slots.integer(25, 0), extension3 = slots.integer(26, 0);
  int min_overlap = slots.integer(27, 1);
  if (min_overlap < 1) {
    // An overlap below 1 is turned into a longer read: a value of -4 extends both ends by 5 bases
    // and then asks for 1 overlapping base. This replaces the extensions given in slots 25 and 26.
    extension5 = extension3 = 1 - min_overlap;
    min_overlap = 1;
  }
  const int split_filter = slots.integer(28, 0), reduce_to = slots.integer(29, 0);
  const char* debug_command = slots.string_or_none(30) ? slots.text(30) : " ";
  const int ignore_dup = slots.integer(31, 0), not_sort = slots.integer(32, 0), fraction = slots.integer(33, 0);
  const int largest_overlap = slots.integer(34, 0), junctions = slots.integer(36, 0);
  const char* fasta_file = slots.string_or_none(37);
  // The per-worker section arrays hold 65,536 entries.
  int max_M = slots.integer(38, 10);
  if (max_M < 1) max_M = 1;
  if (max_M > CV_MAX_M_LIMIT) max_M = CV_MAX_M_LIMIT;
  const float frac_overlap = slots.floating(40);
  const char* temp_dir = slots.text(41);
  // This literal text means that no directory was chosen, so it is treated like a missing slot 41.
  if (temp_dir && strcmp(temp_dir, "<use output directory>") == 0) temp_dir = nullptr;
  const int use_stdin = slots.integer(42, 0) & 1;
  const int by_read_group = slots.flag1(43);
  const int long_read = slots.integer(44, 0) ? 1 : 1999999999;
  const int verbose = slots.flag1(45);
  const float frac_feature = slots.floating(46);
  const int detection_call = slots.flag1(47);
  const int missing_read = slots.integer(48, -1), missing_feature = slots.integer(49, -1);
  const int primary_only = slots.integer(50, 0);
  const char* details_dir = slots.string_or_none(51);
  const char* extra_attributes = slots.string_or_none(52);
  const char* screen_name = slots.text(53);
  const char* shift_word = slots.text(54) ? slots.text(54) : "upstream";
  const int shift_size = slots.integer(55, 0);

  if (argc > 44 && atoi(argv[44]) && is_paired) {
    Rprintf("ERROR: long read assignment can only be done on single-end mode\n");
    return -1;
  }
  if (shift_size < 0) {
    Rprintf("ERROR: why the value for read_shift_size is negative?\n");
    return -1;
  }
  int shift_type;
  // The words must match exactly, including case. A missing slot 54 was replaced by "upstream"
  // above and so gives 10.
  if (strcmp(shift_word, "upstream") == 0)
    shift_type = 10;
  else if (strcmp(shift_word, "downstream") == 0)
    shift_type = 20;
  else if (strcmp(shift_word, "left") == 0)
    shift_type = 30;
  else if (strcmp(shift_word, "right") == 0)
    shift_type = 40;
  else {
    Rprintf("ERROR: why the value for read_shift_type is %s?\n", shift_word);
    return -1;
  }
  if (SAM_pairer_warning_file_open_limit()) return -1;
  if (Input_Files_And_Strand_Mode_Pair(input_list_given.c_str(), strand_modes)) return -1;

  std::string extra_names;
  if (extra_attributes) {
    if (!is_GTF) {
      Rprintf("ERROR: only GTF files contain additional attributes\n");
      return -1;
    }
    extra_names = extra_attributes;
    // There is one name more than there are separators: "a,b;c" becomes three names joined by
    // tabs. The change is made in a copy, which leaves argv untouched and has to live until the
    // context has been initialised from it.
    int names = 1;
    for (char& c : extra_names)
      if (c == ',' || c == ';' || c == '\t') {
        c = '\t';
        names++;
      }
    if (names > CV_MAX_EXTRA_COLUMNS) {
      Rprintf("ERROR: there are more than %d additional attributes required\n", CV_MAX_EXTRA_COLUMNS);
      return -1;
    }
  }

  auto gc = std::make_unique<cv_thread_global_context_t>();
  cv_thread_init_global_context(
      gc.get(), CV_HEADER_BUFFER, threads, is_paired, min_pe, max_pe, gene_level, multi_overlap, strand_modes,
      output_name, details_mode, both_ends, no_chimeric, check_distance, feature_type, gene_attribute, min_mapq,
      multi_mapping, 0, alias_file, cmd_rebuilt, isCVersion, extension5, extension3, min_overlap, split_filter,
      reduce_to, debug_command, ignore_dup, not_sort, fraction, largest_overlap, junctions, max_M, frac_overlap,
      temp_dir, use_stdin, by_read_group, long_read, verbose, frac_feature, detection_call, missing_read,
      missing_feature, primary_only, details_dir, extra_attributes ? extra_names.c_str() : nullptr, screen_name,
      shift_type, shift_size);
  // Declared right after the initialisation, so each return from here on releases the context.
  // Because gc was declared earlier, its memory is still there when this destructor runs.
  struct release_context {
    cv_thread_global_context_t* gc;
    ~release_context() { cv_thread_release_global_context(gc); }
  } release{gc.get()};

  if (gc->alias_file_unreadable) return -1;

  stdin_spool spool;
  std::string input_list = input_list_given;
  if (use_stdin) {
    if (!spool.make(gc->temp_file_dir)) {
      Rprintf("\nERROR: no valid SAM or BAM file is received from <STDIN>\n\n");
      return -1;
    }
    // From here on the spooled file takes the place of the input list, so printing the
    // configuration and counting can both open it from the beginning.
    input_list = spool.path();
  }
  int n_inputs = 0;
  if (print_CV_configuration(gc.get(), annotation_name, input_list.c_str(), output_name, 0, is_GTF, &n_inputs,
                             details_mode))
    return -1;

  print_in_box(84, 0, 0, "Load annotation file %s %c[0m...", get_short_fname(annotation_name), 27);
  cv_feature_info_t* features = nullptr;
  const int loaded = load_feature_info(gc.get(), annotation_name, is_GTF ? 100 : 10, &features);
  // Covers each return after the annotation has been loaded, the failing one included. It holds
  // the address of features, so it sees the array as it is at the time of release; count is 0
  // after a failed load, so no element is read then. The pointers in gc are cleared afterwards
  // because the context release still follows.
  struct release_index {
    cv_thread_global_context_t* gc;
    cv_feature_info_t** features;
    unsigned int count;
    ~release_index() {
      if (*features)
        for (unsigned int i = 0; i < count; i++) free((*features)[i].extra_columns);
      free(*features);
      cv_free_feature_index(gc);
      if (gc->junction_features_table) HashTableDestroy(gc->junction_features_table);
      if (gc->junction_bucket_table) HashTableDestroy(gc->junction_bucket_table);
      if (gc->fasta_contigs) {
        destroy_contig_fasta(gc->fasta_contigs);
        free(gc->fasta_contigs);
      }
      gc->junction_features_table = gc->junction_bucket_table = nullptr;
      gc->fasta_contigs = nullptr;
    }
  } release_features{gc.get(), &features, loaded > 0 ? static_cast<unsigned int>(loaded) : 0};
  if (loaded <= 0) {
    // For codes below -1 the run ends without a message from here.
    if (loaded >= -1)
      Rprintf("Failed to open the annotation file %s, or its format is incorrect, or it contains no '%s' features.\n",
              annotation_name, feature_type);
    return -1;
  }
  const unsigned int nexons = static_cast<unsigned int>(loaded);
  sort_feature_info(gc.get(), nexons, features);
  // sort_bucket_table reads the spans gathered by register_junc_feature, so it has to come after
  // the annotation has been loaded. Without junction counting the bucket table stays null, which
  // locate_junc_features accepts.
  if (junctions) sort_bucket_table(gc.get());
  print_in_box(80, 0, 0, "   Meta-features : %d", static_cast<int>(gc->gene_name_table->numOfElements));
  print_in_box(80, 0, 0, "   Chromosomes/contigs : %d", gc->exontable_nchrs);
  print_in_box(80, 0, 0, "%s", "");

  // A genome that cannot be loaded does not end the run: fasta_contigs then stays null and the
  // junction table shows NA as strand. The pointer is stored in gc only after success, so
  // release_index does not destroy contigs that failed to load.
  if (fasta_file) {
    print_in_box(80, 0, 0, "Loading FASTA contigs : %s", fasta_file);
    auto* contigs = static_cast<fasta_contigs_t*>(calloc(1, sizeof(fasta_contigs_t)));
    if (!contigs || read_contig_fasta(contigs, fasta_file)) {
      free(contigs);
      print_in_box(80, 0, 0, "   WARNING unable to open the FASTA file.");
      print_in_box(80, 0, 0, "%s", "");
    } else {
      gc->fasta_contigs = contigs;
      print_in_box(80, 0, 0, "   %lu contigs were loaded", static_cast<unsigned long>(contigs->size_table->numOfElements));
      print_in_box(80, 0, 0, "%s", "");
    }
  }

  std::vector<std::string> inputs = cv_split_input_list(input_list);
  // With standard input the file being read is the spooled one, but the column heading has to show
  // <STDIN>.
  std::vector<std::string> given_names = use_stdin ? std::vector<std::string>{"<STDIN>"} : inputs;
  std::vector<bool> unique(inputs.size(), true);
  // Compares names without regard to the inputs' folders: a/x.bam and b/x.bam are both marked as
  // not unique. Listing the same file twice has the same effect.
  for (size_t i = 0; i < inputs.size(); i++)
    for (size_t j = 0; j < inputs.size(); j++)
      if (i != j && strcmp(get_short_fname(inputs[i].c_str()), get_short_fname(inputs[j].c_str())) == 0) unique[i] = false;

  // The count table, its reports and every details file against every
  // input, before any of them is opened.
  std::vector<std::string> outputs{output_name, std::string(output_name) + ".summary",
                                   std::string(output_name) + ".jcounts"};
  for (size_t i = 0; details_mode && i < inputs.size(); i++) {
    // cv_details_file_name gets the input through gc, so the raw name and the uniqueness flag must
    // be set before the call. The counting loop sets them again for the file it works on.
    snprintf(gc->raw_input_file_name, sizeof(gc->raw_input_file_name), "%s", use_stdin ? "STDIN" : inputs[i].c_str());
    gc->input_file_unique = unique[i];
    char details_name[350];
    cv_details_file_name(gc.get(), details_name, sizeof(details_name));
    outputs.emplace_back(details_name);
  }
  std::vector<std::string> all_inputs = inputs;
  for (const char* input : {annotation_name, alias_file, fasta_file})
    if (input) all_inputs.emplace_back(input);
  if (refuse_output_over_input(outputs, all_inputs)) return -1;

  std::vector<file_result> results;
  bool earlier_failed = false;
  int counted_files = 0;
  const bool per_file_modes = strchr(strand_modes, '.') != nullptr;
  std::vector<std::string> modes;
  if (per_file_modes) {
    std::string all(strand_modes);
    size_t at = 0;
    // Splits the modes at the dots: "0.1.2" gives three entries. The test with <= lets the text
    // after the last dot through even when it is empty; such an entry holds no digit and gives
    // mode 0.
    while (at <= all.size()) {
      size_t end = all.find('.', at);
      if (end == std::string::npos) end = all.size();
      modes.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    // With dots each file has its own entry, and files beyond the end of the list get "0". Without
    // dots the first character applies to all files.
    std::string mode_text = per_file_modes ? (i < modes.size() ? modes[i] : "0") : std::string(1, strand_modes[0]);
    int strand = 0;
    // The last digit from 0 to 2 decides; a text without one leaves the mode at 0.
    for (char c : mode_text)
      if (c >= '0' && c <= '2') strand = c - '0';
    // Once a file has failed no later one is counted, but columns finished before it still reach
    // the writers below.
    if (earlier_failed) continue;
    file_result file;
    file.column = static_cast<read_count_type_t*>(calloc(nexons, sizeof(read_count_type_t)));
    file.counters = static_cast<cv_read_counters*>(calloc(1, sizeof(cv_read_counters)));
    if (!file.column || !file.counters) {
      Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      free_result(file);
      earlier_failed = true;
      continue;
    }
    snprintf(gc->input_file_name, sizeof(gc->input_file_name), "%s", inputs[i].c_str());
    snprintf(gc->raw_input_file_name, sizeof(gc->raw_input_file_name), "%s",
             use_stdin ? "STDIN" : inputs[i].c_str());
    gc->input_file_unique = unique[i];
    gc->input_file_short_name = get_short_fname(gc->input_file_name);
    gc->is_strand_checked = strand;
    if (junctions) {
      file.junctions = new_file_junction_table();
      file.sites = new_file_junction_table();
    }
    HashTable* merged_RG = nullptr;
    if (by_read_group) {
      // Maps a read group to its own set of counts. The deallocator releases whatever a set still
      // holds when the table is destroyed, including after a failed file.
      merged_RG = StringTableCreate(97);
      HashTableSetDeallocationFunctions(merged_RG, free, disallocate_RG_tables);
    }
    // Set again for each file, so that a value changed while one file is counted does not carry
    // over to the next.
    gc->is_read_details_out = details_mode;
    gc->max_M = max_M;
    gc->is_paired_end_mode_assign = is_paired;
    const int status = readSummary_single_file(gc.get(), file.column, nexons, file.counters, file.junctions,
                                               file.sites, merged_RG);
    if (status != 0) {
      free_result(file);
      if (merged_RG) HashTableDestroy(merged_RG);
      earlier_failed = true;
      continue;
    }
    counted_files++;
    if (!by_read_group) {
      // The index is capped because given_names has a single entry for standard input.
      file.name = given_names[std::min(i, given_names.size() - 1)];
      results.push_back(file);
      continue;
    }
    for (long long b = 0; b < merged_RG->numOfBuckets; b++)
      for (KeyValuePair* p = merged_RG->bucketArray[b]; p; p = p->next) {
        auto* rg = static_cast<cv_RG_tables_t*>(p->value);
        file_result group;
        // Each read group becomes a column of its own, headed by the input name, a colon and the
        // group name.
        group.name = given_names[std::min(i, given_names.size() - 1)] + ":" + static_cast<const char*>(p->key);
        group.column = rg->count_table;
        group.counters = rg->counters;
        group.junctions = rg->junction_counting_table;
        group.sites = rg->splicing_point_table;
        // The column now owns these pointers. They must be cleared in the set, or destroying
        // merged_RG below would release arrays and tables that the writers still need.
        rg->count_table = nullptr;
        rg->counters = nullptr;
        rg->junction_counting_table = rg->splicing_point_table = nullptr;
        results.push_back(group);
      }
    HashTableDestroy(merged_RG);
    // With read groups only the columns of the groups are reported, so the arrays and tables made
    // for the file as a whole are released here.
    free_result(file);
  }

  std::vector<read_count_type_t*> columns;
  std::vector<std::string> names;
  std::vector<cv_read_counters*> counters;
  std::vector<HashTable*> junction_tables, site_tables;
  // The lists are filled in one pass so that the same index means the same column in all of them;
  // the writers rely on this to match names with counts.
  for (file_result& r : results) {
    columns.push_back(r.column);
    names.push_back(r.name);
    counters.push_back(r.counters);
    if (junctions) {
      junction_tables.push_back(r.junctions);
      site_tables.push_back(r.sites);
    }
  }
  // A table that cannot be written fails the run.
  int written = 0;
  if (gc->is_input_bad_format) {
    Rprintf("\nFATAL Error: The program has to terminate and no counting file is generated.\n\n");
  } else if (gene_level) {
    written |= cv_write_final_gene_results(gc.get(), output_name, nexons, columns, names, features, isCVersion);
  } else {
    written |= cv_write_final_results(gc.get(), output_name, nexons, columns, names, features, isCVersion);
  }
  if (junctions) written |= cv_write_final_junctions(gc.get(), output_name, names, junction_tables, site_tables);
  written |= cv_write_final_counts(gc.get(), output_name, names, counters, isCVersion);
  if (!gc->is_input_bad_format) print_CV_results(gc.get(), output_name);
  // Comes after the writers, because the lists above merely borrow the pointers held in results.
  for (file_result& r : results) free_result(r);
  // Success needs at least one counted file and no failed writer; written joins the writers'
  // statuses with OR, so a nonzero one is not lost when a later table succeeds.
  return counted_files > 0 && written == 0 ? 0 : -1;
}
