#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "aligner/vote-table.h"
#include "events_fixture.h"

namespace {

using namespace events_test;

context_ptr fragile_context() {
  context_ptr c = event_context([](configuration_t& cfg) {
    cfg.total_zandrels = 10;
    cfg.max_indel_length = 5;
    cfg.do_breakpoint_detection = 1;
  });
  c->current_index = &events_index().table;
  return c;
}

// A GT at donor and an AG ending at acceptor, the acceptor 2,000 to 6,000
// bases after the donor.
void splice_sites(const std::string& chr, size_t from, size_t* donor, size_t* acceptor) {
  *donor = chr.find("GT", from);
  *acceptor = chr.find("AG", *donor + 2000) + 2;
}

TEST(FragileVoting, SplicedLongReadGivesOneJunction) {
  context_ptr c = fragile_context();
  const std::string& chr = events_index().sequence(0);
  size_t donor = 0, acceptor = 0;
  splice_sites(chr, 3000, &donor, &acceptor);
  // The junction lies 75 bases into a 200-base read: the second piece
  // (offset 46) holds 29 bases before it and 31 after.
  std::string read = chr.substr(donor - 75, 75) + chr.substr(acceptor, 125);
  auto vote = std::make_unique<gene_vote_t>();
  for (int pass = 0; pass < 2; pass++) {
    const std::string before = read;
    core_fragile_junction_voting(c.get(), nullptr, const_cast<char*>("r"), read.data(), nullptr, 200, 0, 1, 0,
                                 0xFFFFFFF0u, vote.get());
    EXPECT_EQ(read, before);  // the read is put back whole
  }
  const unsigned small = events_index().linear("chrE", static_cast<unsigned>(donor - 1));
  const unsigned large = events_index().linear("chrE", static_cast<unsigned>(acceptor));
  int junctions = 0;
  for (const chromosome_event_t& e : live_events(c.get())) {
    if (e.event_type != CHRO_EVENT_TYPE_JUNCTION) continue;
    junctions++;
    EXPECT_EQ(e.event_small_side, small);
    EXPECT_EQ(e.event_large_side, large);
    EXPECT_EQ(e.supporting_reads, 2);  // the second read supports the first event
    EXPECT_EQ(e.is_negative_strand, 0);
    EXPECT_EQ(e.small_side_increasing_coordinate + e.large_side_increasing_coordinate, 0);
  }
  EXPECT_EQ(junctions, 1);
}

TEST(FragileVoting, UnsplicedReadGivesNoJunction) {
  context_ptr c = fragile_context();
  std::string read = events_index().sequence(0).substr(9000, 300);
  auto vote = std::make_unique<gene_vote_t>();
  core_fragile_junction_voting(c.get(), nullptr, const_cast<char*>("r"), read.data(), nullptr, 300, 0, 1, 0,
                               0xFFFFFFF0u, vote.get());
  EXPECT_TRUE(live_events(c.get()).empty());
}

TEST(FragileVoting, DonorTestFindsTheSplicePoint) {
  const std::string& chr = events_index().sequence(0);
  size_t donor = 0, acceptor = 0;
  splice_sites(chr, 5000, &donor, &acceptor);
  const std::string piece = chr.substr(donor - 30, 30) + chr.substr(acceptor, 30);
  const unsigned pos1 = events_index().linear("chrE", static_cast<unsigned>(donor - 30));
  const unsigned pos2 = events_index().linear("chrE", static_cast<unsigned>(acceptor - 30));
  int bp = -1, gtag = -1;
  ASSERT_EQ(core13_test_donor(piece.c_str(), 60, pos1, pos2, 28, 15, &bp, &events_index().bases, 0, 1, &gtag), 1);
  EXPECT_EQ(bp, 30);
  EXPECT_EQ(gtag, 1);
  // A guess range that does not reach the splice point finds nothing.
  EXPECT_EQ(core13_test_donor(piece.c_str(), 60, pos1, pos2, 45, 3, &bp, &events_index().bases, 0, 1, &gtag), 0);
}

}  // namespace
