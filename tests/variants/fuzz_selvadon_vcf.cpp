// The VCF intersection's reader: the input bytes, cut at the first two
// 0xFF bytes, become up to three VCF files intersected with each other.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "variants/variants.h"

namespace {

// The lambda runs on the first call only, so every input of the process reuses one directory; when
// mkdtemp fails, the files go straight into /tmp.
const std::string& work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-selvadon-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_console_capture_begin();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t at = 0;
  // At most two cuts are made, so a later 0xFF stays inside the last part: A FF B FF C FF D gives
  // A, B and "C FF D". Empty input still gives one part, an empty file.
  while (parts.size() < 2) {
    size_t cut = bytes.find('\xff', at);
    if (cut == std::string::npos) break;
    parts.push_back(bytes.substr(at, cut - at));
    at = cut + 1;
  }
  parts.push_back(bytes.substr(at));
  std::vector<std::string> args = {"R_selvadon", "-o", work_dir() + "/out.vcf"};
  for (size_t i = 0; i < parts.size(); i++) {
    std::string name = work_dir() + "/in" + std::to_string(i) + ".vcf";
    FILE* fp = fopen(name.c_str(), "wb");
    if (!fp) continue;
    fwrite(parts[i].data(), 1, parts[i].size(), fp);
    fclose(fp);
    args.push_back(name);
  }
  std::vector<char*> argv;
  // args must not grow from here on, because argv holds pointers into its strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  findCommonVariants(static_cast<int>(args.size()), argv.data());
  // Removed by index, so the next input finds no files left from this one.
  for (size_t i = 0; i < parts.size(); i++) unlink((work_dir() + "/in" + std::to_string(i) + ".vcf").c_str());
  unlink((work_dir() + "/out.vcf").c_str());
  host_console_capture_end();
  return 0;
}
