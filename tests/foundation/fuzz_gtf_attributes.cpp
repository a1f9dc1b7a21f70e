// Attribute lookup in a GTF/GFF attribute column: the input's first line
// is the attribute name, the rest the column; the first byte the value size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/annotation.h"
#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  const int value_size = 1 + data[0] % 64;
  auto [name, attrs] = fuzzkit::split_input(data + 1, size - 1, "\n");
  name.resize(strlen(name.c_str()));
  attrs.resize(strlen(attrs.c_str()));
  std::vector<char> value(value_size);
  GTF_extra_column_value(attrs.c_str(), name.c_str(), value.data(), value_size);
  is_comment_line(attrs.c_str(), ANNOTATION_FORMAT_GTF, 1);
  is_comment_line(attrs.c_str(), ANNOTATION_FORMAT_SAF, 1);
  return 0;
}
