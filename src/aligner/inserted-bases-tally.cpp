// Which bases an insertion keeps: the sequence that most of its supporting
// reads carry, counted over every read whichever worker or chunk it came
// in, so that the kept bases depend neither on the thread count nor on the
// order in which the reads were seen.
#include <cstdlib>
#include <cstring>

#include "aligner/event-table.h"

namespace {

// Room for one more sequence; false when memory runs out.
bool make_room(inserted_bases_tally_t* tally) {
  if (tally->variants < tally->capacity) return true;
  const unsigned int grown = tally->capacity ? tally->capacity * 2 : 2;
  auto* reads = static_cast<unsigned int*>(realloc(tally->reads, sizeof(unsigned int) * grown));
  if (!reads) return false;
  tally->reads = reads;
  auto* packed = static_cast<char*>(realloc(tally->packed, static_cast<size_t>(tally->bytes) * grown));
  if (!packed) return false;
  tally->packed = packed;
  tally->capacity = grown;
  return true;
}

bool add_variant(inserted_bases_tally_t* tally, const char* packed, unsigned int reads) {
  for (unsigned int i = 0; i < tally->variants; i++)
    if (memcmp(tally->packed + static_cast<size_t>(i) * tally->bytes, packed, tally->bytes) == 0) {
      const unsigned long long sum = static_cast<unsigned long long>(tally->reads[i]) + reads;
      tally->reads[i] = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(sum);
      return true;
    }
  if (!make_room(tally)) return false;
  memcpy(tally->packed + static_cast<size_t>(tally->variants) * tally->bytes, packed, tally->bytes);
  tally->reads[tally->variants++] = reads;
  return true;
}

void free_tally(inserted_bases_tally_t* tally) {
  if (!tally) return;
  free(tally->reads);
  free(tally->packed);
  free(tally);
}

// Until its reads disagree an event has no tally: all its supporting reads
// carry its bases.  The tally starts from that count.
inserted_bases_tally_t* tally_of(chromosome_event_t* e) {
  if (e->inserted_bases_tally) return e->inserted_bases_tally;
  auto* tally = static_cast<inserted_bases_tally_t*>(calloc(1, sizeof(inserted_bases_tally_t)));
  if (!tally) return nullptr;
  tally->bytes = static_cast<unsigned int>(packed_insertion_bytes(-e->indel_length));
  if (!add_variant(tally, e->inserted_bases, e->supporting_reads)) {
    free_tally(tally);
    return nullptr;
  }
  e->inserted_bases_tally = tally;
  return tally;
}

}  // namespace

void tally_inserted_bases(chromosome_event_t* e, const char* packed, unsigned int reads) {
  if (reads == 0 || e->indel_length >= 0 || !e->inserted_bases || !packed) return;
  const size_t bytes = static_cast<size_t>(packed_insertion_bytes(-e->indel_length));
  if (!e->inserted_bases_tally && memcmp(e->inserted_bases, packed, bytes) == 0) return;
  inserted_bases_tally_t* tally = tally_of(e);
  if (tally) add_variant(tally, packed, reads);
}

void fold_inserted_bases(chromosome_event_t* into, chromosome_event_t* other) {
  if (other->inserted_bases && other->inserted_bases == into->inserted_bases) {
    other->inserted_bases = nullptr;
    other->inserted_bases_tally = nullptr;
    return;
  }
  if (!into->inserted_bases) {
    into->inserted_bases = other->inserted_bases;
    into->inserted_bases_tally = other->inserted_bases_tally;
    other->inserted_bases = nullptr;
    other->inserted_bases_tally = nullptr;
    return;
  }
  const bool agree = !into->inserted_bases_tally && !other->inserted_bases_tally &&
                     (!other->inserted_bases ||
                      memcmp(into->inserted_bases, other->inserted_bases,
                             static_cast<size_t>(packed_insertion_bytes(-into->indel_length))) == 0);
  // Agreeing events count their reads in supporting_reads alone.
  if (!agree) {
    inserted_bases_tally_t* tally = tally_of(into);
    const inserted_bases_tally_t* theirs = other->inserted_bases_tally;
    if (tally && theirs) {
      for (unsigned int i = 0; i < theirs->variants; i++)
        add_variant(tally, theirs->packed + static_cast<size_t>(i) * theirs->bytes, theirs->reads[i]);
    } else if (tally && other->inserted_bases) {
      add_variant(tally, other->inserted_bases, other->supporting_reads);
    }
  }
  free_inserted_bases(other);
}

void settle_inserted_bases(chromosome_event_t* e) {
  inserted_bases_tally_t* tally = e->inserted_bases_tally;
  if (!tally || !e->inserted_bases) return;
  // Most reads first; between equally supported sequences the smaller
  // packed block, so that no arrival order decides.
  unsigned int best = 0;
  for (unsigned int i = 1; i < tally->variants; i++) {
    const int order = memcmp(tally->packed + static_cast<size_t>(i) * tally->bytes,
                             tally->packed + static_cast<size_t>(best) * tally->bytes, tally->bytes);
    if (tally->reads[i] > tally->reads[best] || (tally->reads[i] == tally->reads[best] && order < 0)) best = i;
  }
  memcpy(e->inserted_bases, tally->packed + static_cast<size_t>(best) * tally->bytes, tally->bytes);
  if (tally->variants < 2) {
    free_tally(tally);
    e->inserted_bases_tally = nullptr;
  }
}

void free_inserted_bases(chromosome_event_t* e) {
  free(e->inserted_bases);
  free_tally(e->inserted_bases_tally);
  e->inserted_bases = nullptr;
  e->inserted_bases_tally = nullptr;
}
