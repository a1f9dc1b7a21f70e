// The long-read aligner's block-00 loaders on hostile files: the input is
// cut at "@@@" into the ".tab", ".reads" and ".array" files of one index;
// whatever loads is then looked up and located.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-support.h"
#include "longread/lrm-config.h"

// One input drives all three files, because a table, its chromosome list and its packed bases are
// loaded through one prefix. The two loads are tried independently, so a refused chromosome list
// does not keep the seed table from being used.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  auto [tab, rest] = fuzzkit::split_input(data, size, "@@@");
  auto [reads, array] = fuzzkit::split_input(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), "@@@");
  const std::string prefix = fuzzkit::ScratchDir::get().file("idx");
  fuzzkit::write_input("idx.00.b.tab", reinterpret_cast<const uint8_t*>(tab.data()), tab.size());
  fuzzkit::write_input("idx.reads", reinterpret_cast<const uint8_t*>(reads.data()), reads.size());
  fuzzkit::write_input("idx.00.b.array", reinterpret_cast<const uint8_t*>(array.data()), array.size());

  auto context = std::make_unique<LRMcontext_t>();
  strcpy(context->index_prefix, prefix.c_str());
  if (LRMload_offsets(context.get()) == 0) {
    for (unsigned p : {0u, 1u, 1209u, 1210u, 5000u, 0x7fffffffu, 0xfffffffeu}) {
      const char* name = nullptr;
      int offset = 0;
      // A position reported as found must come with a name and an offset inside that chromosome;
      // anything else traps, which the fuzzer records as a crash.
      if (LRMlocate_gene_position(context.get(), p, &name, &offset) == 0 &&
          (!name || offset < 0 || offset >= context->chromosome_size_table[name]))
        __builtin_trap();
    }
  }
  if (LRMload_index(context.get()) == 0) {
    LRMgene_vote_t vote;
    // The trailing parentheses zero the item counts. The table itself stays uninitialised, so an
    // entry may be read only below its bucket's count.
    vote.items.reset(new unsigned short[LRM_VOTE_BUCKETS]());
    vote.table.reset(new LRMvote_item_t[static_cast<size_t>(LRM_VOTE_BUCKETS) * LRM_VOTE_ITEMS]);
    for (unsigned key : {0u, 1u, 12345u, 0xffffffffu, 0x80000000u})
      for (int strand = 0; strand < 2; strand++) LRMgehash_go_QQ(&context->current_index, key, 3, strand, &vote);
    for (unsigned p : {0u, 4u, 100u, 0xffffffffu}) LRMgvindex_get(context.get(), p);
  }
  free(context->current_base_index.values);
  return 0;
}
