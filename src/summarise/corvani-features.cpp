// The tool's own annotation reader and the feature index that the counting
// core searches: sorted per-chromosome columns, blocks of about sqrt(n)
// neighbouring features and a reverse table of 2^17-base bins.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "summarise/corvani-core.h"

namespace {

// Turns an annotation file into the arrays that interval lookups use. load_feature_info reads one
// feature per line, keeps gene and chromosome names as offsets into one growing buffer and counts
// features per chromosome and start bin. sort_feature_info then lays the features out by
// chromosome, sorts each range by start, cuts it into blocks and points each bin at the lowest
// block that reaches it. The load must finish first, since the later arrays hold plain pointers
// into the name buffer, which may move while it grows. cv_free_feature_index releases the arrays
// and both tables, but not the name buffer.
constexpr int LINE_LIMIT = 3000;
constexpr unsigned int INITIAL_FEATURES = 400000;
constexpr unsigned int INITIAL_CHRO_COVER = 5000000;
constexpr long long INITIAL_BLOCKS = 2000;

// Cuts the line in place: the results point into it, and separators are overwritten with zeros.
// strtok_r takes a run of tabs as one separator, so an empty column vanishes and the later ones
// move left.
std::vector<char*> split_tab_runs(char* line) {
  std::vector<char*> fields;
  char* save = nullptr;
  for (char* tok = strtok_r(line, "\t", &save); tok; tok = strtok_r(nullptr, "\t", &save)) fields.push_back(tok);
  return fields;
}

// A sign or blank in front fails too, so the coordinates parsed later are never negative.
bool starts_with_digit(const char* text) { return text && text[0] >= '0' && text[0] <= '9'; }

// A coordinate of more than 10 characters or above 2^31 - 1 is refused.
bool coordinate_too_large(const char* text) {
  if (strlen(text) > 10) return true;
  // Ten digits can still be too much: 2147483648 is refused. Because of this limit end + 1 fits
  // the unsigned chro_possible_length.
  return strtoll(text, nullptr, 10) > 2147483647LL;
}

void chro_info_destroy(void* value) {
  auto* info = static_cast<cv_chromosome_index_info*>(value);
  free(info->reverse_table_start_index);
  free(info);
}

// Finds the record of a chromosome or makes it on first sight. After the put, name and record
// belong to the hash table; if an allocation fails, nothing is added and null comes back.
cv_chromosome_index_info* chromosome_record(cv_thread_global_context_t* gc, const char* chro) {
  auto* info = static_cast<cv_chromosome_index_info*>(HashTableGet(gc->exontable_chro_table, chro));
  if (info) return info;
  info = static_cast<cv_chromosome_index_info*>(calloc(1, sizeof(cv_chromosome_index_info)));
  char* key = static_cast<char*>(malloc(256));
  if (!info || !key) {
    free(info);
    free(key);
    return nullptr;
  }
  snprintf(key, 256, "%s", chro);
  // The count before the insert becomes the number, so chromosomes are numbered 0, 1, 2 in order
  // of first appearance, without gaps. sort_feature_info uses these numbers as indexes.
  info->chro_number = static_cast<unsigned int>(gc->exontable_chro_table->numOfElements);
  info->reverse_table_start_index_size = static_cast<int>(INITIAL_CHRO_COVER);
  // 5000000 / 131072 gives 38, and the 2 extra make 40 bins: one for the partly filled last bin
  // and one beyond it, which sort_feature_info may read.
  const size_t bins = INITIAL_CHRO_COVER / (1u << CV_REVERSE_TABLE_BIN_BITS) + 2;
  info->reverse_table_start_index = static_cast<unsigned int*>(calloc(bins, sizeof(unsigned int)));
  if (!info->reverse_table_start_index) {
    free(info);
    free(key);
    return nullptr;
  }
  HashTablePut(gc->exontable_chro_table, key, info);
  return info;
}

bool grow_reverse_table(cv_chromosome_index_info* info) {
  const long long old_cover = info->reverse_table_start_index_size;
  // The new cover is 1.3 times the needed length but at least twice the old cover. A need of
  // 6000000 gives 7800000, so 10000000 is used and the table goes from 40 to 78 bins.
  long long cover = static_cast<long long>(info->chro_possible_length * 1.3);
  if (cover < old_cover * 2) cover = old_cover * 2;
  const size_t old_bins = static_cast<size_t>(old_cover / (1 << CV_REVERSE_TABLE_BIN_BITS) + 2);
  const size_t bins = static_cast<size_t>(cover / (1 << CV_REVERSE_TABLE_BIN_BITS) + 2);
  auto* grown = static_cast<unsigned int*>(realloc(info->reverse_table_start_index, bins * sizeof(unsigned int)));
  if (!grown) return false;
  // The entries are counters while loading, so new ones must start at 0.
  memset(grown + old_bins, 0, (bins - old_bins) * sizeof(unsigned int));
  info->reverse_table_start_index = grown;
  info->reverse_table_start_index_size = static_cast<int>(cover > 2147483647LL ? 2147483647LL : cover);
  return true;
}

void print_no_feature_error(cv_thread_global_context_t* gc, int file_type) {
  const bool gtf = file_type == 100;
  if (gc->annotation_file_screen_output[0])
    Rprintf("ERROR: no features were loaded in format %s. The annotation format can be specified by the "
            "'isGTFAnnotationFile' option%s.\n",
            gtf ? "GTF" : "SAF", gtf ? ", and the required feature type can be specified by the 'GTF.featureType' option" : "");
  else
    Rprintf("ERROR: no features were loaded in format %s. The annotation format can be specified by the '-F' "
            "option%s.\n",
            gtf ? "GTF" : "SAF", gtf ? ", and the required feature type can be specified by the '-t' option." : "");
  Rprintf("The porgram has to terminate.\n\n");
}

// Extra attribute values of one GTF line, tab-joined ("NA" when absent).
char* extra_attribute_values(cv_thread_global_context_t* gc, const char* attributes) {
  std::string joined;
  std::vector<char> value(50001);
  std::string names(gc->reported_extra_columns);
  size_t at = 0;
  bool first = true;
  while (at <= names.size()) {
    size_t end = names.find('\t', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    int got = GTF_extra_column_value(attributes, name.c_str(), value.data(), static_cast<int>(value.size()));
    if (!first) joined += '\t';
    joined += got > 0 ? value.data() : "NA";
    first = false;
    at = end + 1;
  }
  return memstrcpy(joined.c_str());
}

}  // namespace

// Appends a zero-terminated copy and returns its offset, or -1 with unistr_buffer_exhausted set.
// Offsets are used because realloc can move the buffer and make pointers stale. The buffer must
// already exist, as each growth step is half of its current size.
long long unistr_cpy(cv_thread_global_context_t* gc, const char* text, int length) {
  // Widened to 64 bits so the sum cannot wrap near 4 GB. It is a loop because one growth step may
  // not be enough for a long text.
  while (static_cast<unsigned long long>(gc->unistr_buffer_used) + length + 1 >=
         static_cast<unsigned long long>(gc->unistr_buffer_size) - 1) {
    // Below this limit the next step stays within 32 bits: 1999999999 / 2 * 3 is 2999999997.
    // Dividing first also keeps the product from overflowing.
    if (gc->unistr_buffer_size > 1999999999u) {
      Rprintf("Error: exceed memory limit (4GB) for storing annotation data.\n");
      gc->unistr_buffer_exhausted = 1;
      return -1;
    }
    unsigned int grown = gc->unistr_buffer_size / 2 * 3;
    char* space = static_cast<char*>(realloc(gc->unistr_buffer_space, grown));
    if (!space) {
      Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      gc->unistr_buffer_exhausted = 1;
      return -1;
    }
    gc->unistr_buffer_space = space;
    gc->unistr_buffer_size = grown;
  }
  const long long offset = gc->unistr_buffer_used;
  memcpy(gc->unistr_buffer_space + offset, text, static_cast<size_t>(length));
  gc->unistr_buffer_space[offset + length] = 0;
  gc->unistr_buffer_used += static_cast<unsigned int>(length) + 1;
  return offset;
}

// Returns the number of features, -1 if the file cannot be opened or read, or -2 for bad content
// or lack of memory. On success the caller owns the array; a failure found while reading frees it.
// Once created, the chromosome table stays in gc either way, for cv_free_feature_index to release.
int load_feature_info(cv_thread_global_context_t* gc, const char* annotation_file, int file_type,
                      cv_feature_info_t** loaded_features) {
  // The reader is large: it lives on the heap.
  auto reader_owner = std::make_unique<autozip_fp>();
  autozip_fp& reader = *reader_owner;
  if (autozip_open(annotation_file, &reader) < 0) return -1;

  gc->exontable_chro_table = HashTableCreate(1603);
  HashTableSetHashFunction(gc->exontable_chro_table, cv_chro_hash);
  HashTableSetKeyComparisonFunction(gc->exontable_chro_table, cv_strcmp_chro);
  HashTableSetDeallocationFunctions(gc->exontable_chro_table, free, chro_info_destroy);
  gc->longest_chro_name = 0;
  if (gc->do_junction_counting) {
    gc->junction_features_table = nullptr;  // created on the first feature
    gc->junction_bucket_table = nullptr;
  }

  unsigned int capacity = INITIAL_FEATURES;
  auto* features = static_cast<cv_feature_info_t*>(calloc(capacity, sizeof(cv_feature_info_t)));
  if (!features) {
    autozip_close(&reader);
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -2;
  }
  unsigned int loaded = 0;
  int line_number = 0;
  bool missing_gene_id = false;
  int status = 0;
  std::vector<char> line(LINE_LIMIT + 2);
  std::vector<char> attribute_copy(LINE_LIMIT + 2);
  char gene_name[256];

  int got;
  while ((got = autozip_gets(&reader, line.data(), LINE_LIMIT + 1)) > 0) {
    line_number++;
    if (is_comment_line(line.data(), file_type, line_number - 1)) continue;
    // split_tab_runs is about to put zeros into the line, so a whole copy is kept for the GTF
    // attributes.
    memcpy(attribute_copy.data(), line.data(), line.size());
    std::vector<char*> fields = split_tab_runs(line.data());

    const char *chro = nullptr, *start_text = nullptr, *end_text = nullptr, *strand_text = nullptr;
    signed char strand = 0;
    char* extra = nullptr;
    if (file_type == 100) {
      if (fields.size() < 3) continue;
      // The type is tested before the column count, so a short line of another type passes without
      // a warning.
      if (strcmp(fields[2], gc->feature_name_column) != 0) continue;
      if (fields.size() < 9) {
        Rprintf("\nWarning: the format on the %d-th line is wrong.\n", line_number);
        continue;
      }
      chro = fields[0];
      start_text = fields[3];
      end_text = fields[4];
      strand_text = fields[6];
      // A line with too few columns is skipped with a warning, but a bad coordinate stops the
      // whole load.
      if (!starts_with_digit(start_text) || !starts_with_digit(end_text)) {
        Rprintf("\nError: Line %d contains a format error. The expected annotation format is GTF/GFF.\n", line_number);
        status = -2;
        break;
      }
    } else {
      if (fields.size() < 4) {
        Rprintf("\nWarning: the format on the %d-th line is wrong.\n", line_number);
        continue;
      }
      snprintf(gene_name, sizeof(gene_name), "%s", fields[0]);
      chro = fields[1];
      start_text = fields[2];
      end_text = fields[3];
      strand_text = fields.size() > 4 ? fields[4] : nullptr;
      if (!starts_with_digit(start_text) || !starts_with_digit(end_text)) {
        Rprintf("\nError: Line %d contains a format error. The expected annotation format is SAF.\n", line_number);
        status = -2;
        break;
      }
    }
    if (coordinate_too_large(start_text) || coordinate_too_large(end_text)) {
      Rprintf("\nError: Line %d contains a coordinate greater than 2^31!\n", line_number);
      status = -2;
      break;
    }
    const long long start = strtoll(start_text, nullptr, 10), end = strtoll(end_text, nullptr, 10);
    if (file_type == 100) {
      // GTF positions start at 1, so a start of 0 is refused. An end equal to the start passes as
      // a feature of one base.
      if (start == 0 || end <= 0 || end < start) {
        Rprintf("\nError: the feature on the %d-th line has zero coordinate or zero lengths\n\n", line_number);
        status = -2;
        break;
      }
      strand = strand_text[0] == '-' ? 1 : strand_text[0] == '+' ? 0 : -1;
      // The attribute text runs to the end of the line, tabs included.
      const char* attributes = attribute_copy.data() + (fields[8] - line.data());
      int got = GTF_extra_column_value(attributes, gc->gene_id_column, gene_name, sizeof(gene_name));
      if (got <= 0) {
        if (!missing_gene_id) {
          std::string example(attributes);
          while (!example.empty() && (example.back() == '\n' || example.back() == '\r')) example.pop_back();
          Rprintf("\nERROR: failed to find the gene identifier attribute in the 9th column of the provided GTF "
                  "file.\nThe specified gene identifier attribute is '%s' \nAn example of attributes included in "
                  "your GTF annotation is '%s' \nThe program has to terminate.\n\n",
                  gc->gene_id_column, example.c_str());
        }
        // Only the first such line is reported. Reading goes on, but the flag turns an otherwise
        // good status into -2 after the loop.
        missing_gene_id = true;
        continue;
      }
      if (gc->reported_extra_columns) extra = extra_attribute_values(gc, attributes);
    } else {
      if (end < start) {
        Rprintf("\nError: Line %d contains a feature that do not have a positive length!\n", line_number);
        status = -2;
        break;
      }
      if (strand_text) {
        std::string s(strand_text);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // A missing or empty strand column counts as forward (0), and text other than + or - gives
        // -1.
        strand = s == "+" || s.empty() ? 0 : s == "-" ? 1 : -1;
      }
      if (gc->do_detection_call && fields.size() > 5) {
        std::string gc_value(fields[5]);
        if (!gc_value.empty()) gc_value.pop_back();
        if (!HashTableGet(gc->GCcontent_table, gene_name))
          HashTablePut(gc->GCcontent_table, memstrcpy(gene_name), memstrcpy(gc_value.c_str()));
      }
    }

    if (loaded >= capacity) {
      unsigned int grown = capacity * 2;
      auto* more = static_cast<cv_feature_info_t*>(realloc(features, sizeof(cv_feature_info_t) * grown));
      if (!more) {
        Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
        free(extra);
        status = -2;
        break;
      }
      memset(more + capacity, 0, sizeof(cv_feature_info_t) * (grown - capacity));
      features = more;
      capacity = grown;
    }
    char chro_name[256];
    snprintf(chro_name, sizeof(chro_name), "%s", chro);
    const int name_length = static_cast<int>(strlen(gene_name)), chro_length = static_cast<int>(strlen(chro_name));
    long long name_pos = unistr_cpy(gc, gene_name, name_length);
    long long chro_pos = name_pos < 0 ? -1 : unistr_cpy(gc, chro_name, chro_length);
    if (name_pos < 0 || chro_pos < 0) {
      free(extra);
      status = -2;
      break;
    }
    cv_feature_info_t& feature = features[loaded];
    feature.extra_columns = extra;
    feature.feature_name_pos = static_cast<unsigned int>(name_pos);
    // A gene name "ABC1" at offset 100 takes 5 bytes with its zero, so the chromosome name lies at
    // 105 and the delta is 5. Gene names are cut to 255 characters, so the delta is at most 256
    // and fits 16 bits.
    feature.chro_name_pos_delta = static_cast<unsigned short>((chro_pos - name_pos) & 0xffff);
    feature.start = static_cast<unsigned int>(start);
    feature.end = static_cast<unsigned int>(end);
    feature.is_negative_strand = strand;
    // Input position for now; sort_feature_info replaces it with the row in the sorted columns.
    feature.sorted_order = loaded;
    if (chro_length > gc->longest_chro_name) gc->longest_chro_name = chro_length;

    cv_chromosome_index_info* info = chromosome_record(gc, chro_name);
    if (!info) {
      Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      // The feature already owns extra, so it must be counted for the cleanup loop to free it. The
      // exits before this point free extra themselves.
      loaded++;
      status = -2;
      break;
    }
    if (static_cast<unsigned int>(end + 1) > info->chro_possible_length)
      info->chro_possible_length = static_cast<unsigned int>(end + 1);
    info->chro_features++;
    // The table must cover the new end before the count below. The start is at most the end, and
    // the end is below chro_possible_length, so the bin index stays in range.
    if (info->chro_possible_length >= static_cast<unsigned int>(info->reverse_table_start_index_size) &&
        !grow_reverse_table(info)) {
      Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      loaded++;
      status = -2;
      break;
    }
    // While loading, an entry counts the features that start in its bin; sort_feature_info reads
    // the counts and then reuses the table for block numbers.
    info->reverse_table_start_index[feature.start >> CV_REVERSE_TABLE_BIN_BITS]++;
    if (gc->do_junction_counting) register_junc_feature(gc, gene_name, chro_name, feature.start, feature.end);
    loaded++;
  }
  autozip_close(&reader);
  gc->exontable_nchrs = static_cast<int>(gc->exontable_chro_table->numOfElements);

  // A read error or damaged gzip data (the reader said which): what was
  // read is dropped, nothing is counted.
  if (status == 0 && got < 0) status = -1;
  // Each of these tests needs status 0, so the first failure keeps its code.
  if (status == 0 && missing_gene_id) status = -2;
  if (status == 0 && loaded == 0) {
    print_no_feature_error(gc, file_type);
    status = -2;
  }
  if (status != 0) {
    for (unsigned int i = 0; i < loaded; i++) free(features[i].extra_columns);
    free(features);
    *loaded_features = nullptr;
    return status;
  }
  print_in_box(80, 0, 0, "   Features : %u\n", loaded);
  *loaded_features = features;
  return static_cast<int>(loaded);
}

// Gives each distinct gene a number from 0 upwards. The table holds number + 1, because a stored 0
// would look like the null of a missing key. gene_name_array keeps the given pointer, so the text
// must outlive it.
long long find_or_insert_gene_name(cv_thread_global_context_t* gc, const char* name) {
  void* found = HashTableGet(gc->gene_name_table, name);
  if (found) return reinterpret_cast<long long>(found) - 1;
  const long long number = gc->gene_name_table->numOfElements;
  HashTablePut(gc->gene_name_table, name, reinterpret_cast<void*>(number + 1));
  gc->gene_name_array[number] = const_cast<char*>(name);
  return number;
}

// Leaves in each bin the lowest block whose span touches it. Block 7 covering 100000 to 300000
// touches bins 0 to 2; a bin that already holds 5 keeps it. This needs CV_NO_BLOCK to be larger
// than real block numbers.
void register_reverse_table(long long block_no, long long this_block_min_start, long long this_block_max_end,
                            cv_chromosome_index_info* chro_info) {
  const long long first = this_block_min_start >> CV_REVERSE_TABLE_BIN_BITS;
  const long long last = this_block_max_end >> CV_REVERSE_TABLE_BIN_BITS;
  for (long long bin = first; bin <= last; bin++)
    if (chro_info->reverse_table_start_index[bin] > static_cast<unsigned long long>(block_no))
      chro_info->reverse_table_start_index[bin] = static_cast<unsigned int>(block_no);
}

namespace {

// The five parallel columns of one chromosome's range, sorted by start.
struct feature_columns {
  // The pointers are borrowed: they lead to the first row of one chromosome inside the gc arrays
  // and the link vector. Row indexes in the sort callbacks count from there.
  long long* start;
  long long* stop;
  char* strand;
  long long* geneid;
  unsigned int* link;
  std::vector<long long> scratch_start, scratch_stop, scratch_geneid;
  std::vector<char> scratch_strand;
  std::vector<unsigned int> scratch_link;
};

int feature_sort_compare(void* arr, int l, int r) {
  auto* c = static_cast<feature_columns*>(arr);
  if (c->start[l] > c->start[r]) return 1;
  if (c->start[l] < c->start[r]) return -1;
  return 0;
}

// The columns must move as one: a row left behind in link would give a feature the wrong
// sorted_order.
void feature_sort_exchange(void* arr, int l, int r) {
  auto* c = static_cast<feature_columns*>(arr);
  std::swap(c->start[l], c->start[r]);
  std::swap(c->stop[l], c->stop[r]);
  std::swap(c->strand[l], c->strand[r]);
  std::swap(c->geneid[l], c->geneid[r]);
  std::swap(c->link[l], c->link[r]);
}

// Of two equal starts the second run's is taken first.
void feature_merge(void* arr, int start, int items, int items2) {
  auto* c = static_cast<feature_columns*>(arr);
  const int total = items + items2;
  c->scratch_start.resize(total);
  c->scratch_stop.resize(total);
  c->scratch_geneid.resize(total);
  c->scratch_strand.resize(total);
  c->scratch_link.resize(total);
  int left = start, right = start + items;
  const int left_end = start + items, right_end = start + total;
  // Starts 100, 300 in the first run and 100, 200 in the second come out as the second run's 100,
  // the first run's 100, 200, 300. The result goes to scratch, since writing in place would
  // overwrite rows not yet taken.
  for (int out = 0; out < total; out++) {
    int take;
    if (left >= left_end)
      take = right++;
    else if (right >= right_end)
      take = left++;
    else if (c->start[left] < c->start[right])
      take = left++;
    else
      take = right++;
    c->scratch_start[out] = c->start[take];
    c->scratch_stop[out] = c->stop[take];
    c->scratch_geneid[out] = c->geneid[take];
    c->scratch_strand[out] = c->strand[take];
    c->scratch_link[out] = c->link[take];
  }
  for (int i = 0; i < total; i++) {
    c->start[start + i] = c->scratch_start[i];
    c->stop[start + i] = c->scratch_stop[i];
    c->geneid[start + i] = c->scratch_geneid[i];
    c->strand[start + i] = c->scratch_strand[i];
    c->link[start + i] = c->scratch_link[i];
  }
}

bool grow_blocks(cv_thread_global_context_t* gc, long long* capacity) {
  // One capacity serves three arrays, so it is raised after they have all grown. 2000 becomes
  // 2600.
  const long long grown = static_cast<long long>(*capacity * 1.3);
  auto grow = [&](long long*& array) {
    auto* more = static_cast<long long*>(realloc(array, sizeof(long long) * static_cast<size_t>(grown)));
    if (more) array = more;
    return more != nullptr;
  };
  if (!grow(gc->exontable_block_end_index) || !grow(gc->exontable_block_min_start) ||
      !grow(gc->exontable_block_max_end))
    return false;
  *capacity = grown;
  return true;
}

}  // namespace

// Places rows by chromosome, sorts each chromosome's range, then cuts it into blocks. The name
// buffer must not grow from here on, because exontable_chr and gene_name_array point into it.
void sort_feature_info(cv_thread_global_context_t* gc, unsigned int features, cv_feature_info_t* loaded_features) {
  const size_t n = features;
  gc->exontable_chr = static_cast<char**>(calloc(n, sizeof(char*)));
  gc->exontable_geneid = static_cast<long long*>(calloc(n, sizeof(long long)));
  gc->exontable_start = static_cast<long long*>(calloc(n, sizeof(long long)));
  gc->exontable_stop = static_cast<long long*>(calloc(n, sizeof(long long)));
  gc->exontable_strand = static_cast<char*>(calloc(n, 1));
  // Holds, for each row, the index of its feature in loaded_features, so that the row's final
  // place can be written back after the sort.
  std::vector<unsigned int> link(n);
  long long block_capacity = INITIAL_BLOCKS;
  gc->exontable_block_end_index = static_cast<long long*>(malloc(sizeof(long long) * INITIAL_BLOCKS));
  gc->exontable_block_min_start = static_cast<long long*>(malloc(sizeof(long long) * INITIAL_BLOCKS));
  gc->exontable_block_max_end = static_cast<long long*>(malloc(sizeof(long long) * INITIAL_BLOCKS));
  gc->gene_name_table = HashTableCreate(5000);
  HashTableSetHashFunction(gc->gene_name_table, HashTableStringHashFunction);
  HashTableSetKeyComparisonFunction(gc->gene_name_table, my_strcmp);
  gc->gene_name_array = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  gc->exontable_exons = static_cast<int>(features);

  std::vector<cv_chromosome_index_info*> by_number(static_cast<size_t>(gc->exontable_nchrs));
  for (long long b = 0; b < gc->exontable_chro_table->numOfBuckets; b++)
    for (KeyValuePair* p = gc->exontable_chro_table->bucketArray[b]; p; p = p->next) {
      auto* info = static_cast<cv_chromosome_index_info*>(p->value);
      by_number[info->chro_number] = info;
    }
  unsigned int running = 0;
  std::vector<unsigned int> next_free(by_number.size());
  for (size_t c = 0; c < by_number.size(); c++) {
    // Running sums give each chromosome one unbroken range: counts of 3, 2 and 4 start at rows 0,
    // 3 and 5.
    by_number[c]->chro_feature_table_start = running;
    next_free[c] = running;
    running += by_number[c]->chro_features;
  }

  for (unsigned int i = 0; i < features; i++) {
    cv_feature_info_t& f = loaded_features[i];
    char* name = gc->unistr_buffer_space + f.feature_name_pos;
    char* chro = name + f.chro_name_pos_delta;
    auto* info = static_cast<cv_chromosome_index_info*>(HashTableGet(gc->exontable_chro_table, chro));
    const unsigned int pos = next_free[info->chro_number]++;
    gc->exontable_chr[pos] = chro;
    // Runs before the sort, so genes are numbered by first appearance in the annotation, not by
    // position.
    gc->exontable_geneid[pos] = find_or_insert_gene_name(gc, name);
    gc->exontable_start[pos] = f.start;
    gc->exontable_stop[pos] = f.end;
    gc->exontable_strand[pos] = f.is_negative_strand;
    link[pos] = i;
  }

  long long block_no = 0;
  for (cv_chromosome_index_info* info : by_number) {
    const unsigned int last_bin = (info->chro_possible_length >> CV_REVERSE_TABLE_BIN_BITS) + 1;
    std::vector<int> bin_limit(last_bin + 1);
    for (unsigned int bin = 0; bin <= last_bin; bin++) {
      // This is still the feature count left by the load, so it must be read before the reset to
      // CV_NO_BLOCK below.
      const double starting = info->reverse_table_start_index[bin];
      // Adding 0.9999999 before the cut rounds the root up: 10 features give 4.16, so 4, while 9
      // give exactly 3. The next line keeps the limit between 1 and 1000, also for an empty bin.
      int limit = static_cast<int>(std::sqrt(starting) + 0.9999999);
      bin_limit[bin] = std::min(1000, std::max(1, limit));
    }
    const size_t bins = static_cast<size_t>(info->reverse_table_start_index_size / (1 << CV_REVERSE_TABLE_BIN_BITS) + 2);
    for (size_t bin = 0; bin < bins; bin++) info->reverse_table_start_index[bin] = CV_NO_BLOCK;

    const unsigned int first = info->chro_feature_table_start;
    feature_columns columns{gc->exontable_start + first, gc->exontable_stop + first, gc->exontable_strand + first,
                            gc->exontable_geneid + first, link.data() + first, {}, {}, {}, {}, {}};
    merge_sort(&columns, static_cast<int>(info->chro_features), feature_sort_compare, feature_sort_exchange,
               feature_merge);

    info->chro_block_table_start = static_cast<unsigned int>(block_no);
    long long block_min_start = 0, block_max_end = 0;
    int block_items = 0;
    // end_position is the row after the block's last, so block ends are exclusive. A block begins
    // where the one before it ended, or at the chromosome's first row.
    auto close_block = [&](unsigned int end_position) {
      if (block_no >= block_capacity - 1) grow_blocks(gc, &block_capacity);
      gc->exontable_block_end_index[block_no] = end_position;
      gc->exontable_block_min_start[block_no] = block_min_start;
      gc->exontable_block_max_end[block_no] = block_max_end;
      register_reverse_table(block_no, block_min_start, block_max_end, info);
      block_no++;
    };
    for (unsigned int pos = first; pos < first + info->chro_features; pos++) {
      loaded_features[link[pos]].sorted_order = pos;
      const long long start = gc->exontable_start[pos];
      if (block_items > 0) {
        const unsigned int block_bin = static_cast<unsigned int>(block_min_start >> CV_REVERSE_TABLE_BIN_BITS);
        // Tested before the row is added, so a limit of 4 lets a block reach 5 rows; the sixth
        // opens a new one.
        const bool full = block_items > bin_limit[std::min(block_bin, last_bin)];
        // The starts in a block stay in one bin, though its ends may reach into later ones.
        const bool other_bin = static_cast<unsigned int>(start >> CV_REVERSE_TABLE_BIN_BITS) != block_bin;
        if (full || other_bin) {
          close_block(pos);
          block_items = 0;
        }
      }
      if (block_items == 0) {
        block_min_start = start;
        block_max_end = gc->exontable_stop[pos];
      }
      // Rows are sorted by start, so the first one gives the block's lowest start, but the highest
      // end can belong to any row and has to be tracked.
      block_max_end = std::max(block_max_end, gc->exontable_stop[pos]);
      block_items++;
    }
    // The loop closes a block only when a later row arrives, so the last one is closed here.
    if (block_items > 0) close_block(first + info->chro_features);
    info->chro_block_table_end = static_cast<unsigned int>(block_no);
  }
  gc->exontable_nblocks = static_cast<int>(block_no);
}

// Pointers are cleared after freeing, so a second call finds nothing to free. It also serves after
// a failed load, when the chromosome table exists but the columns do not, provided those pointers
// started out null.
void cv_free_feature_index(cv_thread_global_context_t* gc) {
  free(gc->exontable_chr);
  free(gc->exontable_geneid);
  free(gc->exontable_start);
  free(gc->exontable_stop);
  free(gc->exontable_strand);
  free(gc->exontable_block_end_index);
  free(gc->exontable_block_min_start);
  free(gc->exontable_block_max_end);
  free(gc->gene_name_array);
  if (gc->gene_name_table) HashTableDestroy(gc->gene_name_table);
  if (gc->exontable_chro_table) HashTableDestroy(gc->exontable_chro_table);
  gc->exontable_chr = nullptr;
  gc->exontable_geneid = nullptr;
  gc->exontable_start = gc->exontable_stop = nullptr;
  gc->exontable_strand = nullptr;
  gc->exontable_block_end_index = gc->exontable_block_min_start = gc->exontable_block_max_end = nullptr;
  gc->gene_name_array = nullptr;
  gc->gene_name_table = gc->exontable_chro_table = nullptr;
}
