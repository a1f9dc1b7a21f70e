// The indel event table: every deletion and insertion seen in the CIGAR
// strings of the split, with its supporting-read count.
//
// Keys "CHR\tPOS" (POS: the 1-based anchor base before the event) map to
// the number n of distinct events there; keys "CHR\tPOS\tk" (k < n) map to
// (event id x 256) + ((L + 128) mod 256), L = +length of a deletion,
// -length of an insertion.  appendix1 holds the inserted bases per event
// id, appendix2 the 16-bit counts, counter1 the capacity, counter2 the
// number of events.
#pragma once

#include "foundation/hashtable.h"

constexpr int CIGAR_EVENT_MAX_LENGTH = 100;
constexpr long long CIGAR_EVENT_MAX_EVENTS = 0xFFFF00;
constexpr unsigned short CIGAR_EVENT_MAX_SUPPORT = 65000;

// Creates the event arrays of a table that has none yet; 0, or -1 when out
// of memory.
int init_cigar_event_arrays(HashTable* event_table);

// Records one observation; ins_bases holds -L bases for an insertion.
// 0, or -1 when out of memory.
int add_cigar_indel_event(HashTable* event_table, const char* chro, unsigned int pos, int L, const char* ins_bases);

// The events at one position, in the order they were first seen.
struct cigar_event_t {
  int length;            // L
  unsigned int support;  // supporting reads
  const char* ins_bases; // -L bases for an insertion, else null
};
// How many events are recorded at (chro, pos); fills at most max of them.
int get_cigar_events(const HashTable* event_table, const char* chro, unsigned int pos, cigar_event_t* events, int max);
