// The annotation loader (SAF, GTF, GFF3; plain or gzip).  First byte: bit 0
// the format, bit 1 gzip, bits 2-3 the attribute names asked for.
#include <cstdint>
#include <string>

#include "foundation/annotation.h"
#include "fuzz-support.h"

namespace {
// Reads the gene and chromosome strings up to their terminators and adds the numbers to the
// context's counter, so what the loader hands over is really used. A null transcript_id is allowed
// and is only tested, not read.
int count_feature(const char* gene_id, const char* transcript_id, const char* chro_name, unsigned int start,
                  unsigned int end, int is_negative_strand, void* context) {
  auto* n = static_cast<unsigned long long*>(context);
  *n += std::string(gene_id).size() + std::string(chro_name).size() + (transcript_id ? 1 : 0) + start + end +
        static_cast<unsigned>(is_negative_strand);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 2) body = fuzzkit::gzip_bytes(body);
  const std::string path = fuzzkit::write_input("anno", body);
  const int format = (data[0] & 1) ? ANNOTATION_FORMAT_GTF : ANNOTATION_FORMAT_SAF;
  static const char* const gene_attr[] = {"gene_id", "gene_name", "ID", "Parent"};
  // The value 0 to 3 picks the gene attribute, its low bit asks for transcripts and its high bit
  // selects "gene" rows. A first byte of 0x0C gives 3: "Parent", "transcript_id" and "gene".
  const int pick = (data[0] >> 2) & 3;
  unsigned long long n = 0;
  load_features_annotation(path.c_str(), format, gene_attr[pick], pick & 1 ? "transcript_id" : nullptr,
                           pick & 2 ? "gene" : "exon", &n, count_feature);
  return 0;
}
