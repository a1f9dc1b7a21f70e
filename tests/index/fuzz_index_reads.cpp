// The chromosome table (".reads") with block 00's padding: load it and map
// positions both ways.  The input is the ".reads" text; a fixed valid
// block-00 header gives the padding.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-support.h"
#include "index/index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  // Magic, padding cell (first byte of the input as padding), gap 3, end.
  std::string tab("2zanindx", 8);
  const unsigned char cells[] = {0x02, 0x01, 0x02, 0x00, data[0], 0x00, 0x01, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00};
  tab.append(reinterpret_cast<const char*>(cells), sizeof cells);
  fuzzkit::write_input("idx.00.b.tab", tab);
  fuzzkit::write_input("idx.reads", data + 1, size - 1);
  const std::string prefix = fuzzkit::ScratchDir::get().file("idx");
  gene_offset_t offsets;
  if (load_offsets(&offsets, prefix.c_str()) != 0) return 0;
  char* chro = nullptr;
  int pos = 0, head = 0, tail = 0;
  for (int i = 0; i < offsets.total_offsets && i < 50; i++) {
    const unsigned e = offsets.read_offsets[i];
    for (unsigned linear : {e, e - 1, e + 1, e - 100, 0u}) {
      if (locate_gene_position_max(linear, &offsets, &chro, &pos, &head, &tail, 100) == 0 && chro)
        linear_gene_position(&offsets, chro, static_cast<unsigned>(pos));
      locate_gene_position(linear, &offsets, &chro, &pos);
    }
    linear_gene_position(&offsets, offsets.read_names + i * MAX_CHROMOSOME_NAME_LEN, 10);
  }
  linear_gene_position(&offsets, "no-such-chromosome", 1);
  destroy_offsets(&offsets);
  return 0;
}
