// matefix: re-orders a paired-end SAM or BAM file so that the two records of
// every pair stand side by side in a BAM output, a dummy mate completing
// every record whose mate is missing.  A front end of the read-pair engine
// with the engine's own BAM writer as its callbacks.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entries/tool-mains.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "files/sambam-file.h"
#include "pairer/pairer.h"
#include "tools/tools-common.h"

namespace matefix {

// Checks the command line and the input, then runs the pairing engine with a BAM writer as its
// output side. parse fills the options; run creates the writer first and hands its address to the
// pairer, whose callbacks come from the writer's own functions. Teardown goes in reverse, the
// pairer before the writer. A failure after the output file was made removes it, so that a partial
// BAM is not taken for a result.
const char* const USAGE_LINES[] = {
    "  Find reads that are from the same pair in the input and then place them next",
    "to each other in the output. A dummy read is added for each singleton read",
    "that does not have a pair. The output file is compatible with corvani",
    "program.",
    "",
    "Usage:",
    "",
    "  ./matefix [options] -i <input_file> -o <output_file>\n",
    "",
    "Required arguments:",
    "",
    "  -i <string>  Name of input file. BAM format by default.",
    "",
    "  -o <string>  Name of output file. The output file is in BAM format.",
    "",
    "Optional arguments:",
    "",
    "  -S           The input file is in SAM format.",
    "",
    "  -c           Compress the output BAM file. This will reduce the size of BAM",
    "               file, but will increase the time of retrieving reads from BAM",
    "               file.",
    "",
    "  -T <int>     Number of CPU threads. 8 by default.",
    "",
    "  -d           Do not add dummy reads for singleton reads.",
    "",
    "  -t           Do not include sequences and quality scores of reads in the",
    "               output file.",
    "",
};

void print_usage() {
  Rprintf("%s\n", "\nmatefix Version " ZANDREL_VERSION_TEXT "\n\n");
  for (const char* line : USAGE_LINES) Rprintf("%s\n", line);
}

struct options {
  std::string input;
  std::string output;
  bool sam_input = false;
  // Stays 0 unless -c sets it to -1; handed on to SAM_pairer_writer_create unchanged.
  int level = 0;
  int threads = 8;
  int mib_per_thread = 64;
  bool dummy = true;
  bool tiny = false;
};

// 1 to go on, 0 usage printed, -1 refused.
int parse(int argc, char** argv, options& o) {
  // Zero asks glibc's getopt for a full restart, so a parse done earlier in the process does not
  // matter.
  optind = 0;
  opterr = 1;
  int c;
  while ((c = getopt(argc, argv, "i:T:M:o:vtdcS?")) != -1) {
    switch (c) {
      case 'i':
      case 'o':
        if (!tools_common::take_file_name(optarg, 300, static_cast<char>(c), c == 'i' ? o.input : o.output)) return -1;
        break;
      case 'S': o.sam_input = true; break;
      case 'c': o.level = -1; break;
      // atoi gives 0 for text without a number, which the limits below raise to 1; a request for
      // 100 threads becomes 40.
      case 'T': o.threads = atoi(optarg); break;
      case 'M': o.mib_per_thread = atoi(optarg); break;
      case 'd': o.dummy = false; break;
      case 't': o.tiny = true; break;
      // Reached by -v and by unknown options as well; it ends the parse at once, before later
      // arguments are seen.
      default: print_usage(); return 0;
    }
  }
  if (o.threads < 1) o.threads = 1;
  if (o.threads > 40) o.threads = 40;
  if (o.mib_per_thread < 1) o.mib_per_thread = 1;
  return 1;
}

int run(int argc, char** argv) {
  const double start = miltime();
  options o;
  int parsed = parse(argc, argv, o);
  // The value doubles as the return status: 0 after usage was printed, -1 after a refused file
  // name.
  if (parsed <= 0) return parsed;
  if (o.input.empty() || o.output.empty()) {
    print_usage();
    return -1;
  }
  if (access(o.input.c_str(), R_OK) != 0) {
    Rprintf("Unable to open the input file. Program terminated.\n");
    return -1;
  }
  // This and the paired-end test come before the writer is created, so a refused input leaves an
  // existing output file untouched.
  if (refuse_output_over_input({o.output}, {o.input})) return -1;
  if (!is_paired_end_BAM(o.input.c_str())) {
    Rprintf("Error: the input file contains single-end reads. Matefix can only process paired-end reads.\n");
    return -1;
  }
  // The engine's spill files go beside the output, where there is room for it.
  const std::string prefix = tools_common::directory_of(o.output) + "fsbm-p" + tools_common::unique_suffix();

  SAM_pairer_writer_main_t writer;
  if (SAM_pairer_writer_create(&writer, o.threads, o.dummy, !o.sam_input, o.level, o.output.c_str())) {
    Rprintf("Unable to open the output file. Program terminated.\n");
    // The name is kept once the file was made: only then is it ours to remove.
    if (writer.bam_name[0]) {
      if (writer.bam_fp) SAM_pairer_writer_destroy(&writer);
      unlink_output_file(o.output.c_str());
    }
    return -1;
  }
  SAM_pairer_context_t pairer;
  // The writer's address goes along with its callbacks, so the writer must outlive the pairer.
  if (SAM_pairer_create(&pairer, o.threads, o.mib_per_thread, !o.sam_input, o.tiny, 0, 0, 0, 1, o.input.c_str(),
                        SAM_pairer_writer_reset, SAM_pairer_multi_thread_header, SAM_pairer_multi_thread_output,
                        prefix.c_str(), &writer, 99999999)) {
    Rprintf("Unable to open the input file. Program terminated.\n");
    SAM_pairer_destroy(&pairer);
    SAM_pairer_writer_destroy(&writer);
    unlink_output_file(o.output.c_str());
    return -1;
  }
  // A bad format is tested apart from the return value, so either sign alone marks the run as
  // failed.
  bool failed = SAM_pairer_run(&pairer) != 0 || pairer.is_bad_format;
  // Copied out now because the pairer is destroyed before the summary is printed.
  const unsigned long long reads = pairer.total_input_reads, orphans = pairer.total_orphan_reads;
  SAM_pairer_destroy(&pairer);
  // The writer's teardown can still report an error, so the verdict waits for it.
  if (SAM_pairer_writer_destroy(&writer)) failed = true;
  const double minutes = (miltime() - start) / 60;
  Rprintf("\n%s %.2f minutes\nTotal input reads: %llu ; Unpaired reads: %llu\n\n",
          failed ? "Program terminated WITH ERRORS!!! Used" : "All finished in", minutes, reads, orphans);
  if (!failed) return 0;
  Rprintf("No output file was generated!!!\n");
  unlink_output_file(o.output.c_str());
  return -1;
}

}  // namespace matefix

int main_read_matefix(int argc, char** argv) { return matefix::run(argc, argv); }
