/*
 * Counts distinct indels per position in one string hash table whose values are numbers packed
 * into pointers. add_cigar_indel_event looks up the position's event count, searches its numbered
 * events for the same length, and either raises that event's support or appends a new event to the
 * two parallel arrays. get_cigar_events repeats the lookups to read them back. The keys and
 * inserted bases are heap copies that destroy_cigar_event_table frees, and nothing here locks, so
 * additions must come from one thread at a time.
 */
#include "variants/indel-events.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/HelperFunctions.h"
#include "variants/variants.h"

namespace {

constexpr long long EVENT_TABLE_BUCKETS = 11011;
constexpr long long EVENT_ARRAYS_INITIAL = 100;

inline void* as_value(long long v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
// A missing key comes back as null and reads as 0, so a new position has n = 0.
inline long long as_number(const void* v) { return static_cast<long long>(reinterpret_cast<uintptr_t>(v)); }

char* position_key(const char* chro, unsigned int pos) {
  int n = snprintf(nullptr, 0, "%s\t%u", chro, pos);
  char* key = static_cast<char*>(malloc(n + 1));
  if (key) snprintf(key, n + 1, "%s\t%u", chro, pos);
  return key;
}

char* event_key(const char* chro, unsigned int pos, int k) {
  int n = snprintf(nullptr, 0, "%s\t%u\t%d", chro, pos, k);
  char* key = static_cast<char*>(malloc(n + 1));
  if (key) snprintf(key, n + 1, "%s\t%u\t%d", chro, pos, k);
  return key;
}

// Frees the key alone: the value is a number, not an address.
void free_key(void* key, void* value, HashTable* table) { free(key); }

}  // namespace

HashTable* create_cigar_event_table() {
  HashTable* table = StringTableCreate(EVENT_TABLE_BUCKETS);
  if (!table) return nullptr;
  if (init_cigar_event_arrays(table) != 0) {
    HashTableDestroy(table);
    return nullptr;
  }
  return table;
}

int init_cigar_event_arrays(HashTable* table) {
  if (table->appendix1) return 0;
  auto** bases = static_cast<char**>(calloc(EVENT_ARRAYS_INITIAL, sizeof(char*)));
  auto* counts = static_cast<unsigned short*>(calloc(EVENT_ARRAYS_INITIAL, sizeof(unsigned short)));
  if (!bases || !counts) {
    free(bases);
    free(counts);
    return -1;
  }
  table->appendix1 = bases;
  table->appendix2 = counts;
  table->counter1 = EVENT_ARRAYS_INITIAL;
  table->counter2 = 0;
  return 0;
}

void destroy_cigar_event_table(HashTable* table) {
  if (!table) return;
  HashTableIteration(table, free_key);
  auto** bases = static_cast<char**>(table->appendix1);
  if (bases)
    for (long long i = 0; i < table->counter2; i++) free(bases[i]);
  free(table->appendix1);
  free(table->appendix2);
  HashTableDestroy(table);
}

int add_cigar_indel_event(HashTable* table, const char* chro, unsigned int pos, int L, const char* ins_bases) {
  // An event outside this range is passed over as success. The limits also keep L + 128 within 28
  // to 228, so a stored value is nonzero even for event id 0.
  if (L == 0 || L > CIGAR_EVENT_MAX_LENGTH || L < -CIGAR_EVENT_MAX_LENGTH) return 0;
  if (!table->appendix1 && init_cigar_event_arrays(table) != 0) return -1;
  const std::string pkey = std::string(chro) + '\t' + std::to_string(pos);
  long long n = as_number(HashTableGet(table, pkey.c_str()));
  for (long long k = 0; k < n; k++) {
    long long v = as_number(HashTableGet(table, (pkey + '\t' + std::to_string(k)).c_str()));
    // Length alone is compared: a second insertion of the same length at this position raises the
    // first one's count, and the first one's bases stay.
    if ((v & 0xff) - 128 == L) {
      auto* counts = static_cast<unsigned short*>(table->appendix2);
      long long id = (v >> 8) & 0xffffff;
      if (counts[id] < CIGAR_EVENT_MAX_SUPPORT) counts[id]++;
      return 0;
    }
  }
  // A full table drops new events but goes on counting known ones; the ids thus fit the 24 bits
  // that the mask 0xffffff keeps.
  if (table->counter2 >= CIGAR_EVENT_MAX_EVENTS) return 0;

  long long id = table->counter2;
  if (id >= table->counter1) {
    long long cap = table->counter1 * 2;
    auto** bases = static_cast<char**>(realloc(table->appendix1, cap * sizeof(char*)));
    if (!bases) return -1;
    // Stored at once, since realloc may have freed the old block. If the next realloc fails,
    // counter1 still holds the old capacity and both arrays remain usable.
    table->appendix1 = bases;
    memset(bases + table->counter1, 0, (cap - table->counter1) * sizeof(char*));
    auto* counts = static_cast<unsigned short*>(realloc(table->appendix2, cap * sizeof(unsigned short)));
    if (!counts) return -1;
    table->appendix2 = counts;
    memset(counts + table->counter1, 0, (cap - table->counter1) * sizeof(unsigned short));
    table->counter1 = cap;
  }
  char* ins_copy = nullptr;
  if (L < 0) {
    ins_copy = static_cast<char*>(malloc(-L));
    if (!ins_copy) return -1;
    memcpy(ins_copy, ins_bases, -L);
  }
  char* ekey = event_key(chro, pos, static_cast<int>(n));
  // Id 5 with L = -3 is stored as 5 x 256 + 125 = 1405; its low byte less 128 gives -3 again, and
  // 1405 >> 8 gives 5.
  if (!ekey || HashTablePut(table, ekey, as_value(id * 256 + ((L + 128) & 0xff))) != 0) {
    free(ekey);
    free(ins_copy);
    return -1;
  }
  if (n == 0) {
    char* new_pkey = position_key(chro, pos);
    if (!new_pkey || HashTablePut(table, new_pkey, as_value(1)) != 0) {
      free(new_pkey);
      HashTableRemove(table, ekey);  // no key destructor: the key is freed here
      free(ekey);
      free(ins_copy);
      return -1;
    }
  } else {
    // The stored key stays; only the count changes.
    HashTablePutReplaceEx(table, pkey.c_str(), as_value(n + 1), 0, 0, 0);
  }
  // The arrays and counter2 change after both keys are stored, so a failed insertion leaves the id
  // free for the next event.
  static_cast<char**>(table->appendix1)[id] = ins_copy;
  static_cast<unsigned short*>(table->appendix2)[id] = 1;
  table->counter2 = id + 1;
  return 0;
}

int get_cigar_events(const HashTable* table, const char* chro, unsigned int pos, cigar_event_t* events, int max) {
  if (!table || !table->appendix1) return 0;
  const std::string pkey = std::string(chro) + '\t' + std::to_string(pos);
  long long n = as_number(HashTableGet(table, pkey.c_str()));
  const auto* counts = static_cast<const unsigned short*>(table->appendix2);
  char* const* bases = static_cast<char* const*>(table->appendix1);
  int found = 0;
  for (long long k = 0; k < n && found < max; k++) {
    long long v = as_number(HashTableGet(table, (pkey + '\t' + std::to_string(k)).c_str()));
    long long id = (v >> 8) & 0xffffff;
    if (!v || id >= table->counter2) continue;
    events[found].length = static_cast<int>(v & 0xff) - 128;
    events[found].support = counts[id];
    // Points at the table's own copy, which has no closing zero and lasts until the table is
    // destroyed.
    events[found].ins_bases = bases[id];
    found++;
  }
  return found;
}
