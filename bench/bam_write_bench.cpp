// Writes the records of a SAM file through the library's BAM writer and
// prints the wall time: bam_write_bench IN.sam OUT.bam THREADS [--sort TMP_PREFIX]
// The time covers reading the SAM text, splitting its fields and writing
// the BAM, as a SAM-to-BAM conversion by any other tool does.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/sambam-writer.h"
#include "foundation/HelperFunctions.h"

namespace {

// Splits one SAM line in place and hands it to the writer.
int write_line(SamBam_Writer* writer, int thread_no, char* line) {
  // The first eleven slots take the mandatory SAM columns and the twelfth takes everything after
  // them.
  char* field[12];
  int n = 0;
  field[n++] = line;
  // The loop stops once the twelfth field has begun, so the tabs between optional tags survive:
  // "NM:i:0", a tab and "AS:i:50" reach the writer as one string.
  for (char* p = line; *p && n < 12; p++) {
    if (*p == '\t') {
      *p = 0;
      field[n++] = p + 1;
    }
  }
  // A line with ten or fewer columns is turned away before the writer sees it; exactly eleven
  // means a record without tags.
  if (n < 11) return 1;
  const char* tags = n == 12 ? field[11] : "";
  // A lone "*" stands for an absent sequence and must give length 0, where strlen would give 1.
  const int read_len = field[9][0] == '*' && field[9][1] == 0 ? 0 : static_cast<int>(strlen(field[9]));
  return SamBam_writer_add_read(writer, thread_no, field[0], static_cast<unsigned>(strtoul(field[1], nullptr, 10)),
                                field[2], static_cast<unsigned>(strtoul(field[3], nullptr, 10)), atoi(field[4]), field[5],
                                field[6], static_cast<unsigned>(strtoul(field[7], nullptr, 10)), atoi(field[8]),
                                read_len, field[9], field[10], tags, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s IN.sam OUT.bam THREADS [--sort TMP_PREFIX]\n", argv[0]);
    return 2;
  }
  const int threads = atoi(argv[3]);
  const bool sort = argc >= 6 && strcmp(argv[4], "--sort") == 0;
  const double start = miltime();

  FILE* in = fopen(argv[1], "rb");
  if (!in) return 1;
  struct stat info;
  fstat(fileno(in), &info);
  // The extra byte holds the terminator that the strchr and strlen calls below rely on.
  std::vector<char> text(static_cast<size_t>(info.st_size) + 1);
  if (fread(text.data(), 1, static_cast<size_t>(info.st_size), in) != static_cast<size_t>(info.st_size)) return 1;
  fclose(in);
  text[static_cast<size_t>(info.st_size)] = 0;

  SamBam_Writer writer;
  if (SamBam_writer_create(&writer, argv[2], threads, sort, sort ? argv[5] : nullptr) != 0) return 1;
  char* body = text.data();
  while (*body == '@') {
    char* end = strchr(body, '\n');
    if (!end) break;
    *end = 0;
    SamBam_writer_add_header(&writer, body, 1);
    body = end + 1;
  }
  SamBam_writer_finish_header(&writer);

  const size_t length = strlen(body);
  std::vector<char*> starts;
  const int parts = threads > 1 ? threads : 1;
  for (int t = 0; t <= parts; t++) {
    // An even cut is moved forward to the next line start, so no line is shared by two threads.
    // With lines of 3, 5 and 3 bytes and two parts, the cut 11 * 1 / 2 = 5 moves to 8, where the
    // third line begins.
    size_t at = length * static_cast<size_t>(t) / static_cast<size_t>(parts);
    while (at > 0 && at < length && body[at - 1] != '\n') at++;
    starts.push_back(body + at);
  }
  auto work = [&](int t) {
    char* p = starts[static_cast<size_t>(t)];
    char* stop = starts[static_cast<size_t>(t) + 1];
    while (p < stop) {
      char* end = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
      // A last line without a newline ends at stop, which is then the text's own terminator, so
      // writing the zero stays inside the buffer.
      if (!end) end = stop;
      *end = 0;
      if (end > p) write_line(&writer, threads > 1 ? t : -1, p);
      p = end + 1;
    }
    // This also runs for a part that got no lines, which happens when two cuts land on the same
    // line start.
    SamBam_writer_finalise_thread(&writer, threads > 1 ? t : -1);
  };
  if (threads > 1) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) workers.emplace_back(work, t);
    for (auto& worker : workers) worker.join();
  } else {
    work(0);
  }
  // Closing has to wait until the workers are joined, and its cost is part of the printed time.
  const int closed = SamBam_writer_close(&writer);
  printf("%.3f\n", miltime() - start);
  return closed == 0 ? 0 : 1;
}
