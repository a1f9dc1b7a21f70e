// File-type probing from the first bytes and lines of a file.
#include "files/input-probe.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/sambam-file.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// Characters past this cap are dropped but still counted in the length probe_line returns, so long
// sequence and quality lines can be compared without being held in memory.
constexpr size_t PROBE_LINE_KEPT = 4998;

// A stdio stream closed on every path.
struct probe_stream {
  FILE* fp;
  explicit probe_stream(const char* fname) : fp(fopen(fname, "rb")) {}
  ~probe_stream() {
    if (fp) fclose(fp);
  }
  // Copying is barred because two copies would both close the same FILE.
  probe_stream(const probe_stream&) = delete;
  probe_stream& operator=(const probe_stream&) = delete;
};

// One line, its first 4,998 characters kept without the line break (a
// trailing carriage return dropped too); the rest of a longer line is
// consumed.  With skip_empty, lines holding only a line feed are passed
// over.  The line's full length, or -1 when nothing is left.
long long probe_line(FILE* fp, std::string* kept, bool skip_empty) {
  for (;;) {
    kept->clear();
    long long length = 0;
    int c;
    // Tells an empty line from the end of the file: a lone line feed returns length 0, while an
    // end met before any byte returns -1.
    bool any = false;
    while ((c = getc(fp)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (kept->size() < PROBE_LINE_KEPT) kept->push_back((char)c);
      length++;
    }
    if (!any) return -1;
    if (skip_empty && length == 0 && c == '\n') continue;
    // The two sizes agree only when the whole line was kept. In a longer line the last kept
    // character lies in the middle, and a carriage return there is content.
    if (!kept->empty() && kept->back() == '\r' && length == (long long)kept->size()) {
      kept->pop_back();
      length--;
    }
    return length;
  }
}

int count_tabs(const std::string& line) {
  int tabs = 0;
  for (char c : line) tabs += c == '\t';
  return tabs;
}

// The second tab-separated field holds nothing but digits.
bool second_field_is_digits(const std::string& line) {
  size_t tab = line.find('\t');
  // A line without a tab passes. Both callers also ask for at least eight tabs, so this answer
  // alone does not make a file SAM.
  if (tab == std::string::npos) return true;
  for (size_t i = tab + 1; i < line.size() && line[i] != '\t'; i++)
    if (!isdigit((unsigned char)line[i])) return false;
  return true;
}

// The stream stands just behind the '@', so the first line read is the rest of a SAM header line
// or of a FASTQ read name. The second line settles SAM: another header line, or an alignment with
// eight or more tabs and a numeric FLAG. Otherwise the four-line FASTQ form must hold: "@r1",
// "ACGT", "+", "IIII" passes because both lengths are 4.
int probe_at_sign(FILE* fp) {
  std::string line;
  if (probe_line(fp, &line, false) < 0) return FILE_TYPE_UNKNOWN;
  std::string second;
  long long second_len = probe_line(fp, &second, true);
  if (second_len < 0) return FILE_TYPE_UNKNOWN;
  if (second[0] == '@' || (count_tabs(second) > 7 && second_field_is_digits(second))) return FILE_TYPE_SAM;
  std::string third;
  if (probe_line(fp, &third, true) < 0 || third.empty() || third[0] != '+') return FILE_TYPE_UNKNOWN;
  std::string fourth;
  long long fourth_len = probe_line(fp, &fourth, true);
  if (fourth_len >= 0 && fourth_len == second_len) return FILE_TYPE_FASTQ;
  return FILE_TYPE_UNKNOWN;
}

int probe_greater_sign(FILE* fp) {
  std::string line;
  probe_line(fp, &line, false);
  for (char c : line) {
    int u = toupper((unsigned char)c);
    // A control character in the kept part of the name line, even a tab, makes the file unknown.
    if (u < 32 || u > 127) return FILE_TYPE_UNKNOWN;
  }
  std::string second;
  // A name line with nothing after it still counts as FASTA.
  if (probe_line(fp, &second, true) < 0) return FILE_TYPE_FASTA;
  if (second.empty()) return FILE_TYPE_UNKNOWN;
  // strchr also finds the terminating zero of the set, so a zero byte in the line needs its own
  // test.
  for (char c : second)
    if (!strchr(".0123ACGNTacgnt", c) || c == 0) return FILE_TYPE_UNKNOWN;
  return FILE_TYPE_FASTA;
}

// Reopens the file by name because zlib must start at the gzip header, which the caller's stream
// has partly consumed. BAM is stored as gzip blocks, so its four magic bytes also appear only
// after decompression. For FASTQ and FASTA the first decompressed byte decides alone.
int probe_gzip(const char* fname) {
  gzFile gz = gzopen(fname, "rb");
  if (!gz) return FILE_TYPE_UNKNOWN;
  unsigned char head[4];
  int got = gzread(gz, head, 4);
  gzclose(gz);
  if (got < 4) return FILE_TYPE_UNKNOWN;
  if (head[0] == '@') return FILE_TYPE_GZIP_FASTQ;
  if (head[0] == '>') return FILE_TYPE_GZIP_FASTA;
  if (memcmp(head, "BAM\1", 4) == 0) return FILE_TYPE_BAM;
  return FILE_TYPE_UNKNOWN;
}

int probe_headerless_sam(FILE* fp, int first) {
  std::string line;
  probe_line(fp, &line, false);
  // The caller has already taken this character from the stream. Without it the first field would
  // be short, and a line of one character before its line feed would look empty.
  line.insert(line.begin(), (char)first);
  if (!second_field_is_digits(line)) return FILE_TYPE_UNKNOWN;
  return count_tabs(line) >= 8 ? FILE_TYPE_SAM : FILE_TYPE_UNKNOWN;
}

int probe_code(const char* fname, bool fast) {
  probe_stream in(fname);
  if (!in.fp) return FILE_TYPE_NONEXIST;
  int first = getc(in.fp);
  // A directory can be opened by fopen yet fail on the first read; ferror separates such a case
  // from a file with no bytes.
  if (first == EOF) return ferror(in.fp) ? FILE_TYPE_NONEXIST : FILE_TYPE_EMPTY;
  if (first == '@') return probe_at_sign(in.fp);
  if (first == '>') return fast ? FILE_TYPE_FASTA : probe_greater_sign(in.fp);
  // Gzip data begins with the bytes 31 and 139.
  if (first == 31) {
    if (getc(in.fp) != 139) return FILE_TYPE_UNKNOWN;
    return probe_gzip(fname);
  }
  if (first >= 32 && first <= 127) return probe_headerless_sam(in.fp, first);
  return FILE_TYPE_UNKNOWN;
}

// The paired state of the first alignment and the header length, read
// through the SAM/BAM reader.
void probe_alignments(const char* fname, int code, int* is_first_read_PE, long long* header_length) {
  // Set before the open, so a file the reader refuses leaves a defined answer; header_length keeps
  // the caller's value in that case.
  if (is_first_read_PE) *is_first_read_PE = 0;
  SamBam_FILE* fp = SamBam_fopen(fname, code == FILE_TYPE_BAM ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM);
  if (!fp) return;
  static constexpr int LINE_SIZE = 3000;
  char line[LINE_SIZE];
  // Reads on until the reader sets is_paired_end or runs out of lines. Only the value 11 is
  // reported as paired, so a file that leaves the field at zero gives 0.
  while (!fp->is_paired_end && SamBam_fgets(fp, line, LINE_SIZE, 0)) {
  }
  if (is_first_read_PE) *is_first_read_PE = fp->is_paired_end == 11;
  if (header_length) *header_length = (long long)fp->header_length;
  SamBam_fclose(fp);
}

const char* required_format_text(int expected_type) {
  switch (expected_type) {
    case FILE_TYPE_FAST_: return "FASTQ or FASTA";
    case FILE_TYPE_GZIP_FAST_: return "gzip FASTQ or FASTA";
    case FILE_TYPE_BAM: return "BAM";
    case FILE_TYPE_FASTA: return "FASTA";
    case FILE_TYPE_SAM: return "SAM";
    default: return "";
  }
}

const char* real_format_text(int code) {
  switch (code) {
    case FILE_TYPE_FASTQ: return "FASTQ";
    case FILE_TYPE_FASTA: return "FASTA";
    case FILE_TYPE_BAM: return "BAM";
    case FILE_TYPE_GZIP_FASTQ: return "gzip FASTQ";
    case FILE_TYPE_GZIP_FASTA: return "gzip FASTA";
    case FILE_TYPE_SAM: return "SAM";
    // The null pointer makes warning_file_type say that the format is unknown.
    default: return nullptr;
  }
}

// The two group codes accept several probe codes; other expected types must match exactly. Gzip
// FASTA suits FILE_TYPE_GZIP_FAST_ but not FILE_TYPE_FAST_.
bool suits(int expected_type, int code) {
  if (expected_type == FILE_TYPE_FAST_)
    return code == FILE_TYPE_FASTQ || code == FILE_TYPE_FASTA || code == FILE_TYPE_GZIP_FASTQ;
  if (expected_type == FILE_TYPE_GZIP_FAST_) return code == FILE_TYPE_GZIP_FASTQ || code == FILE_TYPE_GZIP_FASTA;
  return code == expected_type;
}

}  // namespace

int probe_file_type_EX(const char* fname, int* is_first_read_PE, long long* header_length) {
  int code = probe_code(fname, false);
  // The file is opened a second time only if the caller wants one of the two results. For other
  // formats neither output is written.
  if ((code == FILE_TYPE_SAM || code == FILE_TYPE_BAM) && (is_first_read_PE || header_length))
    probe_alignments(fname, code, is_first_read_PE, header_length);
  return code;
}

int probe_file_type(const char* fname, int* is_first_read_PE) {
  return probe_file_type_EX(fname, is_first_read_PE, nullptr);
}

int probe_file_type_fast(const char* fname) { return probe_code(fname, true); }

int is_certainly_bam_file(const char* fname, int* is_first_read_PE, long long* header_length) {
  int code = probe_file_type_EX(fname, is_first_read_PE, header_length);
  if (code == FILE_TYPE_UNKNOWN || code == FILE_TYPE_EMPTY || code == FILE_TYPE_NONEXIST) return -1;
  return code == FILE_TYPE_BAM ? 1 : 0;
}

int is_pipe_file(const char* fname) {
  // Non-blocking, so that a pipe without a writer does not hang the probe.
  int fd = open(fname, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  // Pipes cannot be positioned, so lseek fails on them. A name that cannot be opened gives 0 above
  // and is left for the probe to report.
  int is_pipe = lseek(fd, 0, SEEK_SET) < 0;
  close(fd);
  return is_pipe;
}

int warning_file_type(const char* fname, int expected_type) {
  // The pipe test must come before the probe: a plain fopen would wait for a writer, and the bytes
  // read while probing would be lost to later readers.
  if (is_pipe_file(fname)) {
    print_in_box(80, 0, 0, "WARNING file '%s' is not a regular file.", fname);
    print_in_box(80, 0, 0, "        No alignment can be done on a pipe file.");
    print_in_box(80, 0, 0, "        If the FASTQ file is gzipped, please use gzFASTQinput option.");
    print_in_box(80, 0, 0, "%s", "");
    return 1;
  }
  int code = probe_file_type(fname, nullptr);
  if (code == FILE_TYPE_NONEXIST) {
    Rprintf("ERROR: unable to open file '%s'. File name might be incorrect, or you do not have the permission to read "
            "the file.\n",
            fname);
    return -1;
  }
  if (code == FILE_TYPE_EMPTY) {
    Rprintf("\nERROR: file '%s' is empty.\n\n", fname);
    return -1;
  }
  if (suits(expected_type, code)) return 0;

  print_in_box(80, 0, 0, "WARNING format issue in file '%s':", fname);
  print_in_box(80, 0, 0, "        The required format is : %s", required_format_text(expected_type));
  const char* real = real_format_text(code);
  if (real)
    print_in_box(80, 0, 0, "        The real format seems to be : %s", real);
  else
    print_in_box(80, 0, 0, "        The file format is unknown.");
  print_in_box(80, 0, 0, "A wrong format may result in wrong results or crash the program.");
  print_in_box(80, 0, 0, "Please refer to the manual for file format options.");
  print_in_box(80, 0, 0, "If the file is in the correct format, please ignore this message.");
  print_in_box(80, 0, 0, "%s", "");
  return 1;
}
