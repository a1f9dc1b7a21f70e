/*
 * Checks how a bucketed table files items by chromosome and position, and how finalisation sorts
 * events into breakpoint tables. The first two tests use a table of their own for lookup,
 * counting, growth and release. The last sets up a context's junction tables, records events
 * through add(), finalises, and compares the printed counts before destroying the tables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "events/sv-tables.h"
#include "events_fixture.h"
#include "testkit.h"

namespace {

using namespace events_test;

void add(global_context_t* c, const char* small_chro, unsigned small_pos, const char* large_chro, unsigned large_pos,
         unsigned char type, char strand_jumped = 0) {
  indel_context_t* t = events_of(c);
  // The old total becomes the new event's number, so numbering starts at 0.
  const unsigned no = t->total_events++;
  // The slot is taken from the array this call returns, not from a pointer kept across calls,
  // because growing may move the events.
  chromosome_event_t* e = &reallocate_event_space(c, nullptr, static_cast<int>(no))[no];
  memset(e, 0, sizeof *e);
  e->event_small_side = events_index().linear(small_chro, small_pos);
  e->event_large_side = events_index().linear(large_chro, large_pos);
  e->event_type = type;
  e->is_strand_jumped = strand_jumped;
  put_new_event(t->event_entry_table, e, static_cast<int>(no));
}

TEST(BucketedTable, ItemsFiledUnderTheirBucketAndThePrecedingOne) {
  bucketed_table_t table;
  ASSERT_EQ(bktable_init(&table, 1000, 3000), 0);
  int a = 1, b = 2;
  EXPECT_EQ(bktable_append(&table, "chrE", 2500, &a), 0);
  EXPECT_EQ(bktable_append(&table, "chrE", 1500, &b), 0);
  EXPECT_EQ(bktable_append(&table, "chrE", 700, nullptr), 0);  // nothing filed, nothing counted
  // Counts items, not copies: two here, though the buckets below hold three entries between them.
  EXPECT_EQ(table.fragments, 2u);
  bucketed_table_bucket_t* b2000 = bktable_bucket_of(&table, "chrE", 2000);
  bucketed_table_bucket_t* b1000 = bktable_bucket_of(&table, "chrE", 1000);
  ASSERT_TRUE(b2000 && b1000);
  EXPECT_EQ(b2000->items, 1u);
  EXPECT_EQ(b1000->items, 2u);  // 2500's copy and 1500
  // 1500 lies in bucket 1000, yet no copy goes to bucket 0.
  EXPECT_EQ(bktable_bucket_of(&table, "chrE", 0), nullptr);
  EXPECT_EQ(bktable_bucket_of(&table, "chrF", 2000), nullptr);
  // Growth past the first capacity keeps every item.
  for (unsigned i = 0; i < 40; i++) EXPECT_EQ(bktable_append(&table, "chrF", 5000 + i, &a), 0);
  EXPECT_EQ(bktable_bucket_of(&table, "chrF", 5000)->items, 40u);
  EXPECT_EQ(bktable_bucket_of(&table, "chrF", 4000)->items, 40u);
  bktable_destroy(&table);
}

// Result records are freed once though filed twice (ASan tells).
TEST(BucketedTable, FreeingDetailsSkipsTheCopies) {
  bucketed_table_t table;
  ASSERT_EQ(bktable_init(&table, 160, 300), 0);
  for (unsigned pos : {100u, 170u, 330u, 500u, 161u})
    ASSERT_EQ(bktable_append(&table, "chrE", pos, malloc(16)), 0);
  // Must run before the destroy, which releases the table but not the items. With width 160,
  // position 330 sits in buckets 320 and 160, so its pointer is met twice.
  HashTableIteration(table.entry_table, bktable_free_ptrs);
  bktable_destroy(&table);
}

TEST(SvTables, FinalisationFilesJunctionsAndFusions) {
  context_ptr c = event_context([](configuration_t& cfg) {
    cfg.maximum_pair_distance = 600;
    cfg.maximum_translocation_length = 10000;
    cfg.do_fusion_detection = 1;
    cfg.do_structural_variance_detection = 1;
  });
  ASSERT_EQ(init_junction_tables(c.get()), 0);
  add(c.get(), "chrE", 1000, "chrF", 100, CHRO_EVENT_TYPE_FUSION);    // first event: filed too
  add(c.get(), "chrE", 3000, "chrF", 2000, CHRO_EVENT_TYPE_FUSION);
  add(c.get(), "chrE", 15000, "chrF", 7000, CHRO_EVENT_TYPE_FUSION);
  add(c.get(), "chrE", 5000, "chrE", 5500, CHRO_EVENT_TYPE_JUNCTION);      // P
  add(c.get(), "chrE", 6000, "chrE", 6500, CHRO_EVENT_TYPE_FUSION, 1);     // YZ
  add(c.get(), "chrE", 100, "chrE", 19000, CHRO_EVENT_TYPE_FUSION);        // too far apart: QR
  add(c.get(), "chrE", 8000, "chrE", 8010, CHRO_EVENT_TYPE_INDEL);          // not filed
  {
    testkit::ConsoleCapture console;
    EXPECT_EQ(finalise_structural_variances(c.get()), 0);
    const std::string text = console.text();
    // Each filed event counts once per side. Three cross-chromosome fusions and the one spanning
    // 18900 bases, over the 10000 limit, make QR 4 x 2 = 8.
    EXPECT_NE(text.find("Funky Tables: A:0, BC:0, DE:0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Breakpoint Tables: P:2, QR:8, YZ:2\n"), std::string::npos) << text;
  }
  EXPECT_EQ(c->translocation_result_table->fragments, 0u);
  EXPECT_EQ(c->inversion_result_table->fragments, 0u);
  EXPECT_EQ(destroy_junction_tables(c.get()), 0);
  // The pointer is cleared on destruction, which is what lets the repeated call below succeed.
  EXPECT_EQ(c->breakpoint_table_P, nullptr);
  EXPECT_EQ(destroy_junction_tables(c.get()), 0);  // a second stop finds nothing to free
}

}  // namespace
