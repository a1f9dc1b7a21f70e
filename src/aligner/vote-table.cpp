/*
 * Looks up zandrel keys in a bucketed index and tallies the hits as votes for where the read
 * starts. A lookup yields a run of stored positions; each, less the zandrel's offset in the read,
 * either strengthens a candidate in the bins of gene_vote_t or opens a new one. That vote table is
 * the state shared by all steps: init_gene_vote comes first, then the lookups in rising zandrel
 * number, since a candidate refuses numbers it has already passed, and select_best_vote once
 * voting is over. The prefetch functions only warm the cache.
 */
#include "aligner/vote-table.h"

#include <cstdlib>

namespace {

// Larger values are not treated as usable positions in classic tables. A first hit above the mark
// flags its whole key, and a start before position zero wraps above it too: 10 - 20 gives
// 0xFFFFFFF6.
constexpr unsigned int NONINFORMATIVE_MARK = 0xFFFF0000u;
// Index of the last triplet of an indel record.
constexpr int LAST_TRIPLET = INDEL_RECORD_LEN - 3;

// Points into the bucket and owns nothing. Test count, not values: a search without a match can
// return a non-null pointer with count 0.
struct hit_run {
  const gehash_data_t* values;
  int count;
};

// The remainder picks the bucket and the quotient tells its keys apart: with 1000 buckets, key
// 12345 goes to bucket 345 with quotient 12. The null return covers an empty table and prevents a
// division by zero.
const gehash_bucket* bucket_of(const gehash_t* table, gehash_key_t key) {
  if (!table->buckets || table->buckets_number < 1) return nullptr;
  return &table->buckets[key % static_cast<unsigned>(table->buckets_number)];
}

// The run of entries stored under the key: block layouts compare the 16-bit
// quotients as signed values, the classic layout compares full keys.
hit_run find_hits(const gehash_t* table, gehash_key_t key) {
  const gehash_bucket* bucket = bucket_of(table, key);
  if (!bucket || bucket->current_items < 1) return {nullptr, 0};
  const int n = bucket->current_items;
  int lo = 0, hi = n;
  int end;
  if (table->version_number > 199) {
    // The cast makes large quotients negative: 40000 becomes -25536 and sorts before 12. The
    // bucket's keys must be sorted in this same signed order, or the binary search misses them.
    const short q = static_cast<short>(static_cast<unsigned short>(key / static_cast<unsigned>(table->buckets_number)));
    const short* keys = bucket->new_item_keys;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (keys[mid] < q)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The search stops at the first equal key. A key that occurs at several positions has one
    // entry for each, side by side, and this walks to the end of them.
    for (end = lo; end < n && keys[end] == q;) end++;
  } else {
    const gehash_key_t* keys = bucket->item_keys;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (keys[mid] < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (end = lo; end < n && keys[end] == key;) end++;
  }
  // Keys and values are parallel arrays, so the index range found in the keys also selects the
  // positions.
  return {bucket->item_values + lo, end - lo};
}

// Five neighbouring positions share a bin: 100 to 104 all belong to group 20. The tolerant search
// depends on this width for its steps of 5.
inline int bin_of(unsigned int position) { return static_cast<int>((position / 5u) % GENE_VOTE_TABLE_SIZE); }

// The caller must have checked that the bin has a free slot, as nothing is tested here.
void make_candidate(gene_vote_t* vote, unsigned int kv, int bin, int offset, int is_reversed, int zandrel_number) {
  const int slot = vote->items[bin]++;
  // Numbers are stored from 1 up, because a 0 in the first place of a triplet ends the indel
  // record.
  const short zn1 = static_cast<short>(zandrel_number + 1);
  vote->pos[bin][slot] = kv;
  vote->votes[bin][slot] = 1;
  vote->quality[bin][slot] = 0;
  vote->masks[bin][slot] = is_reversed ? GENE_VOTE_REVERSED_MASK : 0;
  vote->toli[bin][slot] = 0;
  // A record is a row of triplets: first zandrel, last zandrel and indel offset of a section. The
  // first section has offset 0, and the 0 after it is the terminator.
  short* record = vote->indel_recorder[bin][slot];
  record[0] = zn1;
  record[1] = zn1;
  record[2] = 0;
  record[3] = 0;
  vote->current_indel_cursor[bin][slot] = 0;
  vote->last_zandrel_cluster[bin][slot] = zn1;
  vote->coverage_start[bin][slot] = static_cast<short>(offset);
  vote->coverage_end[bin][slot] = static_cast<short>(offset + 16);
  if (vote->max_vote == 0) vote->max_vote = 1;
}

// One hit with an indel tolerance.  classic_sections limits new sections
// as classic tables do (below three times the tolerance).
void vote_with_tolerance(gene_vote_t* vote, unsigned int kv, int offset, int is_reversed, int tolerance,
                         int zandrel_number, unsigned int low_border, unsigned int high_border,
                         bool classic_sections) {
  // Rounds the tolerance up to a multiple of five, at least 5: 3 gives 5 and 6 gives 10. Even with
  // tolerance 3 a candidate may lie across a bin boundary, so the neighbouring bins must be
  // visited.
  const int reach = tolerance <= 5 ? 5 : (tolerance + 4) / 5 * 5;
  const short zn1 = static_cast<short>(zandrel_number + 1);
  for (int d_abs = 0; d_abs <= reach; d_abs += 5) {
    for (int sign = 0; sign < (d_abs ? 2 : 1); sign++) {
      // The order is 0, +5, -5, +10 and so on, so the hit's own bin is tried first and the first
      // candidate that accepts the hit gets it.
      const int d = sign ? -d_abs : d_abs;
      const int bin = bin_of(kv + static_cast<unsigned int>(d));
      for (int slot = 0; slot < vote->items[bin]; slot++) {
        // Tells how far this hit has shifted from the candidate's first one: a candidate at 1000
        // and a hit at 1002 give 2, so the reference has two more bases between the zandrels than
        // the read.
        const int diff = static_cast<int>(kv - vote->pos[bin][slot]);
        if (diff < -tolerance || diff > tolerance) continue;
        const bool candidate_reversed = (vote->masks[bin][slot] & GENE_VOTE_REVERSED_MASK) != 0;
        if (candidate_reversed != (is_reversed != 0)) continue;

        short* record = vote->indel_recorder[bin][slot];
        signed char& toli = vote->toli[bin][slot];
        if (vote->last_zandrel_cluster[bin][slot] == zn1 && toli > 0) {
          // This zandrel number voted already: take its vote back when this
          // hit fits the section before better than the one it opened.
          const int prev = record[toli - 3 + 2];
          const int cur = record[toli + 2];
          // With sections at offsets 0 and 5, a second hit at 1 is nearer to 0 than 5 is, so the
          // newer section is dropped. Stepping the last number back by one lets the same zandrel
          // pass the check below and vote again, which leaves the vote count unchanged.
          if (std::abs(prev - diff) < std::abs(prev - cur)) {
            toli = static_cast<signed char>(toli - 3);
            vote->votes[bin][slot]--;
            vote->last_zandrel_cluster[bin][slot] = static_cast<short>(zandrel_number);
          } else {
            continue;
          }
        }
        // A candidate gets at most one vote per zandrel, so repeats in the reference can't inflate
        // it. The refused hit goes on to other slots and may still open its own candidate.
        if (zn1 <= vote->last_zandrel_cluster[bin][slot]) continue;

        vote->votes[bin][slot]++;
        if (offset + 16 > vote->coverage_end[bin][slot])
          vote->coverage_end[bin][slot] = static_cast<short>(offset + 16);
        // The same shift as the previous vote only extends the current section; a different one
        // starts a new section if the record has room.
        if (diff == vote->current_indel_cursor[bin][slot]) {
          record[toli + 1] = zn1;
        } else {
          const int next = toli + 3;
          // For classic tables a tolerance of 5 allows triplets up to index 12, five sections in
          // all if the record holds them, and a tolerance of 1 allows just the first. Without room
          // the vote still counts.
          const bool room = classic_sections ? next < 3 * tolerance && next <= LAST_TRIPLET : next <= LAST_TRIPLET;
          if (room) {
            toli = static_cast<signed char>(next);
            record[next] = zn1;
            record[next + 1] = zn1;
            record[next + 2] = static_cast<short>(diff);
            // The terminator never goes past the record, whatever the
            // tolerance.
            const bool terminate = next <= LAST_TRIPLET - 3 && (!classic_sections || next < 3 * tolerance - 3);
            if (terminate) record[next + 3] = 0;
          }
        }
        vote->current_indel_cursor[bin][slot] = static_cast<signed char>(diff);
        vote->last_zandrel_cluster[bin][slot] = zn1;
        if (vote->votes[bin][slot] > vote->max_vote) vote->max_vote = vote->votes[bin][slot];
        return;
      }
    }
  }
  // The borders, both inclusive, limit only new candidates; existing ones have collected their
  // votes before this point. When the bin is full, the hit is dropped.
  if (kv < low_border || kv > high_border) return;
  const int bin = bin_of(kv);
  if (vote->items[bin] >= GENE_VOTE_SPACE) return;
  make_candidate(vote, kv, bin, offset, is_reversed, zandrel_number);
}

// One hit of a classic table looked up exactly: no indel record, and the
// strand is not compared.
void vote_exact_classic(gene_vote_t* vote, unsigned int kv, int offset, int is_reversed, int zandrel_number,
                        unsigned int low_border, unsigned int high_border) {
  // Bins by single position, unlike bin_of. One vote table must therefore not receive hits by both
  // routes, as each would look for the other's candidates in the wrong bin.
  const int bin = static_cast<int>(kv % GENE_VOTE_TABLE_SIZE);
  const short zn1 = static_cast<short>(zandrel_number + 1);
  for (int slot = 0; slot < vote->items[bin]; slot++) {
    // Stored numbers are one higher than zandrel_number, so this skips a candidate that this
    // zandrel or a later one has already voted for.
    if (vote->pos[bin][slot] != kv || vote->last_zandrel_cluster[bin][slot] > zandrel_number) continue;
    vote->votes[bin][slot]++;
    if (offset < vote->coverage_start[bin][slot]) vote->coverage_start[bin][slot] = static_cast<short>(offset);
    if (offset + 16 > vote->coverage_end[bin][slot])
      vote->coverage_end[bin][slot] = static_cast<short>(offset + 16);
    vote->last_zandrel_cluster[bin][slot] = zn1;
    if (vote->votes[bin][slot] > vote->max_vote) vote->max_vote = vote->votes[bin][slot];
    return;
  }
  if (kv < low_border || kv > high_border || vote->items[bin] >= GENE_VOTE_SPACE) return;
  // The indel record, its cursor, toli and quality are left alone and may still hold values from
  // an earlier read, so they mean nothing for candidates opened here.
  const int slot = vote->items[bin]++;
  vote->pos[bin][slot] = kv;
  vote->votes[bin][slot] = 1;
  vote->masks[bin][slot] = is_reversed ? GENE_VOTE_REVERSED_MASK : 0;
  vote->last_zandrel_cluster[bin][slot] = zn1;
  vote->coverage_start[bin][slot] = static_cast<short>(offset);
  vote->coverage_end[bin][slot] = static_cast<short>(offset + 16);
  if (vote->max_vote == 0) vote->max_vote = 1;
}

}  // namespace

void init_gene_vote(gene_vote_t* vote) {
  // Resetting the counts is enough to empty the bins, since slots beyond the count are not read.
  // This avoids clearing the large arrays for each read.
  for (unsigned short& n : vote->items) n = 0;
  vote->max_vote = 0;
  vote->max_indel_recorder[0] = 0;
  vote->max_tmp_indel_recorder = nullptr;
  vote->max_mask = 0;
  vote->noninformative_zandrels = 0;
}

void gehash_prefetch(const gehash_t* the_table, gehash_key_t raw_key) {
  const gehash_bucket* bucket = bucket_of(the_table, raw_key);
  if (bucket) __builtin_prefetch(bucket);
}

// Reads the bucket's item count, so it pays to call gehash_prefetch for the same key somewhat
// earlier; otherwise this read itself waits for memory.
void gehash_prefetch_items(const gehash_t* the_table, gehash_key_t raw_key) {
  const gehash_bucket* bucket = bucket_of(the_table, raw_key);
  if (!bucket || bucket->current_items < 1) return;
  // The binary search starts in the middle of the bucket's keys.
  const int middle = bucket->current_items / 2;
  if (the_table->version_number > 199)
    __builtin_prefetch(bucket->new_item_keys + middle);
  else
    __builtin_prefetch(bucket->item_keys + middle);
}

// The result tells whether the key had usable entries, not how many votes were cast: it is 1 even
// if borders or full bins turned every hit away.
size_t gehash_go_q(const gehash_t* the_table, gehash_key_t raw_key, int offset, int read_len, int is_reversed,
                   gene_vote_t* vote, int indel_tolerance, int zandrel_number, unsigned int low_border,
                   unsigned int high_border) {
  const hit_run hits = find_hits(the_table, raw_key);
  if (hits.count < 1) return 0;
  const int tolerance = indel_tolerance < 0 ? 0 : indel_tolerance;
  const bool classic = the_table->version_number < 200;
  // Only the first entry is tested: in a classic table it speaks for the whole key, which is
  // counted as noninformative and casts no votes.
  if (classic && hits.values[0] > NONINFORMATIVE_MARK) {
    vote->noninformative_zandrels++;
    return 0;
  }
  for (int i = 0; i < hits.count; i++) {
    // A zandrel at offset 30 that hits position 1000 implies a read start of 970, so zandrels of
    // one read agree on a candidate.
    const unsigned int kv = hits.values[i] - static_cast<unsigned int>(offset);
    if (classic && tolerance == 0) {
      if (kv > NONINFORMATIVE_MARK) continue;
      vote_exact_classic(vote, kv, offset, is_reversed, zandrel_number, low_border, high_border);
    } else {
      vote_with_tolerance(vote, kv, offset, is_reversed, tolerance, zandrel_number, low_border, high_border,
                          classic);
    }
  }
  return 1;
}

// Votes with the exact key and then with keys that differ in up to max_error_bases bases, all
// under the same zandrel number, so one candidate still gains at most one vote. The result adds up
// the lookups that returned 1.
size_t gehash_go_q_tolerable(const gehash_t* the_table, gehash_key_t key, int offset, int read_len,
                             int is_reversed, gene_vote_t* vote, int weight, int quality, int max_match_number,
                             int indel_tolerance, int zandrel_number, int max_error_bases, int zandrel_len,
                             unsigned int low_border, unsigned int high_border) {
  size_t sum = gehash_go_q(the_table, key, offset, read_len, is_reversed, vote, indel_tolerance, zandrel_number,
                           low_border, high_border);
  // A key has 32 bits at two per base, so 16 is the most that shift and chosen can hold. Capping
  // the errors next keeps the starting position set inside the zandrel.
  if (zandrel_len > 16) zandrel_len = 16;
  if (max_error_bases > zandrel_len) max_error_bases = zandrel_len;
  int chosen[16];
  for (int errors = 1; errors <= max_error_bases; errors++) {
    // Position sets in lexicographic order of their ascending lists.
    for (int i = 0; i < errors; i++) chosen[i] = i;
    for (;;) {
      // Four bases for each chosen position: 4 codes for one error, 16 for two. Codes that rebuild
      // the original key are skipped below, leaving 48 lookups for one error in 16 bases.
      const int variants = 1 << (2 * errors);
      for (int code = 0; code < variants; code++) {
        gehash_key_t variant = key;
        for (int i = 0; i < errors; i++) {
          // The last chosen position takes the lowest digits: it varies fastest.
          const unsigned int base = (static_cast<unsigned int>(code) >> (2 * (errors - 1 - i))) & 3u;
          const int shift = 2 * chosen[i];
          variant = (variant & ~(3u << shift)) | (base << shift);
        }
        if (variant != key)
          sum += gehash_go_q(the_table, variant, offset, read_len, is_reversed, vote, indel_tolerance,
                             zandrel_number, low_border, high_border);
      }
      // Finds the rightmost position that can still move. With 16 bases and two errors, {0, 15}
      // has its last at the limit, so the first advances and the set becomes {1, 2}; after {14,
      // 15} none can move and the loop ends.
      int k = errors - 1;
      while (k >= 0 && chosen[k] == zandrel_len - errors + k) k--;
      if (k < 0) break;
      chosen[k]++;
      for (int i = k + 1; i < errors; i++) chosen[i] = chosen[i - 1] + 1;
    }
  }
  return sum;
}

void select_best_vote(gene_vote_t* vote) {
  for (int bin = 0; bin < GENE_VOTE_TABLE_SIZE; bin++)
    for (int slot = 0; slot < vote->items[bin]; slot++)
      if (vote->votes[bin][slot] == vote->max_vote) {
        // Later ties overwrite earlier ones, so the last candidate in bin and slot order wins. An
        // empty vote table leaves the position and coverage of an earlier read in place, so check
        // max_vote first.
        vote->max_position = vote->pos[bin][slot];
        vote->max_mask = vote->masks[bin][slot];
        vote->max_coverage_start = vote->coverage_start[bin][slot];
        vote->max_coverage_end = vote->coverage_end[bin][slot];
      }
}

void finalise_vote(gene_vote_t* vote) {
  // Without a source pointer the record stays as init_gene_vote left it, which is empty.
  if (vote->max_tmp_indel_recorder)
    indel_recorder_copy(vote->max_indel_recorder, vote->max_tmp_indel_recorder, INDEL_RECORD_LEN);
}

// Returns the offset of the last section copied, or 0 when there was none.
short indel_recorder_copy(short* dst, const short* src, int dst_len) {
  int copied = 0;
  short last_offset = 0;
  while (copied < MAX_INDEL_SECTIONS && src[3 * copied] != 0 && 3 * copied + 3 <= dst_len) {
    dst[3 * copied] = src[3 * copied];
    dst[3 * copied + 1] = src[3 * copied + 1];
    dst[3 * copied + 2] = src[3 * copied + 2];
    last_offset = src[3 * copied + 2];
    copied++;
  }
  // A destination filled exactly gets no terminator: two triplets in a length of 6 leave no place
  // for it, so readers must also stop at the length.
  if (3 * copied < dst_len) dst[3 * copied] = 0;
  return last_offset;
}
