// The event table: every indel, long indel, junction and fusion of a run as
// one chromosome_event_t in a growable body array, found by the linear
// positions of its two sides through an entry table and two side bitmaps.
// Voting workers collect events in private tables that the driver merges
// into the global one after the join; the realignment workers read the
// global table and count support into their own arrays.
//
// The body array moves when it grows: hold event ids (global_event_id),
// never pointers into it, across anything that may add an event.
#pragma once

#include <cstdint>

#include "aligner/core-types.h"
#include "aligner/run-context.h"

// Tasks of a threaded pass.
enum : int { EVENT_TASK_VOTING = 10, EVENT_TASK_REALIGNMENT = 30 };
// search_event types: events whose small side, large side or either side
// is the position; any other value returns every event listed there.
enum : int { EVENT_SEARCH_BY_SMALL_SIDE = 10, EVENT_SEARCH_BY_LARGE_SIDE = 20, EVENT_SEARCH_BY_BOTH_SIDES = 30 };
// Type masks in use.
enum : unsigned char {
  EVENT_MASK_INDELS = 8,
  EVENT_MASK_ALL_INDELS = 24,
  EVENT_MASK_JUNCTIONS_FUSIONS = 192,
  EVENT_MASK_JUNCTIONS_FUSIONS_INDELS = 200,
};

constexpr long long EVENT_ENTRY_TABLE_BUCKETS = 399997;
// Bytes of a side bitmap: one bit per 8 linear positions.
constexpr unsigned int EVENT_BITMAP_BYTES = 0x4000000;
// Low bits of word 0 of an id list: its capacity or count.
constexpr unsigned int EVENT_LIST_SIZE_MASK = 0x0FFFFFFF;

// The event table of the run (module slot 0), or null before it is made.
indel_context_t* get_indel_context(global_context_t* global_context);

// Creates the event table in module slot 0 (see the run driver for when).
// One worker: also the global entry table, both bitmaps and
// init_max_event_number bodies; more workers: those wait for the first
// merge.  1 after a message when memory runs out, else 0.
int init_indel_tables(global_context_t* global_context);
// Gives a worker its event context before a threaded pass: a private table
// for EVENT_TASK_VOTING, the global table with zeroed counters for
// EVENT_TASK_REALIGNMENT.  1 after a message when memory runs out, else 0.
int init_indel_thread_contexts(global_context_t* global_context, thread_context_t* thread_context, int task);
// After a threaded pass over all_threads thread contexts: EVENT_TASK_VOTING
// merges the workers' events into the global table (events with equal
// sides and length folded, supports summed) and frees the workers' tables;
// EVENT_TASK_REALIGNMENT adds and frees the workers' counters.  -1 when the
// merge runs out of memory (the workers' tables are freed all the same),
// else 0.  The driver rebuilds the entry table after a merge.
int finalise_indel_and_junction_thread(global_context_t* global_context, thread_context_t* thread_contexts,
                                       int task);
// The merge with no worker tables: folds duplicates of the global table.
int sort_global_event_table(global_context_t* global_context);
// Rebuilds the entry table and bitmaps from the body array, keeping at most
// 9 events per position (unannotated first, then the best supported).
// -1 when memory runs out (the old entry table is kept then), else 0.
int sort_junction_entry_table(global_context_t* global_context);
// Frees the entry table with its lists and bitmaps, the bodies with their
// inserted bases, the matrices and the locks; the indel_context_t record
// stays for the tear-down to free.  0.
int destroy_indel_module(global_context_t* global_context);
// Frees every id list of an entry table (the caller destroys the table).
void destory_event_entry_table(HashTable* table);

// The body array of the worker (thread_context given) or of the global
// table, grown to 1.6 times first when event_no is not below its capacity;
// new bodies are zeroed.  Null when it cannot grow (the old array stays).
chromosome_event_t* reallocate_event_space(global_context_t* global_context, thread_context_t* thread_context,
                                           int event_no);
// Sets global_event_id and lists the event under both its sides (a side at
// 0 is not listed; a full list takes no more ids); marks the bitmaps when
// the table has them.
void put_new_event(HashTable* event_table, chromosome_event_t* new_event, int event_no);
// Events at pos matching the search type and sharing a bit with the type
// mask, at most MAX_EVENTS_AT_POSITION, in list order; their count.
int search_event(global_context_t* global_context, HashTable* event_table, chromosome_event_t* event_space,
                 unsigned int pos, int search_type, unsigned char event_type, chromosome_event_t** return_buffer);

int check_event_bitmap(const unsigned char* bitmap, unsigned int pos);
void mark_event_bitmap(unsigned char* bitmap, unsigned int pos);
// 1 when a byte of the bitmap from the one holding pos to the one holding
// pos + sec_len (64 positions a byte) is nonzero, or when bitmap is null.
int there_are_events_in_range(const unsigned char* bitmap, unsigned int pos, int sec_len);

// Adds to a 16-bit support counter, stopping at EVENT_COUNTER_MAX.
inline void event_counter_add(unsigned short* counter, unsigned int amount) {
  const unsigned int sum = static_cast<unsigned int>(*counter) + amount;
  *counter = static_cast<unsigned short>(sum > EVENT_COUNTER_MAX || sum < amount ? EVENT_COUNTER_MAX : sum);
}

// Inserted bases of an insertion (indel_length < 0) as its reads carry
// them.  tally_inserted_bases counts `reads` more reads carrying the packed
// sequence (call it before their support is added); fold_inserted_bases
// moves other's sequences and counts into `into` as two bodies of one
// event are merged (before their supports are summed), and other gives
// them up; settle_inserted_bases makes the event keep the sequence that
// most reads carry (the smaller packed block between equals).
void tally_inserted_bases(chromosome_event_t* e, const char* packed, unsigned int reads);
void fold_inserted_bases(chromosome_event_t* into, chromosome_event_t* other);
void settle_inserted_bases(chromosome_event_t* e);
// Frees the event's inserted bases and their tally.
void free_inserted_bases(chromosome_event_t* e);

// Entry-table key callbacks: the key is the position itself.
int localPointerCmp_forEventEntry(const void* pointer1, const void* pointer2);
unsigned long long localPointerHashFunction_forEventEntry(const void* pointer);

// Merge records: a body of worker thread_no (-1 the global table).
struct concatinating_events_record_t {
  unsigned int thread_bodytable_number;
  short thread_no;
};
// Rebuild records: one side position of an event.
struct scanning_events_record_t {
  unsigned int scanning_positons;
  unsigned int thread_bodytable_number;
};
