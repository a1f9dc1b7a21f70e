// The count table (feature or meta-feature level) and the summary.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "summarise/corvani-core.h"

namespace {

// Turns finished in-memory counts into tab-separated text files. One writer prints a row per
// loaded feature, another folds the features of a gene into a single row, and a third prints the
// tallies of assigned and unassigned reads. Each threads a success flag through small helpers, so
// output stops at the first failed write, and the closing helper then decides whether the file
// stays or is deleted. Counts and exon tables are indexed by sorted position while loaded features
// keep their own order; sorted_order links the two.
const char* column_title(cv_thread_global_context_t* gc, const std::string& name) {
  return gc->use_stdin_file ? "STDIN" : name.c_str();
}

// Returns false when the write failed.
bool write_count_cell(FILE* fp, read_count_type_t count) {
  // A true return from the helper means a fractional count, printed from fraction with two
  // decimals; otherwise whole is printed as an integer. The cell brings its own leading tab, so
  // callers add no separator.
  unsigned long long whole = 0;
  double fraction = 0;
  if (calc_float_fraction(count, &whole, &fraction)) return fprintf(fp, "\t%.2f", fraction) > 0;
  return fprintf(fp, "\t%llu", whole) > 0;
}

// With isCVersion zero nothing is written and that counts as success, so the heading row becomes
// the first line of the file.
bool write_program_line(cv_thread_global_context_t* gc, FILE* fp, int isCVersion) {
  if (!isCVersion) return true;
  if (fprintf(fp, "# Program:corvani v%s", ZANDREL_VERSION_TEXT) < 1) return false;
  if (gc->cmd_rebuilt && gc->cmd_rebuilt[0] && fprintf(fp, "; Command:%s", gc->cmd_rebuilt) < 1) return false;
  return fputc('\n', fp) != EOF;
}

// Puts a tab before each title, so the fixed headings must already be on the line, and ends that
// line itself.
bool write_column_titles(cv_thread_global_context_t* gc, FILE* fp, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (fprintf(fp, "\t%s", column_title(gc, name)) < 1) return false;
  return fputc('\n', fp) != EOF;
}

// Maps 0 to '+', 1 to '-' and other values to '.', for features without a usable strand.
char strand_char(int strand) { return strand == 0 ? '+' : strand == 1 ? '-' : '.'; }

// Closes the file; a failed flush counts as a failed write.
bool close_checked(FILE* fp, bool ok) {
  // The error flag has to be read before fclose, which ends the life of the stream. fclose also
  // stands first in the next condition, so the file is closed even when ok is already false.
  const bool clean = ferror(fp) == 0;
  return fclose(fp) == 0 && ok && clean;
}

}  // namespace

// Shortens a list of per-exon values to one value when they are all equal, editing the text in
// place. ";a;a;a" becomes ";a", while ";a;b" is left as it was. The leading ';' stays and the
// caller steps over it; text without one is untouched.
void merge_repeated_extra_columns(char* text) {
  if (text[0] != ';') return;
  std::string all(text + 1);
  std::string first = all.substr(0, all.find(';'));
  size_t at = 0;
  // The bound includes the size itself so that an empty last value is compared too: in ";a;" the
  // final piece is empty, differs from "a", and the list is kept whole.
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    if (all.compare(at, end - at, first) != 0) return;
    at = end + 1;
  }
  text[1 + first.size()] = 0;
}

// Feature-level table: rows follow the order of loaded_features, not the sorted order. Returns 0
// on success and -1 when the file cannot be created or fully written.
int cv_write_final_results(cv_thread_global_context_t* gc, const char* out_file, unsigned int features,
                           const std::vector<read_count_type_t*>& column_numbers,
                           const std::vector<std::string>& column_names, cv_feature_info_t* loaded_features,
                           int isCVersion) {
  FILE* fp = f_zanr_open(out_file, "w");
  Rprintf("out file from cv_write_final_results: %s", out_file);
  if (!fp) {
    Rprintf("Failed to create file %s\n", out_file);
    return -1;
  }
  bool ok = write_program_line(gc, fp, isCVersion);
  ok = ok && fprintf(fp, "Geneid\tChr\tStart\tEnd\tStrand\tLength") > 0;
  if (ok && gc->reported_extra_columns) ok = fprintf(fp, "\t%s", gc->reported_extra_columns) > 0;
  ok = ok && write_column_titles(gc, fp, column_names);
  for (unsigned int i = 0; ok && i < features; i++) {
    const cv_feature_info_t& f = loaded_features[i];
    // Names live in one shared buffer: the feature name is an offset from its start, and the
    // chromosome name is an offset from that feature name.
    const char* name = gc->unistr_buffer_space + f.feature_name_pos;
    const char* chro = name + f.chro_name_pos_delta;
    ok = fprintf(fp, "%s\t%s\t%u\t%u\t%c\t%d%s%s", name, chro, f.start, f.end, strand_char(f.is_negative_strand),
                 static_cast<int>(f.end - f.start + 1), f.extra_columns ? "\t" : "",
                 f.extra_columns ? f.extra_columns : "") > 0;
    // Column arrays are indexed by sorted position, so using i here would pair a feature with the
    // counts of another one.
    for (read_count_type_t* column : column_numbers) ok = ok && write_count_cell(fp, column[f.sorted_order]);
    ok = ok && fputc('\n', fp) != EOF;
  }
  // Disk errors may surface only when buffered text is flushed, so success is settled at the close
  // and a partial table is removed.
  if (!close_checked(fp, ok)) {
    unlink_output_file(out_file);
    Rprintf("ERROR: disk is full; unable to write into the output file.\n");
    return -1;
  }
  return 0;
}

// Gene-level table: sums the counts of a gene's features and lists its exons merged within each
// chromosome and strand. The return values are those of the feature-level writer.
int cv_write_final_gene_results(cv_thread_global_context_t* gc, const char* out_file, unsigned int features,
                                const std::vector<read_count_type_t*>& column_numbers,
                                const std::vector<std::string>& column_names, cv_feature_info_t* loaded_features,
                                int isCVersion) {
  FILE* fp = f_zanr_open(out_file, "w");
  if (!fp) {
    Rprintf("Failed to create file %s\n", out_file);
    return -1;
  }
  const long long genes = gc->gene_name_table->numOfElements;
  bool ok = write_program_line(gc, fp, isCVersion);
  // The optional GCfraction heading carries its own trailing tab, just as gc_text does in the
  // rows; the two must change together or the columns shift.
  ok = ok && fprintf(fp, "Geneid\t%sChr\tStart\tEnd\tStrand\tLength%s%s", gc->do_detection_call ? "GCfraction\t" : "",
                     gc->reported_extra_columns ? "\t" : "",
                     gc->reported_extra_columns ? gc->reported_extra_columns : "") > 0;
  ok = ok && write_column_titles(gc, fp, column_names);

  // Extra values by sorted position.
  std::vector<const char*> extra_by_position(features, nullptr);
  // Extra values arrive in loading order, but the exon tables below are walked by sorted position,
  // hence this reordering.
  for (unsigned int i = 0; i < features; i++) extra_by_position[loaded_features[i].sorted_order] = loaded_features[i].extra_columns;
  int extra_count = 0;
  if (gc->reported_extra_columns) {
    // One more column than there are tabs: "a\tb" gives 2.
    extra_count = 1;
    for (const char* p = gc->reported_extra_columns; *p; p++) extra_count += *p == '\t';
  }

  // Indexed by column, then gene, and starting from zero.
  std::vector<std::vector<read_count_type_t>> gene_counts(column_numbers.size(),
                                                         std::vector<read_count_type_t>(static_cast<size_t>(genes)));
  std::vector<std::vector<unsigned int>> positions(static_cast<size_t>(genes));
  for (unsigned int pos = 0; pos < features; pos++) {
    // The gene number also indexes gene_name_array, so it must lie below the number of genes.
    const long long gene = gc->exontable_geneid[pos];
    positions[static_cast<size_t>(gene)].push_back(pos);
    for (size_t c = 0; c < column_numbers.size(); c++) gene_counts[c][static_cast<size_t>(gene)] += column_numbers[c][pos];
  }

  // One flag per position is enough for the whole run, as a position belongs to a single gene.
  std::vector<char> used(features, 0);
  for (long long gene = 0; ok && gene < genes; gene++) {
    std::string chros, starts, ends, strands;
    std::vector<std::string> extras(static_cast<size_t>(extra_count));
    long long length = 0;
    for (unsigned int pos : positions[static_cast<size_t>(gene)]) {
      if (used[pos]) continue;
      std::vector<unsigned int> group_intervals;  // start, end + 1 pairs
      // Gathers the positions that share chromosome and strand with pos. Marking them used keeps
      // the outer loop from opening the same group again, so a gene spread over two chromosomes
      // gives two groups.
      for (unsigned int other : positions[static_cast<size_t>(gene)]) {
        if (used[other] || strcmp(gc->exontable_chr[other], gc->exontable_chr[pos]) != 0 ||
            gc->exontable_strand[other] != gc->exontable_strand[pos])
          continue;
        used[other] = 1;
        group_intervals.push_back(static_cast<unsigned int>(gc->exontable_start[other]));
        // Ends are stored one past the last base, so lengths are plain differences and the printed
        // end is reduced by one again. Exons 100-200 and 150-300 become 100-201 and 150-301, merge
        // to 100-301, and print as 100 to 300 with length 201.
        group_intervals.push_back(static_cast<unsigned int>(gc->exontable_stop[other] + 1));
        if (extra_count) {
          std::string values(extra_by_position[other] ? extra_by_position[other] : "");
          size_t at = 0;
          for (int k = 0; k < extra_count; k++) {
            size_t end = values.find('\t', at);
            if (end == std::string::npos) end = values.size();
            // When a feature has fewer values than there are columns, at runs past the text.
            // Clamping it yields an empty value, so each exon still adds one entry to each list.
            const size_t from = std::min(at, values.size());
            extras[static_cast<size_t>(k)].append(";").append(values, from, end - from);
            at = end + 1;
          }
        }
      }
      const int count = static_cast<int>(group_intervals.size() / 2);
      // Sized like the input, since merging can only lower the number of intervals.
      std::vector<unsigned int> merged(group_intervals.size());
      const int merged_count = mergeIntervals(reinterpret_cast<unsigned int (*)[2]>(group_intervals.data()),
                                              reinterpret_cast<unsigned int (*)[2]>(merged.data()), count);
      for (int k = 0; k < merged_count; k++) {
        const unsigned int start = merged[2 * k], end = merged[2 * k + 1];
        chros += std::string(gc->exontable_chr[pos]) + ";";
        starts += std::to_string(start) + ";";
        ends += std::to_string(end - 1) + ";";
        strands += std::string(1, strand_char(gc->exontable_strand[pos])) + ";";
        length += end - start;
      }
    }
    // Drops the trailing ';'. A gene without features has empty lists, which pop_back must not
    // touch.
    for (std::string* list : {&chros, &starts, &ends, &strands})
      if (!list->empty()) list->pop_back();
    const char* name = gc->gene_name_array[gene];
    std::string gc_text;
    if (gc->do_detection_call) {
      const char* value = static_cast<const char*>(HashTableGet(gc->GCcontent_table, name));
      gc_text = std::string(value ? value : "nan") + "\t";
    }
    int written = fprintf(fp, "%s\t%s%s\t%s\t%s\t%s\t%lld", name, gc_text.c_str(), chros.c_str(), starts.c_str(),
                          ends.c_str(), strands.c_str(), length);
    // The shortest possible row is five tabs and one length digit, so fewer than six characters
    // means a failed write.
    ok = written >= 6;
    for (std::string& values : extras) {
      std::vector<char> text(values.begin(), values.end());
      // The merge helper cuts a C string in place, so it gets a writable, terminated copy.
      text.push_back(0);
      merge_repeated_extra_columns(text.data());
      ok = ok && fprintf(fp, "\t%s", text.data() + (text[0] == ';' ? 1 : 0)) > 0;
    }
    for (size_t c = 0; ok && c < column_numbers.size(); c++) ok = write_count_cell(fp, gene_counts[c][static_cast<size_t>(gene)]);
    ok = ok && fputc('\n', fp) != EOF;
  }
  if (!close_checked(fp, ok)) {
    unlink_output_file(out_file);
    Rprintf("ERROR: disk is full; the count file cannot be generated.\n");
    return -1;
  }
  return 0;
}

// Writes the tallies beside the count table, in a file named after it with ".summary" added.
// Entries of read_counters must stand in the order of column_names, as nothing else ties a number
// to its title.
int cv_write_final_counts(cv_thread_global_context_t* gc, const char* out_file,
                          const std::vector<std::string>& column_names,
                          const std::vector<cv_read_counters*>& read_counters, int isCVersion) {
  char summary_name[CV_NAME_FIELD];
  snprintf(summary_name, sizeof(summary_name), "%s.summary", out_file);
  FILE* fp = f_zanr_open(summary_name, "w");
  if (!fp) {
    Rprintf("Unable to create summary file '%s'\n", summary_name);
    return -1;
  }
  struct row {
    const char* name;
    unsigned long long cv_read_counters::*counter;
  };
  // Each label is paired with a pointer to a counter member, so one loop prints all rows. The
  // junction counter is the one whose label depends on the run: the value 2 selects
  // Unassigned_Split, other values Unassigned_NonSplit.
  const row rows[] = {
      {"Assigned", &cv_read_counters::assigned_reads},
      {"Unassigned_Unmapped", &cv_read_counters::unassigned_unmapped},
      {"Unassigned_MappingQuality", &cv_read_counters::unassigned_mappingquality},
      {"Unassigned_Chimera", &cv_read_counters::unassigned_chimericreads},
      {"Unassigned_FragmentLength", &cv_read_counters::unassigned_fragmentlength},
      {"Unassigned_Duplicate", &cv_read_counters::unassigned_duplicate},
      {"Unassigned_MultiMapping", &cv_read_counters::unassigned_multimapping},
      {"Unassigned_Secondary", &cv_read_counters::unassigned_secondary},
      {gc->is_split_or_exonic_only == 2 ? "Unassigned_Split" : "Unassigned_NonSplit",
       &cv_read_counters::unassigned_junction_condition},
      {"Unassigned_NoFeatures", &cv_read_counters::unassigned_nofeatures},
      {"Unassigned_Overlapping_Length", &cv_read_counters::unassigned_overlapping_length},
      {"Unassigned_Ambiguity", &cv_read_counters::unassigned_ambiguous},
  };
  bool ok = fprintf(fp, "Status") > 0 && write_column_titles(gc, fp, column_names);
  for (const row& r : rows) {
    ok = ok && fprintf(fp, "%s", r.name) > 0;
    for (cv_read_counters* counters : read_counters) ok = ok && fprintf(fp, "\t%llu", counters->*(r.counter)) > 0;
    ok = ok && fputc('\n', fp) != EOF;
  }
  if (!close_checked(fp, ok)) {
    // A cut summary would pass for the counts of the run.
    unlink_output_file(summary_name);
    // The count table goes as well, so that a failed run does not leave it behind without its
    // summary.
    unlink_output_file(out_file);
    Rprintf("ERROR: disk is full; the count file cannot be generated.\n");
    return -1;
  }
  return 0;
}
