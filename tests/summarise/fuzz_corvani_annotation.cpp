// The read counter's own annotation reader and feature index: a whole
// counting run over a fixed small SAM file with a fuzzed annotation.
// First byte: bit 0 GTF (else SAF), bit 1 feature level, bit 2 multi-overlap,
// bit 3 junction counting, bit 4 an extra attribute, bit 5 feature type
// "gene", bit 6 gzip-compressed annotation, bit 7 largest overlap.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz-support.h"
#include "summarise/summarise.h"

namespace {
const char kSam[] =
    "@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:5000\n"
    "r1\t99\tchr1\t100\t60\t5M1I4M\t=\t200\t110\tACGTACGTAC\tIIIIIIIIII\tNH:i:1\n"
    "r2\t0\tchr2\t10\t30\t3S7M\t*\t0\t0\tTTTTGGGGCC\t*\tNH:i:2\n"
    "r1\t147\tchr1\t200\t60\t10M\t=\t100\t-110\tACGTACGTAC\tIIIIIIIIII\tNH:i:1\n"
    "r4\t0\tchr1\t5\t0\t2M1000N8M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n"
    "r5\t16\t1\t950\t10\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  const unsigned mode = data[0];
  std::string anno(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 64) anno = fuzzkit::gzip_bytes(anno);
  const std::string anno_path = fuzzkit::write_input("anno", anno);
  const std::string sam_path = fuzzkit::write_input("in.sam", std::string(kSam));
  auto& dir = fuzzkit::ScratchDir::get();
  std::vector<std::string> args = {"corvani", "-a", anno_path, "-F", (mode & 1) ? "GTF" : "SAF", "-o",
                                   dir.file("counts"), "--tmpDir", dir.path(), "-T", "1"};
  if (mode & 2) args.push_back("-f");
  if (mode & 4) args.push_back("-O");
  if (mode & 8) args.push_back("-J");
  if (mode & 16) args.insert(args.end(), {"--extraAttributes", "gene_name,ID"});
  if (mode & 32) args.insert(args.end(), {"-t", "gene", "-g", "ID"});
  if (mode & 128) args.push_back("--largestOverlap");
  args.push_back(sam_path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  corvani_main(static_cast<int>(args.size()), argv.data());
  return 0;
}
