// Hostile bytes into the text parsers of the auxiliary tools.  The first
// byte picks the tool; the rest becomes its input file (for the detection
// calls, three files split at 0x01 bytes).  Each run works in one private
// folder, made its working directory for the run and removed at exit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "entries/tool-mains.h"
#include "host.h"
#include "tools/tools.h"

namespace {

// The first call makes the folder and later calls return the same name. The string is constructed
// before the atexit handler is registered, so it is destroyed after that handler has run and the
// handler can still read the path.
std::string& folder() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/zandrel-fuzz-tools-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
  }
  return dir;
}

void put(const char* name, const std::string& bytes) {
  // Names are relative, so this relies on the chdir made earlier in the run. Opening with "wb"
  // truncates, so a short input keeps no tail of a longer one before it.
  FILE* fp = fopen(name, "wb");
  if (!fp) abort();
  fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);
}

// args is taken by value, which gives the tool writable strings that live until it returns. The
// closing null pointer is not counted in argc, as for a real main.
int run_main(int (*main_fn)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return main_fn(static_cast<int>(args.size()), argv.data());
}

// Only the first two 0x01 bytes separate; later ones stay in the third part. "a\x01b" gives "a",
// "b" and "", so callers can index all three parts unchecked.
std::vector<std::string> split3(const std::string& bytes) {
  std::vector<std::string> parts(3);
  size_t k = 0;
  for (char c : bytes) {
    if (c == '\x01' && k < 2)
      k++;
    else
      parts[k] += c;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The tools work in the current folder; the fuzzer's own paths are
  // relative to the one it started in, so it is put back after each run.
  char* started_in = getcwd(nullptr, 0);
  if (!started_in || chdir(folder().c_str()) != 0) abort();
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  host_console_capture_begin();
  std::string in = "in.txt", out = "out.txt", out2 = "out2.txt";
  // The pointer-argument tools take the address of a char*, so each name needs a named pointer to
  // writable text.
  char* slot_in = in.data();
  char* slot_out = out.data();
  char* slot_out2 = out2.data();
  // The same byte also sets options: 1 and 21 both reach case 1, but only 21 has bit 16 set and so
  // passes "-f" instead of "-p".
  switch (data[0] % 10) {
    case 0:
      put("in.txt", bytes);
      run_main(sam2bed, {"sam2bed", "x", "50", "in.txt", "out.txt"});
      break;
    case 1:
      put("in.txt", bytes);
      run_main(tovarin, {"tovarin", "-i", "in.txt", "-o", "out.txt", (data[0] & 16) ? "-f" : "-p"});
      break;
    case 2:
      put("in.txt", bytes);
      run_main(main_ventrola, {"ventrola", "-i", "in.txt", "-o", "out.txt", (data[0] & 16) ? "--SAMinput" : "--FASTQinput", "-n", "7"});
      break;
    case 3: {
      put("in.txt", bytes);
      int basewise = 1;
      tools_retrieve_sequence(&slot_in, &slot_out);
      // Reads the same input again, not the sequences just extracted, and writes to its own
      // output.
      tools_atgcContent(&slot_in, &slot_out2, &basewise);
      break;
    }
    case 4:
      put("in.txt", bytes);
      tools_processExons(&slot_in, &slot_out, &slot_out2);
      break;
    case 5: {
      auto parts = split3(bytes);
      put("exons.txt", parts[0]);
      put("regions.txt", parts[1]);
      put("chr1.fa", parts[2]);
      std::string exons = "exons.txt", regions = "regions.txt", species = "mm";
      char* a = exons.data();
      char* b = regions.data();
      char* c = species.data();
      // The high four bits give a bin size from 1 to 16, never zero: byte 5 gives 1 and byte 245
      // gives 16.
      int bin_size = 1 + (data[0] >> 4);
      // The result is ignored because the folder is still there when a later input reaches this
      // case.
      mkdir("mouse_sequence_data", 0700);
      put("mouse_sequence_data/chr1.fa", parts[2]);
      tools_detectionCallAnnotation(&a, &b, &c, &bin_size);
      break;
    }
    case 6: {
      auto parts = split3(bytes);
      put("exon_table.txt", parts[0]);
      put("bin_table.txt", parts[1]);
      put("reads.sam", parts[2]);
      std::string sam = "reads.sam", e = "exon_table.txt", b = "bin_table.txt", stem = "stem";
      char* s1 = sam.data();
      char* s2 = e.data();
      char* s3 = b.data();
      char* s4 = stem.data();
      tools_detectionCall(&s1, &s2, &s3, &s4);
      break;
    }
    case 7:
      put("in.txt", bytes);
      run_main(main_repeated_test, {"kessimo", "-i", "in.txt", "-o", "out.txt", "-r", "2", "-c", "5"});
      break;
    case 8:
      put("in.txt", bytes);
      // The annotation is fixed, one exon on each strand, so the input bytes vary only the file
      // given to -G.
      put("a.gtf", "chr1\ts\texon\t2\t30\t.\t+\t.\tgene_id \"g\";\nchr1\ts\texon\t40\t60\t.\t-\t.\tgene_id \"h\";\n");
      run_main(detectionCall_Main, {"gcannot", "-a", "a.gtf", "-G", "in.txt", "-o", "out.txt", (data[0] & 16) ? "-I" : "-e"});
      break;
    case 9:
      put("in.txt", bytes);
      run_main(main_ventrola, {"ventrola", "-i", "in.txt", "-o", "out.txt", "-7", "-n", "3"});
      break;
  }
  host_console_capture_end();
  // Staying in the scratch folder would break the fuzzer's relative paths, so a failure here stops
  // the process.
  if (chdir(started_in) != 0) abort();
  free(started_in);
  return 0;
}
