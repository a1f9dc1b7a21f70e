// The run's settings record, its output and temporary directories, the
// strand-list check and the settings screen.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "summarise/corvani-core.h"

namespace {


// snprintf cuts text that is too long and still ends it with a zero byte, so a path of 300
// characters or more leaves its first 299 in a 300-byte field. A null text becomes an empty
// string, which later code tests with field[0]. Passing the text through "%s" keeps a percent sign
// in a path from being read as a format.
void copy_field(char* field, size_t size, const char* text) { snprintf(field, size, "%s", text ? text : ""); }

}  // namespace

// The scan moves from one ';' to the next. For "a;;b" it takes "a" at 0, meets the second ';' at
// once at 2 and adds nothing, then takes "b" at 3. An empty list gives an empty vector.
std::vector<std::string> cv_split_input_list(const std::string& list) {
  std::vector<std::string> names;
  size_t at = 0;
  // The test is <= so that a position equal to the size still gets a pass; it finds an empty piece
  // and adds nothing. The loop ends because the last piece sets at to size + 1.
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Adds in place without a lock, so the target must start at zero for a first sum and must not be
// updated by another thread meanwhile. A counter added to the record needs its own line here, or
// its total is lost without notice.
void cv_add_counters(cv_read_counters* into, const cv_read_counters* from) {
  into->assigned_reads += from->assigned_reads;
  into->unassigned_unmapped += from->unassigned_unmapped;
  into->unassigned_mappingquality += from->unassigned_mappingquality;
  into->unassigned_chimericreads += from->unassigned_chimericreads;
  into->unassigned_fragmentlength += from->unassigned_fragmentlength;
  into->unassigned_duplicate += from->unassigned_duplicate;
  into->unassigned_multimapping += from->unassigned_multimapping;
  into->unassigned_secondary += from->unassigned_secondary;
  into->unassigned_junction_condition += from->unassigned_junction_condition;
  into->unassigned_nofeatures += from->unassigned_nofeatures;
  into->unassigned_overlapping_length += from->unassigned_overlapping_length;
  into->unassigned_ambiguous += from->unassigned_ambiguous;
}

// "/data/run/out.txt" gives "/data/run", without the last slash, and a bare "out.txt" gives the
// current directory. A file directly under the root gives an empty string, which still works where
// a '/' is put after it, as in print_CV_configuration.
void get_temp_dir_from_out(char* tmp, const char* out) {
  const char* slash = strrchr(out, '/');
  if (!slash) {
    // Callers that add their own '/' get ".//name" from this, which names the same file as
    // "./name".
    strcpy(tmp, "./");
    return;
  }
  // One byte of the 300 is held back for the terminator, which memcpy does not write and the line
  // after it does.
  const size_t length = std::min<size_t>(static_cast<size_t>(slash - out), CV_NAME_FIELD - 1);
  memcpy(tmp, out, length);
  tmp[length] = 0;
}

// Fills the settings record from the command's values. The record must arrive zeroed: the alias
// table, the alias file name and the read-group name block are set elsewhere or just under a
// condition, yet cv_thread_release_global_context frees or tests them. Text settings are copied
// into fixed fields, except cmd_rebuilt. Run this before print_CV_configuration, which reads the
// finished record.
void cv_thread_init_global_context(cv_thread_global_context_t* gc, long long buffer_size, unsigned short threads,
                                   int is_PE_data, int min_pe_dist, int max_pe_dist, int is_gene_level,
                                   int is_overlap_allowed, const char* strand_check_mode, const char* output_fname,
                                   int is_sam_out, int is_both_end_required, int is_chimertc_disallowed,
                                   int is_PE_distance_checked, const char* feature_name_column,
                                   const char* gene_id_column, int min_map_qual_score, int is_multi_mapping_allowed,
                                   int is_SAM, const char* alias_file_name, char* cmd_rebuilt, int isCVersion,
                                   int fiveEndExtension, int threeEndExtension, int minFragmentOverlap,
                                   int is_split_or_exonic_only, int reduce_5_3_ends_to_one, const char* debug_command,
                                   int is_duplicate_ignored, int is_not_sort, int use_fraction_multimapping,
                                   int useOverlappingBreakTie, int do_junction_cnt, int max_M, float fracOverlap,
                                   const char* temp_dir, int use_stdin_file, int assign_reads_to_RG,
                                   int long_read_minimum_length, int is_verbose, float frac_feature_overlap,
                                   int do_detection_call, int max_missing_bases_in_read,
                                   int max_missing_bases_in_feature, int is_primary_alignment_only,
                                   const char* Rpath, const char* extra_column_names,
                                   const char* annotation_file_screen_output, int read_shift_type,
                                   int read_shift_size) {
  srand(static_cast<unsigned int>(time(nullptr)));
  gc->is_gene_level = is_gene_level;
  gc->is_paired_end_mode_assign = is_PE_data;
  gc->is_multi_overlap_allowed = is_overlap_allowed;
  copy_field(gc->strand_check_mode, sizeof(gc->strand_check_mode), strand_check_mode);
  gc->is_both_end_required = is_both_end_required;
  gc->is_chimertc_disallowed = is_chimertc_disallowed;
  gc->is_PE_distance_checked = is_PE_distance_checked;
  gc->is_multi_mapping_allowed = is_multi_mapping_allowed;
  gc->is_primary_alignment_only = is_primary_alignment_only;
  gc->is_SAM_file = 0;
  gc->is_read_details_out = is_sam_out;
  gc->is_split_or_exonic_only = is_split_or_exonic_only;
  gc->is_duplicate_ignored = is_duplicate_ignored;
  gc->is_verbose = is_verbose;
  gc->long_read_minimum_length = long_read_minimum_length;
  gc->assign_reads_to_RG = assign_reads_to_RG;
  gc->use_stdin_file = use_stdin_file;
  gc->do_not_sort = is_not_sort;
  gc->reduce_5_3_ends_to_one = reduce_5_3_ends_to_one;
  gc->use_fraction_multi_mapping = use_fraction_multimapping;
  gc->do_junction_counting = do_junction_cnt;
  gc->do_detection_call = do_detection_call;
  gc->min_mapping_quality_score = min_map_qual_score;
  gc->min_paired_end_distance = min_pe_dist;
  gc->max_paired_end_distance = max_pe_dist;
  gc->max_M = max_M;
  gc->five_end_extension = fiveEndExtension;
  gc->three_end_extension = threeEndExtension;
  gc->read_shift_type = read_shift_type;
  gc->read_shift_size = read_shift_size;
  gc->fragment_minimum_overlapping = minFragmentOverlap;
  gc->fractional_minimum_overlapping = fracOverlap;
  gc->fractional_minimum_feature_overlapping = frac_feature_overlap;
  gc->use_overlapping_break_tie = useOverlappingBreakTie;
  gc->max_missing_bases_in_read = max_missing_bases_in_read;
  gc->max_missing_bases_in_feature = max_missing_bases_in_feature;
  gc->thread_number = threads;
  // This is a starting value: print_CV_configuration raises it when an input has a larger header.
  gc->max_BAM_header_size = buffer_size;
  // The recorded size and the malloc below must use the same constant, since the size is what
  // tells later code how much room the block has.
  gc->unistr_buffer_size = CV_POOL_INITIAL;
  gc->unistr_buffer_used = 0;
  gc->unistr_buffer_space = static_cast<char*>(malloc(CV_POOL_INITIAL));
  // The pointer is kept, not the text, and the release function does not free it. The caller's
  // string must therefore live as long as the record.
  gc->cmd_rebuilt = cmd_rebuilt;
  // This one is a copy of its own and is freed on release. Null stands for no extra columns.
  gc->reported_extra_columns = extra_column_names ? memstrcpy(extra_column_names) : nullptr;
  gc->retired_chro_tables = new std::vector<SamBam_Reference_Info*>();

  // A fraction of zero means the test is off, and the small bound stands in for comparing a float
  // with zero. A fraction relates an overlap to a length, so either one in use calls for both the
  // overlap and the fragment length.
  if (fracOverlap > 1e-10 || frac_feature_overlap > 1e-10) {
    gc->need_calculate_fragment_len = 1;
    gc->need_calculate_overlap_len = 1;
  } else {
    // A missing-base limit below zero is off, while 0 is a real limit that allows none to be
    // missing. This must be set before the next statement, which reads it.
    gc->need_calculate_fragment_len = max_missing_bases_in_read >= 0 || max_missing_bases_in_feature >= 0;
    // A minimum of 1 is met by whatever overlap there is, so the length need not be measured. With
    // a minimum of 10 and the other options off, the overlap length is computed and the fragment
    // length is not.
    gc->need_calculate_overlap_len =
        minFragmentOverlap > 1 || useOverlappingBreakTie || gc->need_calculate_fragment_len;
  }

  // The table takes ownership of its entries: keys and values are both passed to free when it is
  // destroyed, so both must come from malloc. Keys are hashed as strings and compared with
  // cv_strcmp_chro.
  gc->GCcontent_table = HashTableCreate(20000);
  HashTableSetHashFunction(gc->GCcontent_table, HashTableStringHashFunction);
  HashTableSetKeyComparisonFunction(gc->GCcontent_table, cv_strcmp_chro);
  HashTableSetDeallocationFunctions(gc->GCcontent_table, free, free);

  copy_field(gc->annotation_file_screen_output, sizeof(gc->annotation_file_screen_output),
             annotation_file_screen_output);
  // Without an alias file the table pointer stays null, and its users test for that. The loader
  // reports a read failure through alias_file_unreadable and not through this function, which
  // returns nothing.
  if (alias_file_name && alias_file_name[0]) {
    copy_field(gc->alias_file_name, sizeof(gc->alias_file_name), alias_file_name);
    gc->BAM_chros_to_anno_table = load_alias_table(gc->alias_file_name, &gc->alias_file_unreadable);
  }
  copy_field(gc->read_details_path, sizeof(gc->read_details_path), Rpath);
  copy_field(gc->feature_name_column, sizeof(gc->feature_name_column), feature_name_column);
  copy_field(gc->gene_id_column, sizeof(gc->gene_id_column), gene_id_column);

  const char* slash = strrchr(output_fname, '/');
  if (!slash || slash == output_fname) {
    strcpy(gc->output_file_path, ".");
  } else {
    // As in get_temp_dir_from_out, the directory is cut to fit and ended by hand.
    const size_t length = std::min<size_t>(static_cast<size_t>(slash - output_fname), CV_NAME_FIELD - 1);
    memcpy(gc->output_file_path, output_fname, length);
    gc->output_file_path[length] = 0;
  }
  // A directory given by the user wins; a null or empty one falls back to the directory of the
  // output file.
  if (temp_dir && temp_dir[0])
    copy_field(gc->temp_file_dir, sizeof(gc->temp_file_dir), temp_dir);
  else
    get_temp_dir_from_out(gc->temp_file_dir, output_fname);
  pthread_mutex_init(&gc->sambam_chro_table_lock, nullptr);
  pthread_mutex_init(&gc->read_details_out_lock, nullptr);
}

// Undoes cv_thread_init_global_context and also frees what the run attached to the record later,
// such as the reference tables and the read-group names. Call it once per initialisation and after
// the last worker has ended, because the locks are destroyed here and workers may still hold
// pointers into the tables. The record itself is not freed.
void cv_thread_release_global_context(cv_thread_global_context_t* gc) {
  free(gc->unistr_buffer_space);
  gc->unistr_buffer_space = nullptr;
  free(gc->reported_extra_columns);
  gc->reported_extra_columns = nullptr;
  if (gc->GCcontent_table) HashTableDestroy(gc->GCcontent_table);
  gc->GCcontent_table = nullptr;
  if (gc->BAM_chros_to_anno_table) HashTableDestroy(gc->BAM_chros_to_anno_table);
  gc->BAM_chros_to_anno_table = nullptr;
  // Takes the current table out of the atomic and leaves null behind in one step. This table must
  // not also be in the retired list, or it would be freed twice.
  free(gc->sambam_chro_table.exchange(nullptr));
  if (gc->retired_chro_tables) {
    // The tables are plain blocks released with free, while the vector holding them came from new
    // and needs delete.
    for (SamBam_Reference_Info* old : *gc->retired_chro_tables) free(old);
    delete gc->retired_chro_tables;
    gc->retired_chro_tables = nullptr;
  }
  free(gc->RGnames_set);
  gc->RGnames_set = nullptr;
  pthread_mutex_destroy(&gc->sambam_chro_table_lock);
  pthread_mutex_destroy(&gc->read_details_out_lock);
}

// Returns 0 when the modes fit the inputs and 1 after printing an error. Modes are separated by
// '.' and file names by ';'.
int Input_Files_And_Strand_Mode_Pair(const char* fnames, const char* smodes) {
  // Without a dot there is a single mode, so the number of inputs is not compared with anything.
  // The first character decides whether it is accepted.
  if (!strchr(smodes, '.')) {
    if (smodes[0] != '0' && smodes[0] != '1' && smodes[0] != '2') {
      Rprintf("Error: The strand mode list has a wrong format.\n");
      return 1;
    }
    return 0;
  }
  // Signed on purpose of the later subtraction: three files give 2, and the modes "0.1.2" take
  // away 2 to reach 0. Four modes would leave -1 and two would leave 1, so too many and too few
  // are both seen.
  long long separators = 0;
  for (const char* p = fnames; *p; p++) separators += *p == ';';
  std::string modes(smodes);
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at <= modes.size()) {
    size_t end = modes.find('.', at);
    if (end == std::string::npos) end = modes.size();
    pieces.push_back(modes.substr(at, end - at));
    at = end + 1;
  }
  bool bad = false;
  for (size_t i = 0; i < pieces.size(); i++) {
    int digits = 0;
    // A piece must hold exactly one of the three digits. In "0..1" the middle piece has none and
    // in "012.1" the first has three, so both lists are refused.
    for (char c : pieces[i]) digits += c == '0' || c == '1' || c == '2';
    if (digits != 1) bad = true;
    if (i + 1 < pieces.size()) separators--;
  }
  // The format is judged first, so a list that is both malformed and of the wrong length gets the
  // format message.
  if (bad) {
    Rprintf("Error: The strand mode list has a wrong format.\n");
    return 1;
  }
  if (separators != 0) {
    Rprintf("Error: The length of strand mode list differs from the length of input file list\n");
    return 1;
  }
  return 0;
}

// Checks the temporary directory and the inputs first and prints the settings after that, so a
// failed check returns 1 before the box is drawn and leaves n_input_files untouched. It also
// changes the record by raising max_BAM_header_size, so it does more than print. On success it
// leaves the "Running" box open for the messages of the run.
int print_CV_configuration(cv_thread_global_context_t* gc, const char* annotation_file, const char* input_list,
                           const char* output_file, int is_SAM, int is_GTF, int* n_input_files,
                           int is_read_details_out) {
  char unique[13];
  mac_or_rand_str(unique);
  // The directory takes at most 299 characters, and the fixed text, a ten-digit process id and
  // twelve characters of unique add 55, so 400 bytes hold the whole name.
  char probe_name[CV_NAME_FIELD + 100];
  snprintf(probe_name, sizeof(probe_name), "%s/corvani_test_file_writable-%06d-%s.tmp", gc->temp_file_dir,
           static_cast<int>(getpid()), unique);
  // Creating a file is the test itself, as it covers a missing directory as well as missing
  // permission. The process id and the unique text keep runs that share a directory from using the
  // same name.
  FILE* probe = f_zanr_open_new(probe_name, "w");
  if (!probe) {
    Rprintf("\nERROR: temporary directory is not writable: '%s'\n\n", gc->temp_file_dir);
    return 1;
  }
  fclose(probe);
  unlink(probe_name);

  std::vector<std::string> inputs = cv_split_input_list(input_list ? input_list : "");
  std::vector<char> kind(inputs.size(), '?');
  int sam_files = 0, bam_files = 0;
  for (size_t i = 0; i < inputs.size(); i++) {
    int paired = 0;
    long long header_size = -1;
    const char* name = inputs[i].c_str();
    // A leading '<' is a mark on the name and not part of the path, so it is skipped for opening
    // but kept in the error message.
    const char* open_name = name[0] == '<' ? name + 1 : name;
    int result = is_certainly_bam_file(open_name, &paired, &header_size);
    // The limit can grow here but not shrink, so after the loop it suits the largest header seen.
    // With a limit of 12582912, a header of 12500000 needs 12680000 and raises it.
    if (header_size > 0 && header_size + 180000 > gc->max_BAM_header_size)
      gc->max_BAM_header_size = header_size + 180000;
    // The first unusable input ends the run. With standard input the name would mean nothing to
    // the user, so another message is chosen.
    if (result == -1) {
      if (gc->use_stdin_file)
        Rprintf("\nERROR: no valid SAM or BAM file is received from <STDIN>\n\n");
      else
        Rprintf("\nERROR: invalid parameter: '%s'\n\n", name);
      return 1;
    }
    // The value -1 has been dealt with above, so whatever is not 1 counts as SAM.
    if (result == 1)
      bam_files++;
    else
      sam_files++;
    kind[i] = paired ? 'P' : 'S';
  }

  Rprintf("\n");
  print_zandrel_logo();
  Rprintf("\n");
  print_in_box(80, 1, 1, "corvani setting");
  print_in_box(80, 0, 0, "%s", "");
  char sam_part[40] = "", bam_part[40] = "";
  // A part stays empty when its count is zero, so two SAM files and no BAM file print as "2 SAM
  // files" alone.
  if (sam_files) snprintf(sam_part, sizeof(sam_part), "%d SAM file%s  ", sam_files, sam_files > 1 ? "s" : "");
  if (bam_files) snprintf(bam_part, sizeof(bam_part), "%d BAM file%s  ", bam_files, bam_files > 1 ? "s" : "");
  print_in_box(80, 0, 0, "            Input files : %s%s%s", sam_part, bam_part, "");
  for (size_t i = 0; i < inputs.size(); i++) {
    const char* shown = gc->use_stdin_file ? "<STDIN>" : get_short_fname(inputs[i].c_str());
    // 27 is the escape character. The three colour sequences take 5, 5 and 4 bytes that fill no
    // column on the screen, which is why the width is 94 and not 80.
    print_in_box(94, 0, 0, "                          %c[32m%c%c[36m %s%c[0m", 27, kind[i], 27, shown, 27);
  }
  *n_input_files = static_cast<int>(inputs.size());
  print_in_box(80, 0, 0, "%s", "");
  // A text prepared by the caller replaces the output, summary and annotation lines together.
  if (!gc->annotation_file_screen_output[0]) {
    print_in_box(80, 0, 0, "            Output file : %s", get_short_fname(output_file));
    print_in_box(80, 0, 0, "                Summary : %s.summary", get_short_fname(output_file));
    print_in_box(80, 0, 0, "             Annotation : %s (%s)", get_short_fname(annotation_file), is_GTF ? "GTF" : "SAF");
  } else {
    print_in_box(80, 0, 0, "             Annotation : %s", gc->annotation_file_screen_output);
  }
  if (is_read_details_out) {
    // The value selects the format as well as switching the details on: 50 adds ".sam", 500 adds
    // ".bam" and other non-zero values add no suffix.
    const char* suffix = is_read_details_out == 50 ? ".sam" : is_read_details_out == 500 ? ".bam" : "";
    print_in_box(80, 0, 0, "     Assignment details : <input_file>.corvani%s", suffix);
    if (gc->read_details_path[0])
      print_in_box(80, 0, 0, "    Details output path : %s", gc->read_details_path);
    else
      print_in_box(80, 0, 0, "                     (Note that files are saved to the output directory)");
    print_in_box(80, 0, 0, "%s", "");
  }
  if (gc->do_junction_counting) print_in_box(80, 0, 0, "      Junction Counting : <output_file>.jcounts");
  if (gc->alias_file_name[0]) print_in_box(80, 0, 0, "  Chromosome alias file : %s", get_short_fname(gc->alias_file_name));
  print_in_box(80, 0, 0, "     Dir for temp files : %s", gc->temp_file_dir);
  print_in_box(80, 0, 0, "                Threads : %d", gc->thread_number);
  print_in_box(80, 0, 0, "                  Level : %s level", gc->is_gene_level ? "meta-feature" : "feature");
  print_in_box(80, 0, 0, "             Paired-end : %s", gc->is_paired_end_mode_assign ? "yes" : "no");
  // Sorting matters for pairs, so the line is left out in single-end mode even when do_not_sort is
  // set.
  if (gc->is_paired_end_mode_assign && gc->do_not_sort) {
    print_in_box(80, 0, 0, "       Sorting PE Reads : never");
    print_in_box(80, 0, 0, "%s", "");
  }
  // The fractional setting is looked at just when multi-mapping reads are counted; otherwise it
  // has no effect on this line.
  print_in_box(80, 0, 0, "     Multimapping reads : %s",
               gc->is_multi_mapping_allowed ? (gc->use_fraction_multi_mapping ? "counted (fractional)" : "counted")
                                            : "not counted");
  if (gc->is_primary_alignment_only) print_in_box(80, 0, 0, "    Multiple alignments : primary alignment only");
  print_in_box(80, 0, 0, "Multi-overlapping reads : %s", gc->is_multi_overlap_allowed ? "counted" : "not counted");
  // Zero means no restriction, 1 means split alignments, and other values are shown as exonic.
  if (gc->is_split_or_exonic_only)
    print_in_box(80, 0, 0, "       Split alignments : %s",
                 gc->is_split_or_exonic_only == 1 ? "only split alignments" : "only exonic alignments");
  print_in_box(80, 0, 0, "  Min overlapping bases : %d", gc->fragment_minimum_overlapping);
  // Zero is shown because it is a real limit; a negative value means no limit and prints nothing.
  if (gc->max_missing_bases_in_read >= 0)
    print_in_box(80, 0, 0, "      Max missing bases : %d in reads", gc->max_missing_bases_in_read);
  if (gc->max_missing_bases_in_feature >= 0)
    print_in_box(80, 0, 0, "      Max missing bases : %d in features", gc->max_missing_bases_in_feature);
  // Four percent signs leave two after this format is applied, one more character than is meant to
  // be seen, and the width is 81 to match.
  if (gc->fractional_minimum_overlapping > 1e-6)
    print_in_box(81, 0, 0, "  Min overlapping frac. : %0.1f%%%% to reads", gc->fractional_minimum_overlapping * 100.0);
  if (gc->fractional_minimum_feature_overlapping > 1e-6)
    print_in_box(81, 0, 0, "  Min overlapping frac. : %0.1f%%%% to features",
                 gc->fractional_minimum_feature_overlapping * 100.0);
  if (gc->read_shift_size > 0) {
    // The codes 10, 20 and 30 are matched by value and whatever remains is shown as "right", so a
    // new code needs its own case here.
    const char* direction = gc->read_shift_type == 10   ? "upstream"
                            : gc->read_shift_type == 20 ? "downstream"
                            : gc->read_shift_type == 30 ? "left"
                                                        : "right";
    print_in_box(80, 0, 0, "             Read shift : %d to %s", gc->read_shift_size, direction);
  }
  if (gc->five_end_extension || gc->three_end_extension)
    print_in_box(80, 0, 0, "         Read extension : %d on 5' and %d on 3' ends", gc->five_end_extension,
                 gc->three_end_extension);
  // Non-zero values other than 5 are shown as the 3' end.
  if (gc->reduce_5_3_ends_to_one)
    print_in_box(80, 0, 0, "         Read reduction : to %d' end", gc->reduce_5_3_ends_to_one == 5 ? 5 : 3);
  if (gc->is_duplicate_ignored) print_in_box(80, 0, 0, "       Duplicated Reads : ignored");
  // There is no separate flag for this mode: it is told from the minimum length, and a value of
  // 5000 or more prints nothing.
  if (gc->long_read_minimum_length < 5000) print_in_box(80, 0, 0, "         Long read mode : yes");
  if (gc->is_paired_end_mode_assign) {
    print_in_box(80, 0, 0, "%s", "");
    print_in_box(80, 0, 0, "         Chimeric reads : %s", gc->is_chimertc_disallowed ? "not counted" : "counted");
    print_in_box(80, 0, 0, "       Both ends mapped : %s", gc->is_both_end_required ? "required" : "not required");
    // The two limits have no effect without the distance check, so they are hidden when it is off.
    if (gc->is_PE_distance_checked)
      print_in_box(80, 0, 0, "        Fragment length : %d - %d", gc->min_paired_end_distance,
                   gc->max_paired_end_distance);
  }
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  Rprintf("\n");
  print_in_box(80, 1, 1, "Running");
  print_in_box(80, 0, 0, "%s", "");
  // A null table means no alias file was given. The cast makes the argument match %ld.
  if (gc->BAM_chros_to_anno_table)
    print_in_box(80, 0, 0, "%ld chromosome name aliases are loaded.",
                 static_cast<long>(gc->BAM_chros_to_anno_table->numOfElements));
  return 0;
}

// Closes the "Running" box that print_CV_configuration opened, so it belongs after a successful
// call of that function and after the last boxed message.
void print_CV_results(cv_thread_global_context_t* gc, const char* output_file) {
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  Rprintf("\n");
}
