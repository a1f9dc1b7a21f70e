/*
 * The hash table keeps caller-supplied pointers in singly linked chains and reaches keys only
 * through its hash, comparison and destructor callbacks. Insertions and removals compare the load
 * ratio with the table's thresholds and may rebuild the bucket array, which moves the nodes
 * without copying them. The array list stores untyped pointers and grows by reallocation. Its sort
 * hands a context with the list, the comparison and a scratch buffer to the shared merge_sort.
 * Callbacks must be installed before the first key goes in, since stored entries are not rehashed
 * when they change.
 */
#include "foundation/hashtable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/sorts.h"

namespace {

// The bucket count is a parameter so that a rehash can place nodes in an array that is not
// installed yet. The unsigned remainder keeps the index from going negative.
unsigned long long bucket_of(const HashTable* table, const void* key, long long buckets) {
  return table->hashFunction(key) % static_cast<unsigned long long>(buckets);
}

// The automatic bucket count: elements / ideal ratio, odd, with no odd
// divisor from 3 to 49 other than itself.
long long automatic_bucket_count(const HashTable* table) {
  // Example: 76 elements at ratio 3 give 25. 25 is divisible by 5 and becomes 27, 27 is divisible
  // by 3 and becomes 29, and 29 is accepted.
  long long n = static_cast<long long>(static_cast<float>(table->numOfElements) / table->idealRatio);
  if (n < 5) return 5;
  n |= 1;
  for (;;) {
    while (n % 3 == 0) n += 2;
    bool accepted = true;
    for (long long d = 5; d <= 49; d += 2) {
      // Reaching the candidate itself means that no smaller divisor was found, so small primes
      // such as 29 pass.
      if (d == n) break;
      if (n % d == 0) {
        // Adding 2 keeps the number odd, but the new candidate may be divisible by 3 again, so the
        // outer loop starts over.
        n += 2;
        accepted = false;
        break;
      }
    }
    if (accepted) return n;
  }
}

}  // namespace

// At least one bucket is made, because bucket_of divides by the count. The zeroed table starts
// with empty chains and no destructors, so keys and values stay the caller's until some are set.
HashTable* HashTableCreate(long long numOfBuckets) {
  if (numOfBuckets < 1) numOfBuckets = 1;
  HashTable* table = static_cast<HashTable*>(calloc(1, sizeof(HashTable)));
  if (!table) return nullptr;
  table->bucketArray = static_cast<KeyValuePair**>(calloc(static_cast<size_t>(numOfBuckets), sizeof(KeyValuePair*)));
  if (!table->bucketArray) {
    free(table);
    return nullptr;
  }
  table->numOfBuckets = numOfBuckets;
  table->idealRatio = 3.0f;
  // A lower threshold of 0 turns shrinking off, while the upper one lets chains average 15 entries
  // before the table grows.
  table->lowerRehashThreshold = 0.0f;
  table->upperRehashThreshold = 15.0f;
  table->keycmp = pointercmp;
  table->valuecmp = pointercmp;
  table->hashFunction = pointerHashFunction;
  return table;
}

HashTable* StringTableCreate(long long numOfBuckets) {
  HashTable* table = HashTableCreate(numOfBuckets);
  if (!table) return nullptr;
  // Comparison and hash change together: keys that compare equal must also hash equal, or lookups
  // search the wrong chain. The table stores the key pointer, not the text, so the text must
  // outlive its entry.
  table->keycmp = my_strcmp;
  table->hashFunction = HashTableStringHashFunction;
  return table;
}

void HashTableDestroy(HashTable* table) {
  if (!table) return;
  for (long long i = 0; i < table->numOfBuckets; i++) {
    KeyValuePair* pair = table->bucketArray[i];
    while (pair) {
      // The link is read first because the node is freed before the loop moves on.
      KeyValuePair* next = pair->next;
      if (table->keyDeallocator) table->keyDeallocator(const_cast<void*>(pair->key));
      if (table->valueDeallocator) table->valueDeallocator(pair->value);
      free(pair);
      pair = next;
    }
  }
  free(table->bucketArray);
  free(table);
}

void free_values_destroy(HashTable* table) {
  if (!table) return;
  for (long long i = 0; i < table->numOfBuckets; i++)
    for (KeyValuePair* pair = table->bucketArray[i]; pair; pair = pair->next) {
      free(pair->value);
      pair->value = nullptr;
    }
  // The values are already freed, so their destructor is cleared to keep HashTableDestroy from
  // calling it. Keys still go through keyDeallocator.
  table->valueDeallocator = nullptr;
  HashTableDestroy(table);
}

// A null result means either that the key is absent or that null was stored as its value.
void* HashTableGet(const HashTable* table, const void* key) {
  unsigned long long bucket = bucket_of(table, key, table->numOfBuckets);
  for (KeyValuePair* pair = table->bucketArray[bucket]; pair; pair = pair->next)
    if (table->keycmp(key, pair->key) == 0) return pair->value;
  return nullptr;
}

int HashTablePut(HashTable* table, const void* key, void* value) {
  return HashTablePutReplaceEx(table, key, value, 1, 1, 1);
}

int HashTablePutReplace(HashTable* table, const void* key, void* value, int replace_key) {
  return HashTablePutReplaceEx(table, key, value, replace_key, 1, 1);
}

// Updates the entry with an equal key, or adds a new one. Both return 0, so the caller cannot tell
// them apart. The dealloc flags decide whether a replaced key or value goes to its destructor.
// Without replace_key the stored key stays and the key passed in remains the caller's.
int HashTablePutReplaceEx(HashTable* table, const void* key, void* value, int replace_key, int dealloc_key,
                          int dealloc_value) {
  unsigned long long bucket = bucket_of(table, key, table->numOfBuckets);
  for (KeyValuePair* pair = table->bucketArray[bucket]; pair; pair = pair->next) {
    if (table->keycmp(key, pair->key) != 0) continue;
    // The pointer test matters when the stored key itself is passed back: destroying it would
    // leave the entry with a dangling key.
    if (replace_key && pair->key != key) {
      if (dealloc_key && table->keyDeallocator) table->keyDeallocator(const_cast<void*>(pair->key));
      pair->key = key;
    }
    // Storing the same pointer again must not destroy the value that the entry keeps.
    if (pair->value == value) return 0;
    if (dealloc_value && table->valueDeallocator) table->valueDeallocator(pair->value);
    pair->value = value;
    return 0;
  }
  KeyValuePair* pair = static_cast<KeyValuePair*>(malloc(sizeof(KeyValuePair)));
  // Nothing has changed yet, so the key and value still belong to the caller.
  if (!pair) return -1;
  pair->key = key;
  pair->value = value;
  pair->next = table->bucketArray[bucket];
  table->bucketArray[bucket] = pair;
  table->numOfElements++;
  // Growth is off unless the upper threshold exceeds the ideal ratio. With 5 buckets and the
  // default 15, the 75th element fits and the 76th triggers a rehash.
  if (table->upperRehashThreshold > table->idealRatio) {
    float ratio = static_cast<float>(table->numOfElements) / static_cast<float>(table->numOfBuckets);
    if (ratio > table->upperRehashThreshold) HashTableRehash(table, 0);
  }
  return 0;
}

// An absent key is ignored. For a match, both destructors run while the node is still linked, so
// they must not change the table.
void HashTableRemove(HashTable* table, const void* key) {
  unsigned long long bucket = bucket_of(table, key, table->numOfBuckets);
  KeyValuePair* previous = nullptr;
  for (KeyValuePair* pair = table->bucketArray[bucket]; pair; previous = pair, pair = pair->next) {
    if (table->keycmp(key, pair->key) != 0) continue;
    if (table->keyDeallocator) table->keyDeallocator(const_cast<void*>(pair->key));
    if (table->valueDeallocator) table->valueDeallocator(pair->value);
    if (previous)
      previous->next = pair->next;
    else
      table->bucketArray[bucket] = pair->next;
    free(pair);
    table->numOfElements--;
    if (table->lowerRehashThreshold > 0.0f) {
      float ratio = static_cast<float>(table->numOfElements) / static_cast<float>(table->numOfBuckets);
      if (ratio < table->lowerRehashThreshold) HashTableRehash(table, 0);
    }
    return;
  }
}

// A count of 0 is computed from the elements; a negative or unchanged count does nothing. When the
// new array cannot be allocated the table stays valid with its old buckets, so the insertion or
// removal that led here still holds.
void HashTableRehash(HashTable* table, long long numOfBuckets) {
  if (numOfBuckets == 0) numOfBuckets = automatic_bucket_count(table);
  if (numOfBuckets == table->numOfBuckets || numOfBuckets < 1) return;
  KeyValuePair** fresh = static_cast<KeyValuePair**>(calloc(static_cast<size_t>(numOfBuckets), sizeof(KeyValuePair*)));
  if (!fresh) return;
  for (long long i = 0; i < table->numOfBuckets; i++) {
    KeyValuePair* pair = table->bucketArray[i];
    while (pair) {
      KeyValuePair* next = pair->next;
      unsigned long long bucket = bucket_of(table, pair->key, numOfBuckets);
      // Head insertion reverses nodes that move together: A, B, C from one old bucket become C, B,
      // A in a shared new one.
      pair->next = fresh[bucket];
      fresh[bucket] = pair;
      pair = next;
    }
  }
  free(table->bucketArray);
  table->bucketArray = fresh;
  table->numOfBuckets = numOfBuckets;
}

// The next link is read after the callback returns. The callback must therefore not remove the
// current pair, nor insert or remove anything that could trigger a rehash.
void HashTableIteration(HashTable* table, void (*process_item)(void* key, void* value, HashTable* table)) {
  for (long long i = 0; i < table->numOfBuckets; i++)
    for (KeyValuePair* pair = table->bucketArray[i]; pair; pair = pair->next)
      process_item(const_cast<void*>(pair->key), pair->value, table);
}

// The array borrows the key pointers, which become invalid once the table destroys those keys.
ArrayList* HashTableKeyArray(HashTable* table) {
  ArrayList* keys = ArrayListCreate(20);
  for (long long i = 0; i < table->numOfBuckets; i++)
    for (KeyValuePair* pair = table->bucketArray[i]; pair; pair = pair->next)
      ArrayListPush(keys, const_cast<void*>(pair->key));
  return keys;
}

void HashTableSetKeyComparisonFunction(HashTable* table, int (*keycmp)(const void*, const void*)) {
  table->keycmp = keycmp;
}

void HashTableSetHashFunction(HashTable* table, unsigned long long (*hashFunction)(const void*)) {
  table->hashFunction = hashFunction;
}

void HashTableSetDeallocationFunctions(HashTable* table, void (*keyDeallocator)(void*),
                                       void (*valueDeallocator)(void*)) {
  table->keyDeallocator = keyDeallocator;
  table->valueDeallocator = valueDeallocator;
}

// Returns 0 for the same address and 1 otherwise, which tests equality but gives no order.
int pointercmp(const void* pointer1, const void* pointer2) { return pointer1 != pointer2; }

// The address is the hash, so an integer stored as a pointer lands by its value: 7 in 5 buckets
// goes to bucket 2.
unsigned long long pointerHashFunction(const void* pointer) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer));
}

unsigned long long HashTableStringHashFunction(const void* key) {
  unsigned long long hash = 0;
  // Bytes are read as unsigned so that characters above 127 hash alike on every platform. "ab"
  // gives 97 * 37 + 98 = 3687; long strings wrap around, which is well defined for unsigned
  // numbers.
  for (const unsigned char* p = static_cast<const unsigned char*>(key); *p; p++) hash = hash * 37 + *p;
  return hash;
}

int my_strcmp(const void* string1, const void* string2) {
  return strcmp(static_cast<const char*>(string1), static_cast<const char*>(string2));
}

int cv_strcmp_chro(const void* string1, const void* string2) { return my_strcmp(string1, string2); }

unsigned long long cv_chro_hash(const void* key) {
  unsigned long long hash = 0;
  const unsigned char* p = static_cast<const unsigned char*>(key);
  // The position is added before the shift, so order counts: "ab" gives (97 << 1) + (99 << 2) =
  // 590, while "ba" gives 588.
  for (unsigned long long i = 0; p[i]; i++) hash += (static_cast<unsigned long long>(p[i]) + i) << (p[i] & 15);
  return hash;
}

void my_fclose(void* stream) {
  uintptr_t marker = reinterpret_cast<uintptr_t>(stream);
  // The markers are not stream addresses, and passing them to fclose would be undefined.
  if (marker == 0 || marker == 1) return;
  fclose(static_cast<FILE*>(stream));
}

ArrayList* ArrayListCreate(long long init_capacity) {
  // A minimum of 1 avoids malloc(0), whose permitted null result would look like a failed
  // allocation.
  if (init_capacity < 1) init_capacity = 1;
  ArrayList* list = static_cast<ArrayList*>(calloc(1, sizeof(ArrayList)));
  if (!list) return nullptr;
  list->elementList = static_cast<void**>(malloc(sizeof(void*) * static_cast<size_t>(init_capacity)));
  if (!list->elementList) {
    free(list);
    return nullptr;
  }
  list->capacityOfElements = init_capacity;
  return list;
}

// The copy is shallow: both lists point to the same elements.
ArrayList* ArrayListDuplicate(const ArrayList* list) {
  ArrayList* copy = ArrayListCreate(list->numOfElements);
  if (!copy) return nullptr;
  if (list->numOfElements)
    memcpy(copy->elementList, list->elementList, sizeof(void*) * static_cast<size_t>(list->numOfElements));
  copy->numOfElements = list->numOfElements;
  copy->elemDeallocator = list->elemDeallocator;
  return copy;
}

void ArrayListDestroy(ArrayList* list) {
  if (!list) return;
  // Without a destructor only the pointer array is freed and the elements remain the caller's.
  if (list->elemDeallocator)
    for (long long i = 0; i < list->numOfElements; i++) list->elemDeallocator(list->elementList[i]);
  free(list->elementList);
  free(list);
}

void* ArrayListGet(const ArrayList* list, long long n) {
  if (n < 0 || n >= list->numOfElements) return nullptr;
  return list->elementList[n];
}

long long ArrayListPush(ArrayList* list, void* element) {
  if (list->numOfElements >= list->capacityOfElements) {
    long long grown = static_cast<long long>(static_cast<double>(list->capacityOfElements) * 1.3);
    // Small lists grow by 10 and larger ones by 30 percent: 20 becomes 30, 100 becomes 130.
    long long capacity = grown > list->capacityOfElements + 10 ? grown : list->capacityOfElements + 10;
    void** fresh = static_cast<void**>(realloc(list->elementList, sizeof(void*) * static_cast<size_t>(capacity)));
    if (!fresh) return list->numOfElements;  // the element is dropped; callers rely on success
    list->elementList = fresh;
    list->capacityOfElements = capacity;
  }
  list->elementList[list->numOfElements++] = element;
  return list->numOfElements;
}

void ArrayListSetDeallocationFunction(ArrayList* list, void (*elemDeallocator)(void*)) {
  list->elemDeallocator = elemDeallocator;
}

namespace {

// Carries what the callbacks need through the sort's untyped pointer. The scratch buffer has room
// for the whole list, so each merge can reuse it.
struct array_list_sort_context {
  ArrayList* list;
  int (*compare)(void*, void*);
  void** scratch;
};

int array_list_compare(void* arr, int i, int j) {
  auto* c = static_cast<array_list_sort_context*>(arr);
  return c->compare(c->list->elementList[i], c->list->elementList[j]);
}

void array_list_exchange(void* arr, int i, int j) {
  auto* c = static_cast<array_list_sort_context*>(arr);
  void* t = c->list->elementList[i];
  c->list->elementList[i] = c->list->elementList[j];
  c->list->elementList[j] = t;
}

// Of two equal heads the right run's is taken first.
void array_list_merge(void* arr, int start, int items1, int items2) {
  auto* c = static_cast<array_list_sort_context*>(arr);
  void** elements = c->list->elementList;
  int left = start, right = start + items1;
  const int left_end = right, right_end = right + items2;
  // Exhausted runs are tested first, so the comparison never reads past a run. Merging 1, 3 with
  // 1, 2 takes the right 1, the left 1, then 2 and 3.
  for (int out = 0; out < items1 + items2; out++) {
    if (left >= left_end)
      c->scratch[out] = elements[right++];
    else if (right >= right_end)
      c->scratch[out] = elements[left++];
    else if (c->compare(elements[left], elements[right]) < 0)
      c->scratch[out] = elements[left++];
    else
      c->scratch[out] = elements[right++];
  }
  // The merged run is built aside because writing in place would overwrite left elements not yet
  // read.
  memcpy(elements + start, c->scratch, sizeof(void*) * static_cast<size_t>(items1 + items2));
}

}  // namespace

void ArrayListSort(ArrayList* list, int (*compare_L_minus_R)(void* left, void* right)) {
  if (list->numOfElements < 2) return;
  array_list_sort_context context{list, compare_L_minus_R, nullptr};
  context.scratch = static_cast<void**>(malloc(sizeof(void*) * static_cast<size_t>(list->numOfElements)));
  // Without the buffer the list keeps its present order.
  if (!context.scratch) return;
  // The sort works with int positions, so the element count must fit an int.
  merge_sort(&context, static_cast<int>(list->numOfElements), array_list_compare, array_list_exchange,
             array_list_merge);
  free(context.scratch);
}
