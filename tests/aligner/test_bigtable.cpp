/*
 * Checks the table that keeps the mapping and junction records of a chunk's read ends, without
 * mapping any reads: the tests write into the records by hand. table_context sets the sizes and
 * has the table allocated, and context_ptr releases it at the end of a test. The tests compare the
 * addresses given by the accessors with the expected layout, clear a filled table, measure the
 * memory that a full-size one really uses, and ask for a chunk that is too large.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "aligner/aligner.h"

namespace {

// The table is reached through the context, so it has to be released first. This also runs after a
// refused allocation, when bigtable_cache is null.
struct context_deleter {
  void operator()(global_context_t* c) const {
    finalise_bigtable_results(c);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// The settings have to be in place before init_paired_votes, which sizes the table from them. Its
// status is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
context_ptr table_context(int paired, int junctions, unsigned int locations, long long reads_per_chunk) {
  context_ptr c(create_global_context());
  init_global_context(c.get());
  c->input_reads.is_paired_end_reads = paired;
  c->config.do_breakpoint_detection = junctions;
  c->config.do_big_margin_filtering_for_junctions = junctions;
  c->config.multi_best_reads = locations;
  c->config.reads_per_chunk = reads_per_chunk;
  EXPECT_EQ(init_paired_votes(c.get()), 0);
  return c;
}

// Every (fragment, end, location) of a chunk has its own records, laid out
// entry by entry with the locations of an end side by side.
TEST(ResultTable, AddressingGivesEveryReadEndItsOwnRecords) {
  struct {
    int paired, junctions;
    unsigned int locations;
  } cases[] = {{0, 0, 1}, {0, 1, 3}, {1, 0, 3}, {1, 1, 4}};
  for (const auto& one : cases) {
    const long long chunk = 7;
    context_ptr c = table_context(one.paired, one.junctions, one.locations, chunk);
    const int ends = one.paired ? 2 : 1;
    EXPECT_EQ(c->bigtable_chunked_fragments, chunk + 1);
    EXPECT_EQ(c->bigtable_cache_size, (chunk + 1) * ends);
    auto* base = reinterpret_cast<mapping_result_t*>(c->bigtable_cache_malloc_ptr);
    for (long long n = 0; n < chunk; n++)
      for (int k = 0; k < ends; k++)
        for (unsigned int i = 0; i < one.locations; i++) {
          mapping_result_t* m = _global_retrieve_alignment_ptr(c.get(), n, k, i);
          // With two ends and three locations, fragment 2, end 1, location 2 is record (2 * 2 + 1)
          // * 3 + 2 = 17.
          EXPECT_EQ(m - base, (n * ends + k) * one.locations + i);
          EXPECT_EQ(m->selected_votes, 0);
          // Differs for every record of the table: i stays below 5 and k * 5 + i below 10, so no
          // two sums meet. Had two addresses fallen together, the check for 0 above would find the
          // earlier value.
          m->selected_votes = static_cast<short>(1 + n * 10 + k * 5 + i);
          mapping_result_t* again = nullptr;
          zanjunc_result_t* junction = nullptr;
          bigtable_retrieve_result(c.get(), nullptr, n, i, k, &again, &junction);
          EXPECT_EQ(again, m);
          if (one.junctions) {
            ASSERT_NE(junction, nullptr);
            EXPECT_EQ(junction, _global_retrieve_zanjunc_ptr(c.get(), n, k, i));
            junction->minor_votes = 3;
          } else {
            EXPECT_EQ(junction, nullptr);
          }
          // The read-only accessor fills the caller's own record instead of handing out a pointer
          // into the table, and is called here without a place for the junction.
          mapping_result_t copy;
          bigtable_readonly_result(c.get(), nullptr, n, i, k, &copy, nullptr);
          EXPECT_EQ(copy.selected_votes, m->selected_votes);
        }
    // The spare fragment slot is never reached by a chunk's numbers: the
    // last fragment's last record ends right before it.
    EXPECT_EQ(_global_retrieve_alignment_ptr(c.get(), chunk - 1, ends - 1, one.locations - 1) - base + 1,
              chunk * ends * one.locations);
  }
}

TEST(ResultTable, ClearingLeavesNoLocationAndNoBigMargin) {
  context_ptr c = table_context(1, 1, 3, 5);
  for (long long n = 0; n < 5; n++)
    for (int k = 0; k < 2; k++) {
      for (int i = 0; i < 3; i++) {
        _global_retrieve_alignment_ptr(c.get(), n, k, i)->selected_votes = 9;
        _global_retrieve_zanjunc_ptr(c.get(), n, k, i)->minor_votes = 4;
      }
      unsigned short* margin = _global_retrieve_big_margin_ptr(c.get(), n, k);
      for (int v = 0; v < BIG_MARGIN_DATA_LEN; v++) margin[v] = 7;
    }
  // Every record and margin was made non-zero above, so the zeros below can come only from this
  // call and not from fresh memory.
  ASSERT_EQ(init_bigtable_results(c.get(), 1), 0);
  for (long long n = 0; n < 5; n++)
    for (int k = 0; k < 2; k++) {
      for (int i = 0; i < 3; i++) {
        EXPECT_EQ(_global_retrieve_alignment_ptr(c.get(), n, k, i)->selected_votes, 0);
        EXPECT_EQ(_global_retrieve_zanjunc_ptr(c.get(), n, k, i)->minor_votes, 0);
      }
      const unsigned short* margin = _global_retrieve_big_margin_ptr(c.get(), n, k);
      for (int v = 0; v < BIG_MARGIN_DATA_LEN; v++) EXPECT_EQ(margin[v], 0);
    }
}

// Resident memory of this process in bytes, or -1.
long long resident_bytes() {
  FILE* fp = std::fopen("/proc/self/statm", "r");
  if (!fp) return -1;
  long long pages = -1, resident = -1;
  const int got = std::fscanf(fp, "%lld %lld", &pages, &resident);
  std::fclose(fp);
  // statm counts in pages, its second number being the resident ones. The factor takes a page to
  // be 4,096 bytes.
  return got == 2 ? resident * 4096 : -1;
}

// A table of the default chunk (3,495,253 pairs, three locations an end,
// junction records and big margins) costs resident memory only for the
// entries its reads meet: a small run does not pay for the whole chunk.
TEST(ResultTable, AFullChunkTableTouchesOnlyWhatItsReadsUse) {
  const long long before = resident_bytes();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  context_ptr c = table_context(1, 1, 3, 3495253);
  // Two ends for each of the 3,495,253 pairs and the spare slot. Only the entries themselves are
  // counted, so the limit below is stricter than one on the whole table.
  const long long entries_bytes = 2LL * 3495254 * static_cast<long long>(sizeof(bigtable_cached_result_t));
  // Touches 1,000 pairs, about 0.03% of the chunk. The limit of a tenth leaves ample room for
  // other allocations, but a table that is written through when it is made would exceed it. The
  // margins must read 0 although nothing has cleared them here.
  for (long long n = 0; n < 1000; n++)
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(_global_retrieve_big_margin_ptr(c.get(), n, k)[0], 0);
      _global_retrieve_alignment_ptr(c.get(), n, k, 2)->selected_votes = 5;
    }
  EXPECT_EQ(_global_retrieve_alignment_ptr(c.get(), 999, 1, 2)->selected_votes, 5);
  EXPECT_LT(resident_bytes() - before, entries_bytes / 10);
}

TEST(ResultTable, UnaddressableChunkSizeIsRefused) {
  context_ptr c(create_global_context());
  init_global_context(c.get());
  c->input_reads.is_paired_end_reads = 1;
  // 2^31 pairs are 2^32 read ends, one more than the largest 32-bit number even before the spare
  // slot is added.
  c->config.reads_per_chunk = 1LL << 31;
  EXPECT_NE(init_paired_votes(c.get()), 0);
  EXPECT_EQ(c->bigtable_cache, nullptr);
}

}  // namespace
