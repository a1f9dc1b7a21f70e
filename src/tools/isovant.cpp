// isovant: for every transcript, the exonic bases no other transcript of its
// gene covers, and all its exonic bases.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entries/tool-mains.h"
#include "foundation/HelperFunctions.h"
#include "foundation/annotation.h"
#include "foundation/hashtable.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"

namespace isovant {

// Works out, per transcript, how many exonic bases it has and how many of them it alone covers
// within its gene. run has load_features_annotation call add_exon, which files the features under
// genes and transcripts in isovant_context_t. gene_order then lists the genes, and count_gene
// passes each chromosome and strand to count_strand, which sweeps over the edges of the exons that
// flatten has joined. Counting waits until loading is complete, since one more exon can change
// what is unique.
constexpr int GENE_TABLE_BUCKETS = 62333;

struct isovant_exon_t {
  std::string chro_name;
  unsigned int exon_start;
  unsigned int exon_stop;
  int is_negative_strand;
};

struct isovant_transcript_t {
  std::string transcript_id;
  std::vector<isovant_exon_t> exon_list;
  // Both sums grow over several count_strand calls, so count_gene must run once per gene.
  long long unique_bases = 0;
  long long all_bases = 0;
};

struct isovant_gene_t {
  std::string gene_name;
  std::vector<isovant_transcript_t> transcript_list;
};

struct isovant_context_t {
  std::string input_GTF_file_name;
  std::string output_file_name;
  std::string gene_name_column_name = "gene_id";
  std::string transcript_id_column_name = "transcript_id";
  std::string used_feature_type = "exon";
  // The gene order of the output is the walk over this table.
  HashTable* gene_table = nullptr;
  // Held through pointers so that a gene keeps its address while the vector grows; the table
  // stores that address and is given the gene's own name as key.
  std::vector<std::unique_ptr<isovant_gene_t>> genes;
  // This body runs before the members are destroyed, so the table goes while its genes still
  // exist.
  ~isovant_context_t() {
    if (gene_table) HashTableDestroy(gene_table);
  }
};

// A place where coverage changes: the first base of an exon, or the base just after its last.
// nsupp is the number of transcripts that change there.
struct edge {
  unsigned long long position;
  int is_exon_start;
  int nsupp;
};

int add_exon(const char* gene_id, const char* transcript_id, const char* chro_name, unsigned int start,
             unsigned int end, int is_negative_strand, void* context) {
  auto* c = static_cast<isovant_context_t*>(context);
  // Reversed features are dropped, as lengths are later taken as unsigned stop - start + 1 and
  // need a start not above the stop.
  if (tools_common::is_reversed_feature(start, end)) return 0;
  std::string gene_name = std::string(gene_id).substr(0, 255);
  auto* gene = static_cast<isovant_gene_t*>(HashTableGet(c->gene_table, gene_name.c_str()));
  if (!gene) {
    c->genes.push_back(std::make_unique<isovant_gene_t>());
    gene = c->genes.back().get();
    gene->gene_name = gene_name;
    if (HashTablePut(c->gene_table, gene->gene_name.c_str(), gene)) throw std::bad_alloc();
  }
  std::string tid = std::string(transcript_id ? transcript_id : "").substr(0, 255);
  isovant_transcript_t* transcript = nullptr;
  for (auto& t : gene->transcript_list)
    if (t.transcript_id == tid) transcript = &t;
  if (!transcript) {
    gene->transcript_list.emplace_back();
    transcript = &gene->transcript_list.back();
    transcript->transcript_id = tid;
  }
  transcript->exon_list.push_back(isovant_exon_t{chro_name, start, end, is_negative_strand});
  return 0;
}

using flat_exons = std::vector<std::pair<unsigned long long, unsigned long long>>;

// Sorts the exons and joins those that overlap or touch: 100-200, 201-300 and 250-400 become
// 100-400. A transcript thus adds at most 1 to the depth at a base; otherwise its own repeated
// exons would hide unique bases. The 64-bit positions keep the + 1 from wrapping.
flat_exons flatten(const isovant_transcript_t& t, const std::string& chro, int negative) {
  flat_exons list;
  for (const auto& e : t.exon_list)
    if (e.is_negative_strand == negative && e.chro_name == chro) list.emplace_back(e.exon_start, e.exon_stop);
  std::sort(list.begin(), list.end());
  flat_exons joined;
  for (const auto& e : list) {
    if (!joined.empty() && e.first <= joined.back().second + 1) {
      joined.back().second = std::max(joined.back().second, e.second);
    } else {
      joined.push_back(e);
    }
  }
  return joined;
}

void count_strand(isovant_gene_t& gene, const std::string& chro, int negative) {
  std::vector<flat_exons> flats;
  std::vector<edge> edges;
  for (const auto& t : gene.transcript_list) {
    // An empty result is stored too, because flats[k] must match transcript_list[k] in the last
    // loop.
    flats.push_back(flatten(t, chro, negative));
    for (const auto& e : flats.back()) {
      edges.push_back(edge{e.first, 1, 1});
      edges.push_back(edge{e.second + 1, 0, 1});
    }
  }
  if (edges.empty()) return;
  // Equal edges must end up side by side, because the merging below compares with the last entry
  // alone.
  std::sort(edges.begin(), edges.end(), [](const edge& a, const edge& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.is_exon_start > b.is_exon_start;
  });
  std::vector<edge> merged;
  for (const edge& e : edges) {
    if (!merged.empty() && merged.back().position == e.position && merged.back().is_exon_start == e.is_exon_start)
      merged.back().nsupp += e.nsupp;
    else
      merged.push_back(e);
  }
  // Coverage after the edges of each position holds up to the next one.
  std::vector<unsigned long long> positions;
  std::vector<long long> coverage;
  // Transcripts 100-200 and 150-250 give positions 100, 150, 201, 251 with coverage 1, 2, 1, 0.
  // The first has 101 bases, 50 of them unique (100-149); so has the second, with 201-250 unique.
  long long depth = 0;
  for (const edge& e : merged) {
    depth += e.is_exon_start ? e.nsupp : -e.nsupp;
    // Starts and ends at one position share an entry, so an exon ending at 200 and another
    // starting at 201 leave a coverage of 1 there, not a passing 2.
    if (!positions.empty() && positions.back() == e.position) {
      coverage.back() = depth;
    } else {
      positions.push_back(e.position);
      coverage.push_back(depth);
    }
  }
  for (size_t k = 0; k < gene.transcript_list.size(); k++) {
    auto& t = gene.transcript_list[k];
    for (const auto& e : flats[k]) {
      t.all_bases += static_cast<long long>(e.second - e.first + 1);
      size_t i = std::lower_bound(positions.begin(), positions.end(), e.first) - positions.begin();
      for (; i + 1 < positions.size() && positions[i] <= e.second; i++) {
        // The transcript itself covers this segment, so a depth of 1 means that no other one does.
        if (coverage[i] != 1) continue;
        unsigned long long to = std::min(positions[i + 1] - 1, e.second);
        t.unique_bases += static_cast<long long>(to - positions[i] + 1);
      }
    }
  }
}

// Strands are counted apart, so exons at the same place on opposite strands do not take away each
// other's unique bases.
void count_gene(isovant_gene_t& gene) {
  std::vector<std::string> chromosomes;
  for (const auto& t : gene.transcript_list)
    for (const auto& e : t.exon_list)
      if (std::find(chromosomes.begin(), chromosomes.end(), e.chro_name) == chromosomes.end())
        chromosomes.push_back(e.chro_name);
  for (const auto& chro : chromosomes) {
    count_strand(gene, chro, 0);
    count_strand(gene, chro, 1);
  }
}

// The order follows buckets and chains, not the annotation, so another bucket count can reorder
// the output.
std::vector<isovant_gene_t*> gene_order(HashTable* table) {
  std::vector<isovant_gene_t*> order;
  for (long long b = 0; b < table->numOfBuckets; b++)
    for (KeyValuePair* p = table->bucketArray[b]; p; p = p->next) order.push_back(static_cast<isovant_gene_t*>(p->value));
  return order;
}

int run(int argc, char** argv) {
  isovant_context_t c;
  optind = 1;
  opterr = 1;
  optopt = '?';
  int opt;
  while ((opt = getopt(argc, argv, "a:o:g:t:f:h")) != -1) {
    switch (opt) {
      case 'a':
      case 'o':
        if (!tools_common::take_file_name(optarg, 299, static_cast<char>(opt),
                                          opt == 'a' ? c.input_GTF_file_name : c.output_file_name))
          return 1;
        break;
      case 'g': c.gene_name_column_name = std::string(optarg).substr(0, 255); break;
      case 't': c.transcript_id_column_name = std::string(optarg).substr(0, 255); break;
      case 'f': c.used_feature_type = std::string(optarg).substr(0, 255); break;
      default:
        Rprintf("./isovant -a <GTF_file> -o <output_text> { -g <gene_id_column> -t <transcript_id_column> -f "
                "<feature_type> }\n");
    }
  }
  if (c.input_GTF_file_name.empty() || c.output_file_name.empty()) {
    Rprintf("The GTF file name and the output file name must be specified.\n");
    return 1;
  }
  if (refuse_output_over_input({c.output_file_name}, {c.input_GTF_file_name})) return 1;
  c.gene_table = StringTableCreate(GENE_TABLE_BUCKETS);
  if (!c.gene_table) throw std::bad_alloc();
  int loaded = load_features_annotation(c.input_GTF_file_name.c_str(), ANNOTATION_FORMAT_GTF,
                                        c.gene_name_column_name.c_str(), c.transcript_id_column_name.c_str(),
                                        c.used_feature_type.c_str(), &c, add_exon);
  // A result of 0 ends the run like a failure. The output is not open yet, so an existing file of
  // that name stays as it was.
  if (loaded <= 0) return 1;
  std::vector<isovant_gene_t*> order = gene_order(c.gene_table);
  for (isovant_gene_t* gene : order) count_gene(*gene);
  tools_common::checked_file out;
  if (!out.open(c.output_file_name.c_str(), "w")) {
    Rprintf("Error: unable to open the output file '%s'.\n", c.output_file_name.c_str());
    return 1;
  }
  out.puts("Gene_ID\tTranscript_ID\tUnique_Bases\tAll_Bases\n");
  for (const isovant_gene_t* gene : order)
    for (const auto& t : gene->transcript_list)
      out.printf("%s\t%s\t%lld\t%lld\n", gene->gene_name.c_str(), t.transcript_id.c_str(), t.unique_bases,
                 t.all_bases);
  if (!out.close()) {
    out.take_back();
    Rprintf("Error: unable to write the output file '%s'.\n", c.output_file_name.c_str());
    return 1;
  }
  Rprintf("All finished.\n");
  return 0;
}

}  // namespace isovant

int IsovantMain(int argc, char** argv) { return isovant::run(argc, argv); }
