// Known junctions: every intron an exon annotation implies (the gap between
// two consecutive exons of one gene on one chromosome) enters the global
// event table as an annotated junction, so that the realignment can pass
// reads through it.  The caller sorts the table and rebuilds its entry table.
#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "events/events.h"
#include "foundation/aliases.h"
#include "foundation/annotation.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

struct annotated_exon {
  unsigned int start;  // 0-based, inclusive
  unsigned int end;
  int is_negative_strand;
};

// Exons grouped by "gene:chromosome", in increasing order of start (exons
// of equal start in the order filed).  Explicit lengths: an exon at the
// chromosome's first base is an exon like any other.
struct known_junction_context {
  global_context_t* global_context;
  std::map<std::string, std::vector<annotated_exon>> genes;
  bool out_of_memory = false;
};

bool is_index_chromosome(const global_context_t* g, const char* name) {
  const HashTable* names = g->chromosome_table.read_name_to_index;
  return names && HashTableGet(names, name) != nullptr;
}

int do_juncs_add_feature(const char* gene_name, const char*, const char* chro_name, unsigned int feature_start,
                         unsigned int feature_end, int is_negative_strand, void* context) {
  auto* k = static_cast<known_junction_context*>(context);
  if (k->out_of_memory || feature_start < 1 || feature_end < feature_start) return 0;
  global_context_t* g = k->global_context;
  try {
    std::string name = chro_name;
    if (g->sam_chro_to_anno_chr_alias) {
      const char* alias = get_sam_chro_name_from_alias(g->sam_chro_to_anno_chr_alias, chro_name);
      if (alias) name = alias;
    }
    if (!is_index_chromosome(g, name.c_str())) {
      name = name.compare(0, 3, "chr") == 0 ? name.substr(3) : "chr" + name;
      if (name.size() > MAX_CHROMOSOME_NAME_LEN - 1) name.resize(MAX_CHROMOSOME_NAME_LEN - 1);
      // Exons on chromosomes the index does not hold give no junction.
      if (!is_index_chromosome(g, name.c_str())) return 0;
    }
    std::vector<annotated_exon>& exons = k->genes[std::string(gene_name) + ":" + name];
    const annotated_exon exon{feature_start - 1, feature_end - 1, is_negative_strand};
    const auto at = std::upper_bound(exons.begin(), exons.end(), exon,
                                     [](const annotated_exon& a, const annotated_exon& b) { return a.start < b.start; });
    exons.insert(at, exon);
  } catch (const std::bad_alloc&) {
    k->out_of_memory = true;
  }
  return 0;
}

// The linear position lies on the named chromosome, not in the padding or
// on a later chromosome.
bool inside_chromosome(global_context_t* g, unsigned int linear, const std::string& chro) {
  char* name = nullptr;
  int pos = 0;
  return linear != 0xFFFFFFFFu && locate_gene_position(linear, &g->chromosome_table, &name, &pos) == 0 && name &&
         chro == name;
}

// Appends the junctions of one gene; false when the bodies cannot grow.
bool add_annotation_to_junctions(global_context_t* g, const std::string& key, const std::vector<annotated_exon>& exons) {
  const std::string chro = key.substr(key.find(':') + 1);
  indel_context_t* table = get_indel_context(g);
  long long largest_end = -1;
  for (size_t t = 0; t + 1 < exons.size(); t++) {
    largest_end = std::max<long long>(largest_end, exons[t].end);
    const annotated_exon& next = exons[t + 1];
    // Overlapping or nested exons give no junction.
    if (largest_end < 0 || largest_end >= next.start) continue;
    const unsigned int small = linear_gene_position(&g->chromosome_table, chro.c_str(), static_cast<unsigned int>(largest_end));
    const unsigned int large = linear_gene_position(&g->chromosome_table, chro.c_str(), next.start);
    if (!inside_chromosome(g, small, chro) || !inside_chromosome(g, large, chro)) continue;
    const unsigned int no = table->total_events;
    chromosome_event_t* bodies = reallocate_event_space(g, nullptr, static_cast<int>(no));
    if (!bodies) return false;
    table->total_events++;
    chromosome_event_t* e = &bodies[no];
    *e = chromosome_event_t{};
    e->event_type = CHRO_EVENT_TYPE_JUNCTION;
    e->event_small_side = small;
    e->event_large_side = large;
    e->is_donor_found_or_annotation = 127;
    e->is_negative_strand = static_cast<char>(next.is_negative_strand ? 1 : 0);
    e->global_event_id = no;
  }
  return true;
}

}  // namespace

int load_known_junctions(global_context_t* global_context) {
  const configuration_t& config = global_context->config;
  if (!get_indel_context(global_context)) return 1;
  known_junction_context context{global_context, {}, false};
  const int loaded = load_features_annotation(config.exon_annotation_file, config.exon_annotation_file_type,
                                              config.exon_annotation_gene_id_column, nullptr,
                                              config.exon_annotation_feature_name_column, &context,
                                              do_juncs_add_feature);
  if (loaded < 0) return 1;
  if (context.out_of_memory) {
    zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  for (const auto& [key, exons] : context.genes)
    if (!add_annotation_to_junctions(global_context, key, exons)) {
      zanlog_printf(STAGE_MODULE, ZANLOG_FATAL, "%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      return 1;
    }
  return 0;
}
