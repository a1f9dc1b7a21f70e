// The read counter's positional entry as R reaches it: one comma-joined
// argument string through the bridge into readSummary's fixed slots, run in
// the scratch directory with a small annotation, SAM file, genome and alias
// file present.
// Paths cannot leave the directory ('/' becomes '_', a slot holding ".."
// becomes "x"), the standard-input slot is kept off and at most two
// threads are used.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bridge.h"
#include "fuzz-support.h"
#include "summarise/summarise.h"

namespace {
const char kSam[] =
    "@SQ\tSN:chr1\tLN:100000\n"
    "r1\t99\tchr1\t100\t60\t5M1I4M\t=\t200\t110\tACGTACGTAC\tIIIIIIIIII\tNH:i:1\tRG:Z:g1\n"
    "r1\t147\tchr1\t200\t60\t4M1000N6M\t=\t100\t-110\tACGTACGTAC\tIIIIIIIIII\tNH:i:1\tRG:Z:g1\n"
    "r2\t0\tchr1\t120\t30\t10M\t*\t0\t0\tTTTTGGGGCC\t*\tNH:i:2\n";
const char kSaf[] = "GeneID\tChr\tStart\tEnd\tStrand\ng1\tchr1\t50\t150\t+\ng2\tchr1\t100\t400\t-\n";
const char kGtf[] = "chr1\tt\texon\t50\t150\t.\t+\t.\tgene_id \"g1\"; transcript_id \"t1\"; gene_name \"A\";\n";
const char kAlias[] = "chr1,1\n1,chr1\n";
constexpr int kStdinSlot = 42, kThreadSlot = 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  static const bool in_scratch = chdir(fuzzkit::ScratchDir::get().path().c_str()) == 0;
  if (!in_scratch) return 0;
  fuzzkit::write_input("a.saf", std::string(kSaf));
  fuzzkit::write_input("a.gtf", std::string(kGtf));
  fuzzkit::write_input("in.sam", std::string(kSam));
  fuzzkit::write_input("alias.csv", std::string(kAlias));
  static const std::string genome = [] {
    std::string fa = ">chr1\n";
    for (int i = 0; i < 2000; i++) fa.push_back("ACGTTGCAAG"[(i * 7) % 10]);
    return fa + "\n";
  }();
  fuzzkit::write_input("a.fa", genome);
  std::string joined(reinterpret_cast<const char*>(data), size);
  joined.resize(strlen(joined.c_str()));
  for (char& c : joined)
    if (c == '/') c = '_';
  // Re-cut to pin the slots that would reach outside the run.
  std::vector<std::string> slots;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find(',', at);
    if (end == std::string::npos) end = joined.size();
    slots.push_back(joined.substr(at, end - at));
    at = end + 1;
  }
  for (std::string& slot : slots)
    if (slot.find("..") != std::string::npos) slot = "x";
  if (static_cast<int>(slots.size()) > kStdinSlot) slots[kStdinSlot] = "0";
  if (static_cast<int>(slots.size()) > kThreadSlot && atoi(slots[kThreadSlot].c_str()) > 2) slots[kThreadSlot] = "2";
  joined.clear();
  for (size_t i = 0; i < slots.size(); i++) joined += (i ? "," : "") + slots[i];
  std::vector<char> text(joined.begin(), joined.end());
  text.push_back(0);
  char* argument = text.data();
  const int n = static_cast<int>(slots.size());
  run_readSummary_bridge(&n, &argument, readSummary);
  return 0;
}
