// Fuzz target: the record writer's CIGAR rewrites (chromosome-end clips,
// chimeric sections, template length, edit distance) on arbitrary CIGAR
// text over a two-chromosome table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "aligner/aligner.h"

namespace {

struct fake_table {
  char names[2 * MAX_CHROMOSOME_NAME_LEN] = {};
  unsigned int ends[3] = {};
  fake_table() {
    std::strcpy(names, "chrA");
    std::strcpy(names + MAX_CHROMOSOME_NAME_LEN, "chrB");
    // padding 100: chrA of 1,000 bases, chrB of 500.
    ends[0] = 100 + 1000 - 16 + 100;
    // The ends are cumulative and count the padding on both sides of a chromosome: chrA ends at
    // 1,184 and chrB at 1,184 + 684 = 1,868.
    ends[1] = ends[0] + 100 + 500 - 16 + 100;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static fake_table table;
  // One context serves all inputs of the process. It only borrows the names and ends of the static
  // table, which therefore has to be static as well.
  static global_context_t* c = [] {
    global_context_t* g = create_global_context();
    init_global_context(g);
    return g;
  }();
  c->chromosome_table.total_offsets = 2;
  c->chromosome_table.read_names = table.names;
  c->chromosome_table.read_offsets = table.ends;
  c->chromosome_table.padding = 100;

  const int head = data[0], tail = data[1];
  const int read_len = data[2] + 1;
  // Ranges from 0 to 255 * 8 + 255 = 2,295, so positions past the table's last end at 1,868 are
  // tried too.
  const unsigned int position = static_cast<unsigned int>(data[3]) * 8 + static_cast<unsigned int>(data[4]);
  const int flags = data[5];
  std::string text(reinterpret_cast<const char*>(data + 6), size - 6);
  char cigar[CORE_MAX_CIGAR_STR_LEN];
  std::snprintf(cigar, sizeof(cigar), "%s", text.c_str());

  char rewritten[CORE_MAX_CIGAR_STR_LEN];
  // The clipping works on a copy, so that the calls below still start from the CIGAR of the input.
  std::memcpy(rewritten, cigar, sizeof(cigar));
  add_head_tail_cut_softclipping(c, position, rewritten, read_len, head, tail);
  get_soft_clipping_length(cigar);
  calc_edit_dist(c, nullptr, cigar, position, nullptr, 0);

  unsigned int poses[CHIMERIC_MAX_SECTIONS];
  char cigars[CHIMERIC_MAX_SECTIONS][CHIMERIC_SECTION_CIGAR_LEN];
  char strands[CHIMERIC_MAX_SECTIONS];
  short lens[CHIMERIC_MAX_SECTIONS];
  chimeric_cigar_parts(c, position, flags & 1, (flags >> 1) & 1, cigar, poses, cigars, strands, read_len, lens, "r");

  zandrel_output_tmp_t a{}, b{};
  std::memcpy(a.cigar, cigar, sizeof(cigar));
  std::memcpy(b.cigar, cigar, sizeof(cigar));
  // Both offsets are 1 to 256 and come from the bytes that also make up position, so either mate
  // can lie before the other.
  a.offset = 1 + data[3];
  b.offset = 1 + data[4];
  calc_tlen(c, &a, &b, read_len, data[1] + 1);
  return 0;
}
