// Detection calls: intergenic regions cut into bins, the A/T, G/C and N
// bases of every exon and bin counted from per-chromosome FASTA files, and
// the reads of a SAM file counted by the exon or bin holding their leftmost
// base.  Pointer-argument entries working in the current directory; they
// print nothing.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "tools/tools-common.h"
#include "tools/tools.h"

namespace detection_call {

// Works in two stages joined by text files: annotation produces tables of exons and bins with base
// counts, and the call stage reads tables of that layout back and adds read counts. Both hold
// their data as chromosomes with lists of 1-based, inclusive intervals, filled row by row in input
// order. Base counting and read lookup each rely on a chromosome's intervals being sorted by
// start, and neither sorts them. Each stage finishes one output before starting the next and stops
// quietly at a failure.
struct an_node {
  int start;
  int end;
  int gene;
  int read;
  int nnum;
  int gcnum;
  int atnum;
};

// The intervals of one run of records that share a chromosome name, in input order.
struct a_chr {
  std::string id;
  std::vector<an_node> list;
};

// Chromosomes in the order their records first come; a record of another
// chromosome than the one before starts a new entry, as the inputs stand
// each chromosome's records together.
using table = std::vector<a_chr>;

// The chromosomes whose reads are counted, as the reference sets name them.
const char* const chrs_map[24] = {"chr1",  "chr10", "chr11", "chr12", "chr13", "chr14", "chr15", "chr16",
                                  "chr17", "chr18", "chr19", "chr2",  "chr20", "chr21", "chr22", "chr3",
                                  "chr4",  "chr5",  "chr6",  "chr7",  "chr8",  "chr9",  "chrX",  "chrY"};

// Appends a zeroed node, so the counters start at 0. Only the last entry is compared: chr1, chr2,
// chr1 gives three entries. The returned reference holds only until the next call, which may move
// the list.
an_node& add_node(table& t, const std::string& chro) {
  if (t.empty() || t.back().id != chro) t.push_back(a_chr{chro, {}});
  t.back().list.push_back(an_node{});
  return t.back().list.back();
}

// A name from an input file becomes part of a path: one that could leave
// the sequence folder has no FASTA file.
bool is_safe_path_part(const std::string& name) {
  // The path is handed over as a C string, which would end at an embedded NUL, so such a name
  // would open a different file.
  return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
         name != "." && name != "..";
}

// Counts the bases of every node, chromosome by chromosome; a FASTA file
// that cannot be read ends the counting, the rest keeping zero counts.
void count_bases(table& t, const std::string& fa_header) {
  // One pass over the sequence serves all nodes of a chromosome, since base and node only move
  // forward. Nodes therefore have to be ascending and must not overlap: a base is credited to one
  // node at most.
  std::string line;
  for (a_chr& chro : t) {
    if (!is_safe_path_part(chro.id)) return;
    FILE* fa = fopen((fa_header + chro.id + ".fa").c_str(), "r");
    if (!fa) return;
    // The first line is the FASTA header and is read only to be skipped.
    if (!tools_common::read_whole_line(fa, line)) {
      fclose(fa);
      return;
    }
    long long base = 0;
    size_t node = 0;
    while (node < chro.list.size() && tools_common::read_whole_line(fa, line)) {
      // A second header starts another sequence, whose bases would be counted at wrong positions.
      if (!line.empty() && line[0] == '>') break;
      // A carriage return left on the line would otherwise advance base by one per line and shift
      // the positions after it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (char c : line) {
        base++;
        while (node < chro.list.size() && base > chro.list[node].end) node++;
        // Past the last node nothing is left to count; the outer loop then ends as well, without
        // reading the rest of the file.
        if (node >= chro.list.size()) break;
        an_node& n = chro.list[node];
        // For a node 5-10, bases 1 to 4 are passed over here, 5 to 10 are counted, and base 11
        // moves on to the next node.
        if (base < n.start) continue;
        switch (toupper(static_cast<unsigned char>(c))) {
          case 'A': case 'T': n.atnum++; break;
          case 'C': case 'G': n.gcnum++; break;
          case 'N': n.nnum++; break;
          default: break;
        }
      }
    }
    fclose(fa);
  }
}

// Removes nodes with more than 30 percent N. The limit itself is kept: of 100 bases, 30 N stay and
// 31 go. Nodes whose bases were never counted have nnum 0 and remain.
void drop_n_rich(table& t) {
  for (a_chr& chro : t)
    chro.list.erase(std::remove_if(chro.list.begin(), chro.list.end(),
                                   [](const an_node& n) {
                                     return static_cast<double>(n.nnum) / (n.end - n.start + 1.0) > 0.3;
                                   }),
                    chro.list.end());
}

// Tables cut short would be read back as complete: a failed write removes them.
bool finish(tools_common::checked_file& out, const std::string& name) {
  if (out.close()) return true;
  unlink_output_file(name.c_str());
  return false;
}

// Writes whole bins only; a remainder shorter than bin_size is dropped. A region 1-1000 with size
// 300 gives 1-300, 301-600 and 601-900, while 901-1000 is left out.
bool write_bins(const std::string& ir_file, const std::string& binned_name, long long bin_size) {
  std::ifstream in(ir_file);
  if (!in) return false;
  tools_common::checked_file out;
  if (!out.open(binned_name.c_str(), "w")) return false;
  std::string chro;
  long long s, e;
  while (in >> chro >> s >> e)
    for (long long b = s; b + bin_size - 1 <= e; b += bin_size) out.printf("%s\t%lld\t%lld\n", chro.c_str(), b, b + bin_size - 1);
  return finish(out, binned_name);
}

// Bins come first, then exons, both counted against the same FASTA folder and filtered for N
// before writing. Species selects that folder and the name of the bin file; a value other than hg
// or mm ends the call before anything is written.
void annotate(const std::string& exon_file, const std::string& ir_file, const std::string& species, int bin_size) {
  std::string binned_name, fa_header;
  if (species == "hg") {
    binned_name = "hg19_binned_integenic_region.txt";
    fa_header = "human_sequence_data/hs_ref_GRCh37_";
  } else if (species == "mm") {
    binned_name = "mm9_binned_integenic_region.txt";
    fa_header = "mouse_sequence_data/";
  } else {
    return;
  }
  // The bin loop advances by this size, so zero or less would keep it from ending.
  if (bin_size <= 0) return;
  // Opening an output for writing empties it, so an input under the same name would be lost before
  // it is read.
  if (is_same_file(ir_file.c_str(), binned_name.c_str()) || is_same_file(exon_file.c_str(), binned_name.c_str()) ||
      is_same_file(ir_file.c_str(), "exon_GC.txt") || is_same_file(exon_file.c_str(), "exon_GC.txt"))
    return;
  if (!write_bins(ir_file, binned_name, bin_size)) return;

  table bins;
  {
    // The bins are read back from the file just written, which is why it had to be closed
    // successfully first.
    std::ifstream in(binned_name);
    std::string chro;
    int s, e;
    while (in >> chro >> s >> e) {
      an_node& n = add_node(bins, chro);
      n.start = s;
      n.end = e;
    }
  }
  count_bases(bins, fa_header);
  drop_n_rich(bins);
  tools_common::checked_file bin_out;
  if (!bin_out.open("binned_integenic_region_GC.txt", "w")) return;
  for (const a_chr& c : bins)
    for (const an_node& n : c.list)
      bin_out.printf("%s\t%d\t%d\t%d\t%d\t%d\n", c.id.c_str(), n.start, n.end, n.nnum, n.gcnum, n.atnum);
  if (!finish(bin_out, "binned_integenic_region_GC.txt")) return;

  table exons;
  {
    std::ifstream in(exon_file);
    if (!in) return;
    std::string chro;
    int gene, s, e;
    // Exon rows start with an integer gene number, which the region rows lack. Reading stops at
    // the first row that does not fit.
    while (in >> gene >> chro >> s >> e) {
      an_node& n = add_node(exons, chro);
      n.gene = gene;
      n.start = s;
      n.end = e;
    }
  }
  count_bases(exons, fa_header);
  drop_n_rich(exons);
  tools_common::checked_file exon_out;
  if (!exon_out.open("exon_GC.txt", "w")) return;
  for (const a_chr& c : exons)
    for (const an_node& n : c.list)
      exon_out.printf("%d\t%s\t%d\t%d\t%d\t%d\t%d\n", n.gene, c.id.c_str(), n.start, n.end, n.nnum, n.gcnum, n.atnum);
  finish(exon_out, "exon_GC.txt");
}

// Reads rows in the column order annotate writes; with_gene tells the exon layout, with its
// leading gene number, from the bin layout. Read counts start at 0, and a row that does not parse
// ends the table.
bool read_table(const std::string& name, bool with_gene, table& t) {
  std::ifstream in(name);
  if (!in) return false;
  std::string chro;
  int gene = 0, s, e, nn, gc, at;
  while ((!with_gene || in >> gene) && in >> chro >> s >> e >> nn >> gc >> at) {
    an_node& n = add_node(t, chro);
    n = an_node{s, e, gene, 0, nn, gc, at};
  }
  return true;
}

// Name -> table chromosome, for the names whose reads are counted.
std::unordered_map<std::string, a_chr*> counted_chromosomes(table& t) {
  // The pointers lead into t, so no chromosome may be added to it while the map is in use. emplace
  // keeps the first entry of a repeated name, so reads go to that one.
  std::unordered_map<std::string, a_chr*> by_name;
  for (a_chr& c : t)
    if (std::find_if(std::begin(chrs_map), std::end(chrs_map), [&](const char* n) { return c.id == n; }) !=
        std::end(chrs_map))
      by_name.emplace(c.id, &c);
  return by_name;
}

// The node holding pos, in a chromosome's nodes sorted by start.
an_node* node_at(a_chr& c, int pos) {
  // Finds the first node starting after pos and steps back to the last one starting at or before
  // it. With nodes 100-200 and 300-400, position 350 gives the second; 250 steps back to the first
  // but lies past its end, and 50 has no node before it, so both give null.
  auto it = std::upper_bound(c.list.begin(), c.list.end(), pos, [](int p, const an_node& n) { return p < n.start; });
  if (it == c.list.begin()) return nullptr;
  --it;
  return pos <= it->end ? &*it : nullptr;
}

void count_reads(const std::string& sam_file, table& exons, table& bins) {
  FILE* sam = fopen(sam_file.c_str(), "r");
  if (!sam) return;
  auto exon_chromosomes = counted_chromosomes(exons);
  auto bin_chromosomes = counted_chromosomes(bins);
  std::string line;
  while (tools_common::read_whole_line(sam, line)) {
    if (line.empty() || line[0] == '@') continue;
    // The three tabs bound the third SAM field, the reference name, and the position follows the
    // last of them. If a tab is missing, npos is passed along, so a single test of t3 covers short
    // lines.
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    // A '*' as reference name marks a read without an alignment.
    if (t3 == std::string::npos || line[t2 + 1] == '*') continue;
    const std::string chro = line.substr(t2 + 1, t3 - t2 - 1);
    const int pos = atoi(line.c_str() + t3 + 1);
    // The tables are searched independently, so a position covered by both an exon and a bin
    // counts in both. The flag field is not consulted: each alignment line with a position counts.
    for (auto* by_name : {&exon_chromosomes, &bin_chromosomes}) {
      auto found = by_name->find(chro);
      if (found == by_name->end()) continue;
      if (an_node* n = node_at(*found->second, pos)) n->read++;
    }
  }
  fclose(sam);
}

// Loads both tables, adds the reads in one pass over the SAM file, then writes one result per
// table, this time with a heading row.
void call(const std::string& sam_file, const std::string& exon_table, const std::string& bin_table,
          const std::string& stem) {
  const std::string exon_out_name = stem + "_mapping_exon_GC.txt";
  const std::string bin_out_name = stem + "_mapping_binned_integenic_region_GC.txt";
  // Both outputs are compared with all three inputs before anything is opened for writing, as
  // opening would empty a matching input.
  for (const std::string* input : {&sam_file, &exon_table, &bin_table})
    if (is_same_file(input->c_str(), exon_out_name.c_str()) || is_same_file(input->c_str(), bin_out_name.c_str()))
      return;
  table exons, bins;
  if (!read_table(exon_table, true, exons) || !read_table(bin_table, false, bins)) return;
  count_reads(sam_file, exons, bins);
  tools_common::checked_file exon_out;
  if (!exon_out.open(exon_out_name.c_str(), "w")) return;
  exon_out.puts("entrezid\tchr\tchr_start\tchr_stop\tnnum\tgcnum\tatnum\tnreads\n");
  for (const a_chr& c : exons)
    for (const an_node& n : c.list)
      exon_out.printf("%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n", n.gene, c.id.c_str(), n.start, n.end, n.nnum, n.gcnum,
                      n.atnum, n.read);
  // Without a complete exon result the bin result is not started.
  if (!finish(exon_out, exon_out_name)) return;
  tools_common::checked_file bin_out;
  if (!bin_out.open(bin_out_name.c_str(), "w")) return;
  bin_out.puts("chr\tchr_start\tchr_stop\tnnum\tgcnum\tatnum\tnreads\n");
  for (const a_chr& c : bins)
    for (const an_node& n : c.list)
      bin_out.printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\n", c.id.c_str(), n.start, n.end, n.nnum, n.gcnum, n.atnum, n.read);
  finish(bin_out, bin_out_name);
}

}  // namespace detection_call

// Checks each argument and the string it points to before use; a null ends the call without a
// message or a file.
void tools_detectionCallAnnotation(char** exon_file, char** ir_file, char** species, int* bin_size) {
  if (!exon_file || !exon_file[0] || !ir_file || !ir_file[0] || !species || !species[0] || !bin_size) return;
  detection_call::annotate(exon_file[0], ir_file[0], species[0], *bin_size);
}

// Expects tables laid out like the GC files of the annotation entry. output_stem is put in front
// of both result names and may include a folder.
void tools_detectionCall(char** sam_file, char** exon_table, char** bin_table, char** output_stem) {
  if (!sam_file || !sam_file[0] || !exon_table || !exon_table[0] || !bin_table || !bin_table[0] || !output_stem ||
      !output_stem[0])
    return;
  detection_call::call(sam_file[0], exon_table[0], bin_table[0], output_stem[0]);
}
