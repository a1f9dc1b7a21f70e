// The pelmark SNP caller: options, settings screen and the run that splits
// the alignments, scans the reference and removes the temporary files.
#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/input-probe.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "variants/fisher-test.h"
#include "variants/snp-calling.h"
#include "variants/split-internal.h"
#include "variants/variants.h"

namespace {

// The buffers for these names have one byte more for the closing zero. A comma-separated -i list
// counts as one name, so the limit holds for the whole list.
constexpr int MAX_FILE_NAME = 299;
constexpr int MAX_THREADS = 200;

// The temporary prefix of the current run, for the deletion at its end.
std::string _PELMK_SNP_delete_temp_prefix;

const char* const USAGE_LINES[] = {
    "Usage:",
    "",
    "  ./pelmark [options] -i input -g reference_genome -o output ",
    "",
    "Required arguments:",
    "",
    "  -i <file>  Specify name of an input file including read mapping results. The",
    " [-b if BAM] format of input file can be SAM or BAM (-b needs to be specified",
    "             if a BAM file is provided).",
    "",
    "  -g <file>  Specify name of the file including all reference sequences. Only",
    "             one single FASTA format file should be provided.",
    "",
    "  -o <file>  Specify name of the output file. This program outputs a VCF format",
    "             file that includes discovered SNPs.",
    "",
    "Optional arguments:",
    "",
    "  -a <file>  Provide a set of annotated SNPs (e.g. SNPs included in the dbSNP",
    "             database). The supplied file should be in VCF format (gzipped file",
    "             is accepted). Providing known SNPs to the program should improve",
    "             its SNP calling performance. Note that the provided SNPs may or",
    "             may not be called.",
    "",
    "  -b         Indicate the input file provided via -i is in BAM format.",
    "",
    "  -Q <int>   Specify the q-value cutoff for SNP calling at sequencing depth of",
    "             50X. 12 by default. The corresponding p-value cutoff is 10^(-1*Q).",
    "             Note that this program automatically adjusts the q-value cutoff",
    "             according to the sequencing depth at each chromosomal location.",
    "",
    "  -f <float> Specify the minimum fraction of mis-matched bases a SNP-containing",
    "             location must have. Its value must between 0 and 1. 0 by default.",
    "",
    "  -n <int>   Specify the minimum number of mis-matched bases a SNP-containing",
    "             location must have. 1 by default.",
    "",
    "  -r <int>   Specify the minimum number of mapped reads a SNP-containing",
    "             location must have (ie. the minimum coverage). 1 by default.",
    "",
    "  -x <int>   Specify the maximum depth a SNP location is allowed to have.",
    "             1,000,000 reads by default. This option is useful for removing PCR",
    "             artefacts.",
    "",
    "  -s <int>   Specify the minimum base quality scores (Phred scores) read bases",
    "             must satisfy to be used for SNP calling. 13 by default. Read bases",
    "             with quality scores less than 13 will be excluded from the",
    "             analysis.",
    "",
    "  -t <int>   Specify the number of bases trimmed off from each end of the read.",
    "             3 by default.",
    "",
    "  -T <int>   Specify the number of threads. 1 by default.",
    "",
    "  -v         output version of the program.",
    "",
    "Example:",
    "",
    "  ./pelmark -i my-alignment.sam -g mm10.fa -o my-SNPs.txt",
    "",
};

void print_usage_snp() {
  Rprintf("\nVersion %s\n\n", ZANDREL_VERSION_TEXT);
  for (const char* line : USAGE_LINES) Rprintf("%s\n", line);
}

// SIGINT and SIGTERM reach handlers that do nothing while the run lasts;
// the host's handlers come back when it ends, so Ctrl-C works again in R.
void PELMK_SIGINT_hook(int) {}

// Lives for one run: the constructor saves the host's handlers and the destructor puts them back
// on whichever path the run returns. sa_flags stays 0, so a blocking system call cut short by a
// signal can fail with EINTR instead of resuming.
class quiet_signals {
 public:
  quiet_signals() {
    struct sigaction hook = {};
    hook.sa_handler = PELMK_SIGINT_hook;
    sigemptyset(&hook.sa_mask);
    sigaction(SIGINT, &hook, &old_int_);
    sigaction(SIGTERM, &hook, &old_term_);
  }
  ~quiet_signals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  quiet_signals(const quiet_signals&) = delete;
  quiet_signals& operator=(const quiet_signals&) = delete;

 private:
  struct sigaction old_int_, old_term_;
};

// Removes every file of the prefix's directory whose name holds the
// prefix's last component (only when that is longer than 8 characters).
void delete_temp_files_by_prefix() {
  // Taken out of the global before use, so a second call finds it empty and deletes nothing.
  const std::string prefix = _PELMK_SNP_delete_temp_prefix;
  _PELMK_SNP_delete_temp_prefix.clear();
  if (!prefix.empty()) delete_files_by_prefix(prefix, 0);
}

// Empty pieces are dropped: "a.sam,,b.sam," gives a.sam and b.sam, and an empty text gives no
// names.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) out.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// The alignment inputs split into one set of block files, the control
// sample into another.
int split_inputs(const std::vector<std::string>& inputs, const std::string& prefix, chromosome_t* table,
                 SNP_Calling_Parameters* p) {
  // The same pool is handed to the split of each input in turn, which is how their reads come to
  // share one set of block files.
  HashTable* pool = create_temp_file_pool(11011);
  if (!pool) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  int result = 0;
  for (size_t i = 0; i < inputs.size() && !result; i++) {
    // The known variants go into the block files once.
    const char* vcf = i == 0 ? p->known_SNP_vcf : nullptr;
    result = break_SAM_file_into_pool(inputs[i].c_str(), p->is_BAM_file_input, prefix.c_str(), &p->real_read_count,
                                      table, 1, p->bases_ignored_head_tail, &p->all_mapped_bases,
                                      p->cigar_event_table, vcf, pool);
  }
  // Read before the pool is destroyed, as the count lives in it.
  p->all_blocks = static_cast<int>(pool->numOfElements);
  // The pool is closed even after a failed split. A write failure found here is reported when
  // nothing failed earlier, so the first error's code is kept.
  if (destroy_temp_file_pool(pool, 0) != 0 && !result) {
    Rprintf("ERROR: cannot write into the temporary files. Please check the disk space in the output directory.\n");
    result = 2;
  }
  if (result || !p->background_input_file[0]) return result;

  // The control gets a table of its own, so reading it cannot alter the sample's chromosomes,
  // which the scan uses later.
  std::vector<chromosome_t> control_table(KNOWN_CHROMOSOME_TABLE_SIZE);
  control_table[0].chromosome_name[0] = 0;
  // The control is piled up on the sample's blocks, so its reads are placed
  // by the sample's chromosomes.
  memcpy(control_table.data(), table, sizeof(chromosome_t) * KNOWN_CHROMOSOME_TABLE_SIZE);
  // An empty name ends the table; setting it in the last entry gives a search by name a stop even
  // if the copied table was full.
  control_table[KNOWN_CHROMOSOME_TABLE_SIZE - 1].chromosome_name[0] = 0;
  // These names begin with the sample's own prefix, so the deletion at the end of the run takes
  // the control's files too. The run's counters, event table and known-variant file are not passed
  // on, so the control leaves them as they are.
  return break_SAM_file(p->background_input_file, p->is_BAM_file_input, (prefix + "BGC-").c_str(), nullptr,
                        nullptr, control_table.data(), 1, p->bases_ignored_head_tail, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
}

// Prepares the Fisher cache and the chromosome table, makes the block files unless -7 names
// existing ones, then scans the reference. It returns at the first failure and leaves the event
// table and the temporary files to main_snp_calling_test, which clears them up on success and
// failure alike.
int SNP_calling(const std::string& in_files, const char* out_file, const char* ref_file, const std::string& temp_dir,
                int threads, SNP_Calling_Parameters* p) {
  quiet_signals quiet;
  p->output_fp_lock = nullptr;
  if (fisher_cache_prepare() != 0) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  // Declared once the cache exists, so the returns below free it. It is destroyed before quiet, so
  // the signals stay quiet until the cache is gone.
  struct cache_release {
    ~cache_release() { fisher_cache_release(); }
  } release_cache;
  std::vector<chromosome_t> table;
  try {
    table.resize(KNOWN_CHROMOSOME_TABLE_SIZE);
  } catch (const std::bad_alloc&) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  table[0].chromosome_name[0] = 0;
  const std::vector<std::string> inputs = split_commas(in_files);

  std::string prefix;
  // With -7 the block files already exist: nothing is split, no event table is made here, and the
  // deletion prefix stays empty, so the clean-up at the end passes those files by. The chromosome
  // names then come from the inputs given with -i, if there are any.
  if (!p->pile_file_name[0]) {
    p->cigar_event_table = create_cigar_event_table();
    if (!p->cigar_event_table) {
      Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
      return -1;
    }
    char mac[16];
    mac_or_rand_str(mac);
    char buf[600];
    // temp_dir comes from an output name of at most 299 characters, so 600 bytes are enough.
    // Process id 4321 gives temp-snps-004321- followed by the text in mac, which keeps runs in one
    // directory apart.
    snprintf(buf, sizeof(buf), "%s/temp-snps-%06u-%s-", temp_dir.c_str(), static_cast<unsigned>(getpid()), mac);
    prefix = buf;
    // Noted before the first block is written, so a split that fails halfway is cleaned up as
    // well.
    _PELMK_SNP_delete_temp_prefix = prefix;
    print_in_box(89, 0, 0, "Split %s file into %c[36m%s*%c[0m ...", p->is_BAM_file_input ? "BAM" : "SAM", 27,
                 prefix.c_str(), 27);
    if (snp_progress_report_callback) snp_progress_report_callback(40, 10, 3000);
    if (split_inputs(inputs, prefix, table.data(), p) != 0) return -1;
  } else {
    prefix = p->pile_file_name;
    for (const auto& in : inputs)
      if (get_known_chromosomes(in.c_str(), table.data()) != 0) return -1;
  }
  if (p->delete_piles) unlink((prefix + ".qStatic").c_str());
  if (parse_read_lists_maybe_threads(ref_file, out_file, prefix.c_str(), table.data(), p, threads) != 0) return -1;
  return 0;
}

// A file-name option: at most 299 characters.
bool take_name(char* slot, const char* value, char option) {
  // Checked before copying because strcpy has no bound: slot must hold 300 bytes. A refused value
  // leaves slot unchanged.
  if (strlen(value) > MAX_FILE_NAME) {
    Rprintf("ERROR: the value of -%c is longer than %d characters.\n", option, MAX_FILE_NAME);
    return false;
  }
  strcpy(slot, value);
  return true;
}

void print_settings(const SNP_Calling_Parameters& p, const char* in_file, const char* out_file, const char* ref_file,
                    int threads) {
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
  print_zandrel_logo();
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
  print_in_box(80, 1, 1, "pelmark setting");
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "                  Input file : %s (%s)", get_short_fname(in_file),
               p.is_BAM_file_input ? "BAM" : "SAM");
  print_in_box(80, 0, 0, "                 Output file : %s", out_file);
  print_in_box(80, 0, 0, "            Reference genome : %s", ref_file);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "                     Threads : %d", threads);
  // This is the value of -r; the one of -n is not among the settings shown.
  print_in_box(80, 0, 0, "        Min supporting reads : %d", p.min_supporting_read_number);
  print_in_box(81, 0, 0, "Min pct. of supporting reads : %.1f%%%%", 100 * p.supporting_read_rate);
  print_in_box(80, 0, 0, "      Min base quality score : %d", p.min_phred_score);
  print_in_box(80, 0, 0, "     Number of trimmed bases : %d", p.bases_ignored_head_tail);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 0, 0, "              Q value cutoff : 10E-%.1f", p.cutoff_multiplex);
  print_in_box(80, 0, 0, "         P value upper bound : %.5f", p.cutoff_upper_bound);
  print_in_box(80, 0, 0, "       Flanking windows size : %d", p.fisher_exact_testlen);
  if (p.known_SNP_vcf[0]) print_in_box(80, 0, 0, "       Known SNP annotations : %s", p.known_SNP_vcf);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
  char date[100];
  char_strftime(date);
  print_in_box(80, 1, 1, "Running (%s)", date);
  print_in_box(80, 0, 0, "%s", "");
}

void print_summary(const SNP_Calling_Parameters& p) {
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(89, 0, 1, "%c[36mCompleted successfully.%c[0m", 27, 27);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 2, 0, "%s", "");
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
  print_in_box(80, 1, 1, "Summary");
  print_in_box(80, 0, 0, "%s", "");
  // The counters are read with load() because a plain number, not the counter object, must go
  // through the variable argument list.
  if (p.known_SNPs_number) print_in_box(80, 0, 0, "                  Known SNPs : %u", p.known_SNPs_number.load());
  print_in_box(80, 0, 0, "             Processed reads : %u", p.real_read_count);
  print_in_box(80, 0, 0, "               Reported SNPs : %u", p.reported_SNPs.load());
  print_in_box(80, 0, 0, "             Reported indels : %u", p.reported_indels.load());
  print_in_box(80, 0, 0, "%s", "");
  // start_time was taken before the options were read, so the time covers the checks and the split
  // as well as the scan; dividing by 60 turns seconds into minutes.
  print_in_box(80, 0, 0, "                Running time : %.1f minutes", (miltime() - p.start_time) / 60);
  print_in_box(80, 0, 0, "%s", "");
  print_in_box(80, 2, 1, "%s", ZANDREL_BOX_BOTTOM_TEXT);
  zanlog_printf(STAGE_GENERAL, ZANLOG_INFO, "%s", "");
}

// Opens the file rather than asking for its permissions, so a missing file and an unreadable one
// both give false.
bool can_read(const char* name) {
  FILE* fp = fopen(name, "r");
  if (!fp) return false;
  fclose(fp);
  return true;
}

// --coverage-calc comes back as '4' and so takes the same branch as -4; the zero entry ends the
// list.
const struct option snp_long_options[] = {
    {"coverage-calc", no_argument, nullptr, '4'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Returns 0 after a completed run, for a call without arguments and for -v, otherwise -1. Options
// and file names are checked before SNP_calling starts, so a refusal up to that point has no
// temporary files or event table to clear up.
int main_snp_calling_test(int argc, char** argv) {
  // Zero makes glibc's getopt start afresh, which a second call in the same process needs; 1 would
  // leave its hidden scan state as it was.
  optind = 0;
  opterr = 1;
  SNP_Calling_Parameters p;
  p.start_time = miltime();
  _PELMK_SNP_delete_temp_prefix.clear();
  if (argc < 2) {
    print_usage_snp();
    return 0;
  }
  char in_file[MAX_FILE_NAME + 1] = "", out_file[MAX_FILE_NAME + 1] = "", ref_file[MAX_FILE_NAME + 1] = "";
  int threads = 1;
  int c, option_index = 0;
  // A colon marks an option that takes a value. -N, -7, -p, -w and -4 are accepted here though the
  // usage text does not list them.
  while ((c = getopt_long(argc, argv, "7:N:a:i:g:o:bQ:p:f:n:r:x:w:s:t:T:v4", snp_long_options, &option_index)) != -1) {
    switch (c) {
      case 'i':
        if (!take_name(in_file, optarg, 'i')) return -1;
        break;
      case 'g':
        if (!take_name(ref_file, optarg, 'g')) return -1;
        break;
      case 'o':
        if (!take_name(out_file, optarg, 'o')) return -1;
        break;
      case 'a':
        if (!take_name(p.known_SNP_vcf, optarg, 'a')) return -1;
        break;
      case 'N':
        if (!take_name(p.background_input_file, optarg, 'N')) return -1;
        break;
      case '7':
        if (!take_name(p.pile_file_name, optarg, '7')) return -1;
        break;
      case 'b': p.is_BAM_file_input = 1; break;
      case 'Q':
        if (!is_valid_float(optarg, "Q")) return -1;
        p.cutoff_multiplex = static_cast<float>(atof(optarg));
        break;
      case 'p':
        if (!is_valid_float(optarg, "p")) return -1;
        p.cutoff_upper_bound = static_cast<float>(atof(optarg));
        break;
      case 'f':
        if (!is_valid_float(optarg, "f")) return -1;
        p.supporting_read_rate = static_cast<float>(atof(optarg));
        break;
      case 'n':
        if (!is_valid_digit(optarg, "n")) return -1;
        p.min_alternative_read_number = atoi(optarg);
        break;
      case 'r':
        if (!is_valid_float(optarg, "r")) return -1;
        // Read as a floating-point number and cut to an integer, so 2.9 gives 2; -x is treated the
        // same way.
        p.min_supporting_read_number = static_cast<int>(atof(optarg));
        break;
      case 'x':
        if (!is_valid_float(optarg, "x")) return -1;
        p.max_supporting_read_number = static_cast<int>(atof(optarg));
        break;
      case 'w':
        if (!is_valid_digit_range(optarg, "w", 0, 1000000)) return -1;
        p.fisher_exact_testlen = atoi(optarg);
        break;
      case 's':
        if (!is_valid_digit(optarg, "s")) return -1;
        p.min_phred_score = atoi(optarg);
        break;
      case 't':
        if (!is_valid_digit_range(optarg, "t", 0, 100000)) return -1;
        p.bases_ignored_head_tail = atoi(optarg);
        break;
      case 'T':
        if (!is_valid_digit_range(optarg, "T", 0, MAX_THREADS)) return -1;
        threads = atoi(optarg);
        if (threads == 0) threads = 1;
        break;
      // Returns at once: options after -v are not read and no file names are required.
      case 'v': core_version_number("pelmark"); return 0;
      case '4': p.is_coverage_calculation = 1; break;
      default: print_usage_snp(); return -1;
    }
  }
  // getopt_long moves words that are not options to the end, so a stray word anywhere on the line
  // is caught here.
  if (optind < argc) {
    Rprintf("Invalid parameter '%s'\n", argv[optind]);
    return -1;
  }
  if (!out_file[0] || !ref_file[0] || (!in_file[0] && !p.pile_file_name[0])) {
    Rprintf(
        "The names of the input file, the output file and the reference sequence file must be specified using -i, "
        "-o and -g options.\n");
    return -1;
  }
  // The input names are compared with the output before the output is opened, because mode "w"
  // empties a file at once and an input of the same name would be lost.
  std::vector<std::string> all_inputs = split_commas(in_file);
  for (const char* input : {ref_file, p.known_SNP_vcf, p.background_input_file, p.pile_file_name})
    all_inputs.emplace_back(input);
  if (refuse_output_over_input({out_file}, all_inputs)) return -1;
  // Creates or empties the output right away, so a bad path shows before the alignments are split.
  // This function does not remove the file when a later step fails.
  FILE* out = fopen(out_file, "w");
  if (!out || fclose(out) != 0) {
    Rprintf(
        "Cannot write the output file. Please check if the disk has space and you can create file in the current "
        "directory.\n");
    return -1;
  }
  if (!can_read(ref_file)) {
    Rprintf("Cannot open the reference sequence file: %s\n", ref_file);
    return -1;
  }
  const std::vector<std::string> inputs = split_commas(in_file);
  for (const auto& in : inputs)
    if (!can_read(in.c_str())) {
      Rprintf("Cannot open the input file: %s\n", in.c_str());
      return -1;
    }
  if (p.background_input_file[0] && !can_read(p.background_input_file)) {
    Rprintf("Cannot open the input file: %s\n", p.background_input_file);
    return -1;
  }

  print_settings(p, in_file, out_file, ref_file, threads);
  // These calls warn and do not stop the run: their results are not used.
  for (const auto& in : inputs) warning_file_type(in.c_str(), p.is_BAM_file_input ? FILE_TYPE_BAM : FILE_TYPE_SAM);
  warning_file_type(ref_file, FILE_TYPE_FASTA);
  warning_file_limit();

  std::string out_name = out_file;
  size_t slash = out_name.rfind('/');
  // Temporary files go beside the output: out/x.vcf gives out, /x.vcf gives / and x.vcf gives ./
  // as the directory.
  std::string temp_dir = slash == std::string::npos ? "./" : slash == 0 ? "/" : out_name.substr(0, slash);

  int result = SNP_calling(in_file, out_file, ref_file, temp_dir, threads, &p);
  // The table is freed on both outcomes, after the scan that may read it; the pointer is cleared
  // so that p does not keep a stale address.
  destroy_cigar_event_table(p.cigar_event_table);
  p.cigar_event_table = nullptr;
  if (result != 0) {
    // The prefix is set just before splitting begins, so after an earlier failure this deletes
    // nothing.
    delete_temp_files_by_prefix();
    return -1;
  }
  print_summary(p);
  delete_temp_files_by_prefix();
  return 0;
}
