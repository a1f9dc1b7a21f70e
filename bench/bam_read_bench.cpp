// Reads a BAM (or SAM) file through SamBam_FILE and reports the wall time.
//   bam_read_bench FILE count   convert every record, count the lines
//   bam_read_bench FILE write   also write every line to standard output
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/files.h"
#include "foundation/HelperFunctions.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE count|write\n", argv[0]);
    return 2;
  }
  bool write = strcmp(argv[2], "write") == 0;
  int type = probe_file_type_fast(argv[1]) == FILE_TYPE_BAM ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM;
  double start = miltime();
  SamBam_FILE* fp = SamBam_fopen(argv[1], type);
  if (!fp) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<char> line(100000);
  unsigned long long records = 0, header_lines = 0;
  while (SamBam_fgets(fp, line.data(), (int)line.size(), 1)) {
    if (records == 0 && (line[0] == '@' || line[0] == '\n'))
      header_lines++;
    else
      records++;
    if (write && fputs(line.data(), stdout) < 0) return 1;
  }
  int broken = fp->is_bam_broken;
  SamBam_fclose(fp);
  if (write && fflush(stdout) != 0) return 1;
  fprintf(stderr, "records %llu header_lines %llu seconds %.3f%s\n", records, header_lines, miltime() - start,
          broken ? " BROKEN" : "");
  return broken;
}
