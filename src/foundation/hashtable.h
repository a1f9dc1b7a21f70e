// The two general containers: a separately chained hash table of untyped
// keys and values, driven by callbacks, and a growable array of pointers.
// Neither locks; callers that share one between threads lock around it.
// Several subsystems walk bucket chains directly: the node layout and the
// chain order (insertion at the head) are part of the interface.
#pragma once

#include <cstdio>

struct KeyValuePair {
  const void* key;
  void* value;
  KeyValuePair* next;
};

struct ArrayList;

struct HashTable {
  long long numOfBuckets;
  long long numOfElements;
  KeyValuePair** bucketArray;
  float idealRatio;
  float lowerRehashThreshold;
  float upperRehashThreshold;
  int (*keycmp)(const void* key1, const void* key2);
  int (*valuecmp)(const void* value1, const void* value2);
  unsigned long long (*hashFunction)(const void* key);
  void (*keyDeallocator)(void* key);
  void (*valueDeallocator)(void* value);
  // For the owner's use; the table never reads them.
  void* appendix1;
  void* appendix2;
  void* appendix3;
  long long counter1;
  long long counter2;
  long long counter3;
};

// Identity hash and comparison, 3.0 / 0.0 / 15.0 ratios; null when out of memory.
HashTable* HashTableCreate(long long numOfBuckets);
// String keys: HashTableStringHashFunction and my_strcmp.
HashTable* StringTableCreate(long long numOfBuckets);
void HashTableDestroy(HashTable* table);
// Frees every value with free(), then destroys the table.
void free_values_destroy(HashTable* table);

void* HashTableGet(const HashTable* table, const void* key);
// 0 on success, -1 when no node could be allocated.
int HashTablePut(HashTable* table, const void* key, void* value);
int HashTablePutReplace(HashTable* table, const void* key, void* value, int replace_key);
int HashTablePutReplaceEx(HashTable* table, const void* key, void* value, int replace_key, int dealloc_key,
                          int dealloc_value);
void HashTableRemove(HashTable* table, const void* key);
// numOfBuckets 0 chooses the count from the element count.
void HashTableRehash(HashTable* table, long long numOfBuckets);
// Visits every pair, bucket by bucket from 0, each chain from its head.
void HashTableIteration(HashTable* table, void (*process_item)(void* key, void* value, HashTable* table));
// The keys in iteration order (initial capacity 20, no destructor).
ArrayList* HashTableKeyArray(HashTable* table);
void HashTableSetKeyComparisonFunction(HashTable* table, int (*keycmp)(const void*, const void*));
void HashTableSetHashFunction(HashTable* table, unsigned long long (*hashFunction)(const void*));
void HashTableSetDeallocationFunctions(HashTable* table, void (*keyDeallocator)(void*),
                                       void (*valueDeallocator)(void*));

// Callbacks that tables install.
int pointercmp(const void* pointer1, const void* pointer2);
unsigned long long pointerHashFunction(const void* pointer);
unsigned long long HashTableStringHashFunction(const void* key);
int my_strcmp(const void* string1, const void* string2);
int cv_strcmp_chro(const void* string1, const void* string2);
unsigned long long cv_chro_hash(const void* key);
// Value destructor of tables of open streams; the values 0 and 1 are markers.
void my_fclose(void* stream);

struct ArrayList {
  void** elementList;
  long long numOfElements;
  long long capacityOfElements;
  void (*elemDeallocator)(void* element);
};

ArrayList* ArrayListCreate(long long init_capacity);
ArrayList* ArrayListDuplicate(const ArrayList* list);
void ArrayListDestroy(ArrayList* list);
// Null when n is negative or not below the count.
void* ArrayListGet(const ArrayList* list, long long n);
// Appends; returns the new count.
long long ArrayListPush(ArrayList* list, void* element);
void ArrayListSetDeallocationFunction(ArrayList* list, void (*elemDeallocator)(void*));
// compare(left, right) < 0 when left sorts first; of two equal elements in
// different halves the one from the second half comes first.
void ArrayListSort(ArrayList* list, int (*compare_L_minus_R)(void* left, void* right));
