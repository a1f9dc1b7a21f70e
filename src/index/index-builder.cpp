/*
 * Command line entry of the index builder and the order of its stages. Options go into
 * builder_settings and a few globals; run_build then probes the inputs, prints the settings,
 * refuses unsuitable files, normalises the FASTA into a temporary file, and runs the repeat scan
 * and the block build on that file alone. Both share one table of non-informative zandrels. The
 * temporary file and the table belong to local objects, so an early return cleans them up as well.
 */
#include "index/index-builder.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/input-probe.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "index/block-build.h"
#include "index/sorted-hashtable.h"
#include "index/index-builder-normaliser.h"
#include "index/repeat-scan.h"

// Distance in bases from one indexed zandrel to the next: 3 by default, 1 with -F. The memory
// figures and the table size below depend on it.
int GENE_SLIDING_STEP = 3;
int IS_COLOR_SPACE = 0;
int IS_FORCED_ONE_BLOCK = 0;
int MARK_NONINFORMATIVE_ZANDRELS = 0;
int VALUE_ARRAY_INDEX = 1;
double begin_ftime = 0;

namespace {

constexpr int MAX_MEMORY_MEGABYTES = 1000000;

void print_usage() {
  Rprintf("Version %s\n\n", ZANDREL_VERSION_TEXT);
  static const char* const lines[] = {
      "Usage:",
      "",
      " ./zandrel-buildindex [options] -o <basename> {FASTA file1} [FASTA file2] ...",
      "",
      "Required arguments:",
      "",
      "    -o <basename>   base name of the index to be created",
      "",
      "Optional arguments:",
      "",
      "    -F              build a full index for the reference genome. 16bp zandrels",
      "                    will be extracted from every position of the reference",
      "                    genome. Size of the index is typically 3 times the size of",
      "                    index built from using the default setting.",
      "",
      "    -B              create one block of index. The built index will not be split",
      "                    into multiple pieces. This makes the largest amount of",
      "                    memory be requested when running alignments, but it enables",
      "                    the maximum mapping speed to be achieved. This option",
      "                    overrides -M when it is provided as well.",
      "",
      "    -M <int>        size of requested memory(RAM) in megabytes, 8000 by default.",
      "",
      "    -f <int>        specify the threshold for removing uninformative zandrels",
      "                    (highly repetitive 16mers in the reference). 100 by default.",
      "",
      "    -c              build a color-space index.",
      "",
      "    -v              output version of the program.",
      "",
      "For more information about these arguments, please refer to the User Manual.\n",
  };
  for (const char* line : lines) Rprintf("%s\n", line);
}

void close_box() {
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
}

// Removes the normalised FASTA however the run ends.
class temp_fasta {
 public:
  ~temp_fasta() {
    // name_ stays empty until the file exists, so a failed create leads to no unlink.
    if (!name_.empty()) unlink(name_.c_str());
  }
  // Creates the file exclusively beside the index; the open descriptor,
  // or -1.
  int create(const std::string& index_base) {
    size_t slash = index_base.rfind('/');
    // A base of "out/ref" puts the file in "out"; a bare "ref" has no slash and uses the current
    // directory.
    std::string dir = (slash == std::string::npos || slash == 0) ? "./" : index_base.substr(0, slash);
    char suffix[64];
    snprintf(suffix, sizeof suffix, "/zandrel-index-sam-%06u-XXXXXX", static_cast<unsigned>(getpid()));
    std::string templ = dir + suffix;
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy. That copy is what name_ takes.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd >= 0) name_ = buffer.data();
    return fd;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

struct builder_settings {
  std::string base_name;
  std::vector<std::string> inputs;
  int memory = 8000;
  int threshold = 100;
};

// -1 on an option error, 1 when -v was given, else 0.
int parse_options(int argc, char** argv, builder_settings& s) {
  // Zero, not 1, makes the getopt of glibc start over completely, which matters when the builder
  // runs more than once in a process.
  optind = 0;
  int c;
  while ((c = getopt(argc, argv, "kvcBFM:o:f:D?")) != -1) {
    switch (c) {
      case 'k': MARK_NONINFORMATIVE_ZANDRELS = 1; break;
      // Leaves at once, so options after -v are not looked at.
      case 'v': return 1;
      case 'c': IS_COLOR_SPACE = 1; break;
      case 'B': IS_FORCED_ONE_BLOCK = 1; break;
      case 'F': GENE_SLIDING_STEP = 1; break;
      case 'M':
        if (!is_valid_digit_range(optarg, "M", 1, MAX_MEMORY_MEGABYTES)) return -1;
        s.memory = atoi(optarg);
        break;
      case 'o': s.base_name = optarg; break;
      case 'f': s.threshold = atoi(optarg); break;
      case 'D': break;
      default: return -1;
    }
  }
  // What getopt left over are the FASTA files, kept in the order given.
  for (int i = optind; i < argc; i++) s.inputs.emplace_back(argv[i]);
  return 0;
}

// Not just output: this settles s.memory for the build, so it has to run before build_gene_index.
// probes holds one entry for each input, in the same order.
void print_settings(builder_settings& s, const std::vector<int>& probes) {
  print_zandrel_logo();
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
  print_in_box(80, 1, 1, "indexBuilder setting");
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "               Index name : %s", get_short_fname(s.base_name.c_str()));
  print_in_box(80, 0, 0, "              Index space : %s", IS_COLOR_SPACE ? "color-space" : "base-space");
  if (IS_FORCED_ONE_BLOCK) {
    print_in_box(80, 0, 0, "          One block index : yes");
    // -B replaces whatever -M gave: 22000 megabytes with a step of 1, 11500 otherwise.
    s.memory = GENE_SLIDING_STEP == 1 ? 22000 : 11500;
  } else if (s.memory > 12000 && GENE_SLIDING_STEP > 2) {
    print_in_box(80, 0, 0, "                   Memory : %u -> %u Mbytes", static_cast<unsigned>(s.memory), 12000u);
    s.memory = 12000;
  } else {
    print_in_box(80, 0, 0, "                   Memory : %u Mbytes", static_cast<unsigned>(s.memory));
  }
  print_in_box(80, 0, 0, "         Repeat threshold : %d repeats", s.threshold);
  print_in_box(80, 0, 0, " Distance to next zandrel : %d", GENE_SLIDING_STEP);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "              Input files : %d file%s in total", static_cast<int>(s.inputs.size()),
               s.inputs.size() > 1 ? "s" : "");
  for (size_t i = 0; i < s.inputs.size(); i++)
    print_in_box(94, 0, 0, "                            %c[32m%c%c[36m %s%c[0m", 27,
                 probes[i] == FILE_TYPE_FASTA ? 'o' : '?', 27, get_short_fname(s.inputs[i].c_str()), 27);
  close_box();
  print_in_box(80, 1, 1, "Running");
  print_in_box(80, 0, 0, "%s", "");
}

int refuse_unsuitable_inputs(const builder_settings& s, const std::vector<int>& probes) {
  for (size_t i = 0; i < s.inputs.size(); i++) {
    // A file that does not exist passes here; the normaliser fails to open it and reports it with
    // its own message.
    if (probes[i] == FILE_TYPE_FASTA || probes[i] == FILE_TYPE_NONEXIST) continue;
    Rprintf("ERROR: '%s' is not a Fasta file.\n", s.inputs[i].c_str());
    if (probes[i] == FILE_TYPE_GZIP_FASTA)
      Rprintf(
          "The index builder does not accept gzipped Fasta files.\nPlease decompress the gzipped Fasza files before "
          "building the index.\n");
    return -1;
  }
  return 0;
}

// Owns the non-informative zandrel table of one run.
class noninformative_table {
 public:
  ~noninformative_table() {
    // The table is destroyed only after a successful create.
    if (created_) gehash_destory(&table_);
  }
  int create(unsigned long long expected) {
    if (gehash_create(&table_, expected, 0)) return 1;
    created_ = true;
    return 0;
  }
  gehash_t* get() { return &table_; }

 private:
  gehash_t table_{};
  bool created_ = false;
};

// Returns 0 on success, -1 for unusable inputs or files that cannot be created, and 1 for a
// failure in a later stage. The exits close the message box first.
int run_build(builder_settings& s) {
  std::vector<int> probes;
  for (const std::string& input : s.inputs) probes.push_back(probe_file_type(input.c_str(), nullptr));
  print_settings(s, probes);
  if (refuse_unsuitable_inputs(s, probes)) {
    close_box();
    return -1;
  }
  std::vector<std::string> outputs = index_file_names(s.base_name.c_str());
  // The log is an output too, and opening it with "w" would empty an input of the same name. The
  // comparison therefore comes before anything is created.
  outputs.push_back(s.base_name + ".log");
  if (refuse_output_over_input(outputs, s.inputs)) {
    close_box();
    return -1;
  }
  begin_ftime = miltime();

  temp_fasta temp;
  int temp_fd = temp.create(s.base_name);
  if (temp_fd < 0) {
    Rprintf("ERROR: cannot create temp file\n");
    close_box();
    return -1;
  }

  std::string log_name = s.base_name + ".log";
  std::unique_ptr<FILE, int (*)(FILE*)> log(f_zanr_open(log_name.c_str(), "w"), fclose);
  if (!log) {
    // No stream owns the descriptor yet, so it is closed here; temp still removes the file. Once
    // check_and_convert_FastA is called, the descriptor is its to close.
    close(temp_fd);
    Rprintf("ERROR: unable to create the log file '%s'. Please check the output directory.\n", log_name.c_str());
    close_box();
    return -1;
  }
  int status = check_and_convert_FastA(s.inputs, temp_fd, log.get(), log_name.c_str());
  // Read before fclose, after which the stream may not be touched. release() keeps the unique_ptr
  // from closing it a second time.
  const bool log_written = ferror(log.get()) == 0;
  if (fclose(log.release()) != 0 || !log_written) {
    // The notes stay with a failed build, but not cut short.
    unlink_output_file(log_name.c_str());
    // A failure of the normaliser keeps its own status and message; the log error is reported only
    // when nothing else went wrong.
    if (status == 0) {
      Rprintf("ERROR: unable to write into the log file '%s'. Please check the free space of the output directory.\n",
              log_name.c_str());
      status = 1;
    }
  }
  if (status) {
    close_box();
    return status;
  }

  noninformative_table huge_table;
  // A step of 1 takes three times as many zandrels as a step of 3, and the expected entries grow
  // alike, from 50 to 150 million.
  if (huge_table.create(GENE_SLIDING_STEP == 1 ? 150000000ULL : 50000000ULL)) {
    close_box();
    return 1;
  }
  std::vector<std::string> temp_list{temp.name()};
  // The order matters: the scan gets the table first, and the build starts only if the scan
  // returned 0. Both read the normalised file, not the user's inputs.
  if (scan_gene_index(s.base_name.c_str(), temp_list, s.threshold, huge_table.get()) ||
      build_gene_index(s.base_name.c_str(), temp_list, static_cast<unsigned>(s.memory), huge_table.get())) {
    close_box();
    return 1;
  }
  print_in_box(80, 0, 0, "Total running time: %.1f minutes.", (miltime() - begin_ftime) / 60);
  print_in_box(89, 0, 0, "Index %c[36m%s%c[0m was successfully built!", 27, s.base_name.c_str(), 27);
  close_box();
  return 0;
}

}  // namespace

int main_buildindex(int argc, char** argv) {
  // The settings are globals, so they return to their defaults here; otherwise a second call in
  // the same process would inherit the -F, -c or -B of the first, and its note count.
  GENE_SLIDING_STEP = 3;
  IS_COLOR_SPACE = 0;
  IS_FORCED_ONE_BLOCK = 0;
  MARK_NONINFORMATIVE_ZANDRELS = 0;
  VALUE_ARRAY_INDEX = 1;
  ERROR_FOUND_IN_FASTA = 0;

  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
  builder_settings settings;
  int parsed = parse_options(argc, argv, settings);
  if (parsed < 0) return -1;
  // Handled before the test for missing arguments, so -v works without -o or input files.
  if (parsed == 1) {
    core_version_number("Zandrel-buildindex");
    return 0;
  }
  if (settings.inputs.empty() || settings.base_name.empty()) {
    print_usage();
    return -1;
  }
  return run_build(settings);
}
