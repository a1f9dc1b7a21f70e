/*
 * Loads FASTA sequences into memory at two bases per byte and hands out ranges of them as text.
 * The loader takes the file one character at a time: a header gives the name, a packed_builder
 * gathers the bases after it, and store_contig passes the finished buffer to two hash tables that
 * share one key string. A lookup needs both tables, since the packed bytes do not tell where the
 * last base ends. A failed load leaves both table pointers null, which later lookups answer with
 * 1.
 */
#include "files/contig-store.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"

namespace {

constexpr long long CONTIG_TABLE_BUCKETS = 3943;
constexpr size_t FIRST_BLOCK_BYTES = 10000;
constexpr int MAX_CONTIG_NAME = 99;

// Both tables are made here so that they hash and compare names alike: a name that matches in one
// matches in the other.
HashTable* create_contig_table() {
  HashTable* t = HashTableCreate(CONTIG_TABLE_BUCKETS);
  if (!t) return nullptr;
  HashTableSetHashFunction(t, cv_chro_hash);
  HashTableSetKeyComparisonFunction(t, cv_strcmp_chro);
  return t;
}

// The packed bases of one sequence while it is read.
struct packed_builder {
  unsigned char* bytes = nullptr;
  size_t capacity = 0;
  unsigned long long bases = 0;

  bool start() {
    // Zeroed because add() only ORs codes into the bytes.
    bytes = static_cast<unsigned char*>(calloc(FIRST_BLOCK_BYTES, 1));
    capacity = FIRST_BLOCK_BYTES;
    bases = 0;
    return bytes != nullptr;
  }
  bool add(char base) {
    // The even base takes the low four bits and the odd one the high four: A then C (codes 1 and
    // 4) give 0x41.
    size_t byte_no = bases / 2;
    if (byte_no >= capacity) {
      // Base number 20,000 needs byte 10,000, so 10,000 bytes grow to 12,500. When realloc fails
      // the old block stays valid and is still freed by the caller.
      size_t grown = capacity / 4 * 5;
      auto* more = static_cast<unsigned char*>(realloc(bytes, grown));
      if (!more) return false;
      memset(more + capacity, 0, grown - capacity);
      bytes = more;
      capacity = grown;
    }
    int code = contig_fasta_base2int(base);
    if (bases % 2)
      bytes[byte_no] |= static_cast<unsigned char>(code << 4);
    else
      bytes[byte_no] |= static_cast<unsigned char>(code);
    bases++;
    return true;
  }
};

// On success the contig table owns the bases and the copied name, and seq->bytes becomes null so
// that the caller's free does nothing. On failure the bases stay with the caller.
bool store_contig(fasta_contigs_t* tab, const char* name, packed_builder* seq) {
  char* key = memstrcpy(name);
  if (!key) return false;
  // The size table borrows the key, so it must point at the new key before
  // a repeated name frees the old one in the contig table.
  if (HashTablePut(tab->size_table, key, reinterpret_cast<void*>(static_cast<uintptr_t>(seq->bases))) != 0 ||
      HashTablePut(tab->contig_table, key, seq->bytes) != 0) {
    HashTableRemove(tab->size_table, key);
    free(key);
    return false;
  }
  seq->bytes = nullptr;
  return true;
}

}  // namespace

int contig_fasta_base2int(char base) {
  switch (toupper(static_cast<unsigned char>(base))) {
    case 'A': return 1;
    case 'T':
    case 'U': return 2;
    case 'G': return 3;
    case 'C': return 4;
    default: return 15;
  }
}

char contig_fasta_int2base(int code) {
  switch (code) {
    case 1: return 'A';
    case 2: return 'T';
    case 3: return 'G';
    case 4: return 'C';
    default: return 'N';
  }
}

int read_contig_fasta(fasta_contigs_t* tab, const char* fname) {
  tab->contig_table = nullptr;
  tab->size_table = nullptr;
  FILE* fp = f_zanr_open(fname, "rb");
  if (!fp) return 1;
  tab->contig_table = create_contig_table();
  tab->size_table = create_contig_table();
  if (!tab->contig_table || !tab->size_table) {
    fclose(fp);
    destroy_contig_fasta(tab);
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return 1;
  }
  HashTableSetDeallocationFunctions(tab->contig_table, free, free);

  bool ok = true;
  int c = getc_unlocked(fp);
  // Text before the first header belongs to no sequence.
  while (c != EOF && c != '>') c = getc_unlocked(fp);
  while (ok && c == '>') {
    char name[MAX_CONTIG_NAME + 1];
    int name_len = 0;
    c = getc_unlocked(fp);
    bool in_name = true;
    while (c != EOF && c != '\n') {
      // The name stops at the first space or '|', but the loop runs to the line break so that the
      // rest of the header is not taken for bases.
      if (c == ' ' || c == '|') in_name = false;
      if (in_name && c != '\r' && name_len < MAX_CONTIG_NAME) name[name_len++] = static_cast<char>(c);
      c = getc_unlocked(fp);
    }
    name[name_len] = 0;
    packed_builder seq;
    if (!seq.start()) {
      ok = false;
      break;
    }
    c = getc_unlocked(fp);
    while (c != EOF && c != '>') {
      // Only line breaks are skipped; a space or unknown letter takes a position and reads back as
      // N.
      if (c != '\n' && c != '\r' && !seq.add(static_cast<char>(c))) {
        ok = false;
        break;
      }
      c = getc_unlocked(fp);
    }
    if (ok && !store_contig(tab, name, &seq)) ok = false;
    free(seq.bytes);
  }
  fclose(fp);
  if (!ok) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    destroy_contig_fasta(tab);
    return 1;
  }
  return 0;
}

int get_contig_fasta(fasta_contigs_t* tab, const char* chro, long long pos, int len, char* out_bases) {
  if (!tab->contig_table || !tab->size_table || len < 0 || pos < 0) return 1;
  auto* bytes = static_cast<const unsigned char*>(HashTableGet(tab->contig_table, chro));
  if (!bytes) return 1;
  auto length = static_cast<long long>(reinterpret_cast<uintptr_t>(HashTableGet(tab->size_table, chro)));
  // Written as a subtraction so that a huge pos cannot overflow a sum. Of 10 bases, 3 from
  // position 7 fit, 3 from position 8 do not.
  if (length < len || pos > length - len) return 1;
  for (int i = 0; i < len; i++) {
    long long k = pos + i;
    int code = (k % 2) ? (bytes[k / 2] >> 4) : (bytes[k / 2] & 15);
    out_bases[i] = contig_fasta_int2base(code);
  }
  return 0;
}

void destroy_contig_fasta(fasta_contigs_t* tab) {
  // Goes first because its keys belong to the contig table.
  if (tab->size_table) HashTableDestroy(tab->size_table);
  if (tab->contig_table) HashTableDestroy(tab->contig_table);
  tab->size_table = nullptr;
  tab->contig_table = nullptr;
}
