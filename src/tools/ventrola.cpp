// ventrola: Phred scores of reads evenly spaced through a FASTQ (plain or
// gzip), SAM or BAM file, one line of comma-separated scores per read.  The
// input is read twice: once to count the reads, once to take every k-th.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entries/tool-mains.h"
#include "files/input-files.h"
#include "files/sambam-file.h"
#include "foundation/HelperFunctions.h"
#include "foundation/seek-zlib.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"

namespace ventrola {

// The values only need to differ from one another here: open_input() and vd_next_qual() branch on
// them, and VD_UNKNOWN reaches the default case of open_input(), which fails.
enum : int { VD_SAM = 50, VD_BAM = 500, VD_FASTQ = 105, VD_GZFASTQ = 1105, VD_UNKNOWN = -1 };
// SAM/BAM lines with their bases; long reads need more than a short buffer.
constexpr int SAMBAM_LINE_BYTES = 1 << 22;

const char* const USAGE_LINES[] = {
    "  Retrieve Phred score for read bases\n",
    "Usage:",
    "",
    "  ./ventrola [options] -i <input_file> -o <output_file>",
    "",
    "Required arguments:",
    "",
    "  -i <string>  Name of input file including read data. The default format is",
    "               Fastq.",
    "",
    "  -o <string>  Name of output file that is a text file including Phred scores",
    "               for each read base.",
    "",
    "Optional arguments:",
    "",
    "  --gzFASTQinput Input file is in gzipped Fastq format.",
    "",
    "  --BAMinput     Input file is in BAM format.",
    "",
    "  --SAMinput     Input file is in SAM format.",
    "",
    "  --first-end    Use only first reads in paired-end data. Only applicable for",
    "                 paired-end BAM/SAM input.",
    "",
    "  --second-end   Use only second reads in paired-end data. Only applicable for",
    "                 paired-end BAM/SAM input.",
    "",
    "  --counted-reads <int> Total number of reads to be extracted from the input",
    "                 file. 10,000 by default.",
    "",
    "  --phred-offset <33|64> refer to zandrel aligner.",
    "",
};

void print_usage() {
  Rprintf("\nventrola Version %s\n\n", ZANDREL_VERSION_TEXT);
  // Each entry gets a line feed of its own, so the one inside the first entry gives a blank line
  // after the title.
  for (const char* line : USAGE_LINES) Rprintf("%s\n", line);
}

// State of one run, shared by the counting and the sampling pass. At most one of sambam_fp,
// plain_fp and gz_fp is set at a time, and the FASTQ reader goes by which one is set, not by
// input_file_type.
struct ventrolet_context {
  std::string input_name;
  std::string output_name;
  int input_file_type = VD_UNKNOWN;
  int phred_offset = 33;
  long long needed_reads = 0;
  // 1 drops reads flagged 0x80, 2 keeps just those, and another value, such as the 0 of
  // --both-ends, keeps both ends.
  int sam_end = 1;
  tools_common::checked_file result_fp;
  SamBam_FILE* sambam_fp = nullptr;
  FILE* plain_fp = nullptr;
  // The reader every gzip input goes through, so damage and bytes after the
  // last member are told as they are everywhere else.
  std::unique_ptr<seekable_zfile_t> gz_fp;
  // Sized at the first SAM/BAM read and then kept for both passes.
  std::vector<char> sambam_line;
  // Lines handed to the output; a read without scores is not counted.
  unsigned long long scored_reads = 0;
  unsigned long long line_counter = 0;
  unsigned long long fastq_records = 0;  // records read in this pass
  bool gzip_damaged = false;             // found when the gzip input was opened
  int quality_offset_warning_shown = 0;
  std::string out_line;

  // Closes the input on the error paths, where finalise_vd_context() leaves it open.
  ~ventrolet_context() { close_input(); }
  // May be called repeatedly: each handle is cleared after closing, so a second call finds nothing
  // to close.
  void close_input() {
    if (sambam_fp) SamBam_fclose(sambam_fp);
    if (plain_fp) fclose(plain_fp);
    if (gz_fp) seekgz_close(gz_fp.get());
    sambam_fp = nullptr;
    plain_fp = nullptr;
    gz_fp.reset();
  }
};

int vd_str_input_type(const char* type) {
  if (strcmp(type, "SAM") == 0) return VD_SAM;
  if (strcmp(type, "BAM") == 0) return VD_BAM;
  if (strcmp(type, "FASTQ") == 0) return VD_FASTQ;
  if (strcmp(type, "GZFASTQ") == 0) return VD_GZFASTQ;
  return VD_UNKNOWN;
}

bool open_input(ventrolet_context& c) {
  switch (c.input_file_type) {
    case VD_SAM:
    case VD_BAM:
      c.sambam_fp = SamBam_fopen(c.input_name.c_str(), c.input_file_type == VD_SAM ? SAMBAM_FILE_SAM : SAMBAM_FILE_BAM);
      return c.sambam_fp != nullptr;
    case VD_FASTQ:
      c.plain_fp = fopen(c.input_name.c_str(), "r");
      return c.plain_fp != nullptr;
    case VD_GZFASTQ: {
      // A plain file named as gzip is read as it is.
      FILE* probe = fopen(c.input_name.c_str(), "rb");
      if (!probe) return false;
      // A gzip member starts with the bytes 31 and 139. In a file shorter than two bytes getc()
      // gives EOF, so it takes the plain path as well.
      const int b1 = getc(probe), b2 = getc(probe);
      if (b1 != 31 || b2 != 139) {
        // The two probed bytes belong to the first line and must be read again.
        rewind(probe);
        c.plain_fp = probe;
        return true;
      }
      fclose(probe);
      c.gz_fp = std::make_unique<seekable_zfile_t>();
      if (seekgz_open(c.input_name.c_str(), c.gz_fp.get(), nullptr) == 0) return true;
      // The first blocks are decoded at once: damage there shows here.
      c.gzip_damaged = true;
      seekgz_close(c.gz_fp.get());
      // Cleared so that close_input() does not close the same reader twice.
      c.gz_fp.reset();
      return false;
    }
    default:
      return false;
  }
}

// Returns 0 or 1 after telling the reason. The caller runs finalise_vd_context() either way, which
// deals with an output that was already opened here.
int start_vd_context(ventrolet_context& c) {
  Rprintf("\nventrola %s\n\n", ZANDREL_VERSION_TEXT);
  bool input_ok = open_input(c);
  if (!c.result_fp.open(c.output_name.c_str(), "w")) {
    Rprintf("ERROR: cannot open output file '%s'.\n", c.output_name.c_str());
    return 1;
  }
  // Tested before the general case, because open_input() returns false for both and damage needs
  // another message than a missing file.
  if (!input_ok && c.gzip_damaged) {
    Rprintf("ERROR: the gzipped input file '%s' is damaged or truncated.\n", c.input_name.c_str());
    return 1;
  }
  if (!input_ok) {
    const char* kind = c.input_file_type == VD_FASTQ ? "FASTQ"
                       : c.input_file_type == VD_SAM ? "SAM"
                       : c.input_file_type == VD_BAM ? "BAM"
                                                     : "gzipped FASTQ";
    Rprintf("ERROR: cannot open input file '%s'.\n", c.input_name.c_str());
    Rprintf("       The file does not exist, or it is not in the %s format.\n", kind);
    return 1;
  }
  // This is just a warning: the offset is still used as given.
  if (c.phred_offset != 33 && (c.input_file_type == VD_SAM || c.input_file_type == VD_BAM))
    Rprintf("WARNING: your input file is in SAM or BAM format. In most cases, the Phred score offset in SAM or BAM is "
            "33.\n");
  Rprintf("Scan the input file...\n");
  return 0;
}

// Starts the second pass by closing and opening the input again, which works alike for every input
// type. The record counter goes back to 0, so errors in the second pass number the reads from the
// start of the file.
bool rewind_vd_file(ventrolet_context& c) {
  c.close_input();
  c.line_counter = 0;
  c.fastq_records = 0;
  if (open_input(c)) return true;
  Rprintf("ERROR: cannot open input file '%s'.\n", c.input_name.c_str());
  return false;
}

// One whole line of a FASTQ input without its line feed (nor a carriage
// return before it); false at the end.
bool next_fastq_line(ventrolet_context& c, std::string& line) {
  if (c.plain_fp) {
    if (!tools_common::read_whole_line(c.plain_fp, line)) return false;
  } else {
    if (!c.gz_fp) return false;
    seekgz_preload_buffer(c.gz_fp.get(), nullptr);
    // The end of the data and a decoding failure both end up here as false; vd_next_qual() tells
    // them apart with seekgz_has_failed().
    if (seekgz_get_whole_line(c.gz_fp.get(), &line) <= 0) return false;
    if (line.back() == '\n') line.pop_back();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Blank lines are passed over wherever they stand, even inside a record, so four nonempty lines in
// a row make up one read.
bool next_fastq_nonempty(ventrolet_context& c, std::string& line) {
  while (next_fastq_line(c, line)) {
    if (!line.empty()) {
      c.line_counter++;
      return true;
    }
  }
  return false;
}

// A broken record ends the run: the sample would silently skip the reads
// after it.
int fastq_broken(ventrolet_context& c, const char* name, const std::string& what) {
  // fastq_records holds the complete records, so the broken one is that number plus one. The fixed
  // -1 lets vd_next_qual() return this call directly.
  Rprintf("ERROR: The input fastq file has a wrong format!\n");
  Rprintf("       The read %llu%s%s%s in '%s' %s.\n", c.fastq_records + 1, name[0] ? " ('" : "", name,
          name[0] ? "')" : "", c.input_name.c_str(), what.c_str());
  return -1;
}

// 0 a read, 1 the end, -1 an error.
int vd_next_qual(ventrolet_context& c, std::string& qual) {
  if (c.input_file_type == VD_FASTQ || c.input_file_type == VD_GZFASTQ) {
    std::string header, sequence, separator;
    // "any" is false when no line is left, which is a clean end; "any" without "whole" means the
    // file stops inside a record.
    const bool any = next_fastq_nonempty(c, header);
    const bool whole = any && next_fastq_nonempty(c, sequence) && next_fastq_nonempty(c, separator) &&
                       next_fastq_nonempty(c, qual);
    // Read failures must be tested before the end of the input: a damaged stream also stops giving
    // lines, and the reads before the damage would pass for the whole file.
    if (c.gz_fp && seekgz_has_failed(c.gz_fp.get())) {
      Rprintf("ERROR: the gzipped input file '%s' is damaged or truncated.\n", c.input_name.c_str());
      return -1;
    }
    if (c.plain_fp && ferror(c.plain_fp)) {
      Rprintf("ERROR: the input file '%s' cannot be read.\n", c.input_name.c_str());
      return -1;
    }
    if (!any) return 1;
    // The name runs from after '@' to the first blank or tab: in "@r7 x" the blank is at 3, so two
    // characters, "r7", are taken. Without a blank the count is huge and substr() stops at the end
    // of the line.
    const std::string name = header[0] == '@' ? header.substr(1, header.find_first_of(" \t") - 1) : "";
    if (header[0] != '@') return fastq_broken(c, "", "does not begin with '@'");
    if (!whole) return fastq_broken(c, name.c_str(), "is cut off by the end of the file");
    if (separator[0] != '+') return fastq_broken(c, name.c_str(), "has no '+' line");
    // The quality line is cut to its accepted length first, so that the comparison with the bases
    // uses that length.
    qual.resize(fastq_quality_length(qual.data(), qual.size()));
    if (!fastq_qualities_fit(sequence.c_str(), sequence.size(), qual.size()))
      return fastq_broken(c, name.c_str(), "has " + std::to_string(sequence.size()) + " bases but " +
                                               std::to_string(qual.size()) + " quality characters");
    // Counted after every check has passed, which keeps the number in fastq_broken() right.
    c.fastq_records++;
    return 0;
  }
  if (!c.sambam_fp) return -1;
  if (c.sambam_line.empty()) c.sambam_line.resize(SAMBAM_LINE_BYTES);
  char* line = c.sambam_line.data();
  while (SamBam_fgets(c.sambam_fp, line, SAMBAM_LINE_BYTES, 1)) {
    if (line[0] == '@') continue;
    // The pointers lead into the line itself and the tabs stay in place, so a field has to be read
    // up to its tab; atoi() stops there by itself.
    const char* fields[11];
    int n = 0;
    const char* p = line;
    fields[n++] = p;
    while (n < 11 && (p = strchr(p, '\t'))) fields[n++] = ++p;
    if (n < 11) continue;
    int flags = atoi(fields[1]);
    // 0x100 marks a secondary alignment, a further placement of a read rather than a new one.
    if (flags & 0x100) continue;
    // Just 0x80, the second-in-pair bit, is tested, so single-end reads count as first ends.
    if (c.sam_end == 1 && (flags & 0x80)) continue;
    if (c.sam_end == 2 && !(flags & 0x80)) continue;
    const char* q = fields[10];
    size_t len = strcspn(q, "\t\n");
    qual.assign(q, len);
    // SAM stores a read on the reverse strand (0x10) turned around; reversing the qualities gives
    // back the order of sequencing.
    if (flags & 0x10) qual.assign(qual.rbegin(), qual.rend());
    return 0;
  }
  // A damaged BAM file ends the loop just as a complete one does, so the flag has to be looked at
  // before reporting the end.
  if (c.sambam_fp->is_bam_broken) {
    Rprintf("ERROR: the input file '%s' is damaged or truncated.\n", c.input_name.c_str());
    return -1;
  }
  return 1;
}

// Writes one line of scores and returns false only when the output refuses it. Scores stop at the
// first zero or non-ASCII byte.
bool add_read_scores(ventrolet_context& c, const std::string& qual) {
  std::string& out = c.out_line;
  out.clear();
  char number[16];
  for (unsigned char ch : qual) {
    if (ch == 0 || ch >= 128) break;
    // With offset 33 the character 'I' (73) gives 40; with offset 64 it gives 9.
    int value = ch - c.phred_offset;
    // Scores outside 1 to 64 draw one warning per run, and the flag also adds a note to the
    // closing message. The value is written all the same.
    if ((value < 1 || value > 64) && !c.quality_offset_warning_shown) {
      Rprintf("Warning: the Phred score offset (%d) seems wrong : %d.\n", c.phred_offset, value);
      c.quality_offset_warning_shown = 1;
    }
    int n = snprintf(number, sizeof(number), "%d,", value);
    out.append(number, n);
  }
  if (out.empty()) return true;
  // The last comma becomes the line feed: "40,39," turns into "40,39" and a line end.
  out.back() = '\n';
  c.scored_reads++;
  return c.result_fp.puts(out);
}

// The output is closed before the result is judged, since buffered data may fail to reach the disk
// only then. Such a failure turns a good run into a failed one, and the output is taken back.
int finalise_vd_context(ventrolet_context& c, int previous) {
  int result = previous;
  if (c.result_fp && !c.result_fp.close()) {
    Rprintf("ERROR: cannot write into the output file '%s'.\n", c.output_name.c_str());
    result = 1;
  }
  Rprintf("\n");
  if (result) {
    c.result_fp.take_back();
    Rprintf("Program terminated. No results were generated.\n");
  } else {
    c.close_input();
    Rprintf("Completed successfully. Quality scores for %llu reads (equally spaced in the file) are returned.\n",
            c.scored_reads);
    if (c.quality_offset_warning_shown)
      Rprintf("However, the Phred score offset (%d) seemed to be wrong. The quality scores can be meaningless.\n",
              c.phred_offset);
  }
  Rprintf("\n");
  return result;
}

// Counts the reads in a first pass and takes the sample in a second. Returns 1 on an error that
// has been told already or that finalise_vd_context() will tell.
int sample_reads(ventrolet_context& c, double start_time) {
  std::string qual;
  unsigned long long reads = 0;
  int got;
  while ((got = vd_next_qual(c, qual)) == 0) {
    reads++;
    if (reads % 1000000 == 0)
      Rprintf("  %llu reads have been scanned in %.1f seconds.\n", reads, miltime() - start_time);
  }
  if (got < 0) return 1;
  // An empty input is a success with an empty output; it also ends here before a step is computed
  // from no reads.
  if (reads == 0) {
    Rprintf("Warning: the input file is empty%s.\n", c.sam_end == 2 ? ", or it does not contain any second-end read" : "");
    return 0;
  }
  if (!rewind_vd_file(c)) return 1;
  // After needed_reads steps the mark stands at reads - 0.1, past the last index, reads - 1, so no
  // extra read is taken. For 20 reads and 10 wanted the step is 1.99: the marks 0, 1.99, 3.98 up
  // to 17.91 take the reads 0, 2, 4 up to 18, and the next mark, 19.9, lies past read 19.
  double step = (reads - 0.1) / static_cast<double>(c.needed_reads);
  // With no more reads than wanted every read is taken: a step raised just
  // above 1 would drift past the tolerance and skip reads.
  bool every_read = step <= 1.000000000001;
  if (every_read) step = 1;
  // The interval is shown without its fraction: a step of 2.49 is printed as 2.
  Rprintf("Totally %llu reads were scanned; the sampling interval is %d.\nNow extract read quality information...\n",
          reads, every_read ? 1 : static_cast<int>(step));
  double mark = 0;
  for (unsigned long long i = 0;; i++) {
    got = vd_next_qual(c, qual);
    if (got) break;
    // The read at or just after the mark is taken, and index 0 always is. The small tolerance
    // absorbs the rounding that builds up as the step is added again and again.
    if (mark - 0.0000000001 <= static_cast<double>(i)) {
      // The closing says that the output could not be written.
      if (!add_read_scores(c, qual)) return 1;
      mark += step;
    }
    if ((i + 1) % 1000000 == 0)
      Rprintf("  %llu reads have been scanned in %.1f seconds.\n", i + 1, miltime() - start_time);
  }
  return got < 0 ? 1 : 0;
}

}  // namespace ventrola

// The arguments come as pointers, and the first element of each is used. Returns 0 on success and
// 1 on failure; the two checks before start_vd_context() return without touching the output file.
int retrieve_scores(char** input, int* offset, int* reads, int* end, char** type, char** output) {
  using namespace ventrola;
  const double start_time = miltime();
  ventrolet_context c;
  c.input_name = input[0];
  c.output_name = output[0];
  c.phred_offset = *offset;
  c.needed_reads = *reads;
  c.sam_end = *end;
  c.input_file_type = vd_str_input_type(type[0]);
  // needed_reads divides the read count in sample_reads(), so zero must not get there.
  if (c.needed_reads <= 0) {
    Rprintf("ERROR: the number of reads to sample must be a positive number.\n");
    return 1;
  }
  // Must come before start_vd_context(), which opens the output with "w" and would empty an input
  // of the same name.
  if (refuse_output_over_input({c.output_name}, {c.input_name})) return 1;
  int result = start_vd_context(c);
  if (!result) result = sample_reads(c, start_time);
  return finalise_vd_context(c, result);
}

int main_ventrola(int argc, char** argv) {
  static const struct option vd_long_options[] = {
      {"counted-reads", required_argument, nullptr, 'n'},
      {"phred-offset", required_argument, nullptr, 'P'},
      {"FASTQinput", no_argument, nullptr, 'F'},
      {"gzFASTQinput", no_argument, nullptr, '7'},
      {"SAMinput", no_argument, nullptr, '8'},
      {"BAMinput", no_argument, nullptr, '9'},
      {"first-end", no_argument, nullptr, '1'},
      {"second-end", no_argument, nullptr, '2'},
      {"both-ends", no_argument, nullptr, 'B'},
      {nullptr, 0, nullptr, 0},
  };
  std::string input, output;
  const char* type = "FASTQ";
  int offset = 33, reads = 10000, end = 1;
  // Zero makes GNU getopt start afresh, so options parsed earlier in the same process leave
  // nothing behind.
  optind = 0;
  opterr = 1;
  int c, index = 0;
  while ((c = getopt_long(argc, argv, "n:i:o:P:12987", vd_long_options, &index)) != -1) {
    switch (c) {
      case 'n': {
        char* rest = nullptr;
        long value = strtol(optarg, &rest, 10);
        // Refuses text without digits, trailing characters and values that do not fit: the limit
        // lies below the largest 32-bit int, and strtol() returns a value above it on overflow.
        if (rest == optarg || *rest || value <= 0 || value > 2000000000) {
          Rprintf("ERROR: the number of reads to sample (-n) must be a positive number.\n");
          return 1;
        }
        reads = static_cast<int>(value);
        break;
      }
      case 'i':
      case 'o':
        if (!tools_common::take_file_name(optarg, 299, static_cast<char>(c), c == 'i' ? input : output)) return 1;
        break;
      // Only the first character counts: "64" gives 64, and anything that does not start with '6'
      // gives 33.
      case 'P': offset = optarg[0] == '6' ? 64 : 33; break;
      case 'F': type = "FASTQ"; break;
      case '7': type = "GZFASTQ"; break;
      case '8': type = "SAM"; break;
      case '9': type = "BAM"; break;
      case '1': end = 1; break;
      case '2': end = 2; break;
      case 'B': end = 0; break;
      default: ventrola::print_usage(); return 0;
    }
  }
  if (input.empty() || output.empty()) {
    ventrola::print_usage();
    return 0;
  }
  char* input_slot = input.data();
  char* output_slot = output.data();
  // The cast is harmless because retrieve_scores() just compares the type text and does not write
  // to it.
  char* type_slot = const_cast<char*>(type);
  return retrieve_scores(&input_slot, &offset, &reads, &end, &type_slot, &output_slot);
}
