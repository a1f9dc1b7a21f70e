// The variant caller's readers of outside bytes: SAM text through the block
// splitter (both modes, with the CIGAR indel table), VCF known variants, and
// block files as a reused prefix (-7) hands them to the pile-up.  The first
// byte chooses the reader and its settings; the rest is the file.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "variants/snp-calling.h"
#include "variants/variants.h"

namespace {

const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-variants-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return;
  fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);
}

void clear_dir() {
  DIR* d = opendir(work_dir().c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(work_dir() + "/" + e->d_name);
  closedir(d);
  for (const auto& n : names) unlink(n.c_str());
}

const char* SAM_HEADER = "@SQ\tSN:c\tLN:250\n@SQ\tSN:d\tLN:99\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  host_console_capture_begin();
  BASE_BLOCK_LENGTH = 100;
  const unsigned choice = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string dir = work_dir();
  static std::vector<chromosome_t> table(KNOWN_CHROMOSOME_TABLE_SIZE);
  table[0].chromosome_name[0] = 0;
  switch (choice % 3) {
    case 0: {  // SAM text
      write_file(dir + "/in.sam", body);
      HashTable* events = create_cigar_event_table();
      unsigned long long mapped = 0;
      unsigned int reads = 0;
      int blocks = 0;
      break_SAM_file((dir + "/in.sam").c_str(), 0, (dir + "/p-").c_str(), &reads, &blocks, table.data(),
                     (choice & 4) ? 0 : 1, (choice >> 3) & 7, nullptr, nullptr, &mapped, events, nullptr);
      destroy_cigar_event_table(events);
      break;
    }
    case 1: {  // known variants
      write_file(dir + "/in.sam", std::string(SAM_HEADER) + "r\t0\tc\t1\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\n");
      write_file(dir + "/known.vcf", body);
      break_SAM_file((dir + "/in.sam").c_str(), 0, (dir + "/p-").c_str(), nullptr, nullptr, table.data(), 1, 0,
                     nullptr, nullptr, nullptr, nullptr, (dir + "/known.vcf").c_str());
      break;
    }
    default: {  // a block file, and the same bytes as the control's
      write_file(dir + "/p-c-0000.bin", body);
      write_file(dir + "/p-BGC-c-0000.bin", body);
      SNP_Calling_Parameters p;
      p.fisher_exact_testlen = (choice >> 2) & 7;
      p.max_supporting_read_number = 1 + ((choice >> 5) & 3);
      if (choice & 0x80) snprintf(p.background_input_file, sizeof(p.background_input_file), "ctrl");
      std::string ref;
      for (int i = 0; i < 100; i++) ref.push_back("ACGTN"[(i * 7) % 5]);
      FILE* out = fopen((dir + "/out.vcf").c_str(), "w");
      if (out) {
        process_snp_votes(out, 100, 100, ref.c_str(), "c", (dir + "/p-").c_str(), &p);
        fclose(out);
      }
      break;
    }
  }
  clear_dir();
  BASE_BLOCK_LENGTH = 15000000;
  host_console_capture_end();
  return 0;
}
