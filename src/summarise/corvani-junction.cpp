// Junction counting: every N gap of a delivered read or pair, annotated by
// the genes whose span holds each end and by the splice-site bases.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "summarise/corvani-core.h"

namespace {

constexpr long long GENE_TABLE_BUCKETS = 48367;
constexpr long long BUCKET_TABLE_BUCKETS = 76037;
// Clears the low 17 bits, which maps a position to the start of its 131,072-base bucket: 300000
// becomes 262144. sort_bucket_table files genes under these starts and locate_junc_features looks
// them up the same way, so the step of 1u << 17 in the filing loop has to change together with
// this mask.
constexpr unsigned int BUCKET_MASK = ~((1u << 17) - 1);
// Size of both gene arrays in cv_write_final_junctions and the limit handed to
// locate_junc_features, which stops collecting there; further genes at a crowded position are left
// out.
constexpr int MAX_GENES_PER_SITE = 3000;

// Frees the list and its pointer array but not the genes: those belong to the inner tables of
// junction_features_table, and one gene can sit in several bucket lists.
void free_bucket_table_list(void* value) {
  auto* list = static_cast<gene_info_list_t*>(value);
  free(list->genes);
  free(list);
}

void destroy_inner_gene_table(void* value) { HashTableDestroy(static_cast<HashTable*>(value)); }

// Counts are held in the value pointer itself, not behind it, so a missing key, which comes back
// as null, reads as 0.
uintptr_t count_of(HashTable* table, const char* key) { return reinterpret_cast<uintptr_t>(HashTableGet(table, key)); }

// A new key is stored as a heap copy, because callers pass stack buffers or keys owned by another
// table, and the tables from cv_new_junction_table free their own keys. A stored 2 with an add of
// 3 becomes 5. The add must not be 0 for a new key: the stored null would look like absence to
// count_of.
void add_count(HashTable* table, const char* key, uintptr_t add) {
  uintptr_t now = count_of(table, key);
  if (now)
    HashTablePutReplaceEx(table, key, reinterpret_cast<void*>(now + add), 0, 0, 0);
  else
    HashTablePut(table, memstrcpy(key), reinterpret_cast<void*>(add));
}

}  // namespace

// Keys are released with free, so they must be heap copies. Values get no deallocator because they
// are integers held in pointers.
HashTable* cv_new_junction_table(long long buckets) {
  HashTable* table = HashTableCreate(buckets);
  HashTableSetHashFunction(table, HashTableStringHashFunction);
  HashTableSetKeyComparisonFunction(table, cv_strcmp_chro);
  HashTableSetDeallocationFunctions(table, free, nullptr);
  return table;
}

// Keeps one span per gene and chromosome and widens it with each feature: calls with 100-200 and
// then 400-500 leave 100-500, so the gaps between exons belong to the gene too. The outer table
// maps a chromosome to an inner table, which maps a gene name to its span.
void register_junc_feature(cv_thread_global_context_t* gc, const char* gene_name, const char* chro, unsigned int start,
                           unsigned int stop) {
  if (!gc->junction_features_table) {
    gc->junction_features_table = HashTableCreate(1603);
    HashTableSetHashFunction(gc->junction_features_table, cv_chro_hash);
    HashTableSetKeyComparisonFunction(gc->junction_features_table, my_strcmp);
    HashTableSetDeallocationFunctions(gc->junction_features_table, free, destroy_inner_gene_table);
  }
  auto* genes = static_cast<HashTable*>(HashTableGet(gc->junction_features_table, chro));
  if (!genes) {
    genes = HashTableCreate(GENE_TABLE_BUCKETS);
    HashTableSetHashFunction(genes, cv_chro_hash);
    HashTableSetKeyComparisonFunction(genes, my_strcmp);
    // The key is the gene_name array inside the value, so freeing the value releases both. A key
    // deallocator here would be handed an address inside that block.
    HashTableSetDeallocationFunctions(genes, nullptr, free);
    HashTablePut(gc->junction_features_table, memstrcpy(chro), genes);
  }
  auto* gene = static_cast<cv_junction_gene_t*>(HashTableGet(genes, gene_name));
  if (!gene) {
    gene = static_cast<cv_junction_gene_t*>(calloc(1, sizeof(cv_junction_gene_t)));
    snprintf(gene->gene_name, sizeof(gene->gene_name), "%s", gene_name);
    gene->pos_first_base = start;
    gene->pos_last_base = stop;
    HashTablePut(genes, gene->gene_name, gene);
    return;
  }
  gene->pos_first_base = std::min(gene->pos_first_base, start);
  gene->pos_last_base = std::max(gene->pos_last_base, stop);
}

// Files the gene spans by chromosome and bucket, so that a lookup scans one short list instead of
// the whole annotation. The buckets are chosen from the spans as they are now, so
// register_junc_feature must have seen all features first: a gene widened later would be absent
// from the buckets it newly reaches.
void sort_bucket_table(cv_thread_global_context_t* gc) {
  gc->junction_bucket_table = HashTableCreate(BUCKET_TABLE_BUCKETS);
  HashTableSetHashFunction(gc->junction_bucket_table, HashTableStringHashFunction);
  HashTableSetKeyComparisonFunction(gc->junction_bucket_table, my_strcmp);
  HashTableSetDeallocationFunctions(gc->junction_bucket_table, free, free_bucket_table_list);
  // With no registered gene the bucket table still exists but stays empty, and lookups find
  // nothing.
  if (!gc->junction_features_table) return;
  HashTable* chros = gc->junction_features_table;
  for (long long b = 0; b < chros->numOfBuckets; b++)
    for (KeyValuePair* c = chros->bucketArray[b]; c; c = c->next) {
      const char* chro = static_cast<const char*>(c->key);
      auto* genes = static_cast<HashTable*>(c->value);
      for (long long gb = 0; gb < genes->numOfBuckets; gb++)
        for (KeyValuePair* g = genes->bucketArray[gb]; g; g = g->next) {
          auto* gene = static_cast<cv_junction_gene_t*>(g->value);
          // A gene goes into each bucket its span touches: 100000-300000 is filed under 0, 131072
          // and 262144, and the next start, 393216, lies past its end. The 64-bit counter matters
          // near the top of the 32-bit range, where adding the step to an unsigned int would wrap
          // to 0 and the loop would not end.
          for (unsigned long long bucket = gene->pos_first_base & BUCKET_MASK; bucket <= gene->pos_last_base;
               bucket += 1u << 17) {
            char key[300];
            snprintf(key, sizeof(key), "%s:%llu", chro, bucket);
            auto* list = static_cast<gene_info_list_t*>(HashTableGet(gc->junction_bucket_table, key));
            if (!list) {
              list = static_cast<gene_info_list_t*>(calloc(1, sizeof(gene_info_list_t)));
              list->space = 3;
              list->genes = static_cast<cv_junction_gene_t**>(calloc(3, sizeof(cv_junction_gene_t*)));
              HashTablePut(gc->junction_bucket_table, memstrcpy(key), list);
            }
            if (list->used >= list->space) {
              // Growth is by three entries at first and by about 30 percent once that is more: the
              // capacities run 3, 6, 9, 12, 15, 19.
              list->space = std::max(list->used + 3, static_cast<int>(list->used * 1.3));
              list->genes = static_cast<cv_junction_gene_t**>(realloc(list->genes, sizeof(cv_junction_gene_t*) * list->space));
            }
            list->genes[list->used++] = gene;
          }
        }
    }
}

// Fills ret_genes with the genes whose span holds pos, both ends included, and returns how many
// there are, at most max_ret_genes. The genes stay owned by junction_features_table, so the caller
// must not free them. If sort_bucket_table has not run, the result is 0.
int locate_junc_features(cv_thread_global_context_t* gc, const char* chro, unsigned int pos,
                         cv_junction_gene_t** ret_genes, int max_ret_genes) {
  if (!gc->junction_bucket_table) return 0;
  std::vector<std::string> names;
  // Reads and annotation may spell a chromosome differently, so several names are tried in order:
  // the alias if there is one, the name as given, the name without "chr", and the name with "chr"
  // put in front. For "chr1" without an alias these are "chr1", "1" and "chrchr1".
  if (gc->BAM_chros_to_anno_table) {
    const char* anno = static_cast<const char*>(HashTableGet(gc->BAM_chros_to_anno_table, chro));
    if (anno) names.emplace_back(anno);
  }
  names.emplace_back(chro);
  if (strlen(chro) >= 4 && strncmp(chro, "chr", 3) == 0) names.emplace_back(chro + 3);
  names.emplace_back(std::string("chr") + chro);
  for (const std::string& name : names) {
    char key[300];
    // Must give the same text as the key built in sort_bucket_table: position 300000 on chr1 gives
    // "chr1:262144".
    snprintf(key, sizeof(key), "%s:%u", name.c_str(), pos & BUCKET_MASK);
    auto* list = static_cast<gene_info_list_t*>(HashTableGet(gc->junction_bucket_table, key));
    if (!list) continue;
    int found = 0;
    for (int i = 0; i < list->used && found < max_ret_genes; i++)
      if (list->genes[i]->pos_first_base <= pos && list->genes[i]->pos_last_base >= pos) ret_genes[found++] = list->genes[i];
    // The first spelling that has a bucket list ends the search, even when no gene in that list
    // covers pos, so genes found under two spellings are not mixed.
    return found;
  }
  return 0;
}

namespace {

// events[i] tells what lies between section i and section i + 1, so the loop stops one section
// early. Returns the number of junctions written to out, which must have room for max_out.
int calc_junctions_from_cigarInts(int sections, const unsigned int* starts, const unsigned short* lengths,
                                  char* const* chros, const char* events, cv_junction_info_t* out, int max_out) {
  int found = 0;
  for (int i = 0; i + 1 < sections && found < max_out; i++) {
    if (events[i] != 'N') continue;
    const char* chro = chros[i + 1] ? chros[i + 1] : "";
    cv_junction_info_t& j = out[found++];
    snprintf(j.chromosome_name_left, sizeof(j.chromosome_name_left), "%s", chro);
    snprintf(j.chromosome_name_right, sizeof(j.chromosome_name_right), "%s", chro);
    // Both positions are exon bases, not intron bases: a section that starts at 101 with length 50
    // ends at 150, and if the next one starts at 1001 the junction runs from 150 to 1001.
    j.last_exon_base_left = starts[i] + lengths[i] - 1;
    j.first_exon_base_right = starts[i + 1];
  }
  return found;
}

bool same_junction(const cv_junction_info_t& a, const cv_junction_info_t& b) {
  return a.last_exon_base_left == b.last_exon_base_left && a.first_exon_base_right == b.first_exon_base_right &&
         strcmp(a.chromosome_name_left, b.chromosome_name_left) == 0 &&
         strcmp(a.chromosome_name_right, b.chromosome_name_right) == 0;
}

}  // namespace

// Takes one read or a pair; either pointer may be null, and bin2 is looked at only in paired-end
// mode. The gaps of both ends are gathered first and counted afterwards, so that a gap crossed by
// both can be recognised.
void process_line_junctions(cv_thread_global_context_t* gc, cv_thread_thread_context_t* tc, char* bin1, char* bin2) {
  const int max_M = std::min(std::max(gc->max_M.load(), 1), CV_MAX_M_LIMIT);
  // The buffers grow but do not shrink. Their old contents are not needed, so they are freed and
  // allocated anew instead of being resized.
  if (tc->junctions_capacity < max_M) {
    free(tc->junctions_end1);
    free(tc->junctions_end2);
    tc->junctions_end1 = static_cast<cv_junction_info_t*>(malloc(sizeof(cv_junction_info_t) * max_M));
    tc->junctions_end2 = static_cast<cv_junction_info_t*>(malloc(sizeof(cv_junction_info_t) * max_M));
    if (!tc->junctions_end1 || !tc->junctions_end2) {
      free(tc->junctions_end1);
      free(tc->junctions_end2);
      // Pointers and capacity are reset together: with capacity 0 a later call allocates again
      // instead of using or freeing the released blocks.
      tc->junctions_end1 = tc->junctions_end2 = nullptr;
      tc->junctions_capacity = 0;
      return;
    }
    tc->junctions_capacity = max_M;
  }
  const int items = gc->sambam_chro_table_items.load(std::memory_order_acquire);
  SamBam_Reference_Info* chro_table = gc->sambam_chro_table.load(std::memory_order_acquire);
  cv_parsed_end_t parsed1{}, parsed2{};
  int n1 = 0, n2 = 0;
  const char* read_group = nullptr;
  if (bin1) {
    parse_bin(chro_table, items, bin1, nullptr, &parsed1, tc->proc_Starting_Chro_Points_1BASE,
              tc->proc_Starting_Read_Points, tc->proc_Section_Read_Lengths, tc->proc_ChroNames,
              tc->proc_Event_After_Section, max_M, nullptr, nullptr, gc->assign_reads_to_RG);
    // The gaps of the first end must be extracted before the second end is parsed, because both
    // parse_bin calls write into the same proc_ arrays of tc.
    n1 = calc_junctions_from_cigarInts(parsed1.sections, tc->proc_Starting_Chro_Points_1BASE, tc->proc_Section_Read_Lengths,
                                       tc->proc_ChroNames, tc->proc_Event_After_Section, tc->junctions_end1, max_M);
    read_group = parsed1.read_group;
  }
  if (gc->is_paired_end_mode_assign && bin2) {
    parse_bin(chro_table, items, bin2, nullptr, &parsed2, tc->proc_Starting_Chro_Points_1BASE,
              tc->proc_Starting_Read_Points, tc->proc_Section_Read_Lengths, tc->proc_ChroNames,
              tc->proc_Event_After_Section, max_M, nullptr, nullptr, gc->assign_reads_to_RG);
    n2 = calc_junctions_from_cigarInts(parsed2.sections, tc->proc_Starting_Chro_Points_1BASE, tc->proc_Section_Read_Lengths,
                                       tc->proc_ChroNames, tc->proc_Event_After_Section, tc->junctions_end2, max_M);
    // When both ends carry a read group, that of the second end is used.
    if (parsed2.read_group) read_group = parsed2.read_group;
  }
  if (n1 + n2 == 0) return;
  HashTable* junctions = tc->junction_counting_table;
  HashTable* sites = tc->splicing_point_table;
  // The tables of the read group take the place of those in tc, so a junction is counted in one
  // set or the other, not in both. If get_RG_tables gives null, the tables in tc are used.
  if (gc->assign_reads_to_RG && read_group) {
    cv_RG_tables_t* rg = get_RG_tables(gc, tc, read_group);
    if (rg) {
      junctions = rg->junction_counting_table;
      sites = rg->splicing_point_table;
    }
  }
  std::vector<const cv_junction_info_t*> seen;
  // Counts a junction once per read or pair, however many of its gaps match it. The pointers in
  // seen refer to junctions_end1 and junctions_end2, which are not reallocated while this runs.
  auto count_one = [&](const cv_junction_info_t& j) {
    for (const cv_junction_info_t* earlier : seen)
      if (same_junction(*earlier, j)) return;
    seen.push_back(&j);
    char key[600];
    snprintf(key, sizeof(key), "%s\t%u\t%s\t%u", j.chromosome_name_left, j.last_exon_base_left, j.chromosome_name_right,
             j.first_exon_base_right);
    // A junction from 150 to 1001 on chr1 adds one to its four-field key and one to each of the
    // sites chr1 150 and chr1 1001. Two different junctions of one pair that share a site add two
    // to that site.
    add_count(junctions, key, 1);
    snprintf(key, sizeof(key), "%s\t%u", j.chromosome_name_left, j.last_exon_base_left);
    add_count(sites, key, 1);
    snprintf(key, sizeof(key), "%s\t%u", j.chromosome_name_right, j.first_exon_base_right);
    add_count(sites, key, 1);
  };
  for (int i = 0; i < n1; i++) count_one(tc->junctions_end1[i]);
  for (int i = 0; i < n2; i++) count_one(tc->junctions_end2[i]);
}

namespace {

// Gives the sort rank of a key: "12" and "chr12" give 12, X 90, Y 91, M 99, other names with "chr"
// 0 and the rest -1, so unranked names sort first. atoi stops at the tab after the chromosome, so
// position digits do not enter. A bare X, Y or M counts only if no letter or digit follows it:
// "MT" gives -1.
int key_chromosome_number(const char* key) {
  auto special = [](char c, char next) -> int {
    if (isalnum(static_cast<unsigned char>(next))) return -2;
    return c == 'X' ? 90 : c == 'Y' ? 91 : c == 'M' ? 99 : -2;
  };
  int leading = atoi(key);
  if (leading > 0) return leading;
  if ((key[0] == 'X' || key[0] == 'Y' || key[0] == 'M') && key[1]) {
    int s = special(key[0], key[1]);
    if (s > 0) return s;
  }
  if (strncmp(key, "chr", 3) == 0) {
    int n = atoi(key + 3);
    if (n > 0) return n;
    if (key[3] == 'X') return 90;
    if (key[3] == 'Y') return 91;
    if (key[3] == 'M') return 99;
    return 0;
  }
  return -1;
}

// keys and numbers run in parallel: numbers[i] is the rank of keys[i], worked out once instead of
// in each comparison. Whatever moves an entry must move both. The scratch vectors are work space
// for merging.
struct junction_keys {
  std::vector<std::string> keys;
  std::vector<int> numbers;
  std::vector<std::string> scratch;
  std::vector<int> scratch_numbers;
};

std::string left_chromosome(const std::string& key) { return key.substr(0, key.find('\t')); }
unsigned long long left_position(const std::string& key) {
  size_t tab = key.find('\t');
  return strtoull(key.c_str() + tab + 1, nullptr, 10);
}

// Orders by rank, then by length of the left chromosome name, then by its text, then by left
// position as a number, so that 900 comes before 1000. The length step puts "chr1" ahead of longer
// names that share rank 1, such as "chr1_a".
int junckey_order(const junction_keys& k, int l, int r) {
  if (k.numbers[l] != k.numbers[r]) return k.numbers[l] > k.numbers[r] ? 1 : -1;
  std::string cl = left_chromosome(k.keys[l]), cr = left_chromosome(k.keys[r]);
  if (cl.size() != cr.size()) return cl.size() > cr.size() ? 1 : -1;
  int c = cl.compare(cr);
  if (c) return c > 0 ? 1 : -1;
  unsigned long long pl = left_position(k.keys[l]), pr = left_position(k.keys[r]);
  if (pl != pr) return pl > pr ? 1 : -1;
  // With the same left site the whole keys are compared as text, so here a right position of 1001
  // comes before 900.
  c = k.keys[l].compare(k.keys[r]);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

int junckey_sort_compare(void* arr, int l, int r) { return junckey_order(*static_cast<junction_keys*>(arr), l, r); }

void junckey_sort_exchange(void* arr, int l, int r) {
  auto* k = static_cast<junction_keys*>(arr);
  std::swap(k->keys[l], k->keys[r]);
  std::swap(k->numbers[l], k->numbers[r]);
}

// Equal keys keep their order.
void junckey_sort_merge(void* arr, int start, int items, int items2) {
  auto* k = static_cast<junction_keys*>(arr);
  k->scratch.clear();
  k->scratch_numbers.clear();
  int left = start, right = start + items;
  // The two sorted runs lie side by side: with start 4, items 3 and items2 2, the left run is 4 to
  // 6 and the right run 7 to 8.
  const int left_end = right, right_end = right + items2;
  while (left < left_end || right < right_end) {
    int take;
    if (left >= left_end)
      take = right++;
    else if (right >= right_end)
      take = left++;
    else if (junckey_order(*k, left, right) <= 0)
      take = left++;
    else
      take = right++;
    // Entries are gathered in scratch first, because writing them straight back could overwrite
    // part of the left run that has not been taken yet.
    k->scratch.push_back(k->keys[take]);
    k->scratch_numbers.push_back(k->numbers[take]);
  }
  for (int i = 0; i < items + items2; i++) {
    k->keys[start + i] = std::move(k->scratch[i]);
    k->numbers[start + i] = k->scratch_numbers[i];
  }
}

}  // namespace

// Writes one row per distinct junction and one count column per table, and returns 0, or -1 if the
// file could not be opened or written. Names and tables must have the same length and order, since
// header and counts come from separate loops. The tables passed in are read but not released.
int cv_write_final_junctions(cv_thread_global_context_t* gc, const char* output_file_name,
                             const std::vector<std::string>& column_names,
                             const std::vector<HashTable*>& junction_global_table_list,
                             const std::vector<HashTable*>& splicing_global_table_list) {
  // Site counts are summed over all columns, because the genes of a row are chosen once and not
  // per column.
  HashTable* merged_sites = cv_new_junction_table(156679);
  for (HashTable* sites : splicing_global_table_list)
    for (long long b = 0; b < sites->numOfBuckets; b++)
      for (KeyValuePair* p = sites->bucketArray[b]; p; p = p->next)
        add_count(merged_sites, static_cast<const char*>(p->key), reinterpret_cast<uintptr_t>(p->value));
  HashTable* all_keys = cv_new_junction_table(156679);
  junction_keys keys;
  for (HashTable* table : junction_global_table_list)
    for (long long b = 0; b < table->numOfBuckets; b++)
      for (KeyValuePair* p = table->bucketArray[b]; p; p = p->next) {
        const char* key = static_cast<const char*>(p->key);
        if (HashTableGet(all_keys, key)) continue;
        // all_keys serves as a set: the stored 1 is just a non-null mark, so a junction found in
        // three tables still gives one row.
        HashTablePut(all_keys, memstrcpy(key), reinterpret_cast<void*>(1));
        keys.keys.emplace_back(key);
        keys.numbers.push_back(key_chromosome_number(key));
      }
  merge_sort(&keys, static_cast<int>(keys.keys.size()), junckey_sort_compare, junckey_sort_exchange, junckey_sort_merge);

  char file_name[CV_NAME_FIELD + 20];
  snprintf(file_name, sizeof(file_name), "%s.jcounts", output_file_name);
  FILE* fp = f_zanr_open(file_name, "w");
  if (!fp) {
    HashTableDestroy(merged_sites);
    HashTableDestroy(all_keys);
    return -1;
  }
  bool ok = fprintf(fp, "PrimaryGene\tSecondaryGenes\tSite1_chr\tSite1_location\tSite1_strand\tSite2_chr\tSite2_"
                        "location\tSite2_strand") > 0;
  for (const std::string& name : column_names) ok = ok && fprintf(fp, "\t%s", gc->use_stdin_file ? "STDIN" : name.c_str()) > 0;
  ok = ok && fputc('\n', fp) != EOF;

  std::vector<cv_junction_gene_t*> site1(MAX_GENES_PER_SITE), site2(MAX_GENES_PER_SITE);
  for (const std::string& key : keys.keys) {
    if (!ok) break;
    char left_chro[260], right_chro[260];
    unsigned int left_pos = 0, right_pos = 0;
    // The widths leave room for the terminator in the 260-byte buffers. A key with an empty
    // chromosome, which calc_junctions_from_cigarInts produces for a null name, does not yield
    // four fields and gets no row.
    if (sscanf(key.c_str(), "%259[^\t]\t%u\t%259[^\t]\t%u", left_chro, &left_pos, right_chro, &right_pos) != 4) continue;
    const int n1 = locate_junc_features(gc, left_chro, left_pos, site1.data(), MAX_GENES_PER_SITE);
    const int n2 = locate_junc_features(gc, right_chro, right_pos, site2.data(), MAX_GENES_PER_SITE);

    const char* strand = "NA";
    if (gc->fasta_contigs) {
      // Reads the first two and the last two bases of the intron. Positions count from 1 and the
      // offsets from 0: for a junction from 150 to 1001, offset 150 covers bases 151-152 and
      // offset 998 covers bases 999-1000. The test for 3 keeps the unsigned subtraction from
      // wrapping.
      char donor[3] = {0}, acceptor[3] = {0};
      const bool got_donor = get_contig_fasta(gc->fasta_contigs, left_chro, left_pos, 2, donor) == 0;
      const bool got_acceptor = right_pos >= 3 && get_contig_fasta(gc->fasta_contigs, right_chro, right_pos - 3, 2, acceptor) == 0;
      if (!got_donor || !got_acceptor) {
        // The flag in gc limits the warning to the first such junction; the rows are still
        // written, with strand NA.
        if (!gc->is_junction_no_chro_shown) {
          gc->is_junction_no_chro_shown = 1;
          print_in_box(80, 0, 0, "   WARNING contig '%s' is not found in the", got_donor ? right_chro : left_chro);
          print_in_box(80, 0, 0, "   provided genome file!");
          print_in_box(80, 0, 0, "%s", "");
        }
      } else if (strcmp(donor, "GT") == 0 && strcmp(acceptor, "AG") == 0) {
        strand = "+";
      } else if (strcmp(donor, "CT") == 0 && strcmp(acceptor, "AC") == 0) {
        // CT and AC are the reverse complements of AG and GT, so this is a GT-AG intron of the
        // reverse strand as it reads on the forward strand.
        strand = "-";
      }
    }

    // One entry per gene name, with the number of junction ends it covers, 1 or 2.
    struct gene_choice {
      cv_junction_gene_t* gene;
      int sites;
      int which;  // bit 1 site 1, bit 2 site 2
    };
    std::vector<gene_choice> genes;
    auto collect = [&](cv_junction_gene_t** list, int n, int site) {
      for (int i = 0; i < n; i++) {
        auto it = std::find_if(genes.begin(), genes.end(),
                               [&](const gene_choice& g) { return strcmp(g.gene->gene_name, list[i]->gene_name) == 0; });
        if (it == genes.end()) {
          genes.push_back({list[i], 1, site});
        } else if (!(it->which & site)) {
          it->which |= site;
          it->sites++;
        }
      }
    };
    collect(site1.data(), n1, 1);
    collect(site2.data(), n2, 2);
    const bool shared = std::any_of(genes.begin(), genes.end(), [](const gene_choice& g) { return g.sites == 2; });
    // The narrowing applies when both ends have genes but none covers both, and equal site counts
    // leave the list as it is.
    if (!shared && n1 > 0 && n2 > 0) {
      char site_key[300];
      snprintf(site_key, sizeof(site_key), "%s\t%u", left_chro, left_pos);
      const uintptr_t count1 = count_of(merged_sites, site_key);
      snprintf(site_key, sizeof(site_key), "%s\t%u", right_chro, right_pos);
      const uintptr_t count2 = count_of(merged_sites, site_key);
      if (count1 != count2) {
        const int drop = count1 > count2 ? 1 : 2;
        genes.erase(std::remove_if(genes.begin(), genes.end(), [&](const gene_choice& g) { return g.which == drop; }),
                    genes.end());
      }
    }
    int primary = -1;
    // The primary gene covers the most ends; among equals the one that starts first wins, and
    // after that the one collected first, so genes of the left site go ahead. With two genes
    // covering one end each and starting at 500 and 200, the second becomes primary.
    for (size_t i = 0; i < genes.size(); i++) {
      if (primary < 0 || genes[i].sites > genes[static_cast<size_t>(primary)].sites ||
          (genes[i].sites == genes[static_cast<size_t>(primary)].sites &&
           genes[i].gene->pos_first_base < genes[static_cast<size_t>(primary)].gene->pos_first_base))
        primary = static_cast<int>(i);
    }
    std::string secondary;
    for (size_t i = 0; i < genes.size(); i++) {
      if (static_cast<int>(i) == primary) continue;
      if (!secondary.empty()) secondary += ",";
      secondary += genes[i].gene->gene_name;
    }
    ok = fprintf(fp, "%s\t%s\t%s\t%u\t%s\t%s\t%u\t%s", primary >= 0 ? genes[static_cast<size_t>(primary)].gene->gene_name : "NA",
                 secondary.empty() ? "NA" : secondary.c_str(), left_chro, left_pos, strand, right_chro, right_pos,
                 strand) > 0;
    // A table without this junction prints 0, so the rows keep the same number of columns.
    for (HashTable* table : junction_global_table_list)
      ok = ok && fprintf(fp, "\t%lu", static_cast<unsigned long>(count_of(table, key.c_str()))) > 0;
    ok = ok && fputc('\n', fp) != EOF;
  }
  // fclose stands first so that the file is closed even after an earlier error, and so that a
  // failure to flush buffered output counts as a failed write. An incomplete table is then
  // removed.
  ok = fclose(fp) == 0 && ok;
  if (!ok) {
    unlink_output_file(file_name);
    Rprintf("ERROR: disk is full; no junction counting table is generated.\n");
  }
  HashTableDestroy(merged_sites);
  HashTableDestroy(all_keys);
  return ok ? 0 : -1;
}
