/*
 * Checks how zandrel lookups turn into votes for candidate read starts. A vote table must pass
 * through init_gene_vote first; gehash_go_q calls then add up in it, and select_best_vote or
 * finalise_vote fill its max_ fields from the result. A list of cases is run through run_case,
 * which boils a table down to a few numbers, both one after another and from several threads.
 * Tests on the real index share one instance and just read it, while those on special layouts
 * build and free their own hash table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "aligner/vote-table.h"
#include "index_fixture.h"

namespace {

using aligner_test::small_index;

// The motif copies of chrA stand 150 positions apart, 30 bins of 5, so
// every copy proposes a read start in the same bin.
using aligner_test::MOTIF_FIRST;
constexpr unsigned UNIQUE_AT = 6000;  // a stretch of unique keys of chrA

small_index& shared_index() { return aligner_test::shared_test_index(); }

// A zandrel lookup: the key read from the reference at ref_at (or a key the
// reference lacks when ref_at is ABSENT), voted as the zandrel at read
// offset `offset` with number zn.
constexpr int ABSENT = -1;
struct lookup {
  int ref_at;
  int offset;
  int zn;
  // When false, the lookup is given borders from 0xFFFFFF00 up, far beyond the positions of the
  // small index, so the hit falls outside them.
  bool inside_borders;
};

struct vote_case {
  const char* name;
  int tolerance;
  std::vector<lookup> lookups;
  // The return value of the last lookup alone. It counts matching keys, not positions or votes:
  // the motif key with 24 candidates returns 1, and so does a key whose hit lies outside the
  // borders.
  size_t last_result;
  int candidates;
  int max_vote;
  int best_sections;  // triplets in the record of the best-voted candidate
  int best_net_indel;
};

std::vector<vote_case> vote_cases() {
  const int u = UNIQUE_AT;
  // Nine zandrels whose implied starts shift 0, 1, 0, 1, ...: eight shifts.
  std::vector<lookup> shifting;
  // For i = 3 the key comes from u + 61 and is voted at offset 60, which implies the start u + 1;
  // for even i the start is u. The 20-base spacing keeps the zandrels apart.
  for (int i = 0; i <= 8; i++) shifting.push_back({u + 20 * i + (i % 2), 20 * i, i, true});
  // Zandrels 0 to 6 have the shifts 0, 1, 0, 1, 0, 1, 0, which need exactly seven sections and end
  // on a net indel of 0.
  std::vector<lookup> seven_sections(shifting.begin(), shifting.begin() + 7);
  // A key from u + 23 at offset 20 implies the start u + 3, so it joins the candidate at u as a
  // second section with net indel 3. At tolerance 0 even a shift of 1 makes a candidate of its
  // own. A repeated zandrel number cannot add a vote, so its hit becomes a second candidate with
  // one vote. In the last case the shift of 2 fits worse than the recorded 1, so the first
  // candidate keeps its two votes and net indel 1.
  return {
      {"absent key changes nothing", 5, {{ABSENT, 0, 0, true}}, 0, 0, 0, 0, 0},
      {"present key outside the borders creates nothing", 5, {{u, 0, 0, false}}, 1, 0, 0, 0, 0},
      {"outside the borders still votes for an existing candidate", 5,
       {{u, 0, 0, true}, {u + 20, 20, 1, false}}, 1, 1, 2, 1, 0},
      {"one vote per zandrel number", 5, {{u, 0, 0, true}, {u + 20, 20, 0, true}}, 1, 2, 1, 1, 0},
      {"another zandrel number adds a vote", 5,
       {{u, 0, 0, true}, {u + 20, 20, 0, true}, {u + 40, 40, 1, true}}, 1, 2, 2, 1, 0},
      {"the 25th proposal in a bin is dropped", 5, {{static_cast<int>(MOTIF_FIRST), 0, 0, true}}, 1, 24, 1, 1, 0},
      {"a shift opens a section", 5, {{u, 0, 0, true}, {u + 23, 20, 1, true}}, 1, 1, 2, 2, 3},
      {"seven sections fill the record", 5, seven_sections, 1, 1, 7, 7, 0},
      {"an eighth section adds no triplet", 5, shifting, 1, 1, 9, 7, 0},
      {"tolerance 0 records no second section", 0, {{u, 0, 0, true}, {u + 21, 20, 1, true}}, 1, 2, 1, 1, 0},
      {"a later hit of one zandrel number that fits the earlier section replaces its vote", 5,
       {{u, 0, 0, true}, {u + 21, 20, 1, true}, {u + 40, 40, 1, true}}, 1, 1, 2, 2, 0},
      {"a later hit of one zandrel number that fits worse is declined", 5,
       {{u, 0, 0, true}, {u + 21, 20, 1, true}, {u + 42, 40, 1, true}}, 1, 2, 2, 2, 1},
  };
}

// Tries fixed-seed random 16-mers until one occurs in no chromosome, so every call on the same
// index returns the same key. The loop has no limit but ends quickly, because a small genome holds
// a tiny share of the 4^16 possible 16-mers.
gehash_key_t absent_key(const small_index& index) {
  for (unsigned seed = 1;; seed++) {
    const std::string probe = aligner_test::random_bases(16, seed * 977);
    bool found = false;
    for (size_t c = 0; c < index.chromosomes() && !found; c++) found = index.sequence(c).find(probe) != std::string::npos;
    if (!found) return static_cast<gehash_key_t>(genekey2int(probe.c_str(), 1));
  }
}

struct vote_outcome {
  size_t last_result;
  int candidates;
  int max_vote;
  int best_sections;
  int best_net_indel;
  // Whether the table is byte for byte as it was after initialisation. It is computed after all
  // lookups of the case, whether or not their keys were absent.
  bool unchanged_after_absent;
  // The shift of the section that the best candidate voted for last, which can differ from the
  // last one in its record.
  int cursor_of_best;
};

vote_outcome run_case(const small_index& index, const vote_case& c, gene_vote_t* vote) {
  // Filling with a pattern first keeps zeros left by the allocation, or results of the previous
  // case, from hiding a field that initialisation does not set. The snapshot for the unchanged
  // check is taken after init_gene_vote for the same reason: it must show the effect of the
  // lookups alone.
  memset(vote, 0x5A, sizeof *vote);
  init_gene_vote(vote);
  std::vector<unsigned char> before(sizeof *vote);
  memcpy(before.data(), vote, sizeof *vote);
  const gehash_key_t absent = absent_key(index);
  vote_outcome out{};
  for (const lookup& one : c.lookups) {
    const gehash_key_t key = one.ref_at == ABSENT ? absent : index.key_at(static_cast<unsigned>(one.ref_at));
    // The two ranges meet at 0xFFFFFF00, so the flag alone decides whether a hit of the small
    // index counts as inside.
    const unsigned low = one.inside_borders ? 0u : 0xFFFFFF00u;
    const unsigned high = one.inside_borders ? 0xFFFFFF00u : 0xFFFFFFFFu;
    out.last_result = gehash_go_q(&index.table, key, one.offset, 100, 0, vote, c.tolerance, one.zn, low, high);
  }
  out.unchanged_after_absent = memcmp(before.data(), vote, sizeof *vote) == 0;
  // Looks for the best candidate by its votes, without relying on select_best_vote. The strict
  // comparison keeps the first of equals, whereas select_best_vote takes the last. The bins stay
  // at -1 when there are no candidates, and the record is then not read.
  int best_bin = -1, best_slot = -1;
  for (int b = 0; b < GENE_VOTE_TABLE_SIZE; b++) {
    out.candidates += vote->items[b];
    for (int s = 0; s < vote->items[b]; s++)
      if (best_bin < 0 || vote->votes[b][s] > vote->votes[best_bin][best_slot]) best_bin = b, best_slot = s;
  }
  out.max_vote = vote->max_vote;
  if (best_bin >= 0) {
    // One entry more than a full record, to leave room for the closing zero. The copy returns the
    // shift of the last section, which is the net indel.
    short copy[INDEL_RECORD_LEN + 1];
    out.best_net_indel = indel_recorder_copy(copy, vote->indel_recorder[best_bin][best_slot], INDEL_RECORD_LEN + 1);
    // A triplet starts with its first zandrel number plus one, so a zero there ends the record. A
    // full record has no closing zero, hence the second bound on the count.
    const short* record = vote->indel_recorder[best_bin][best_slot];
    while (out.best_sections < MAX_INDEL_SECTIONS && record[3 * out.best_sections]) out.best_sections++;
    out.cursor_of_best = vote->current_indel_cursor[best_bin][best_slot];
  }
  return out;
}

TEST(VoteTable, LookupCasesAgainstARealIndex) {
  small_index& index = shared_index();
  ASSERT_TRUE(index.ok());
  auto vote = std::make_unique<gene_vote_t>();
  for (const vote_case& c : vote_cases()) {
    SCOPED_TRACE(c.name);
    const vote_outcome got = run_case(index, c, vote.get());
    EXPECT_EQ(got.last_result, c.last_result);
    EXPECT_EQ(got.candidates, c.candidates);
    EXPECT_EQ(got.max_vote, c.max_vote);
    EXPECT_EQ(got.best_sections, c.best_sections);
    EXPECT_EQ(got.best_net_indel, c.best_net_indel);
    // Where no key matched or no candidate arose, the lookups must not have touched a single byte
    // of the table.
    if (c.last_result == 0 || c.candidates == 0) {
      EXPECT_TRUE(got.unchanged_after_absent);
    }
  }
}

// After seven sections further shifts still vote and move the cursor.
TEST(VoteTable, FullRecordKeepsMovingTheCursor) {
  small_index& index = shared_index();
  ASSERT_TRUE(index.ok());
  auto vote = std::make_unique<gene_vote_t>();
  // Picked by position in the list, so the name is checked next: inserting a case before it would
  // otherwise test something else without notice.
  vote_case c = vote_cases()[8];
  ASSERT_EQ(std::string(c.name), "an eighth section adds no triplet");
  // Dropping the ninth lookup makes zandrel 7, with shift 1, the last to vote. The seventh and
  // last recorded section has shift 0, so a cursor of 1 shows that it moved without a new triplet.
  c.lookups.pop_back();
  const vote_outcome got = run_case(index, c, vote.get());
  EXPECT_EQ(got.max_vote, 8);
  EXPECT_EQ(got.cursor_of_best, 1);  // zandrel 7 implied a shift of 1
  // The triplets record zandrels 0..6; the 8th and 9th votes changed none.
  int bin = -1;
  // All lookups feed one candidate, so a single bin is in use and its slot 0 holds the record.
  for (int b = 0; b < GENE_VOTE_TABLE_SIZE; b++)
    if (vote->items[b]) bin = b;
  ASSERT_GE(bin, 0);
  const short* record = vote->indel_recorder[bin][0];
  for (int i = 0; i < MAX_INDEL_SECTIONS; i++) {
    EXPECT_EQ(record[3 * i], i + 1);
    EXPECT_EQ(record[3 * i + 2], i % 2);
  }
  // The index of the seventh triplet, 6 * 3 = 18; it stays there once the record is full.
  EXPECT_EQ(vote->toli[bin][0], 18);
}

// The start each hit proposes is the stored position less the zandrel's
// read offset; candidates keep the strand and the covered read range.
TEST(VoteTable, CandidatesHoldTheImpliedStartStrandAndCoverage) {
  small_index& index = shared_index();
  ASSERT_TRUE(index.ok());
  auto vote = std::make_unique<gene_vote_t>();
  init_gene_vote(vote.get());
  // The start in index coordinates; 0xFFFFFFFF would mean that the position could not be
  // converted.
  const unsigned start = index.linear("chrA", UNIQUE_AT);
  ASSERT_NE(start, 0xFFFFFFFFu);
  // Both reversed-strand hits imply the same start: UNIQUE_AT + 30 less 30, and UNIQUE_AT + 60
  // less 60. Coverage runs from the first offset, 30, to the end of the second zandrel, 60 + 16 =
  // 76.
  gehash_go_q(&index.table, index.key_at(UNIQUE_AT + 30), 30, 100, 1, vote.get(), 5, 2, 0, 0xFFFFFFFFu);
  gehash_go_q(&index.table, index.key_at(UNIQUE_AT + 60), 60, 100, 1, vote.get(), 5, 4, 0, 0xFFFFFFFFu);
  // The other strand makes a candidate of its own.
  gehash_go_q(&index.table, index.key_at(UNIQUE_AT + 80), 80, 100, 0, vote.get(), 5, 5, 0, 0xFFFFFFFFu);
  // With a tolerance above zero, starts are binned in groups of five. Both strands share the bin,
  // and the mask tells their candidates apart.
  const int bin = static_cast<int>((start / 5) % GENE_VOTE_TABLE_SIZE);
  ASSERT_EQ(vote->items[bin], 2);
  EXPECT_EQ(vote->pos[bin][0], start);
  EXPECT_EQ(vote->votes[bin][0], 2);
  EXPECT_EQ(vote->masks[bin][0], GENE_VOTE_REVERSED_MASK);
  EXPECT_EQ(vote->coverage_start[bin][0], 30);
  EXPECT_EQ(vote->coverage_end[bin][0], 76);
  EXPECT_EQ(vote->masks[bin][1], 0);
  EXPECT_EQ(vote->votes[bin][1], 1);

  // The reversed candidate wins by two votes to one, and its position, mask and coverage are
  // copied to the max_ fields.
  select_best_vote(vote.get());
  EXPECT_EQ(vote->max_position, start);
  EXPECT_EQ(vote->max_mask, GENE_VOTE_REVERSED_MASK);
  EXPECT_EQ(vote->max_coverage_start, 30);
  EXPECT_EQ(vote->max_coverage_end, 76);
}

// Ties go to the last candidate in bin and slot order.
TEST(VoteTable, BestVoteTieGoesToTheHighestBinAndSlot) {
  auto vote = std::make_unique<gene_vote_t>();
  init_gene_vote(vote.get());
  // Lookups normally keep this maximum up to date; the candidates here are written by hand, so it
  // must be set to their highest vote count.
  vote->max_vote = 3;
  // Three candidates tie at 3 votes: (2, 0), (17, 0) and (17, 1). The last of them wins with
  // position 86, and bin 29 comes later but has only 2 votes.
  const struct {
    int bin, slot;
    unsigned pos;
    short votes;
  } cands[] = {{2, 0, 10, 3}, {2, 1, 11, 1}, {17, 0, 85, 3}, {17, 1, 86, 3}, {29, 0, 145, 2}};
  for (const auto& c : cands) {
    // The slot count of a bin ends up right because the slots of each bin are listed in ascending
    // order.
    vote->items[c.bin] = static_cast<unsigned short>(c.slot + 1);
    vote->pos[c.bin][c.slot] = c.pos;
    vote->votes[c.bin][c.slot] = c.votes;
    vote->masks[c.bin][c.slot] = 0;
    // The slot number doubles as the coverage start, so the expected 1 shows that the coverage was
    // taken from the winning slot as well.
    vote->coverage_start[c.bin][c.slot] = static_cast<short>(c.slot);
    vote->coverage_end[c.bin][c.slot] = static_cast<short>(c.slot + 16);
  }
  select_best_vote(vote.get());
  EXPECT_EQ(vote->max_position, 86u);
  EXPECT_EQ(vote->max_coverage_start, 1);
}

TEST(VoteTable, RecordCopyStopsAtTheEndAndAtTheRoom) {
  // Seven triplets fill the record and leave no closing zero. With room for 22 entries the copy
  // adds one at index 21; with room for 21 it must stop there. The net indel is the shift of the
  // last triplet, -2.
  const short full[INDEL_RECORD_LEN] = {1, 1, 0, 2, 2, 1, 3, 3, 2, 4, 4, 3, 5, 5, 4, 6, 6, 5, 7, 7, -2};
  short dst22[INDEL_RECORD_LEN + 1];
  memset(dst22, 0x7F, sizeof dst22);
  EXPECT_EQ(indel_recorder_copy(dst22, full, INDEL_RECORD_LEN + 1), -2);
  EXPECT_EQ(dst22[INDEL_RECORD_LEN], 0);
  // Has an entry beyond the stated room, so that a write past it would show up as a change of the
  // 0x7F7F pattern.
  short dst21[INDEL_RECORD_LEN + 2];
  memset(dst21, 0x7F, sizeof dst21);
  EXPECT_EQ(indel_recorder_copy(dst21, full, INDEL_RECORD_LEN), -2);
  EXPECT_EQ(dst21[INDEL_RECORD_LEN], 0x7F7F);  // no room, nothing written past the record
  // Two sections and a closing zero, with net indel 3. The target still holds the full record from
  // before, where entry 6 was 3, so the 0 found there must come from this copy.
  const short two[] = {1, 4, 0, 5, 9, 3, 0};
  EXPECT_EQ(indel_recorder_copy(dst22, two, INDEL_RECORD_LEN + 1), 3);
  EXPECT_EQ(dst22[6], 0);
  const short none[] = {0};
  EXPECT_EQ(indel_recorder_copy(dst22, none, INDEL_RECORD_LEN + 1), 0);

  auto vote = std::make_unique<gene_vote_t>();
  init_gene_vote(vote.get());
  finalise_vote(vote.get());  // no record to take
  EXPECT_EQ(vote->max_indel_recorder[0], 0);
  // The field is a plain short pointer, hence the cast. The array is const, so finalise_vote may
  // just read through it, and the array must outlive the call.
  vote->max_tmp_indel_recorder = const_cast<short*>(two);
  finalise_vote(vote.get());
  EXPECT_EQ(vote->max_indel_recorder[3], 5);
  EXPECT_EQ(vote->max_indel_recorder[6], 0);
}

// Classic tables: full keys, non-informative marks, and the exact lookup
// of tolerance 0 that neither keeps an indel record nor compares strands.
TEST(VoteTable, ClassicLayoutExactAndNonInformativeKeys) {
  gehash_t table;
  ASSERT_EQ(gehash_create(&table, 1000, 0), 0);
  const gehash_key_t plain = 0x12345678u, plain2 = 0x22345678u, marked = 0x0BADCAFEu;
  ASSERT_EQ(gehash_insert(&table, plain, 5000), 0);
  ASSERT_EQ(gehash_insert(&table, plain2, 4995), 0);
  ASSERT_EQ(gehash_insert(&table, plain, 0xFFFFFFF0u), 0);  // a mark among the hits is skipped
  ASSERT_EQ(gehash_insert(&table, marked, 0xFFFFFFF1u), 0);
  // A real position under the marked key: the lookup must still return 0 and create no candidate
  // for it, counting the key once as non-informative.
  ASSERT_EQ(gehash_insert(&table, marked, 7000), 0);
  // Sorting comes after the last insertion and before the first lookup.
  gehash_sort(&table);
  auto vote = std::make_unique<gene_vote_t>();
  init_gene_vote(vote.get());

  EXPECT_EQ(gehash_go_q(&table, marked, 0, 100, 0, vote.get(), 0, 0, 0, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(vote->noninformative_zandrels, 1);
  int total = 0;
  for (unsigned short n : vote->items) total += n;
  EXPECT_EQ(total, 0);

  EXPECT_EQ(gehash_go_q(&table, plain, 10, 100, 0, vote.get(), 0, 1, 0, 0xFFFFFFFFu), 1u);
  const unsigned start = 4990;
  // At tolerance 0 the bin comes from the start itself, not from groups of five. Both keys lead to
  // 4990, as 5000 - 10 and as 4995 - 5.
  const int bin = static_cast<int>(start % GENE_VOTE_TABLE_SIZE);
  ASSERT_EQ(vote->items[bin], 1);
  // Reversed strand, an earlier read offset: same candidate, coverage widened.
  EXPECT_EQ(gehash_go_q(&table, plain2, 5, 100, 1, vote.get(), 0, 2, 0, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(vote->votes[bin][0], 2);
  EXPECT_EQ(vote->items[bin], 1);
  // The first hit covered 10 to 26 and the second 5 to 21, so together they cover 5 to 26.
  EXPECT_EQ(vote->coverage_start[bin][0], 5);
  EXPECT_EQ(vote->coverage_end[bin][0], 26);
  // The same zandrel number does not vote twice.
  EXPECT_EQ(gehash_go_q(&table, plain, 10, 100, 0, vote.get(), 0, 2, 0, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(vote->votes[bin][0], 2);
  EXPECT_EQ(vote->max_vote, 2);
  gehash_destory(&table);
}

// With a tolerance above the record's seven sections a classic table
// never writes past the record.
TEST(VoteTable, ClassicLayoutLargeToleranceStaysInsideTheRecord) {
  gehash_t table;
  ASSERT_EQ(gehash_create(&table, 1000, 0), 0);
  // Looked up at offset 20 * i, the keys imply the starts 10000 and 10001 in turn. Twelve zandrels
  // would therefore need twelve sections, five more than the record holds, while both starts fall
  // in the same bin.
  for (int i = 0; i < 12; i++) ASSERT_EQ(gehash_insert(&table, 1000u + i, 10000u + 20 * i + (i % 2)), 0);
  gehash_sort(&table);
  auto vote = std::make_unique<gene_vote_t>();
  // The pattern survives initialisation in the records of unused slots, which is what lets the
  // last check detect a write beyond the first candidate's record.
  memset(vote.get(), 0x33, sizeof *vote);
  init_gene_vote(vote.get());
  for (int i = 0; i < 12; i++) gehash_go_q(&table, 1000u + i, 20 * i, 300, 0, vote.get(), 16, i, 0, 0xFFFFFFFFu);
  const int bin = static_cast<int>((10000u / 5) % GENE_VOTE_TABLE_SIZE);
  ASSERT_EQ(vote->items[bin], 1);
  EXPECT_EQ(vote->votes[bin][0], 12);
  EXPECT_EQ(vote->toli[bin][0], 18);
  // The candidate after it in memory is untouched.
  EXPECT_EQ(vote->indel_recorder[bin][1][0], 0x3333);
  gehash_destory(&table);
}

// The variant lookup tries every substitution among the last zandrel_len
// bases once and skips variants equal to the key.
TEST(VoteTable, VariantLookupCoversEachSubstitutionOnce) {
  gehash_t table;
  ASSERT_EQ(gehash_create_ex(&table, 1000, 0, 200, 1, 0), 0);
  const gehash_key_t key = 0x9C3A51E7u;
  // The key and its 16 * 3 single-base variants, 49 keys in all, so that the lookup has more
  // variants to find than it should try.
  std::vector<gehash_key_t> stored = {key};
  for (int p = 0; p < 16; p++)
    for (unsigned b = 0; b < 4; b++) {
      // Each base takes two bits: the mask clears base p and b replaces it. One of the four values
      // of b gives back the key itself, which is already in the list.
      const gehash_key_t v = (key & ~(3u << (2 * p))) | (b << (2 * p));
      if (v != key) stored.push_back(v);
    }
  // Block tables keep each bucket in ascending signed quotient order.
  for (gehash_key_t k : stored) ASSERT_EQ(gehash_insert(&table, k, 50000u + (k & 0xFFu)), 0);
  // An insertion sort of each bucket. The value moves along with its key, as a swap of the keys
  // alone would attach positions to the wrong keys.
  for (int b = 0; b < table.buckets_number; b++) {
    gehash_bucket& bucket = table.buckets[b];
    for (int i = 1; i < bucket.current_items; i++)
      for (int j = i; j > 0 && bucket.new_item_keys[j - 1] > bucket.new_item_keys[j]; j--) {
        std::swap(bucket.new_item_keys[j - 1], bucket.new_item_keys[j]);
        std::swap(bucket.item_values[j - 1], bucket.item_values[j]);
      }
  }
  auto vote = std::make_unique<gene_vote_t>();
  init_gene_vote(vote.get());
  // One substitution is allowed over 12 bases: the key itself plus 12 * 3 variants make 37
  // matches. All 48 variants are stored, so a higher count would mean that bases outside the 12
  // were varied or that a variant was tried twice.
  EXPECT_EQ(gehash_go_q_tolerable(&table, key, 0, 100, 0, vote.get(), 1, 0, 0, 5, 0, 1, 12, 0, 0xFFFFFFFFu),
            1u + 12u * 3u);
  // Cleared so that the second lookup does not meet the first one's votes. With no substitution
  // allowed, the key alone matches.
  init_gene_vote(vote.get());
  EXPECT_EQ(gehash_go_q_tolerable(&table, key, 0, 100, 0, vote.get(), 1, 0, 0, 5, 0, 0, 12, 0, 0xFFFFFFFFu), 1u);
  gehash_destory(&table);
}

// Workers vote into their own tables against one loaded index at once.
TEST(VoteTable, ThreadedLookupsMatchTheSequentialOnes) {
  small_index& index = shared_index();
  ASSERT_TRUE(index.ok());
  const std::vector<vote_case> cases = vote_cases();
  std::vector<vote_outcome> expected;
  {
    // The sequential outcomes are the reference, and this table is gone before any worker starts.
    auto vote = std::make_unique<gene_vote_t>();
    for (const vote_case& c : cases) expected.push_back(run_case(index, c, vote.get()));
  }
  for (int threads : {1, 4}) {
    // Sized before the threads start, so each worker appends to its own inner vector and the outer
    // one is not resized under them.
    std::vector<std::vector<vote_outcome>> got(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
      workers.emplace_back([&, t] {
        auto vote = std::make_unique<gene_vote_t>();
        // The repeated rounds keep the workers busy on the shared index at the same time; the
        // outcomes of the first round are the ones compared.
        for (int round = 0; round < 20; round++)
          for (const vote_case& c : cases) {
            vote_outcome one = run_case(index, c, vote.get());
            if (round == 0) got[static_cast<size_t>(t)].push_back(one);
          }
      });
    // All workers are joined before their results are read, so the comparisons need no lock.
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; t++)
      for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[static_cast<size_t>(t)][i].candidates, expected[i].candidates);
        EXPECT_EQ(got[static_cast<size_t>(t)][i].max_vote, expected[i].max_vote);
        EXPECT_EQ(got[static_cast<size_t>(t)][i].best_net_indel, expected[i].best_net_indel);
      }
  }
}

}  // namespace
