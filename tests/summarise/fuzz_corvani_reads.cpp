// Counting of fuzzed alignments against a fixed annotation: a whole run of
// the read counter.  First byte: bit 0 BAM (the rest is the decompressed
// BAM stream, put into BGZF blocks here), bit 1 paired-end, bit 2 both ends
// mapped, bit 3 junctions, bit 4 multi-mapping with fractions, bit 5
// multi-overlap, bit 6 assignment details (CORE), bit 7 read shifting and
// extension.
#include <cstdint>
#include <string>
#include <vector>

#include "files/bgzf.h"
#include "fuzz-support.h"
#include "summarise/summarise.h"

namespace {
const char kGtf[] =
    "chr1\tt\texon\t50\t150\t.\t+\t.\tgene_id \"g1\"; transcript_id \"t1\"; gene_name \"A\";\n"
    "chr1\tt\texon\t180\t400\t.\t+\t.\tgene_id \"g1\"; transcript_id \"t1\";\n"
    "chr1\tt\texon\t120\t300\t.\t-\t.\tgene_id \"g2\"; transcript_id \"t2\";\n"
    "chr1\tt\texon\t1000\t1200\t.\t-\t.\tgene_id \"g3\"; transcript_id \"t3\";\n"
    "chr2\tt\texon\t1\t60\t.\t+\t.\tgene_id \"g4\"; transcript_id \"t4\";\n";

std::string bgzf_file(const std::string& stream) {
  bgzf_compressor zipper;
  std::string out(bgzf_blocks_bound(stream.size()), '\0');
  long long n =
      zipper.compress_blocks(stream.data(), stream.size(), reinterpret_cast<unsigned char*>(out.data()), out.size());
  if (n < 0) return std::string();
  out.resize(static_cast<size_t>(n));
  out.append(reinterpret_cast<const char*>(BGZF_EOF_BLOCK), BGZF_EOF_BLOCK_SIZE);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  const unsigned mode = data[0];
  std::string reads(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) reads = bgzf_file(reads);
  const std::string reads_path = fuzzkit::write_input((mode & 1) ? "in.bam" : "in.sam", reads);
  const std::string anno_path = fuzzkit::write_input("anno.gtf", std::string(kGtf));
  auto& dir = fuzzkit::ScratchDir::get();
  std::vector<std::string> args = {"corvani", "-a", anno_path, "-o", dir.file("counts"), "--tmpDir", dir.path(),
                                   "-T", "1"};
  if (mode & 2) args.push_back("-p");
  if (mode & 4) args.insert(args.end(), {"-B", "-C", "-P"});
  if (mode & 8) args.push_back("-J");
  if (mode & 16) args.insert(args.end(), {"-M", "--fraction", "--primary"});
  if (mode & 32) args.insert(args.end(), {"-O", "--fracOverlap", "0.2"});
  if (mode & 64) args.insert(args.end(), {"-R", "CORE", "--byReadGroup"});
  if (mode & 128) args.insert(args.end(), {"--readShiftType", "upstream", "--readShiftSize", "3", "--readExtension5", "4"});
  args.push_back(reads_path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  corvani_main(static_cast<int>(args.size()), argv.data());
  return 0;
}
