// The GC annotation builder: per annotated feature, the G/C fraction of its
// gene's exonic bases, and for background, bins of 2,000 bases outside the
// genes (or inside their introns) with their G/C fractions.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "entries/tool-mains.h"
#include "foundation/HelperFunctions.h"
#include "foundation/aliases.h"
#include "foundation/annotation.h"
#include "foundation/hashtable.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"

namespace gc_annotation {

// Computes G/C fractions in two readings of one annotation. run packs the FASTA sequences into
// memory, then has load_features_annotation call add_feature, which stores the features in the
// shared DTCcontext_t. From these process_chromosomes builds base totals per gene and writes the
// background bins through write_bins. A second reading, with second_pass set, calls add_feature
// again to print a row per feature. The order matters: totals and bins need the sequences and the
// stored features, and the rows need the finished totals.
constexpr unsigned BIN_SIZE = 2000;

struct DTCexon_t {
  std::string gene_name;
  std::string chro_name;
  unsigned start;
  unsigned end;
  int is_negative_strand;
};

// Bases packed two to a byte, 4 bits each (A 0, C 1, G 2, T 3, other 15),
// the even position in the low half.
struct packed_sequence {
  // With an odd length the unused high half of the last byte is 0 and would read as an A, so
  // positions passed to code must stay below length; count_bases checks its range first.
  std::vector<uint8_t> bytes;
  unsigned long long length = 0;
  void push(char c) {
    uint8_t code;
    switch (c) {
      case 'A': case 'a': code = 0; break;
      case 'C': case 'c': code = 1; break;
      case 'G': case 'g': code = 2; break;
      case 'T': case 't': code = 3; break;
      default: code = 15;
    }
    // An even length opens a new byte, whose high half must be 0 for the later OR to work. A, C, G
    // are stored as 0x10 and 0x02.
    if (length % 2 == 0)
      bytes.push_back(code);
    else
      bytes.back() |= static_cast<uint8_t>(code << 4);
    length++;
  }
  // 0-based position.
  int code(unsigned long long at) const { return (bytes[at / 2] >> ((at % 2) * 4)) & 15; }
};

struct gc_count {
  unsigned long long gc = 0;
  // Counts A, C, G and T alone, so a stretch of N does not pull the fraction down. Where it stays
  // 0 the fraction is NaN, which differs from a true 0.
  unsigned long long all = 0;
  double fraction() const { return all ? static_cast<double>(gc) / static_cast<double>(all) : std::nan(""); }
};

struct DTCcontext_t {
  std::vector<DTCexon_t> exon_table;
  // Names in order of first appearance in the FASTA file; this fixes the order of the bins, which
  // the unordered chro_4bit_table could not.
  std::vector<std::string> chro_list;
  std::unordered_map<std::string, packed_sequence> chro_4bit_table;
  std::unordered_map<std::string, gc_count> gene_to_GC_TOTAL_table;
  std::unordered_map<std::string, std::string> anno_to_sam_chro;  // from the alias file
  tools_common::checked_file out_FP_genes;
  tools_common::checked_file out_FP_bins;
  std::string out_file_name, anno_file_name, alias_file_name;
  int anno_file_format = ANNOTATION_FORMAT_GTF;
  std::string gene_id_column_name = "gene_id";
  std::string transcript_id_column_name = "transcript_id";
  std::string used_feature_type = "exon";
  std::string fasta_file_name;
  int use_intron_bins = 0;
  long filled_bins = 0;
  bool second_pass = false;
  size_t row = 0;
};

// 1-based inclusive; nothing when the sequence is shorter than the end.
gc_count count_bases(const packed_sequence& seq, unsigned long long start, unsigned long long end) {
  gc_count c;
  // A range that runs past the sequence is not clipped but gives zero counts as a whole: bases 900
  // to 1100 of a 1,000-base sequence add nothing.
  if (start < 1 || end > seq.length || start > end) return c;
  for (unsigned long long p = start - 1; p < end; p++) {
    int code = seq.code(p);
    if (code < 4) c.all++;
    if (code == 1 || code == 2) c.gc++;
  }
  return c;
}

bool load_fasta(DTCcontext_t& c) {
  FILE* fp = fopen(c.fasta_file_name.c_str(), "r");
  if (!fp) {
    Rprintf("ERROR: unable to open the FASTA file '%s'.\n", c.fasta_file_name.c_str());
    return false;
  }
  std::string line;
  // Stays valid while more sequences are added, because an unordered_map does not move its
  // elements when it grows.
  packed_sequence* current = nullptr;
  while (tools_common::read_whole_line(fp, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') {
      std::string name = line.substr(1);
      // The whole header after '>' is the name, including text behind a space. A repeated name is
      // listed once and its earlier bases are dropped below, so the last sequence of that name
      // counts.
      if (!c.chro_4bit_table.count(name)) c.chro_list.push_back(name);
      current = &c.chro_4bit_table[name];
      *current = packed_sequence();
      continue;
    }
    if (!current) continue;
    for (char ch : line) current->push(ch);
  }
  fclose(fp);
  Rprintf("%ld items loaded from FASTA.\n", static_cast<long>(c.chro_list.size()));
  return true;
}

std::string mapped_chro(const DTCcontext_t& c, const std::string& anno_name) {
  auto found = c.anno_to_sam_chro.find(anno_name);
  return found == c.anno_to_sam_chro.end() ? anno_name : found->second;
}

int add_feature(const char* gene_id, const char*, const char* chro_name, unsigned int start, unsigned int end,
                int is_negative_strand, void* context) {
  auto* c = static_cast<DTCcontext_t*>(context);
  const std::string chro = mapped_chro(*c, chro_name);
  if (!c->second_pass) {
    c->exon_table.push_back(DTCexon_t{gene_id, chro, start, end, is_negative_strand});
    return 0;
  }
  // The second reading writes the rows in annotation order.
  auto found = c->gene_to_GC_TOTAL_table.find(gene_id);
  // A gene without a total and one whose total has no countable base both get NaN; their rows are
  // still written.
  double fraction = found == c->gene_to_GC_TOTAL_table.end() ? std::nan("") : found->second.fraction();
  c->out_FP_genes.printf("%s\t%s\t%u\t%u\t%c\t%.5f\n", gene_id, chro.c_str(), start, end,
                         is_negative_strand ? '-' : '+', fraction);
  return 0;
}

struct span {
  unsigned long long start, end;
};

// Sorting by start makes a comparison with the last merged span sufficient. Spans must share a
// base to be joined: 1-100 and 100-150 become 1-150, while 1-100 and 101-150 stay apart, so
// callers have to skip the empty gap between them.
std::vector<span> merge_spans(std::vector<span> spans) {
  std::sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.start < b.start; });
  std::vector<span> merged;
  for (const span& s : spans) {
    if (!merged.empty() && s.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, s.end);
    else
      merged.push_back(s);
  }
  return merged;
}

void write_bins(DTCcontext_t& c, const std::string& chro, const packed_sequence& seq, unsigned long long from,
                unsigned long long to) {
  while (from <= to) {
    // A rest under 4,000 bases becomes one bin, which avoids a short bin at the end of a longer
    // range. For 1 to 5000 the first bin is 1-2000, and the 3,000 bases left go out as 2001-5000.
    unsigned long long end = to - from + 1 < 2 * BIN_SIZE ? to : from + BIN_SIZE - 1;
    gc_count g = count_bases(seq, from, end);
    char name[32];
    // The number runs on across chromosomes, so bin names do not repeat within the file. Ten
    // characters of prefix, up to 19 digits and the end mark fit in 32 bytes.
    snprintf(name, sizeof(name), "_fill_bin_%07ld", ++c.filled_bins);
    c.out_FP_bins.printf("%s\t%s\t%llu\t%llu\t%c\t%.5f\n", name, chro.c_str(), from, end, '+', g.fraction());
    from = end + 1;
  }
}

// The features of a FASTA sequence: under its own name, without a leading
// "chr", or with "chr" added to a name of at most two characters.
const std::vector<DTCexon_t*>* features_of(const std::map<std::string, std::vector<DTCexon_t*>>& by_chro,
                                           const std::string& name) {
  // The exact name is tried first and wins over the variants: chr1 is looked up as chr1, then 1; X
  // as X, then chrX.
  std::vector<std::string> names = {name};
  if (name.rfind("chr", 0) == 0) names.push_back(name.substr(3));
  if (name.size() <= 2) names.push_back("chr" + name);
  for (const auto& n : names) {
    auto found = by_chro.find(n);
    if (found != by_chro.end()) return &found->second;
  }
  return nullptr;
}

void process_chromosomes(DTCcontext_t& c) {
  std::map<std::string, std::vector<DTCexon_t*>> by_chro;
  for (DTCexon_t& e : c.exon_table) by_chro[e.chro_name].push_back(&e);
  for (const std::string& chro : c.chro_list) {
    const std::vector<DTCexon_t*>* found = features_of(by_chro, chro);
    // A sequence with no features is left out altogether, so it gives no background bins either.
    if (!found) continue;
    std::vector<DTCexon_t*> features = *found;
    // The features here share one chro_name, so start decides. The trimming by largest_end below
    // depends on this order.
    std::stable_sort(features.begin(), features.end(), [](const DTCexon_t* a, const DTCexon_t* b) {
      if (a->chro_name != b->chro_name) return a->chro_name < b->chro_name;
      return a->start < b->start;
    });
    Rprintf("Annotations for %s (%ld) were sorted.\n", chro.c_str(), static_cast<long>(features.size()));
    const packed_sequence& seq = c.chro_4bit_table[chro];
    std::map<std::string, unsigned long long> largest_end;
    std::map<std::string, span> gene_spans;
    for (const DTCexon_t* e : features) {
      unsigned long long& last = largest_end[e->gene_name];
      // Cuts off bases already counted for the gene: after exon 100-200, exon 150-250 counts from
      // 201 to 250 and exon 120-180 counts nothing. For a new gene last is 0.
      unsigned long long from = std::max<unsigned long long>(e->start, last + 1);
      if (from <= e->end) {
        gc_count g = count_bases(seq, from, e->end);
        gc_count& total = c.gene_to_GC_TOTAL_table[e->gene_name];
        total.gc += g.gc;
        total.all += g.all;
      }
      last = std::max<unsigned long long>(last, e->end);
      auto [it, fresh] = gene_spans.emplace(e->gene_name, span{e->start, e->end});
      if (!fresh) {
        it->second.start = std::min<unsigned long long>(it->second.start, e->start);
        it->second.end = std::max<unsigned long long>(it->second.end, e->end);
      }
    }
    std::vector<span> spans;
    for (const auto& kv : gene_spans) spans.push_back(kv.second);
    std::vector<span> genes = merge_spans(spans);
    if (!c.use_intron_bins) {
      // The first base not yet passed. With genes 5001-8000 and 12001-13000 the gaps are 1-5000
      // and 8001-12000, followed by what lies behind 13000 up to the end of the sequence.
      unsigned long long from = 1;
      for (const span& g : genes) {
        if (g.start > from) write_bins(c, chro, seq, from, g.start - 1);
        from = std::max(from, g.end + 1);
      }
      if (from <= seq.length) write_bins(c, chro, seq, from, seq.length);
      Rprintf("%s has %ld merged genes from %ld item hashtable\n", chro.c_str(), static_cast<long>(genes.size()),
              static_cast<long>(gene_spans.size()));
    } else {
      std::vector<span> exons;
      for (const DTCexon_t* e : features) exons.push_back(span{e->start, e->end});
      // Merged across genes, so a gap between two groups holds no exon of an overlapping gene
      // either.
      std::vector<span> groups = merge_spans(exons);
      for (size_t k = 1; k < groups.size(); k++) {
        unsigned long long from = groups[k - 1].end + 1, to = groups[k].start - 1;
        if (from > to) continue;
        // Keeps the gaps within one merged gene region; the rest lie between genes.
        bool inside = std::any_of(genes.begin(), genes.end(), [&](const span& g) { return g.start <= from && to <= g.end; });
        if (inside) write_bins(c, chro, seq, from, to);
      }
    }
  }
}

int run(int argc, char** argv) {
  DTCcontext_t c;
  optind = 0;
  opterr = 1;
  int opt;
  while ((opt = getopt(argc, argv, "a:G:o:F:A:g:e:I")) != -1) {
    std::string value = optarg ? std::string(optarg).substr(0, 299) : "";
    if ((opt == 'a' || opt == 'G' || opt == 'o' || opt == 'A') &&
        !tools_common::take_file_name(optarg, 299, static_cast<char>(opt), value))
      return 1;
    switch (opt) {
      case 'a': c.anno_file_name = value; break;
      case 'G': c.fasta_file_name = value; break;
      case 'o': c.out_file_name = value; break;
      case 'F':
        if (value == "GTF") {
          c.anno_file_format = ANNOTATION_FORMAT_GTF;
        } else if (value == "SAF") {
          c.anno_file_format = ANNOTATION_FORMAT_SAF;
        } else {
          Rprintf("ERROR: unknown annotation format: %s\n", value.c_str());
          return 1;
        }
        break;
      case 'A': c.alias_file_name = value; break;
      case 'g': c.gene_id_column_name = value; break;
      case 'e': c.used_feature_type = value; break;
      case 'I': c.use_intron_bins = 1; break;
      default: break;
    }
  }
  if (c.anno_file_name.empty() || c.fasta_file_name.empty() || c.out_file_name.empty()) {
    Rprintf("ERROR: the annotation (-a), the genome FASTA file (-G) and the output file (-o) must be specified.\n");
    return 1;
  }
  const std::string bins_name = c.out_file_name + "-bins";
  // Checked before an output is opened, because mode "w" would empty an input at once.
  if (refuse_output_over_input({c.out_file_name, bins_name}, {c.anno_file_name, c.fasta_file_name, c.alias_file_name}))
    return 1;
  if (!c.alias_file_name.empty()) {
    HashTable* aliases = load_alias_table(c.alias_file_name.c_str());
    if (!aliases) return 1;
    // Turns the table round, value to key, because mapped_chro looks up by annotation name. If a
    // value occurs twice, emplace keeps the first entry met. The strings are copied, so the table
    // can be destroyed afterwards.
    for (long long b = 0; b < aliases->numOfBuckets; b++)
      for (KeyValuePair* p = aliases->bucketArray[b]; p; p = p->next)
        c.anno_to_sam_chro.emplace(static_cast<const char*>(p->value), static_cast<const char*>(p->key));
    HashTableDestroy(aliases);
  }
  if (!load_fasta(c)) return 1;
  const char* transcript_column = nullptr;
  int loaded = load_features_annotation(c.anno_file_name.c_str(), c.anno_file_format, c.gene_id_column_name.c_str(),
                                        transcript_column, c.used_feature_type.c_str(), &c, add_feature);
  if (loaded < 0) return 1;
  Rprintf("%ld items loaded from annotation file.\n", static_cast<long>(c.exon_table.size()));
  // Tables of a failed run would be read back as complete: both go.
  auto remove_outputs = [&] {
    if (c.out_FP_genes) c.out_FP_genes.close();
    if (c.out_FP_bins) c.out_FP_bins.close();
    unlink_output_file(c.out_file_name.c_str());
    unlink_output_file(bins_name.c_str());
  };
  const bool genes_opened = c.out_FP_genes.open(c.out_file_name.c_str(), "w");
  // The bins file is tried only once the rows file is open, and the rows file is removed below
  // only if this run opened it.
  if (!genes_opened || !c.out_FP_bins.open(bins_name.c_str(), "w")) {
    Rprintf("ERROR: unable to create the output files '%s' and '%s'.\n", c.out_file_name.c_str(), bins_name.c_str());
    if (genes_opened) {
      c.out_FP_genes.close();
      unlink_output_file(c.out_file_name.c_str());
    }
    return 1;
  }
  const char* header = "GeneID\tChr\tStart\tEnd\tStrand\tGCfraction\n";
  c.out_FP_genes.puts(header);
  c.out_FP_bins.puts(header);
  process_chromosomes(c);
  // From here add_feature prints instead of collecting. The reading repeats the same arguments so
  // that the rows cover the features that went into the totals.
  c.second_pass = true;
  if (load_features_annotation(c.anno_file_name.c_str(), c.anno_file_format, c.gene_id_column_name.c_str(),
                               transcript_column, c.used_feature_type.c_str(), &c, add_feature) < 0) {
    remove_outputs();
    return 1;
  }
  const bool genes_ok = c.out_FP_genes.close();
  const bool bins_ok = c.out_FP_bins.close();
  if (!genes_ok || !bins_ok) {
    Rprintf("ERROR: cannot write the output files '%s' and '%s'.\n", c.out_file_name.c_str(), bins_name.c_str());
    remove_outputs();
    return 1;
  }
  return 0;
}

}  // namespace gc_annotation

int detectionCall_Main(int argc, char** argv) { return gc_annotation::run(argc, argv); }
