// plovena: the features of one type of a GTF annotation as SAF, the
// features of each gene merged per chromosome and strand so that no two
// rows of a gene, chromosome and strand overlap or touch.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "entries/tool-mains.h"
#include "foundation/HelperFunctions.h"
#include "foundation/annotation.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"

namespace plovena {

const char* const USAGE_LINES[] = {
    "  Flatten features included in a GTF annotation and save the modified annotation",
    "  to a SAF format file.",
    "",
    "Usage:",
    "  ./plovena [options] -a <input_file> -o <output_file>",
    "",
    "## Mandatory arguments: ",
    "",
    "  -a <file>      Name of an annotation file in GTF/GFF format.",
    "",
    "  -o <file>      Name of output file.",
    "",
    "## Optional arguments: ",
    "",
    "  -t <string>    Specify feature type in a GTF annotation. 'exon' by default.",
    "                 Features with the specified feature type are extracted from the",
    "                 annotation for processing.",
    "",
    "  -g <string>    Specify attribute type in GTF annotation. 'gene_id' by default.",
    "                 This attribute type is used to group features into meta-",
    "                 features.",
    "",
};

void print_usage() {
  Rprintf("plovena Version %s\n\n", ZANDREL_VERSION_TEXT);
  for (const char* line : USAGE_LINES) Rprintf("%s\n", line);
}

using interval = std::pair<int, int>;

// State of one run. It also travels through the annotation loader as the untyped context pointer,
// which is how add_feature reaches the table and the counter that run() reads once loading is
// over.
struct flatAnno_context_t {
  std::string GTF_gene_id_column = "gene_id";
  std::string GTF_wanted_feature_type = "exon";
  std::string GTF_file_name;
  std::string output_file_name;
  tools_common::checked_file output_FP;
  // Group key "gene\tchromosome\tstrand" -> its intervals; the map keeps
  // the keys in byte order, the order of the output.
  std::map<std::string, std::vector<interval>> gene_chro_strand_to_exons_table;
  // Intervals stored in the table, which leaves out the reversed ones; zero after loading makes
  // the run fail.
  long long features = 0;
};

// Callback for load_features_annotation. It only collects intervals in the order they arrive,
// duplicates and overlaps included; sorting and merging wait until a group is complete.
int add_feature(const char* gene_id, const char*, const char* chro_name, unsigned int start, unsigned int end,
                int is_negative_strand, void* context) {
  auto* c = static_cast<flatAnno_context_t*>(context);
  if (tools_common::is_reversed_feature(start, end)) return 0;
  // The strand is one character and comes last because run() cuts the key from its end. A
  // minus-strand feature of g1 on chr2 gets "g1\tchr2\t-".
  std::string key = std::string(gene_id) + "\t" + chro_name + "\t" + (is_negative_strand ? '-' : '+');
  c->gene_chro_strand_to_exons_table[key].emplace_back(static_cast<int>(start), static_cast<int>(end));
  c->features++;
  return 0;
}

// Sorts by start and sweeps once, so an interval can only meet the last one kept. 30-40, 10-20,
// 15-18 and 21-25 become 10-25 and 30-40. An empty list gives an empty result.
std::vector<interval> merge_intervals(std::vector<interval> list) {
  std::sort(list.begin(), list.end(), [](const interval& a, const interval& b) { return a.first < b.first; });
  std::vector<interval> kept;
  for (const interval& i : list) {
    // The sort guarantees a start no earlier than the kept one, so an end within the kept end
    // means full containment. Without this test the assignment below could shorten the kept
    // interval.
    if (!kept.empty() && i.second <= kept.back().second) continue;
    // Coordinates are inclusive, so 10-20 and 21-25 touch and are joined, while 22-25 would stay
    // apart. The sum is taken in 64 bits because an end of INT_MAX plus one overflows an int.
    if (!kept.empty() && static_cast<long long>(i.first) <= static_cast<long long>(kept.back().second) + 1) {
      kept.back().second = i.second;
      continue;
    }
    kept.push_back(i);
  }
  return kept;
}

int run(int argc, char** argv) {
  flatAnno_context_t c;
  // getopt keeps its position in globals; zero makes it start afresh when the tool is run again in
  // the same process.
  optind = 0;
  opterr = 1;
  optopt = '?';
  static const struct option no_long_options[] = {{nullptr, 0, nullptr, 0}};
  int opt, index = 0;
  while ((opt = getopt_long(argc, argv, "t:g:a:o:v?", no_long_options, &index)) != -1) {
    switch (opt) {
      // Type and attribute names are cut to 99 characters without a message, unlike the file names
      // below, which are refused when too long.
      case 't': c.GTF_wanted_feature_type = std::string(optarg).substr(0, 99); break;
      case 'g': c.GTF_gene_id_column = std::string(optarg).substr(0, 99); break;
      case 'a':
      case 'o':
        if (!tools_common::take_file_name(optarg, 299, static_cast<char>(opt),
                                          opt == 'a' ? c.GTF_file_name : c.output_file_name))
          return -1;
        break;
      default: print_usage(); return -1;
    }
  }
  Rprintf("\n");
  if (c.GTF_file_name.empty()) {
    print_usage();
    if (!c.output_file_name.empty()) Rprintf("Error: no input file is specified.\n");
    return -1;
  }
  if (c.output_file_name.empty()) {
    print_usage();
    Rprintf("Error: no output file is specified.\n");
    return -1;
  }
  Rprintf("Flatting GTF file: %s\n", c.GTF_file_name.c_str());
  Rprintf("Output SAF file: %s\n", c.output_file_name.c_str());
  // Has to come before the open, since mode "w" empties the file at once and would destroy an
  // annotation named as its own output.
  if (refuse_output_over_input({c.output_file_name}, {c.GTF_file_name})) return -1;
  if (!c.output_FP.open(c.output_file_name.c_str(), "w")) {
    Rprintf("Error: unable to open the output file.\n");
    return -1;
  }
  Rprintf("\nLooking for '%s' features... (grouped by '%s')\n\n", c.GTF_wanted_feature_type.c_str(),
          c.GTF_gene_id_column.c_str());
  // add_feature fills c during this call; nothing is written until it returns, as later lines may
  // still add to any group.
  int loaded = load_features_annotation(c.GTF_file_name.c_str(), ANNOTATION_FORMAT_GTF, c.GTF_gene_id_column.c_str(),
                                        nullptr, c.GTF_wanted_feature_type.c_str(), &c, add_feature);
  if (loaded == -1) {
    Rprintf("ERROR: Unable to open the GTF file.\n");
    return -1;
  }
  if (loaded < 0 || c.features == 0) {
    if (c.features == 0)
      Rprintf("ERROR: No '%s' feature was found in the GTF file. (the '%s' attribute is required)\n",
              c.GTF_wanted_feature_type.c_str(), c.GTF_gene_id_column.c_str());
    c.output_FP.close();
    return -1;
  }
  // Results of the single writes are not looked at here: checked_file remembers a failure and
  // close() reports it.
  c.output_FP.puts("GeneID\tChr\tStart\tEnd\tStrand\n");
  for (auto& [key, list] : c.gene_chro_strand_to_exons_table) {
    // Drops the last tab and the strand, so "g1\tchr2\t-" leaves "g1\tchr2", already the first two
    // columns of the row.
    const std::string gene_chro = key.substr(0, key.size() - 2);
    const char strand[2] = {key.back(), 0};
    // Each list is needed once, so it is moved into the by-value parameter instead of copied.
    for (const interval& i : merge_intervals(std::move(list)))
      c.output_FP.printf("%s\t%d\t%d\t%s\n", gene_chro.c_str(), i.first, i.second, strand);
  }
  if (!c.output_FP.close()) {
    c.output_FP.take_back();
    Rprintf("Error: unable to write the output file.\n");
    return -1;
  }
  Rprintf("Finished.\n\n");
  return 0;
}

}  // namespace plovena

int R_flattenAnnotations(int argc, char** argv) { return plovena::run(argc, argv); }
