// Reads through gene_input_t: the first byte picks the path (plain reads of
// any format, the three SAM halves, the reference base reader, gzip FASTQ
// through the seekable reader, the sampling estimate); the rest is the file.
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz-support.h"

namespace {

// Exactly sized heap buffers, so a write past the documented size is caught.
struct ReadBuffers {
  std::vector<char> name = std::vector<char>(GENE_INPUT_MAX_NAME_LENGTH + 1);
  std::vector<char> read = std::vector<char>(GENE_INPUT_MAX_READ_LENGTH + 1);
  std::vector<char> qual = std::vector<char>(GENE_INPUT_MAX_READ_LENGTH + 1);
};

void read_all(gene_input_t* input, ReadBuffers& b, short trim5, short trim3, bool with_name) {
  int secondary = 0;
  gene_inputfile_position_t mark;
  bool marked = false;
  for (int i = 0; i < 2000; i++) {
    if (i == 2) {
      geinput_tell(input, &mark);
      marked = true;
    }
    int len = geinput_next_read_trim(input, with_name ? b.name.data() : nullptr, b.read.data(),
                                     i % 2 ? nullptr : b.qual.data(), trim5, trim3, &secondary);
    if (len < 0) break;
    if (len > 0) reverse_read(b.read.data(), len, input->space_type);
  }
  if (marked) {
    geinput_seek(input, &mark);
    for (int i = 0; i < 3; i++)
      if (geinput_next_read(input, b.name.data(), b.read.data(), b.qual.data()) < 0) break;
  }
  geinput_file_offset(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  const int mode = data[0] % 8;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 5) body = fuzzkit::gzip_bytes(body);
  const std::string path = fuzzkit::write_input("input", body);
  ReadBuffers b;
  gene_input_t input{};
  switch (mode) {
    case 0:
    case 5:
      if (geinput_open(path.c_str(), &input) == 0) {
        read_all(&input, b, 0, 0, true);
        geinput_close(&input);
      }
      break;
    case 1:
    case 2:
    case 3:
      if (geinput_open_sam(path.c_str(), &input, mode - 1) == 0) {
        read_all(&input, b, static_cast<short>(mode), 2, mode != 2);
        geinput_close(&input);
      }
      break;
    case 4:
      if (geinput_open(path.c_str(), &input) == 0) {
        // As the index builder does: a header line follows -1.
        std::vector<char> header(GENE_INPUT_MAX_LINE_LENGTH + 1);
        for (int i = 0; i < 1 << 20; i++) {
          int c = geinput_next_char(&input);
          if (c == -2 || c == -3) break;
          if (c == -1 && geinput_readline(&input, header.data(), 0) <= 0) break;
        }
        geinput_close(&input);
      }
      break;
    case 6:
    case 7: {
      int lo = 0, hi = 0, n = 0;
      guess_reads_density_format(path.c_str(), mode - 6, &lo, &hi, &n);
      if (geinput_open(path.c_str(), &input) == 0) {
        std::vector<char> line(GENE_INPUT_MAX_LINE_LENGTH + 1);
        for (int i = 0; i < 2000; i++)
          if (geinput_readline(&input, line.data(), 1) <= 0 && read_line_noempty(40, &input, line.data(), 0) <= 0)
            break;
        tell_current_line_no(&input);
        geinput_close(&input);
      }
      break;
    }
  }
  return 0;
}
