// Exon merging: the exons of each gene and chromosome that overlap or touch
// are joined as they arrive; the result is written as exons and as one span
// per gene and chromosome.  A pointer-argument entry: prints nothing.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "tools/tools-common.h"
#include "tools/tools.h"

namespace exon_merge {

constexpr size_t MAX_GENES = 1000000;
constexpr size_t MAX_CHROMOSOMES_PER_GENE = 200;

struct an_exon {
  int start;
  int end;
};

struct a_chr {
  std::string id;
  std::list<an_exon> exon_list;
};

struct a_gene {
  int id;
  size_t chr_index = 0;
  std::vector<a_chr> chr_array;
};

// Genes are allocated as they appear, not as one table of full capacity.
struct gene_table {
  std::vector<a_gene> gene_array;
  std::unordered_map<int, size_t> index_of;
  size_t gene_index = 0;
  bool any = false;
};

// The insertion rules joined overlapping or adjacent exons; an exon that
// covers a node without touching the others is placed further along, as
// the rules fall (the list is then not always sorted).
void insert_exon(std::list<an_exon>& list, int start, int end) {
  const an_exon* previous = nullptr;
  for (auto it = list.begin(); it != list.end(); ++it) {
    an_exon& current = *it;
    if (start >= current.start && start <= current.end) {
      if (end > current.end) current.end = end;
      return;
    }
    if (end >= current.start && end <= current.end) {
      if (start < current.start) current.start = start;
      return;
    }
    if (static_cast<long long>(start) == static_cast<long long>(current.end) + 1) {
      current.end = end;
      return;
    }
    if (static_cast<long long>(end) == static_cast<long long>(current.start) - 1) {
      current.start = start;
      return;
    }
    if ((!previous || start > previous->end) && end < current.start) {
      list.insert(it, an_exon{start, end});
      return;
    }
    previous = &current;
  }
  if (!list.empty()) {
    an_exon& last = list.back();
    if (static_cast<long long>(start) == static_cast<long long>(last.end) + 1) {
      last.end = end;
      return;
    }
    if (static_cast<long long>(end) == static_cast<long long>(last.start) - 1) {
      last.start = start;
      return;
    }
  }
  list.push_back(an_exon{start, end});
}

void add_record(gene_table& t, const std::string& chro, int start, int end, int gene_id) {
  size_t g;
  if (t.any && t.gene_array[t.gene_index].id == gene_id) {
    g = t.gene_index;
  } else {
    auto found = t.index_of.find(gene_id);
    if (found != t.index_of.end()) {
      g = found->second;
    } else {
      if (t.gene_array.size() >= MAX_GENES) return;
      g = t.gene_array.size();
      t.gene_array.push_back(a_gene{gene_id, 0, {}});
      t.index_of.emplace(gene_id, g);
    }
    t.gene_index = g;
    t.any = true;
  }
  a_gene& gene = t.gene_array[g];
  size_t c = gene.chr_array.size();
  if (!gene.chr_array.empty() && gene.chr_array[gene.chr_index].id == chro) {
    c = gene.chr_index;
  } else {
    for (size_t k = gene.chr_array.size(); k-- > 0;)
      if (gene.chr_array[k].id == chro) {
        c = k;
        break;
      }
    if (c == gene.chr_array.size()) {
      if (gene.chr_array.size() >= MAX_CHROMOSOMES_PER_GENE) return;
      gene.chr_array.push_back(a_chr{chro, {}});
    }
    gene.chr_index = c;
  }
  insert_exon(gene.chr_array[c].exon_list, start, end);
}

void process_exons(const char* input, const char* exon_output, const char* gene_output) {
  if (is_same_file(input, exon_output) || is_same_file(input, gene_output)) return;
  std::ifstream in(input);
  if (!in) return;
  gene_table table;
  std::string chro, strand;
  long long start, end, gene;
  while (in >> chro >> start >> end >> strand >> gene)
    add_record(table, chro, static_cast<int>(start), static_cast<int>(end), static_cast<int>(gene));
  tools_common::checked_file exons, genes;
  if (!exons.open(exon_output, "w")) return;
  if (!genes.open(gene_output, "w")) {
    exons.close();
    unlink_output_file(exon_output);
    return;
  }
  for (const a_gene& g : table.gene_array)
    for (const a_chr& c : g.chr_array) {
      if (c.exon_list.empty()) continue;
      for (const an_exon& e : c.exon_list) exons.printf("%d\t%s\t%d\t%d\n", g.id, c.id.c_str(), e.start, e.end);
      genes.printf("%d\t%s\t%d\t%d\n", g.id, c.id.c_str(), c.exon_list.front().start, c.exon_list.back().end);
    }
  // Tables cut short would be read back as complete.
  const bool exons_ok = exons.close();
  const bool genes_ok = genes.close();
  if (!exons_ok || !genes_ok) {
    unlink_output_file(exon_output);
    unlink_output_file(gene_output);
  }
}

}  // namespace exon_merge

void tools_processExons(char** input, char** exon_output, char** gene_output) {
  if (input && input[0] && exon_output && exon_output[0] && gene_output && gene_output[0])
    exon_merge::process_exons(input[0], exon_output[0], gene_output[0]);
}
