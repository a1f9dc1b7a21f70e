// Realignment of kept locations through the event table, on the packed
// reference of a small index built by the project's builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "record_fixtures.h"

using namespace record_test;

namespace {

// Owns the aligner state one test block works on. The constructor loads the packed reference and
// sets up the event and vote tables, add_event and place write the events and the voted location
// the search starts from, and explain runs the search and returns its results. Events stay in the
// table and location 0 keeps its content between calls, so both must be set before explain, and a
// block that needs an empty event table makes a new explain_run.
struct explain_run {
  context_ptr context;
  explain_run() : context(new_context(false)) {
    global_context_t* c = context.get();
    // The fixture works on read 0 and its location 0 alone, so a chunk of four reads with one
    // location each is enough.
    c->config.reads_per_chunk = 4;
    c->config.multi_best_reads = 1;
    c->config.all_threads = 1;
    c->config.init_max_event_number = 16;
    c->config.max_mismatch_exonic_reads = 3;  // as both parsers preset
    c->config.max_mismatch_junction_reads = 3;
    const std::string array = shared_reference()->index + ".00.b.array";
    EXPECT_EQ(gvindex_load(&c->all_value_indexes[0], array.c_str()), 0);
    c->current_value_index = &c->all_value_indexes[0];
    EXPECT_EQ(init_indel_tables(c), 0);
    EXPECT_EQ(init_paired_votes(c), 0);
  }
  // The body runs before the member context is released, so the tables are taken down while the
  // context is still valid. The indel module's own block is freed after destroy_indel_module, and
  // its slot is set to null so that later teardown finds no freed pointer there.
  ~explain_run() {
    global_context_t* c = context.get();
    finalise_bigtable_results(c);
    destroy_indel_module(c);
    std::free(c->module_contexts[MODULE_INDEL_ID]);
    c->module_contexts[MODULE_INDEL_ID] = nullptr;
    gvindex_destory(&c->all_value_indexes[0]);
  }

  // The sides are linear positions of the last base before the gap and the first base after it.
  // The length is positive for deleted bases, negative for inserted ones and 0 for junctions and
  // fusions. The returned pointer lies in the array that reallocate_event_space hands back;
  // callers use it before they add another event.
  chromosome_event_t* add_event(unsigned int small_side, unsigned int large_side, short length, unsigned char type,
                                unsigned char flags = 0, unsigned short support = 3) {
    indel_context_t* t = get_indel_context(context.get());
    // The old count is the new event's number, its index in the event array and the number it is
    // entered under.
    const unsigned int no = t->total_events++;
    chromosome_event_t* bodies = reallocate_event_space(context.get(), nullptr, static_cast<int>(no));
    chromosome_event_t* e = &bodies[no];
    // Fields not set below, such as is_strand_jumped, indel_at_junction and the distances to
    // connected events, start at 0. A test that wants them sets them on the returned event.
    std::memset(e, 0, sizeof(*e));
    e->event_small_side = small_side;
    e->event_large_side = large_side;
    e->indel_length = length;
    e->event_type = type;
    e->supporting_reads = support;
    e->is_donor_found_or_annotation = flags;
    // Entered last, once both sides are filled in. A test that changes a side afterwards enters
    // the event again, as RandomEventsKeepResultsWhole does.
    put_new_event(t->event_entry_table, e, static_cast<int>(no));
    return e;
  }

  // Location 0 of read 0, voted over read bases [cover_start, cover_end).
  mapping_result_t* place(unsigned int position, int cover_start, int cover_end, int votes = 10) {
    mapping_result_t* m = _global_retrieve_alignment_ptr(context.get(), 0, 0, 0);
    // Clears what an earlier place or explain left in the slot, such as the realigned flag, so one
    // explain_run can take several reads in turn.
    std::memset(m, 0, sizeof(*m));
    m->selected_position = position;
    m->selected_votes = static_cast<short>(votes);
    // With ten zandrels used, the votes argument reads as tenths: 2 votes are a fraction of 0.2.
    m->used_zandrels_in_vote = 10;
    m->confident_coverage_start = static_cast<unsigned short>(cover_start);
    m->confident_coverage_end = static_cast<unsigned short>(cover_end);
    return m;
  }

  // The read is taken by value because explain_read is handed writable buffers. There is room for
  // two results, and the first n, as counted by explain_read, are copied out.
  std::vector<realignment_result_t> explain(std::string read) {
    realignment_result_t results[2] = {};
    std::string qual(read.size(), 'I');
    char name[] = "read";
    int n = explain_read(context.get(), nullptr, results, 0, static_cast<int>(read.size()), name, read.data(),
                         qual.data(), 0, 0, 0);
    return std::vector<realignment_result_t>(results, results + n);
  }
};

// Moves each base one step round the cycle A, C, G, T, so none stays as it was: "ACGT" becomes
// "CGTA". Any other letter becomes A.
std::string mismatched(std::string s) {
  for (char& c : s) c = c == 'A' ? 'C' : c == 'C' ? 'G' : c == 'G' ? 'T' : 'A';
  return s;
}

TEST(RealignExplain, ReadWithoutEventsIsOneSection) {
  explain_run run;
  global_context_t* c = run.context.get();
  const std::string& chrA = shared_reference()->chrA;
  mapping_result_t* m = run.place(linear(c, "chrA", 500), 0, 100);
  auto results = run.explain(chrA.substr(500, 100));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_STREQ(results[0].cigar_string, "100M");
  EXPECT_EQ(results[0].first_base_position, linear(c, "chrA", 500));
  EXPECT_EQ(results[0].final_mismatched_bases, 0);
  EXPECT_EQ(results[0].final_matched_bases, 100);
  EXPECT_EQ(results[0].chromosomal_length, 100);
  EXPECT_EQ(results[0].realign_flags & 3, 2);
  // The search also writes to the location itself: it is marked as realigned and given the read's
  // length.
  EXPECT_TRUE(m->result_flags & MAPPING_FLAG_REALIGNED);
  EXPECT_EQ(m->read_length, 100);
}

TEST(RealignExplain, EventsOnTheReadGiveTheirOperations) {
  const std::string& chrA = shared_reference()->chrA;
  struct event_case {
    const char* name;
    std::string read;
    unsigned int small_pos, large_pos;
    short length;
    unsigned char type;
    const char* cigar;
  };
  // The gap is the large side minus the small side minus one: 1060 - 559 - 1 = 500 for the
  // junction and 552 - 549 - 1 = 2 for the deletion. The insertion's sides are neighbours, so its
  // three bases show only in the negative length; they are altered so that they cannot match the
  // reference where they stand.
  const std::vector<event_case> cases = {
      {"known junction", chrA.substr(500, 60) + chrA.substr(1060, 40), 559, 1060, 0, CHRO_EVENT_TYPE_JUNCTION,
       "60M500N40M"},
      {"deletion", chrA.substr(500, 50) + chrA.substr(552, 50), 549, 552, 2, CHRO_EVENT_TYPE_INDEL, "50M2D50M"},
      {"insertion", chrA.substr(500, 50) + mismatched(chrA.substr(550, 3)) + chrA.substr(550, 47), 549, 550, -3,
       CHRO_EVENT_TYPE_INDEL, "50M3I47M"},
  };
  for (const event_case& k : cases) {
    SCOPED_TRACE(k.name);
    explain_run run;
    global_context_t* c = run.context.get();
    chromosome_event_t* e = run.add_event(linear(c, "chrA", k.small_pos), linear(c, "chrA", k.large_pos), k.length,
                                          k.type, k.type == CHRO_EVENT_TYPE_JUNCTION ? EVENT_FLAG_ANNOTATED : 0);
    // The voted part ends at read base 45, ahead of the events at bases 50 and 60, so the forward
    // search has to find and cross them itself.
    run.place(linear(c, "chrA", 500), 0, 45);
    auto results = run.explain(k.read);
    ASSERT_GE(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, k.cigar);
    EXPECT_EQ(results[0].first_base_position, linear(c, "chrA", 500));
    EXPECT_EQ(results[0].final_mismatched_bases, 0);
    EXPECT_EQ(results[0].supporting_chromosome_events[0], e);
    EXPECT_EQ(results[0].supporting_chromosome_events[1], nullptr);
    EXPECT_EQ(results[0].known_junction_supp, k.type == CHRO_EVENT_TYPE_JUNCTION ? 1 : 0);
    // atoi stops at the first letter, so "60M500N40M" gives 60, the bases left of the event.
    EXPECT_EQ(results[0].flanking_size_left[0], std::atoi(k.cigar));
  }
}

// A join to the reverse complement of its partner (both sides the last joined
// base), entered from either side by the forward search: the jumped section is
// explained base for base and its distance places it where it lies.
TEST(RealignExplain, JoinToReversedPartnerIsExplained) {
  const std::string& chrA = shared_reference()->chrA;
  struct jump_case {
    const char* name;
    std::string read;
    unsigned int placed;
    const char* cigar;
  };
  // From the small side, 60M covers 500 to 559, and 1900 ahead of 560 is 2460, the lowest base of
  // the reversed section, which is read down from 2499. From the large side, 60M ends at 2499, and
  // 1980 back from 2500 is 520, the lowest base of the section read down from 559.
  const std::vector<jump_case> cases = {
      {"from the small side", chrA.substr(500, 60) + aligner_test::reverse_complement(chrA.substr(2460, 40)), 500,
       "60M1900n40M"},
      {"from the large side", chrA.substr(2440, 60) + aligner_test::reverse_complement(chrA.substr(520, 40)), 2440,
       "60M1980b40M"},
  };
  for (const jump_case& k : cases) {
    SCOPED_TRACE(k.name);
    explain_run run;
    global_context_t* c = run.context.get();
    c->config.do_fusion_detection = 1;
    chromosome_event_t* e =
        run.add_event(linear(c, "chrA", 559), linear(c, "chrA", 2499), 0, CHRO_EVENT_TYPE_FUSION, 0, 9);
    e->is_strand_jumped = 1;
    run.place(linear(c, "chrA", k.placed), 0, 45);
    auto results = run.explain(k.read);
    ASSERT_GE(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, k.cigar);
    EXPECT_EQ(results[0].first_base_position, linear(c, "chrA", k.placed));
    EXPECT_EQ(results[0].final_mismatched_bases, 0);
    EXPECT_EQ(results[0].supporting_chromosome_events[0], e);
    // The read's first base lies on the strand it was placed on; only the section after the join
    // is reversed.
    EXPECT_EQ(results[0].first_base_is_jumpped, 0);
  }
}

TEST(RealignExplain, PoorEndsAreClippedAndTooManyMismatchesRejected) {
  const std::string& chrA = shared_reference()->chrA;
  {
    explain_run run;
    global_context_t* c = run.context.get();
    run.place(linear(c, "chrA", 800), 0, 80);
    // The last ten bases all mismatch, far over the limit of three, so the read survives only if
    // they are clipped. Clipped bases add nothing to the mismatch count but still count in the
    // chromosomal length: 90 + 10 = 100.
    auto results = run.explain(chrA.substr(800, 90) + mismatched(chrA.substr(890, 10)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, "90M10S");
    EXPECT_EQ(results[0].final_mismatched_bases, 0);
    EXPECT_EQ(results[0].chromosomal_length, 100);
  }
  {
    explain_run run;
    global_context_t* c = run.context.get();
    run.place(linear(c, "chrA", 800), 0, 100);
    std::string read = chrA.substr(800, 100);
    // The mismatches are spread through the middle with 19 or more matching bases at each end, so
    // this is no poor end to clip away.
    for (int i : {20, 35, 50, 65, 80}) read[i] = mismatched(read.substr(i, 1))[0];
    auto results = run.explain(read);  // 5 mismatches, 3 allowed
    // The streamed values are evaluated only when the check fails, which means results[0] exists
    // whenever it is read.
    EXPECT_TRUE(results.empty()) << results[0].cigar_string << " " << results[0].final_mismatched_bases;
  }
}

}  // namespace

namespace {

TEST(RealignExplain, EquallyGoodExplanationsGiveTwoResults) {
  const std::string& chrA = shared_reference()->chrA;
  // A deleted base of a two-base run: the deletion fits before either base.
  size_t run_at = 0;
  // The bound leaves room for the 50 bases taken after the deleted one. Bases on both sides of the
  // pair must differ from it, or there would be more than two equal placements.
  for (size_t i = 600; i + 60 < chrA.size(); i++)
    if (chrA[i] == chrA[i + 1] && chrA[i + 2] != chrA[i] && chrA[i - 1] != chrA[i]) {
      run_at = i;
      break;
    }
  // The search starts at 600, so 0 can only mean that no such run was found.
  ASSERT_GT(run_at, 0u);
  explain_run run;
  global_context_t* c = run.context.get();
  const unsigned int start = static_cast<unsigned int>(run_at - 50);
  // This event deletes the first base of the pair and the next one the second. The read holds one
  // copy of the pair at its base 50, which matches either reference base, so the gap can fall
  // after 50 or 51 read bases without a mismatch.
  run.add_event(linear(c, "chrA", run_at - 1), linear(c, "chrA", run_at + 1), 1, CHRO_EVENT_TYPE_INDEL);
  run.add_event(linear(c, "chrA", run_at), linear(c, "chrA", run_at + 2), 1, CHRO_EVENT_TYPE_INDEL);
  run.place(linear(c, "chrA", start), 0, 45);
  auto results = run.explain(chrA.substr(start, 50) + chrA.substr(run_at + 1, 50));
  ASSERT_EQ(results.size(), 2u);
  std::vector<std::string> cigars = {results[0].cigar_string, results[1].cigar_string};
  // The order of two equal results is not part of the check, so both are sorted before comparing.
  std::sort(cigars.begin(), cigars.end());
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(cigars, (std::vector<std::string>{"50M1D50M", "51M1D49M"}));
}

// A deletion whose bases repeat the ones beside it explains a read that ends
// there no better than the plain alignment: the plain one is written, where
// the read lies, whatever the votes' offsets; a read that lacks the bases
// still takes the deletion.
TEST(RealignExplain, DeletionsNoReadNeedsLoseTheTie) {
  const std::string& chrA = shared_reference()->chrA;
  size_t r = 0;  // chrA[r - 2] repeats chrA[r]: deleting r - 1 and r shifts nothing at the read's head
  for (size_t i = 700; i + 200 < chrA.size(); i++)
    if (chrA[i - 2] == chrA[i] && chrA[i - 1] != chrA[i]) {
      r = i;
      break;
    }
  ASSERT_GT(r, 0u);
  struct tie_case {
    const char* name;
    std::string read;
    size_t deleted_after;  // the deletion's small side; it takes the next two bases
    size_t voted_at;
    char voted_shift;
    int cover_start, cover_end;
    size_t written_at;
    const char* cigar;
    bool through_event;
  };
  // In the first case read base 0 could sit at r - 2, followed by the deletion of r - 1 and r, as
  // 1M2D99M, but 100M at r fits as well. The third mirrors this at the tail, where the last base,
  // r - 2, could sit at r as 99M2D1M. The last read jumps from r - 2 to r + 1, so only the
  // deletion explains it cleanly.
  const std::vector<tie_case> cases = {
      {"read starting in the repeat", chrA.substr(r, 100), r - 2, r, 0, 10, 100, r, "100M", false},
      {"votes shifted by the repeat", chrA.substr(r, 100), r - 2, r - 2, 2, 0, 100, r, "100M", false},
      {"read ending in the repeat", chrA.substr(r - 101, 100), r - 3, r - 101, 0, 0, 50, r - 101, "100M", false},
      {"read without the bases", chrA.substr(r - 50, 49) + chrA.substr(r + 1, 51), r - 2, r - 50, 0, 0, 40, r - 50,
       "49M2D51M", true},
  };
  for (const tie_case& k : cases) {
    SCOPED_TRACE(k.name);
    explain_run run;
    global_context_t* c = run.context.get();
    chromosome_event_t* e = run.add_event(linear(c, "chrA", static_cast<unsigned int>(k.deleted_after)),
                                          linear(c, "chrA", static_cast<unsigned int>(k.deleted_after + 3)), 2,
                                          CHRO_EVENT_TYPE_INDEL);
    mapping_result_t* m = run.place(linear(c, "chrA", static_cast<unsigned int>(k.voted_at)), k.cover_start, k.cover_end);
    // Set after place, which zeroes the whole location. In the second case the vote sits at r - 2
    // with a shift of 2, and the read must still be written at r.
    m->indels_in_confident_coverage = k.voted_shift;
    auto results = run.explain(k.read);
    ASSERT_GE(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, k.cigar);
    EXPECT_EQ(results[0].first_base_position, linear(c, "chrA", static_cast<unsigned int>(k.written_at)));
    EXPECT_EQ(results[0].final_mismatched_bases, 0);
    EXPECT_EQ(results[0].supporting_chromosome_events[0], k.through_event ? e : nullptr);
  }
}

TEST(RealignExplain, LocationChecksBeforeAndAfterTheSearch) {
  const std::string& chrA = shared_reference()->chrA;
  {
    // Under big-margin filtering, two stronger votes over the same part of
    // the read make the location ambiguous.
    explain_run run;
    global_context_t* c = run.context.get();
    c->config.do_big_margin_filtering_for_reads = 1;
    run.place(linear(c, "chrA", 500), 0, 100);
    unsigned short* margin = _global_retrieve_big_margin_ptr(c, 0, 0);
    // Each triple is votes, then start and end of the covered read bases. With 12 and 11 votes,
    // both beat the location's own 10 over nearly the same range.
    const unsigned short triples[] = {12, 0, 100, 11, 2, 99};
    std::memcpy(margin, triples, sizeof(triples));
    EXPECT_TRUE(run.explain(chrA.substr(500, 100)).empty());
  }
  {
    // Too few of the zandrels voted for an unspliced read.
    explain_run run;
    global_context_t* c = run.context.get();
    c->config.minimum_exonic_zandrel_fraction = 0.3f;
    // 2 of 10 is 0.2, below the fraction of 0.3, while the 3 of 10 placed next just reaches it.
    run.place(linear(c, "chrA", 500), 0, 100, 2);
    EXPECT_TRUE(run.explain(chrA.substr(500, 100)).empty());
    run.place(linear(c, "chrA", 500), 0, 100, 3);
    EXPECT_EQ(run.explain(chrA.substr(500, 100)).size(), 1u);
  }
  {
    // Reads over 160 bases allow proportionally more mismatches.
    explain_run run;
    global_context_t* c = run.context.get();
    run.place(linear(c, "chrA", 1200), 0, 200);
    std::string read = chrA.substr(1200, 200);
    // The configured limit is 3, yet a read of 200 bases is kept with these six mismatches; the
    // seventh, at base 185, gets it rejected.
    for (int i : {30, 60, 90, 120, 150, 170}) read[i] = mismatched(read.substr(i, 1))[0];
    auto results = run.explain(read);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_STREQ(results[0].cigar_string, "200M");
    EXPECT_EQ(results[0].final_mismatched_bases, 6);
    read[185] = mismatched(read.substr(185, 1))[0];
    EXPECT_TRUE(run.explain(read).empty());
  }
}

}  // namespace

namespace {

// Realigned reads written as records: samtools finds the NM of every one
// (mismatches plus inserted and deleted bases) equal to its own count.
TEST(RealignExplain, RealignedRecordsAgreeWithSamtools) {
  reference_t* ref = shared_reference();
  const std::string& chrA = ref->chrA;
  struct read_case {
    std::string read;
    unsigned int small_pos, large_pos;
    short length;
    unsigned char type;
    const char* cigar;
  };
  // Skips reference bases 1550 to 1552 and alters read base 20. One mismatch plus three deleted
  // bases give the NM of 4 checked below.
  std::string with_snp = chrA.substr(1500, 50) + chrA.substr(1553, 50);
  with_snp[20] = mismatched(with_snp.substr(20, 1))[0];
  const std::vector<read_case> cases = {
      {chrA.substr(1400, 60) + chrA.substr(2060, 40), 1459, 2060, 0, CHRO_EVENT_TYPE_JUNCTION, "60M600N40M"},
      {with_snp, 1549, 1553, 3, CHRO_EVENT_TYPE_INDEL, "50M3D50M"},
      {chrA.substr(1700, 50) + "ACGTA" + chrA.substr(1750, 45), 1749, 1750, -5, CHRO_EVENT_TYPE_INDEL, "50M5I45M"},
  };
  testkit::TempDir dir;
  const std::string path = dir.file("realigned.sam");
  std::vector<std::string> written;
  {
    explain_run run;
    global_context_t* c = run.context.get();
    // The three events share one table, so each read has to pick out its own. The junction's gap
    // even spans the other two.
    for (const read_case& k : cases)
      run.add_event(linear(c, "chrA", k.small_pos), linear(c, "chrA", k.large_pos), k.length, k.type);
    open_sam(c, path);
    zandrel_output_context_t out{};
    ASSERT_EQ(init_output_context(c, &out), 0);
    for (size_t i = 0; i < cases.size(); i++) {
      // Steps from the read's first base to the last one before the gap: 59 for 60M, 49 for 50M.
      // The junction read therefore starts at 1459 - 59 = 1400.
      const unsigned int before = cases[i].type == CHRO_EVENT_TYPE_JUNCTION ? 59 : 49;
      const unsigned int start = linear(c, "chrA", cases[i].small_pos) - before;
      run.place(start, 0, 40);
      auto results = run.explain(cases[i].read);
      ASSERT_EQ(results.size(), 1u) << cases[i].cigar;
      EXPECT_STREQ(results[0].cigar_string, cases[i].cigar);
      results[0].MAPQ_adjustment = 1;
      std::string name = testkit::cat("r", i), text = cases[i].read, qual(text.size(), 'I');
      // Written as a single-end read: the mate's result, name, bases and qualities are null and
      // its length is 0.
      write_realignments_for_fragment(c, nullptr, &out, static_cast<long long>(i), &results[0], nullptr, name.data(),
                                      nullptr, text.data(), nullptr, qual.data(), nullptr,
                                      static_cast<int>(text.size()), 0, 1, 0, 0, 0);
    }
    destroy_output_context(c, &out);
    // The file has to be closed before samtools reads it below.
    close_sam(c);
  }
  std::vector<sam_row> rows = samtools_rows(path);
  ASSERT_EQ(rows.size(), 3u);
  // SAM positions count from 1, so the read taken from offset 1400 is at 1401.
  EXPECT_EQ(rows[0].pos, 1401);
  EXPECT_EQ(rows[1].tag("NM"), "i:4");
  EXPECT_EQ(rows[2].tag("NM"), "i:5");
  std::string calmd;
  // The order of the redirections matters: stderr goes to the captured output first, then stdout,
  // with the rewritten records, is dropped. calmd reports an NM that differs from its own count on
  // stderr.
  testkit::run_command("samtools calmd '" + path + "' '" + ref->dir.file("ref.fa") + "' 2>&1 >/dev/null", &calmd);
  EXPECT_EQ(calmd.find("different NM"), std::string::npos) << calmd;
}

}  // namespace

namespace {

int read_bases_of(const std::string& cigar) {
  int bases = 0, number = 0;
  for (char ch : cigar) {
    if (ch >= '0' && ch <= '9') {
      number = number * 10 + (ch - '0');
      continue;
    }
    if (ch == 'M' || ch == 'I' || ch == 'S') bases += number;
    // Reset after each operation, counted or not, or its digits would run into the next number.
    number = 0;
  }
  return bases;
}

// Reads with random edits among random decoy events (odd lengths, bases
// inserted at junctions, suggested movements): every result still covers
// exactly the read and stays within the mismatch limit.
TEST(RealignExplain, RandomEventsKeepResultsWhole) {
  const std::string& chrA = shared_reference()->chrA;
  std::mt19937 rng(20261226);
  // Both ends are included: pick(0, 3) gives 0, 1, 2 or 3.
  auto pick = [&](int low, int high) { return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1)); };
  int explained = 0;
  for (int round = 0; round < 8; round++) {
    // The 40 trials of a round share one event table, so events of earlier trials stay behind as
    // further decoys for later reads.
    explain_run run;
    global_context_t* c = run.context.get();
    for (int trial = 0; trial < 40; trial++) {
      const int read_len = pick(30, 150);
      const int start = pick(300, 2600);
      // Leaves at least 10 bases on each side of the edit; an insertion of up to 4 comes out of
      // the right part, which still keeps 6.
      const int split = pick(10, read_len - 10);
      std::string read = chrA.substr(static_cast<size_t>(start), static_cast<size_t>(split));
      // Kind 0 leaves the read unedited, so it should need no event.
      const int kind = pick(0, 3);
      int shift = 0;
      if (kind == 1) {  // deletion
        shift = pick(1, 5);
        run.add_event(linear(c, "chrA", start + split - 1), linear(c, "chrA", start + split + shift), shift,
                      CHRO_EVENT_TYPE_INDEL);
      } else if (kind == 2) {  // insertion
        const int inserted = pick(1, 4);
        read += random_bases(static_cast<size_t>(inserted), static_cast<unsigned>(trial));
        shift = -inserted;
        run.add_event(linear(c, "chrA", start + split - 1), linear(c, "chrA", start + split), static_cast<short>(-inserted),
                      CHRO_EVENT_TYPE_INDEL);
      } else if (kind == 3) {  // junction
        shift = pick(50, 300);
        run.add_event(linear(c, "chrA", start + split - 1), linear(c, "chrA", start + split + shift), 0,
                      CHRO_EVENT_TYPE_JUNCTION, EVENT_FLAG_ANNOTATED);
      }
      // Where the reference goes on after the edit. With start 300, split 40 and a deletion of 3,
      // the event joins 339 to 343 and the read resumes at 343. An insertion has a negative shift
      // and skips no reference.
      const int resume = start + split + (shift > 0 ? shift : 0);
      // Fills up to read_len from the current size, so inserted bases count towards the length.
      read += chrA.substr(static_cast<size_t>(resume), static_cast<size_t>(read_len) - read.size());
      for (int d = pick(0, 5); d > 0; d--) {
        // Decoys start within 20 bases of the read. The type is fixed here, and the fields below
        // depend on it.
        chromosome_event_t* e = run.add_event(linear(c, "chrA", start + pick(-20, read_len + 20)), 0, 0,
                                              pick(0, 1) ? CHRO_EVENT_TYPE_INDEL : CHRO_EVENT_TYPE_JUNCTION);
        e->indel_length = static_cast<short>(e->event_type == CHRO_EVENT_TYPE_INDEL ? pick(-6, 6) : 0);
        // Drawn independently of the length, so a decoy's sides need not agree with the indel it
        // claims.
        e->event_large_side = e->event_small_side + static_cast<unsigned int>(pick(1, 400));
        e->indel_at_junction = static_cast<unsigned char>(e->event_type == CHRO_EVENT_TYPE_JUNCTION ? pick(0, 3) : 0);
        e->connected_next_event_distance = static_cast<signed char>(pick(-5, 5));
        e->connected_previous_event_distance = static_cast<signed char>(pick(-5, 5));
        // The event was first entered with a large side of 0, so it is entered again now that its
        // sides are final.
        put_new_event(get_indel_context(c)->event_entry_table, e, static_cast<int>(e->global_event_id));
      }
      // The voted range always spans 16 bases or more, because its start is drawn from 0 to
      // cover_end - 16.
      const int cover_end = pick(16, read_len);
      run.place(linear(c, "chrA", start), pick(0, cover_end - 16), cover_end);
      auto results = run.explain(read);
      for (const realignment_result_t& r : results) {
        EXPECT_EQ(read_bases_of(r.cigar_string), read_len) << r.cigar_string;
        // Reads here have at most 150 bases, so the allowance for reads over 160 does not apply
        // and the limit stays at 3.
        EXPECT_LE(r.final_mismatched_bases, 3) << r.cigar_string;
        explained++;
      }
    }
  }
  // A read may give no result, which the loop above accepts, so this makes sure the checks ran
  // often enough to mean something. It counts results, not reads, over 8 * 40 = 320 trials.
  EXPECT_GT(explained, 100);
}

}  // namespace
