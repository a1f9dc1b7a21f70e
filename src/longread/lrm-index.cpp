// The long-read aligner's loaders of index block 00 (seed table, packed
// bases, chromosome file), the vote lookup of one zandrel and the
// conversion of linear positions to chromosome positions.  Outside bytes
// are bounded by the file's size before anything is allocated.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "foundation/zandrel.h"
#include "longread/lrm-config.h"

namespace {

// Loads the files of index block 00 into memory and answers the lookups made on them. The driver
// first has the chromosome list and the padding read, then the seed table and the packed bases.
// Voting looks up a key in the seed table and gathers its hits by the read start they imply; a
// linear position is later turned into a chromosome and offset through the list of chromosome
// ends. Sizes found in a file are compared with the bytes it has left before memory is taken for
// them. The loaders print their own messages, and what was loaded before a failure stays in the
// context for its release.
struct file_closer {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Sequential reads of many small pieces through one large buffer.
class chunk_reader {
 public:
  // The file is borrowed, not owned. A failed allocation does not throw, so ok() must be asked
  // before the first take().
  explicit chunk_reader(FILE* fp) : fp_(fp), buffer_(new (std::nothrow) unsigned char[BYTES]) {}
  bool ok() const { return buffer_ != nullptr; }
  // Copies across refills: with 2 bytes held and 6 wanted, it copies 2, refills and copies 4.
  // False means the file ended or failed first, and part of the output may already be filled.
  bool take(void* out, size_t bytes) {
    unsigned char* to = static_cast<unsigned char*>(out);
    while (bytes > 0) {
      if (at_ == held_) {
        held_ = fread(buffer_.get(), 1, BYTES, fp_);
        at_ = 0;
        if (held_ == 0) return false;
      }
      const size_t n = std::min(bytes, held_ - at_);
      memcpy(to, buffer_.get() + at_, n);
      to += n;
      at_ += n;
      bytes -= n;
    }
    return true;
  }

 private:
  static constexpr size_t BYTES = 8u << 20;
  FILE* fp_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t at_ = 0, held_ = 0;
};

// Returns 0 when the size or the place is unknown, so callers that need bytes refuse the file. In
// a file of 100 bytes read up to byte 30 it gives 70.
long long remaining_bytes(FILE* fp) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) return 0;
  long long here = ftello(fp);
  return here < 0 ? 0 : static_cast<long long>(st.st_size) - here;
}

// Builds the number from little-endian bytes whatever the order of the host: bytes 01 02 give
// 0x0201, or 513. The size must be 2, 4 or 8, and the output must have that size.
bool read_le(FILE* fp, void* out, int bytes) {
  unsigned char b[8];
  if (fread(b, 1, bytes, fp) != static_cast<size_t>(bytes)) return false;
  unsigned long long v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | b[i];
  if (bytes == 2) {
    unsigned short s = static_cast<unsigned short>(v);
    memcpy(out, &s, 2);
  } else if (bytes == 4) {
    unsigned int s = static_cast<unsigned int>(v);
    memcpy(out, &s, 4);
  } else {
    memcpy(out, &v, 8);
  }
  return true;
}

}  // namespace

// The layout is 8 bytes of magic, option cells, the item count, the bucket count, the buckets and
// a closing flag byte. The buckets are joined into two parallel arrays, keys and values, in which
// bucket b takes the places from first_entry[b] up to but not including first_entry[b + 1].
// Returns 1 on failure, possibly with the table partly filled.
int LRMgehash_load(LRMgehash_t* table, const char* file_name) {
  *table = LRMgehash_t();
  file_ptr fp(fopen(file_name, "rb"));
  if (!fp) {
    Rprintf("Table file '%s' is not found.\n", file_name);
    return 1;
  }
  char magic[8];
  // The first byte is left out of the comparison because it carries the version, which is looked
  // at next.
  if (fread(magic, 1, 8, fp.get()) < 8 || memcmp(magic + 1, "zanindx", 7) != 0) {
    Rprintf("ERROR: Unable to read-in the index!\n");
    return 1;
  }
  if (magic[0] == '2') table->version_number = 201;
  while (true) {
    short option_no = 0, option_len = 0;
    if (!read_le(fp.get(), &option_no, 2)) {
      Rprintf("ERROR: Unable to read-in the index!\n");
      return 1;
    }
    // Number 0 closes the option list and has no length or value after it.
    if (option_no == 0) break;
    if (!read_le(fp.get(), &option_len, 2)) {
      Rprintf("ERROR: Unable to read-in the index!\n");
      return 1;
    }
    // Both options use the first 2 bytes of the cell; a cell of length 4 has its other 2 bytes
    // skipped so that the next cell is read from its start.
    if (option_no == 257 || option_no == 258) {
      short value = 0;
      if (option_len < 2 || !read_le(fp.get(), &value, 2) ||
          (option_len > 2 && fseeko(fp.get(), option_len - 2, SEEK_CUR) != 0)) {
        Rprintf("ERROR: Unable to read-in the index!\n");
        return 1;
      }
      (option_no == 257 ? table->index_gap : table->padding) = value;
    } else if (option_len < 0 || option_len > remaining_bytes(fp.get()) ||
               fseeko(fp.get(), option_len, SEEK_CUR) != 0) {
      Rprintf("ERROR: Unable to read-in the index!\n");
      return 1;
    }
  }
  unsigned long long items = 0;
  // A table without items is refused, and so is a count that does not fit in 32 bits, the width of
  // the entries in first_entry.
  if (!read_le(fp.get(), &items, 8) || items == 0 || items > 4294967295ull) {
    Rprintf("ERROR: the index format is unrecognizable.");
    return 1;
  }
  table->current_items = items;
  int buckets = 0;
  long long left = remaining_bytes(fp.get());
  // Each bucket has at least its 8-byte head, so a count that needs more than the file holds is
  // refused before the array is sized by it.
  if (!read_le(fp.get(), &buckets, 4) || buckets <= 0 || static_cast<long long>(buckets) * 8 > left) {
    Rprintf("ERROR: the index format is unrecognizable.");
    return 1;
  }
  table->buckets_number = buckets;
  // Bucket records are parsed from a large read buffer into the compact
  // arrays; each record is checked against the bytes the file has left.
  try {
    // One entry more than there are buckets, so that the last bucket has an end like the others.
    table->first_entry.resize(static_cast<size_t>(buckets) + 1);
    // An item takes 6 bytes, 2 of key and 4 of value. With 600 bytes left at most 100 items are
    // reserved, however many the header claims.
    const long long bound = left / 6;
    const size_t reserve = static_cast<size_t>(std::min<long long>(bound, static_cast<long long>(items)));
    table->new_item_keys.reserve(reserve);
    table->item_values.reserve(reserve);
  } catch (const std::bad_alloc&) {
    Rprintf("Error: out of memory");
    return 1;
  }
  // The reader fetches up to 8 MB ahead, so from here on the file must be read through it and not
  // directly; the place is tracked by hand in "at".
  chunk_reader in(fp.get());
  if (!in.ok()) {
    Rprintf("Error: out of memory");
    return 1;
  }
  long long at = 0;
  // "left" was measured before the 4 bytes of the bucket count were read.
  left -= 4;
  for (int i = 0; i < buckets; i++) {
    unsigned char head[8];
    if (left - at < 8 || !in.take(head, 8)) {
      Rprintf("ERROR: the index is incomplete : %d < %u.\n", 0, 1u);
      return 1;
    }
    at += 8;
    int n;
    // The item count is in the first 4 bytes of the head; the other 4 are not used.
    memcpy(&n, head, 4);
    // The product is taken in 64 bits, since twice a large count would overflow an int.
    if (n < 0 || 2ll * n > left - at) {
      Rprintf("ERROR: the index is incomplete : %d < %u.\n", static_cast<int>((left - at) / 2), static_cast<unsigned>(n));
      return 1;
    }
    // Keys and values together must fit in the rest of the file, and the running total must stay
    // within 32 bits for first_entry.
    if (6ll * n > left - at || table->item_values.size() + n > 0xFFFFFFFFull) {
      Rprintf("ERROR: the index value is incomplete : %d < %u.\n", static_cast<int>((left - at - 2ll * n) / 4),
              static_cast<unsigned>(n));
      return 1;
    }
    // Set for empty buckets too: buckets of 3, 0 and 2 items give the entries 0, 3, 3, 5, the last
    // one being set after the loop.
    table->first_entry[i] = static_cast<unsigned int>(table->item_values.size());
    if (n > 0) {
      const size_t had = table->item_values.size();
      try {
        // Both arrays grow by the same count, which keeps a key and its value at the same place.
        table->new_item_keys.resize(had + n);
        table->item_values.resize(had + n);
      } catch (const std::bad_alloc&) {
        Rprintf("Error: out of memory");
        return 1;
      }
      if (!in.take(table->new_item_keys.data() + had, 2 * static_cast<size_t>(n)) ||
          !in.take(table->item_values.data() + had, 4 * static_cast<size_t>(n))) {
        Rprintf("ERROR: the index is incomplete : %d < %u.\n", 0, static_cast<unsigned>(n));
        return 1;
      }
      at += 6ll * n;
    }
  }
  table->first_entry[buckets] = static_cast<unsigned int>(table->item_values.size());
  unsigned char small_flag = 0;
  // A file that ends without this byte is accepted, and the flag keeps its initial value.
  if (in.take(&small_flag, 1)) table->is_small_table = small_flag;
  return 0;
}

// Assigning an empty table releases the arrays, and it works as well on a table that was never
// loaded.
void LRMgehash_destory(LRMgehash_t* table) { *table = LRMgehash_t(); }

// Finds one option without loading the table. Returns 1 when found, 0 when the file or the option
// is absent or the magic differs, and -1 when the option list is damaged; the result is written
// only in the first case.
int LRMgehash_load_option(const char* prefix, int option_no, int* result) {
  std::string name = std::string(prefix) + ".00.b.tab";
  file_ptr fp(fopen(name.c_str(), "rb"));
  if (!fp) {
    name = std::string(prefix) + ".00.c.tab";
    fp.reset(fopen(name.c_str(), "rb"));
  }
  if (!fp) return 0;
  char magic[8];
  // Unlike the full loader, this one also requires the leading '2'; the eighth byte is not
  // compared.
  if (fread(magic, 1, 8, fp.get()) < 8 || memcmp(magic, "2zanind", 7) != 0) return 0;
  while (true) {
    short number = 0, length = 0;
    if (!read_le(fp.get(), &number, 2)) {
      Rprintf("ERROR: Unable to read-in the index!\n");
      return -1;
    }
    if (number == 0) return 0;
    if (!read_le(fp.get(), &length, 2) || length < 0) {
      Rprintf("ERROR: Unable to read-in the index!\n");
      return -1;
    }
    if (number == option_no) {
      // A cell's value fills at most the 4 bytes of the int.
      unsigned char bytes[4] = {0, 0, 0, 0};
      const int take = std::min<int>(length, 4);
      if (fread(bytes, 1, take, fp.get()) != static_cast<size_t>(take)) {
        Rprintf("ERROR: Unable to read-in the index!\n");
        return -1;
      }
      // A 2-byte value keeps its sign, so bytes FF FF give -1. For other lengths the bytes the
      // cell does not have stay zero.
      if (length == 2) {
        *result = static_cast<short>(bytes[0] | (bytes[1] << 8));
      } else {
        // The top byte is made unsigned first, because shifting it by 24 as an int could run into
        // the sign bit.
        unsigned int v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<unsigned>(bytes[3]) << 24);
        *result = static_cast<int>(v);
      }
      return 1;
    }
    if (fseeko(fp.get(), length, SEEK_CUR) != 0) {
      Rprintf("ERROR: Unable to read-in the index!\n");
      return -1;
    }
  }
}

// Reads bases packed four to a byte. The index is filled only after the read succeeds, so a failed
// load leaves it empty.
int LRMgvindex_load(gene_value_index_t* index, const char* file_name) {
  *index = gene_value_index_t{};
  file_ptr fp(fopen(file_name, "rb"));
  if (!fp) {
    Rprintf("ERROR: the array index '%s' cannot be opened.\n", file_name);
    return 1;
  }
  unsigned int start_point = 0, length = 0;
  if (!read_le(fp.get(), &start_point, 4)) {
    Rprintf("ERROR: the array index is incomplete : %d", 0);
    return 1;
  }
  if (!read_le(fp.get(), &length, 4)) {
    Rprintf("Bad index\n");
    return 1;
  }
  // The start is rounded down to a multiple of 4, where a byte begins. A start of 10 with length
  // 22 gives an offset of 8 and (10 + 22 - 8) / 4 = 6 bytes. The sum is taken in 64 bits so that
  // it cannot wrap.
  const unsigned long long base_offset = start_point & ~3u;
  const unsigned long long useful = (static_cast<unsigned long long>(start_point) + length - base_offset) / 4;
  const long long left = remaining_bytes(fp.get());
  if (static_cast<long long>(useful) > left) {
    Rprintf("ERROR: the array index is incomplete : %d < %d.", static_cast<int>(left), static_cast<int>(useful + 1));
    return 1;
  }
  unsigned char* values = static_cast<unsigned char*>(malloc(useful + 1));
  if (!values) {
    Rprintf("Out of memory\n");
    return 1;
  }
  const size_t got = fread(values, 1, useful + 1, fp.get());
  if (got < useful) {
    free(values);
    Rprintf("ERROR: the array index is incomplete : %d < %d.", static_cast<int>(got), static_cast<int>(useful + 1));
    return 1;
  }
  index->start_point = start_point;
  index->length = length;
  index->start_base_offset = static_cast<unsigned int>(base_offset);
  // From here the index owns the block, which must be given back with free.
  index->values = values;
  index->values_bytes = static_cast<unsigned int>(useful + 1);
  index->memory_block_size = index->values_bytes;
  return 0;
}

char LRMgvindex_get(const LRMcontext_t* context, unsigned int position) {
  return gvindex_get(&context->current_base_index, position);
}

// The flag is set last, after both files are loaded. If the bases fail, the seed table stays in
// the context until LRMdestroy_context clears it.
int LRMload_index(LRMcontext_t* context) {
  std::string tab = std::string(context->index_prefix) + ".00.b.tab";
  if (LRMgehash_load(&context->current_index, tab.c_str())) return 1;
  std::string array = std::string(context->index_prefix) + ".00.b.array";
  if (LRMgvindex_load(&context->current_base_index, array.c_str())) return 1;
  context->base_index_loaded = true;
  return 0;
}

// Reads lines of an end position, a tab and a name. Returns 0 when the list is loaded, 1 when the
// file is missing and -1 when the index options or the list are malformed.
int LRMload_offsets(LRMcontext_t* context) {
  int padding = 0;
  // Read first because the chromosome lengths below depend on it; an index without this option
  // leaves the padding at 0.
  if (LRMgehash_load_option(context->index_prefix, 258, &padding) < 0) return -1;
  context->current_index_padding = padding;
  std::string name = std::string(context->index_prefix) + ".reads";
  file_ptr fp(fopen(name.c_str(), "rb"));
  if (!fp) {
    Rprintf("file not found :%s\n", name.c_str());
    return 1;
  }
  std::string line;
  unsigned long long previous = 0;
  bool at_end = false;
  while (!at_end) {
    line.clear();
    int c;
    // Characters past the 498th are read but dropped, so the rest of a long line is not taken for
    // a new one.
    while ((c = getc(fp.get())) >= 0 && c != '\n') {
      if (c == '\r') continue;
      if (line.size() < 498) line.push_back(static_cast<char>(c));
    }
    // The loop ends only after this pass, so a last line without a line feed still counts.
    if (c < 0) at_end = true;
    if (line.size() < 2) continue;
    const size_t tab = line.find('\t');
    // Ten digits are enough for the largest 32-bit number and keep the sum below from overflowing
    // 64 bits.
    bool good = tab != std::string::npos && tab > 0 && tab <= 10;
    unsigned long long end_entry = 0;
    for (size_t i = 0; good && i < tab; i++) {
      if (line[i] < '0' || line[i] > '9') good = false;
      end_entry = end_entry * 10 + (line[i] - '0');
    }
    std::string chro;
    if (good)
      for (size_t i = tab + 1; i < line.size() && chro.size() < 255; i++)
        if (line[i] != '\t') chro.push_back(line[i]);
    // Names go into SAM and BAM headers: control bytes make them unreadable.
    for (char ch : chro)
      if (static_cast<unsigned char>(ch) < 0x20) good = false;
    // Takes the padding off both sides of the span. With padding 100, a previous end of 0 and an
    // end entry of 1184, the length is 1184 - 200 - 0 + 16 = 1000.
    const long long chro_length = static_cast<long long>(end_entry) - 2ll * padding -
                                  static_cast<long long>(previous) + 16;
    // The end entries must rise and leave each chromosome at least one base.
    if (!good || chro.empty() || end_entry > 0xFFFFFFFFull || end_entry <= previous || chro_length < 1 ||
        chro_length > 0x7FFFFFFF || context->sam_bam_chromosome_table.count(chro)) {
      Rprintf("ERROR: the chromosome file '%s' is malformed.\n", name.c_str());
      // The lists are emptied together so that no partial set of chromosomes is left behind.
      context->sam_bam_chromosome_table.clear();
      context->sam_bam_chromosome_list.clear();
      context->chromosome_size_table.clear();
      context->chromosome_size_list.clear();
      return -1;
    }
    // The list and the end positions grow in step, and LRMlocate_gene_position uses one index for
    // both. The table holds numbers from 1, since the size is taken after the name is added.
    context->sam_bam_chromosome_list.push_back(chro);
    context->sam_bam_chromosome_table[chro] = static_cast<int>(context->sam_bam_chromosome_list.size());
    context->chromosome_size_table[chro] = chro_length;
    context->chromosome_size_list.push_back(static_cast<unsigned int>(end_entry));
    previous = end_entry;
  }
  return 0;
}

// Returns 0 with a name and an offset counted from 0, 1 when the position lies in padding, and -1
// when it is past the last chromosome. The name points into the context's list and lives only as
// long as that does.
int LRMlocate_gene_position(const LRMcontext_t* context, unsigned int p, const char** name, int* offset) {
  *name = nullptr;
  *offset = -1;
  const std::vector<unsigned int>& ends = context->chromosome_size_list;
  const int n = static_cast<int>(ends.size());
  // Jumps ahead in shrinking steps before the linear scan. With 200 chromosomes and the position
  // in number 130 (from 0), steps of 50 reach 100, steps of 12 reach 124, and the scan does the
  // rest. A jump is made only onto a chromosome that ends at or before the position, so the right
  // one is not passed.
  int j = n / 4, k = 0;
  if (j > 5) {
    while (true) {
      if (k + j < n && p >= ends[k + j]) {
        k += j;
      } else {
        if (j < 24) break;
        j /= 4;
      }
    }
  }
  // End positions are exclusive: a position equal to an end belongs to the next chromosome.
  int i = k;
  while (i < n && ends[i] <= p) i++;
  // With an empty list this holds for any position, which is how reads stay unplaced when the
  // chromosome file is missing.
  if (i >= n) return -1;
  const long long from_start = i == 0 ? p : static_cast<long long>(p) - ends[i - 1];
  const int padding = context->current_index_padding;
  // Padding before the first base. With padding 100 and a previous end of 1184, position 1200 is
  // 16 in and gives 1, while 1284 is offset 0.
  if (from_start < padding) return 1;
  const long long chro_offset = from_start - padding;
  // Tail padding lies past the chromosome's last base.
  auto it = context->chromosome_size_table.find(context->sam_bam_chromosome_list[i]);
  if (it == context->chromosome_size_table.end() || chro_offset >= it->second) return 1;
  *offset = static_cast<int>(chro_offset);
  *name = context->sam_bam_chromosome_list[i].c_str();
  return 0;
}

// Adds the hits of one key, found at the given read offset, to the vote table. The keys in a
// bucket must be in rising order for the search, and the per-bucket counts must be cleared before
// a new read.
void LRMgehash_go_QQ(const LRMgehash_t* table, unsigned int key, int offset, int strand, LRMgene_vote_t* vote) {
  const unsigned int buckets = static_cast<unsigned int>(table->buckets_number);
  // The remainder picks the bucket and the quotient is compared inside it: with 1000 buckets, key
  // 5007 is looked up as 5 in bucket 7.
  const unsigned int b = key % buckets;
  const int first = static_cast<int>(table->first_entry[b]);
  const int items = static_cast<int>(table->first_entry[b + 1]) - first;
  if (items <= 0) return;
  const short q = static_cast<short>(key / buckets);
  const short* keys = table->new_item_keys.data() + first;
  const unsigned int* values = table->item_values.data() + first;
  // The search may land on any of several equal keys; the walk back after it finds the first, so
  // that the loop over the hits sees them all.
  int lo = 0, hi = items - 1, found = -1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (keys[mid] == q) {
      found = mid;
      break;
    }
    if (keys[mid] < q)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  if (found < 0) return;
  while (found > 0 && keys[found - 1] == q) found--;
  const unsigned int o = static_cast<unsigned int>(offset);
  for (int e = found; e < items && keys[e] == q; e++) {
    const unsigned int v = values[e];
    if (v > LRM_MARKER_VALUE) continue;  // non-informative zandrel
    // The linear position at which the read would start. Hits on one gapless stretch agree on it:
    // 5000 at offset 120 and 5016 at offset 136 both give 4880. An offset larger than the value
    // wraps around in unsigned arithmetic.
    const unsigned int c = v - o;
    const int vb = static_cast<int>(c % LRM_VOTE_BUCKETS);
    const int used = vote->items[vb];
    bool taken = false;
    // Bit 4 keeps the two strands in separate items even when their start positions are equal.
    const short mask = strand ? 4 : 0;
    for (int it = 0; it < used; it++) {
      LRMvote_item_t& item = vote->at(vb, it);
      if (item.pos == c && (item.masks & 4) == mask) {
        // A hit joins an item only if it begins less than 14 bases past the covered end. After a
        // hit at offset 100 the end is 116, so offset 129 joins and moves it to 145, while 130
        // opens another item with the same start.
        if (o < item.coverage_end + 14) {
          item.votes++;
          if (o + 16 > item.coverage_end) item.coverage_end = o + 16;
          taken = true;
          break;
        }
      }
    }
    // When the bucket is full, a hit that fits no item is dropped.
    if (!taken && used < LRM_VOTE_ITEMS) {
      LRMvote_item_t& item = vote->at(vb, used);
      item.pos = c;
      item.masks = mask;
      item.votes = 1;
      item.coverage_start = o;
      item.coverage_end = o + 16;
      // Only items below this count are read, so the item memory itself needs no clearing.
      vote->items[vb] = static_cast<unsigned short>(used + 1);
    }
  }
}

// Gives cache hints only and changes no result. Stage 0 asks for the bucket's bounds; a later
// stage reads those bounds, so it pays to call it after stage 0 has had time to act.
void LRMgehash_prefetch(const LRMgehash_t* table, unsigned int key, int stage) {
  const unsigned int b = key % static_cast<unsigned int>(table->buckets_number);
  if (stage == 0) {
    __builtin_prefetch(&table->first_entry[b]);
  } else {
    const unsigned int first = table->first_entry[b], end = table->first_entry[b + 1];
    // The search starts near the middle of the bucket, so that key is fetched; an empty bucket has
    // none to fetch.
    if (end > first) __builtin_prefetch(&table->new_item_keys[first + (end - first) / 2]);
  }
}
