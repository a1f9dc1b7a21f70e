/*
 * Hands hand-made vote tables and read texts to process_voting_junction and checks the locations,
 * minor halves and pairings it writes into the run context. choice_context prepares the context
 * and its buffers, vote_of lays candidates out as a gene_vote_t, and choose_single makes the
 * single-end call; results are then fetched by read number, end and rank. Kept locations stay in
 * the result table and compete with later calls for the same read, so cases that must not affect
 * each other get a context of their own. The last test runs one chunk with and without worker
 * threads and expects equal results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "aligner/exonic-bitmap.h"
#include "aligner/location-choice.h"
#include "aligner/vote-table.h"
#include "index_fixture.h"

namespace {

using aligner_test::small_index;

// The first three calls need a live context or its members, so free_global_context comes last. The
// free of the bitmap matches the calloc in PairWeights.
struct context_deleter {
  void operator()(global_context_t* c) const {
    zandrel_free_topKbuff(c, &c->topKbuff);
    finalise_bigtable_results(c);
    destroy_offsets(&c->chromosome_table);
    free(c->exonic_region_bitmap);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// A run context over the shared index with its result table and the
// location choice's buffers; `settings` adjusts the configuration first.
context_ptr choice_context(int paired, const std::function<void(configuration_t&)>& settings = nullptr,
                           long long reads_per_chunk = 64) {
  small_index& index = aligner_test::shared_test_index();
  context_ptr c(create_global_context());
  init_global_context(c.get());
  // A function that returns a value cannot use ASSERT, so a broken index is only recorded here;
  // the tests that depend on it assert index.ok() themselves.
  EXPECT_TRUE(index.ok());
  EXPECT_EQ(load_offsets(&c->chromosome_table, index.base().c_str()), 0);
  c->current_value_index = &index.bases;
  c->input_reads.is_paired_end_reads = paired;
  // The fixed read numbers in these tests go up to 5, well inside the default chunk of 64.
  // choose_chunk passes its own read count instead.
  c->config.reads_per_chunk = reads_per_chunk;
  // An empty std::function would throw if called, hence the check. Running after the lines above,
  // settings may override them, and it runs before the two init calls so that they see the final
  // configuration.
  if (settings) settings(c->config);
  EXPECT_EQ(init_paired_votes(c.get()), 0);
  EXPECT_EQ(zandrel_init_topKbuff(c.get(), &c->topKbuff), 0);
  return c;
}

// pos is a linear index position, the place where read base 0 would fall. Coverage is a range of
// read bases with its end excluded, so 0 to 60 and 60 to 120 meet without overlap. record holds
// groups of three shorts whose third is the indel offset; in the records used here the second
// number of the last group equals votes.
struct candidate {
  unsigned pos;
  short votes;
  short coverage_start, coverage_end;
  bool negative = false;
  std::vector<short> record = {};  // default: one section of offset 0
};

// Builds the table directly, without any voting, so a test controls the votes, coverage and indels
// exactly. The bin comes from the position, so the order in which candidates are listed decides
// the slot only among those that share a bin.
std::unique_ptr<gene_vote_t> vote_of(const std::vector<candidate>& candidates) {
  auto v = std::make_unique<gene_vote_t>();
  init_gene_vote(v.get());
  for (const candidate& c : candidates) {
    const int bin = static_cast<int>((c.pos / 5) % GENE_VOTE_TABLE_SIZE);
    // The old count is the free slot, and the increment makes the entry visible to code that walks
    // the bin.
    const int slot = v->items[bin]++;
    v->pos[bin][slot] = c.pos;
    v->votes[bin][slot] = c.votes;
    v->masks[bin][slot] = c.negative ? GENE_VOTE_REVERSED_MASK : 0;
    v->coverage_start[bin][slot] = c.coverage_start;
    v->coverage_end[bin][slot] = c.coverage_end;
    v->quality[bin][slot] = 0;
    short* record = v->indel_recorder[bin][slot];
    std::vector<short> r = c.record.empty() ? std::vector<short>{1, c.votes, 0} : c.record;
    // A zero after the last section ends the record.
    r.push_back(0);
    std::copy(r.begin(), r.end(), record);
    // With the closing zero, k sections take 3k + 1 shorts, so size - 4 is where the last section
    // starts: 6 for three sections, 0 for one. The next two lines take that section's offset and
    // its second number, -2 and 7 for the record 1, 3, 0, 4, 7, -2.
    v->toli[bin][slot] = static_cast<signed char>(r.size() - 4);
    v->current_indel_cursor[bin][slot] = static_cast<signed char>(r[r.size() - 2]);
    v->last_zandrel_cluster[bin][slot] = r[r.size() - 3];
    if (c.votes > v->max_vote) v->max_vote = c.votes;
  }
  return v;
}

// A read text in a buffer of exactly its size, so a read past it is seen.
struct read_text {
  // The extra char holds the closing zero. The text must be writable, because the choice may turn
  // a read round in place.
  explicit read_text(const std::string& s) : len(static_cast<int>(s.size())), text(new char[s.size() + 1]) {
    memcpy(text.get(), s.c_str(), s.size() + 1);
  }
  int len;
  std::unique_ptr<char[]> text;
};

// Makes the single-end call: the second end has null pointers and length 0. A null t makes the
// choice work in the run context's own buffers. The 10 comes back later as used_zandrels_in_vote.
void choose_single(global_context_t* g, thread_context_t* t, long long read_no, gene_vote_t* vote, read_text& read) {
  char name[] = "read";
  EXPECT_EQ(process_voting_junction(g, t, read_no, vote, nullptr, name, nullptr, read.text.get(), nullptr, read.len, 0,
                                    0, 10, 0),
            0);
}

// Reads the low four bits as a signed number from -8 to 7. A byte of 0xE7 gives 7 here and -2 in
// high_nibble.
int low_nibble(char packed) {
  const int v = static_cast<unsigned char>(packed) & 0xF;
  return v >= 8 ? v - 16 : v;
}
int high_nibble(char packed) {
  const int v = (static_cast<unsigned char>(packed) >> 4) & 0xF;
  return v >= 8 ? v - 16 : v;
}

// -------------------------------------------------------------- junctions

struct junction_case {
  const char* name;
  // Index into JUNCTIONS, which supplies both the candidate positions and the read text.
  int design;
  int check_donor;
  bool wrong_side;
  int max_insertion;
  bool found;
  int donor_code;  // result bits 0-1 when found
};

// Design 2 appears twice with the same halves: it is refused when a donor pair is required and
// found with code 3 when it is not. In rows that are not found the donor code is not looked at.
const junction_case JUNCTION_CASES[] = {
    {"GT..AG", 0, 1, false, 0, true, 1},
    {"CT..AC", 1, 1, false, 0, true, 0},
    {"no donor pair where one is required", 2, 1, false, 0, false, 0},
    {"no donor pair, none required", 2, 0, false, 0, true, 3},
    {"minor half first in the read but further right is rejected", 0, 1, true, 0, false, 0},
    // The insertion search stays inside the read whatever the setting.
    {"GT..AG with insertions allowed", 0, 1, false, 100, true, 1},
};

// The two halves of a designed spliced read: the major (first) half and the
// minor (second) half, or for wrong_side a minor moved 500 bases right of a
// major that is second in the read.
std::vector<candidate> junction_candidates(const small_index& index, const junction_case& c) {
  const aligner_test::intron_design& d = aligner_test::JUNCTIONS[c.design];
  const unsigned first = index.linear("chrJ", d.exon_start);
  // The second half covers read bases 60 to 120 and its base 60 lies at intron_end, so read base 0
  // would fall 60 positions before that.
  const unsigned second = index.linear("chrJ", d.intron_end - 60);
  // The candidate with 6 votes is listed first, so the tests can take entry 0 as the major half
  // and entry 1 as the minor.
  if (c.wrong_side) return {{second, 6, 60, 120}, {second + 500, 5, 0, 60}};
  return {{first, 6, 0, 60}, {second, 5, 60, 120}};
}

// The lambda holds c by reference, which is sound because choice_context calls it before
// returning.
context_ptr junction_context(const junction_case& c) {
  return choice_context(0, [&](configuration_t& cfg) {
    cfg.do_breakpoint_detection = 1;
    cfg.check_donor_at_junctions = c.check_donor;
    cfg.max_insertion_at_junctions = c.max_insertion;
  });
}

// Runs the table with a new context per row. The major half must be kept in every row, even where
// the minor is refused, so a rejected junction still leaves an ordinary mapping.
TEST(LocationChoice, MinorHalvesAndDonorScores) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  for (const junction_case& c : JUNCTION_CASES) {
    SCOPED_TRACE(c.name);
    context_ptr g = junction_context(c);
    auto vote = vote_of(junction_candidates(index, c));
    read_text read(aligner_test::junction_read(index, aligner_test::JUNCTIONS[c.design]));
    choose_single(g.get(), nullptr, 3, vote.get(), read);
    const mapping_result_t* major = _global_retrieve_alignment_ptr(g.get(), 3, 0, 0);
    const zanjunc_result_t* minor = _global_retrieve_zanjunc_ptr(g.get(), 3, 0, 0);
    EXPECT_EQ(major->selected_votes, 6);
    EXPECT_EQ(major->selected_position, junction_candidates(index, c)[0].pos);
    if (!c.found) {
      EXPECT_EQ(minor->minor_votes, 0);
      // Without a minor half the donor bits stay clear as well, so 0 here does not mean the CT..AC
      // code.
      EXPECT_EQ(major->result_flags & 7, 0);
      continue;
    }
    EXPECT_EQ(minor->minor_votes, 5);
    EXPECT_EQ(minor->minor_position, junction_candidates(index, c)[1].pos);
    EXPECT_EQ(minor->split_point, 60);
    // The row that allows 100 inserted bases must also end with no insertion and the split at 60,
    // since the two halves meet exactly there.
    EXPECT_EQ(minor->indel_at_junction, 0);
    EXPECT_EQ(minor->minor_coverage_start, 60);
    EXPECT_EQ(minor->minor_coverage_end, 120);
    EXPECT_EQ(major->result_flags & 3, c.donor_code);
    EXPECT_EQ(major->result_flags & MAPPING_FLAG_STRAND_JUMPED, 0);
  }
}

// Reads over 160 bases pass the left half's net indel (its last section's
// offset) to the split search and pack both halves' offsets into signed
// nibbles, clamped to what a nibble holds.
TEST(LocationChoice, LongReadsUseTheNetIndelOfTheLeftHalf) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  for (const aligner_test::deletion_design& d : aligner_test::LONG_READS) {
    SCOPED_TRACE(d.deleted);
    context_ptr g = choice_context(0, [](configuration_t& cfg) { cfg.do_breakpoint_detection = 1; });
    const unsigned left = index.linear("chrL", d.base);
    // The left half's deletion puts read base 100 at base + 100 + deleted, while the right half
    // puts it at base + 600 + deleted. The difference is the 500-base intron, and it comes out
    // right only when the net indel is counted.
    const unsigned right = index.linear("chrL", d.base + 500 + d.deleted);
    const short del = static_cast<short>(d.deleted);
    // A noisy section of offset 1 between: the sum of offsets is not the net indel.
    auto vote = vote_of({{right, 8, 100, 200}, {left, 6, 0, 100, false, {1, 2, 0, 3, 3, 1, 4, 6, del}}});
    read_text read(aligner_test::long_read(index, d));
    ASSERT_EQ(read.len, 200);
    choose_single(g.get(), nullptr, 0, vote.get(), read);
    const mapping_result_t* major = _global_retrieve_alignment_ptr(g.get(), 0, 0, 0);
    const zanjunc_result_t* minor = _global_retrieve_zanjunc_ptr(g.get(), 0, 0, 0);
    // The right half has 8 votes against 6, so it is the major half although it comes second in
    // the read, and the left half is reported as the minor.
    EXPECT_EQ(major->selected_position, right);
    ASSERT_EQ(minor->minor_votes, 6);
    EXPECT_EQ(minor->minor_position, left);
    EXPECT_EQ(minor->split_point, 100);
    EXPECT_EQ(major->result_flags & 3, 1);
    // A deletion of 12 would be stored as 7, while one of 3 stays 3. The sum of the left half's
    // offsets would be one too high because of the noisy section. The right half has the single
    // offset 0, which fills the high nibble.
    EXPECT_EQ(low_nibble(minor->double_indel_offset), std::min(7, static_cast<int>(d.deleted)));
    EXPECT_EQ(high_nibble(minor->double_indel_offset), 0);
  }
}

// A minor half on the other strand is taken only with fusion detection.
TEST(LocationChoice, OppositeStrandMinorNeedsFusionDetection) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  const aligner_test::intron_design& d = aligner_test::JUNCTIONS[0];
  context_ptr g = choice_context(0, [](configuration_t& cfg) { cfg.do_breakpoint_detection = 1; });
  // These are the halves of the first junction case, which is found there; only the strand of the
  // second differs, so the refusal comes from the strand alone.
  auto vote = vote_of({{index.linear("chrJ", d.exon_start), 6, 0, 60},
                       {index.linear("chrJ", d.intron_end - 60), 5, 60, 120, true}});
  read_text read(aligner_test::junction_read(index, d));
  choose_single(g.get(), nullptr, 0, vote.get(), read);
  EXPECT_EQ(_global_retrieve_zanjunc_ptr(g.get(), 0, 0, 0)->minor_votes, 0);
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 0, 0)->result_flags, 0);
}

// With fusion detection both strands share one table and the read arrives
// reversed: a chimeric read of chrJ forward and chrA reversed finds its
// other half, strand-jumped, with no donor.
TEST(LocationChoice, FusionFindsAStrandJumpedMinorHalf) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  // Sequence 3 is chrJ and sequence 0 is chrA, matching the names used for the positions below.
  const std::string forward_part = index.sequence(3).substr(1000, 60);
  const std::string other_part = index.sequence(0).substr(5000, 60);
  const std::string original = forward_part + aligner_test::reverse_complement(other_part);
  const std::string reversed = aligner_test::reverse_complement(original);
  for (int fusion : {0, 1}) {
    SCOPED_TRACE(fusion);
    context_ptr g = choice_context(0, [&](configuration_t& cfg) {
      cfg.do_breakpoint_detection = 1;
      cfg.do_fusion_detection = fusion;
    });
    const unsigned major_pos = index.linear("chrJ", 1000), minor_pos = index.linear("chrA", 5000);
    // In the reversed text the chrA part comes first, so the negative candidate covers bases 0 to
    // 60 of it. Seen from the major half's side of the 120-base read this becomes 120 - 60 = 60 to
    // 120 - 0 = 120.
    auto vote = vote_of({{major_pos, 6, 0, 60}, {minor_pos, 5, 0, 60, true}});
    read_text read(reversed);
    choose_single(g.get(), nullptr, 0, vote.get(), read);
    // The text must come back as it went in, with or without fusion detection.
    EXPECT_EQ(std::string(read.text.get()), reversed);
    const mapping_result_t* major = _global_retrieve_alignment_ptr(g.get(), 0, 0, 0);
    const zanjunc_result_t* minor = _global_retrieve_zanjunc_ptr(g.get(), 0, 0, 0);
    EXPECT_EQ(major->selected_position, major_pos);
    if (!fusion) {
      EXPECT_EQ(minor->minor_votes, 0);
      continue;
    }
    ASSERT_EQ(minor->minor_votes, 5);
    EXPECT_EQ(minor->minor_position, minor_pos);
    // The flags are compared whole: code 3 for no donor pair plus the strand jump, and no
    // negative-strand flag, because the major half is forward.
    EXPECT_EQ(major->result_flags, 3 | MAPPING_FLAG_STRAND_JUMPED);
    EXPECT_EQ(minor->split_point, 60);
    EXPECT_EQ(minor->minor_coverage_start, 60);  // mirrored into the major half's orientation
    EXPECT_EQ(minor->minor_coverage_end, 120);
  }
}

// With long-deletion detection a forward-strand split is scored on the read
// turned back to its forward orientation, and the text is restored.
TEST(LocationChoice, LongDeletionModeScoresTheForwardRead) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  const aligner_test::intron_design& d = aligner_test::JUNCTIONS[0];
  context_ptr g = choice_context(0, [](configuration_t& cfg) {
    cfg.do_breakpoint_detection = 1;
    cfg.do_long_del_detection = 1;
  });
  const unsigned first = index.linear("chrJ", d.exon_start), second = index.linear("chrJ", d.intron_end - 60);
  auto vote = vote_of({{first, 6, 0, 60}, {second, 5, 60, 120}});
  // The candidates keep their forward coverage while the text is reversed. The split at 60 and
  // donor code 1 below are the values the first junction case gives for the forward text.
  const std::string reversed = aligner_test::reverse_complement(aligner_test::junction_read(index, d));
  read_text read(reversed);
  choose_single(g.get(), nullptr, 0, vote.get(), read);
  EXPECT_EQ(std::string(read.text.get()), reversed);
  const zanjunc_result_t* minor = _global_retrieve_zanjunc_ptr(g.get(), 0, 0, 0);
  ASSERT_EQ(minor->minor_votes, 5);
  EXPECT_EQ(minor->split_point, 60);
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 0, 0)->result_flags & 7, 1);
  // The halves cover 0 to 60 and 60 to 120, which together leave no base of the read uncovered.
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 0, 0)->is_fully_covered, 1);
}

// ------------------------------------------------------------------ pairs

struct pair_case {
  // One candidate for each end, given by chromosome and offset, with the weight expected for their
  // pairing.
  const char* name;
  const char* chro1;
  unsigned at1;
  short votes1;
  const char* chro2;
  unsigned at2;
  short votes2;
  int exonic;  // starts marked in the bitmap: 0 none, 1 read 1 only, 2 both; -1 no bitmap
  unsigned long long weight;  // 0: no pairing
};

// Both starts being exonic raises 1300 to 1800 within pair distance and 1000 to 1300 beyond it,
// whereas one exonic start adds nothing. The near rows are 200 bases apart and the far ones 8000.
// An end with 2 votes gets through only when its mate lies within pair distance.
const pair_case PAIR_CASES[] = {
    {"pair distance", "chrA", 1000, 5, "chrA", 1200, 4, -1, 1300},
    {"pair distance, both starts exonic", "chrA", 1000, 5, "chrA", 1200, 4, 2, 1800},
    {"pair distance, one start exonic", "chrA", 1000, 5, "chrA", 1200, 4, 1, 1300},
    {"same chromosome, too far", "chrA", 1000, 5, "chrA", 9000, 4, -1, 1000},
    {"same chromosome, too far, both exonic", "chrA", 1000, 5, "chrA", 9000, 4, 2, 1300},
    {"different chromosomes", "chrA", 1000, 5, "chrX", 1200, 4, 2, 800},
    {"different chromosomes, one end below the first-read votes", "chrA", 1000, 5, "chrX", 1200, 2, -1, 0},
    {"pair distance lets the weaker end through", "chrA", 1000, 5, "chrA", 1200, 2, -1, 1300},
};

// Reads the weight back from the best entry of the pairing buffer, where it is multiplied by the
// votes of both ends: (5 + 4) x 1300 = 11700 in the first row.
TEST(LocationChoice, PairWeights) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  for (const pair_case& c : PAIR_CASES) {
    SCOPED_TRACE(c.name);
    context_ptr g = choice_context(1);
    const unsigned p1 = index.linear(c.chro1, c.at1), p2 = index.linear(c.chro2, c.at2);
    if (c.exonic >= 0) {
      // No annotation is loaded here, so the bitmap is made by hand, with every cell clear. It has
      // to come from calloc because the deleter releases it with free.
      g->exonic_region_bitmap = static_cast<unsigned char*>(calloc(EXONIC_BITMAP_BYTES, 1));
      // A byte covers 8 cells of 16 positions, 128 in total. Position 1000 is in cell 62, which is
      // bit 6 of byte 7.
      auto mark = [&](unsigned pos) { g->exonic_region_bitmap[pos / 128] |= 1u << ((pos / 16) % 8); };
      // Coverage starts at read base 10 in both candidates, so the start to be marked lies 10 past
      // the location.
      if (c.exonic >= 1) mark(p1 + 10);
      if (c.exonic >= 2) mark(p2 + 10);
    }
    auto v1 = vote_of({{p1, c.votes1, 10, 90}});
    auto v2 = vote_of({{p2, c.votes2, 10, 90}});
    read_text r1(std::string(100, 'A')), r2(std::string(100, 'C'));
    char n1[] = "p", n2[] = "p";
    process_voting_junction(g.get(), nullptr, 5, v1.get(), v2.get(), n1, n2, r1.text.get(), r2.text.get(), 100, 100,
                            0, 10, 10);
    const mapping_result_t* end1 = _global_retrieve_alignment_ptr(g.get(), 5, 0, 0);
    const mapping_result_t* end2 = _global_retrieve_alignment_ptr(g.get(), 5, 1, 0);
    // The first end has 5 votes, enough to be kept on its own, so it is expected even in the row
    // without a pairing.
    EXPECT_EQ(end1->selected_position, p1);
    if (c.weight) {
      EXPECT_EQ(g->topKbuff.comb_buffer[0].score_adj, (c.votes1 + c.votes2) * c.weight);
      EXPECT_EQ(end2->selected_position, p2);
      EXPECT_EQ(end2->selected_votes, c.votes2);
    } else {
      EXPECT_EQ(end2->selected_votes, 0);  // alone it has too few votes
    }
  }
}

// Pairings rank by weighted votes; of equal pairings the one entered later
// (later in bin and slot order) is taken first.
TEST(LocationChoice, PairingsRankAndTies) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  const unsigned mate = index.linear("chrA", 1250);
  struct {
    short near_votes, far_votes;
    bool near_wins;
  } ranks[] = {{5, 10, true}, {4, 10, false}};
  // With 5 and 10 votes the near pairing scores 1300 x 9 = 11700 against 800 x 14 = 11200 and
  // wins. With 4 votes it drops to 1300 x 8 = 10400 and loses, although it is still the closer
  // one.
  for (const auto& r : ranks) {
    // 1,300 x (near + 4) against 800 x (far + 4).
    context_ptr g = choice_context(1, [](configuration_t& cfg) { cfg.max_vote_number_cutoff = 20; });
    // The near location has up to 6 votes fewer than the far one, so the cutoff of 20 above is
    // needed to keep it among the candidates at all.
    const unsigned near = index.linear("chrA", 1000), far = index.linear("chrX", 500);
    auto v1 = vote_of({{near, r.near_votes, 0, 100}, {far, r.far_votes, 0, 100}});
    auto v2 = vote_of({{mate, 4, 0, 100}});
    read_text r1(std::string(100, 'A')), r2(std::string(100, 'C'));
    char n[] = "p";
    process_voting_junction(g.get(), nullptr, 0, v1.get(), v2.get(), n, n, r1.text.get(), r2.text.get(), 100, 100, 0,
                            10, 10);
    EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 0, 0)->selected_position, r.near_wins ? near : far);
    EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 1, 0)->selected_position, mate);
  }

  context_ptr g = choice_context(1, [](configuration_t& cfg) { cfg.multi_best_reads = 2; });
  // Both locations have 5 votes and lie within pair distance of the mate, 250 and 173 bases away,
  // so their pairings score the same.
  const unsigned a = index.linear("chrA", 1000), b = index.linear("chrA", 1077);
  // Positions 77 apart differ by 15 or 16 in pos / 5, so with 30 bins they cannot share one. Which
  // bin is higher depends on where chrA starts, so the order is worked out below rather than
  // assumed.
  ASSERT_NE((a / 5) % 30, (b / 5) % 30);
  auto v1 = vote_of({{a, 5, 0, 100}, {b, 5, 0, 100}});
  auto v2 = vote_of({{mate, 4, 0, 100}});
  const unsigned later = (a / 5) % 30 > (b / 5) % 30 ? a : b;
  const unsigned earlier = later == a ? b : a;
  read_text r1(std::string(100, 'A')), r2(std::string(100, 'C'));
  char n[] = "p";
  process_voting_junction(g.get(), nullptr, 0, v1.get(), v2.get(), n, n, r1.text.get(), r2.text.get(), 100, 100, 0,
                          10, 10);
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 0, 0)->selected_position, later);
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 0, 1)->selected_position, earlier);
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 1, 0)->selected_position, mate);
  // The mate belongs to both pairings but is stored once, which leaves its second slot empty.
  EXPECT_EQ(_global_retrieve_alignment_ptr(g.get(), 0, 1, 1)->selected_votes, 0);
}

// -------------------------------------------------------- single-end reads

// Locations kept from an earlier block compete with new candidates; only
// score levels within max_vote_number_cutoff of the top are considered; a
// position is kept once; ties go in bin and slot order, new before kept.
TEST(LocationChoice, SingleEndKeepsTheBestDistinctLocationsAcrossBlocks) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  // One context serves the three blocks below, and they use the same read number, so what one
  // block keeps is there for the next.
  context_ptr g = choice_context(0, [](configuration_t& cfg) { cfg.multi_best_reads = 3; });
  const unsigned a = index.linear("chrA", 100), b = index.linear("chrA", 2000), c = index.linear("chrA", 4000),
                 d = index.linear("chrA", 6000), e = index.linear("chrA", 8000);
  read_text read(std::string(100, 'G'));
  // Collects the three slots in rank order. An empty slot is recognised by its zero votes and
  // reported as position 0, so whatever its position field holds does not matter.
  auto locations = [&] {
    std::vector<std::pair<unsigned, short>> out;
    for (int k = 0; k < 3; k++) {
      const mapping_result_t* r = _global_retrieve_alignment_ptr(g.get(), 1, 0, k);
      out.push_back({r->selected_votes ? r->selected_position : 0, r->selected_votes});
    }
    return out;
  };
  using locs = std::vector<std::pair<unsigned, short>>;

  // Top scores 9, 8, 6 with a cutoff of 1: only 9 and 8 are considered.
  auto block1 = vote_of({{a, 9, 0, 100}, {b, 8, 0, 100}, {c, 6, 0, 100}, {d, 2, 0, 100}});
  choose_single(g.get(), nullptr, 1, block1.get(), read);
  EXPECT_EQ(locations(), (locs{{a, 9}, {b, 8}, {0, 0}}));

  // b again and a new e: the kept b is not kept twice.
  auto block2 = vote_of({{b, 8, 0, 100}, {e, 7, 0, 100}});
  // The new e has 7 votes, 2 below the kept top of 9, so it falls outside the cutoff and the third
  // slot stays empty.
  choose_single(g.get(), nullptr, 1, block2.get(), read);
  EXPECT_EQ(locations(), (locs{{a, 9}, {b, 8}, {0, 0}}));

  // A better candidate pushes the kept ones down.
  auto block3 = vote_of({{e, 10, 0, 100}});
  // The top is now 10, so a with 9 stays within the cutoff while b with 8 drops out, although a
  // slot is free.
  choose_single(g.get(), nullptr, 1, block3.get(), read);
  EXPECT_EQ(locations(), (locs{{e, 10}, {a, 9}, {0, 0}}));

  // Too few votes for a first read: nothing is kept.
  context_ptr weak = choice_context(0);
  // A fresh context is used, so no location kept from earlier blocks can take part.
  auto few = vote_of({{a, 2, 0, 100}});
  few->noninformative_zandrels = 4;
  choose_single(weak.get(), nullptr, 1, few.get(), read);
  EXPECT_EQ(_global_retrieve_alignment_ptr(weak.get(), 1, 0, 0)->selected_votes, 0);
}

// One negative-strand candidate with two indel sections is followed into the stored result field
// by field, including the counts that come from the call and from the vote table rather than from
// the candidate.
TEST(LocationChoice, FilledResultCarriesTheCandidate) {
  small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  context_ptr g = choice_context(0);
  const unsigned p = index.linear("chrX", 700);
  auto vote = vote_of({{p, 7, 12, 84, true, {1, 3, 0, 4, 7, -2}}});
  vote->noninformative_zandrels = 3;
  read_text read(std::string(100, 'T'));
  choose_single(g.get(), nullptr, 2, vote.get(), read);
  const mapping_result_t* r = _global_retrieve_alignment_ptr(g.get(), 2, 0, 0);
  EXPECT_EQ(r->selected_position, p);
  EXPECT_EQ(r->selected_votes, 7);
  EXPECT_EQ(r->result_flags, MAPPING_FLAG_NEGATIVE_STRAND);
  EXPECT_EQ(r->confident_coverage_start, 12);
  EXPECT_EQ(r->confident_coverage_end, 84);
  // This is the offset of the last section, not a sum over the sections.
  EXPECT_EQ(r->indels_in_confident_coverage, -2);
  // The second section starts at index 3, and index 6 holds the zero that ends the record.
  EXPECT_EQ(r->selected_indel_record[3], 4);
  EXPECT_EQ(r->selected_indel_record[6], 0);
  // Equals the 10 that choose_single passes in.
  EXPECT_EQ(r->used_zandrels_in_vote, 10);
  EXPECT_EQ(r->noninformative_zandrels_in_vote, 3);
}

// ---------------------------------------------------------------- helpers

TEST(LocationChoice, TopScoresBigMarginAndCoverage) {
  context_ptr g = choice_context(0, [](configuration_t& cfg) { cfg.do_big_margin_filtering_for_junctions = 1; });
  int top[MAX_TOP_SCORES] = {};
  // The scores arrive unsorted, and 4 is pushed out once 6 and 8 have followed 9. The fourth entry
  // stays 0 because only three scores are kept.
  for (int v : {4, 9, 4, 2, 6, 8, 1}) update_top_three(g.get(), top, v);
  EXPECT_EQ(std::vector<int>(top, top + 4), (std::vector<int>{9, 8, 6, 0}));

  unsigned short* record = _global_retrieve_big_margin_ptr(g.get(), 4, 0);
  insert_big_margin_record(g.get(), record, 5, 10, 50, 100, 0);
  // The last argument marks a reversed read, whose section is mirrored before storing: 100 - 100 =
  // 0 and 100 - 68 = 32.
  insert_big_margin_record(g.get(), record, 7, 68, 100, 100, 1);  // stored as 0..32
  insert_big_margin_record(g.get(), record, 5, 0, 30, 100, 0);   // before the equal one
  insert_big_margin_record(g.get(), record, 1, 0, 30, 100, 0);   // all stored votes are higher
  // The record is a run of votes, start and end triples with the highest votes first. The entry
  // with 1 vote does not appear among the first three.
  EXPECT_EQ(std::vector<unsigned short>(record, record + 9),
            (std::vector<unsigned short>{7, 0, 32, 5, 0, 30, 5, 10, 50}));
  // A location covered by a better-voted section and matched by an equal one.
  EXPECT_EQ(is_ambiguous_voting(g.get(), 4, 0, 5, 2, 28, 100, 0), 2);
  EXPECT_EQ(is_ambiguous_voting(g.get(), 4, 0, 7, 0, 32, 100, 0), 0);
  // Mirrored, 72 to 98 becomes 2 to 28, the range asked for two lines above, so the answer has to
  // be the same.
  EXPECT_EQ(is_ambiguous_voting(g.get(), 4, 0, 5, 72, 98, 100, 1), 2);  // the same section, reversed

  // Both tables cover bases 0 to 60 and 50 to 100. They differ in distance: 200 positions apart
  // the sections count together, 4000 apart they do not.
  auto covered = vote_of({{1000, 5, 0, 60}, {1200, 3, 50, 100}});
  EXPECT_EQ(test_fully_covered(g.get(), covered.get(), 100), 1);
  auto half = vote_of({{1000, 5, 0, 60}, {5000, 3, 50, 100}});
  EXPECT_EQ(test_fully_covered(g.get(), half.get(), 100), 0);
  EXPECT_EQ(paired_chars_part_core('G', 'T', 'A', 'G', 0), 1);
  EXPECT_EQ(paired_chars_part_core('C', 'T', 'A', 'C', 0), 1);
  // AG and GT are the first pair of bases swapped, and they count as a donor pair only when the
  // last argument is 1.
  EXPECT_EQ(paired_chars_part_core('A', 'G', 'G', 'T', 0), 0);
  EXPECT_EQ(paired_chars_part_core('A', 'G', 'G', 'T', 1), 1);
  // The unsigned difference wraps round to just below 2^32; read as a signed number it is -4,
  // whose size is 4.
  EXPECT_EQ(abs32uint(5u - 9u), 4u);
}

// ------------------------------------------------- with and without workers

struct read_scenario {
  std::vector<candidate> candidates;
  std::string text;
};

// Gathers the junction and long-read cases as plain candidates and text. The donor and insertion
// settings of a junction case are not carried over, because a whole chunk runs under one
// configuration.
std::vector<read_scenario> scenarios(const small_index& index) {
  std::vector<read_scenario> out;
  for (const junction_case& c : JUNCTION_CASES)
    out.push_back({junction_candidates(index, c), aligner_test::junction_read(index, aligner_test::JUNCTIONS[c.design])});
  for (const aligner_test::deletion_design& d : aligner_test::LONG_READS) {
    const short del = static_cast<short>(d.deleted);
    out.push_back({{{index.linear("chrL", d.base + 500 + d.deleted), 8, 100, 200},
                    {index.linear("chrL", d.base), 6, 0, 100, false, {1, 2, 0, 3, 3, 1, 4, 6, del}}},
                   aligner_test::long_read(index, d)});
  }
  return out;
}

// The parts of a result that must not depend on threading. The defaulted comparison covers every
// member, and comparing vectors of results relies on it.
struct chosen {
  unsigned position, minor_position;
  short votes, flags, minor_votes, split;
  char offsets;
  bool operator==(const chosen&) const = default;
};

// Every read of a chunk through the location choice: straight into the run
// context's buffers (workers 0), or by that many workers with their own
// contexts at once, each taking every workers-th read.
std::vector<chosen> choose_chunk(int workers, int reads) {
  small_index& index = aligner_test::shared_test_index();
  context_ptr g = choice_context(0, [](configuration_t& cfg) { cfg.do_breakpoint_detection = 1; }, reads);
  const std::vector<read_scenario> all = scenarios(index);
  // With 4 workers, worker 1 takes reads 1, 5, 9 and so on, so no two workers handle the same read
  // number. The scenarios are only read, while the vote table and text are made anew for each
  // read.
  auto work = [&](thread_context_t* t, int first, int step) {
    for (int r = first; r < reads; r += step) {
      const read_scenario& s = all[static_cast<size_t>(r) % all.size()];
      auto vote = vote_of(s.candidates);
      read_text read(s.text);
      choose_single(g.get(), t, r, vote.get(), read);
    }
  };
  if (workers == 0) {
    work(nullptr, 0, 1);
  } else {
    // The vector gets its full size before any thread starts, so the pointers handed to the
    // threads stay valid.
    std::vector<thread_context_t> contexts(static_cast<size_t>(workers));
    for (int w = 0; w < workers; w++) {
      contexts[w] = thread_context_t{};
      contexts[w].thread_id = w;
      contexts[w].current_value_index = &index.bases;
      // Each worker needs its own pairing buffer, since the workers choose at the same time.
      EXPECT_EQ(zandrel_init_topKbuff(g.get(), &contexts[w].topKbuff), 0);
    }
    std::vector<std::thread> running;
    for (int w = 0; w < workers; w++) running.emplace_back(work, &contexts[w], w, workers);
    // Joining comes first, because the buffers freed next and the results read below are in use
    // until the threads end.
    for (std::thread& r : running) r.join();
    for (thread_context_t& t : contexts) zandrel_free_topKbuff(g.get(), &t.topKbuff);
  }
  std::vector<chosen> out;
  // Workers also write into the run context's result table, so both ways of running are read back
  // here in read order.
  for (int r = 0; r < reads; r++) {
    const mapping_result_t* m = _global_retrieve_alignment_ptr(g.get(), r, 0, 0);
    const zanjunc_result_t* j = _global_retrieve_zanjunc_ptr(g.get(), r, 0, 0);
    out.push_back({m->selected_position, j->minor_position, m->selected_votes, m->result_flags, j->minor_votes,
                   j->split_point, j->double_indel_offset});
  }
  return out;
}

TEST(LocationChoice, ThreadedWorkersChooseAsTheSingleRun) {
  const small_index& index = aligner_test::shared_test_index();
  ASSERT_TRUE(index.ok());
  const int reads = 48;
  const std::vector<chosen> single = choose_chunk(0, reads);
  int with_minor = 0;
  for (const chosen& c : single) with_minor += c.minor_votes > 0;
  // Makes sure the comparison means something: more than half of the reads must have found a minor
  // half.
  EXPECT_GT(with_minor, reads / 2);
  // One worker tests the use of a thread context by itself, and four add real concurrency.
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(choose_chunk(workers, reads), single);
  }
}

}  // namespace
