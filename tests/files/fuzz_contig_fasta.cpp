// The FASTA contig store: loads a reference and reads ranges back from the
// sequences it found (names taken from the file's own header lines).
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::Quiet quiet;
  const std::string path = fuzzkit::write_input("ref.fa", data, size);
  fasta_contigs_t tab{};
  if (read_contig_fasta(&tab, path.c_str()) != 0) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<char> out(64);
  size_t at = 0;
  for (int n = 0; n < 8 && (at = text.find('>', at)) != std::string::npos; n++) {
    size_t end = text.find_first_of(" \t\r\n", at + 1);
    std::string name = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    get_contig_fasta(&tab, name.c_str(), 0, 10, out.data());
    get_contig_fasta(&tab, name.c_str(), 3, 64, out.data());
    get_contig_fasta(&tab, name.c_str(), -1, 2, out.data());
    at++;
  }
  destroy_contig_fasta(&tab);
  return 0;
}
