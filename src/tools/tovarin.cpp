// tovarin: the proportion of mapped reads or fragments of a SAM or BAM file.
// Records of one read may lie anywhere in the file, so (name, FLAG) pairs
// are first spread over bucket files by a hash of the name; each bucket's
// names then fit in memory.
#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "entries/tool-mains.h"
#include "files/input-probe.h"
#include "files/name-sorter.h"
#include "files/sambam-file.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "tools/tools-common.h"

namespace tovarin_tool {

constexpr int SORT_BUCKETS = 253;
// Longest key a bucket record may hold, suffix included. It must stay below 256, as the length is
// stored in one byte and prop_PE reads the key into a 256-byte buffer.
constexpr int MAX_KEY = 250;
// SAM/BAM lines as the reader hands them; long enough for any BAM record
// without its bases.
constexpr int LINE_BYTES = 1 << 20;

const char* const USAGE_LINES[] = {
    "",
    "  Calculate the proportion of mapped reads/fragments.",
    "",
    "Usage:",
    "",
    "  ./tovarim [options] -i <file>",
    "",
    "Required arguments:",
    "",
    "  -i <string>  An input file containing read mapping results. Both SAM or BAM",
    "               formats are supported.",
    "",
    "Optional arguments:",
    "",
    "  -o <string>  Name of output file including mapping statistics.",
    "",
    "  -f           If specified, fragments (read pairs) will be counted instead of",
    "               individual reads. This option is only applicable for paired-end",
    "               reads.",
    "",
    "  -p           If specified, only properly paired reads will be counted. This",
    "               option is only applicable for paired-end reads.",
    "",
};

void print_usage() {
  Rprintf("\ntovaRin v%s\n", ZANDREL_VERSION_TEXT);
  for (const char* line : USAGE_LINES) Rprintf("%s\n", line);
}

// Options, counters and bucket files of one run. Its destruction removes the bucket files still
// there, so run() can return early at any stage without cleaning up.
struct tovaRin_context {
  std::string input_file_name;
  std::string output_file_name;
  std::string temp_file_prefix;
  int is_BAM_input = 0;
  unsigned long long all_reads = 0;
  unsigned long long all_records = 0;
  unsigned long long mapped_reads = 0;
  int is_fragments_counted = 0;
  int is_proppair_needed = 0;
  int sort_buckets = SORT_BUCKETS;
  int verbose = 0;
  // Bucket number -> open bucket file; every name made is removed at the end.
  std::vector<std::unique_ptr<tools_common::checked_file>> split_fp_table;
  // An entry is set only for a bucket this run created, which is also how prop_PE knows the
  // buckets to read.
  std::vector<std::unique_ptr<tools_common::temp_name>> bucket_names;
};

const struct option tovm_long_options[] = {
    {"in", required_argument, nullptr, 'i'},
    {"out", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};

// Up to SORT_BUCKETS bucket files stay open together during the split, on top of what the process
// already holds. This only warns; the run goes on.
void tvr_warning_file_limit() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  rlim_t lowest = limit.rlim_cur < limit.rlim_max ? limit.rlim_cur : limit.rlim_max;
  if (lowest < 400)
    Rprintf("Your operation system does not allow a single process to open more then 400 files. You may need to "
            "change this setting by using a 'ulimit -n 500' command, or the program may crash.\n");
}

std::string bucket_file_name(const tovaRin_context& c, int bucket) {
  return c.temp_file_prefix + "-" + std::to_string(bucket) + ".bin";
}

// Must run before the split, which indexes both tables by bucket number. The buckets lie beside
// the output file, or in the current directory when no output is named.
void init_PE_sambam(tovaRin_context& c) {
  c.temp_file_prefix = tools_common::directory_of(c.output_file_name) + "tovr-temp-sum-" + tools_common::unique_suffix();
  c.split_fp_table.resize(SORT_BUCKETS);
  c.bucket_names.resize(SORT_BUCKETS);
}

// Opens a bucket on first use, so a small input makes few files. The same name always reaches the
// same bucket, which lets prop_PE count each bucket by itself.
tools_common::checked_file* get_FP_by_read_name(tovaRin_context& c, const std::string& name) {
  int bucket = static_cast<int>(sort_SAM_hash(name.c_str()) % SORT_BUCKETS);
  auto& slot = c.split_fp_table[bucket];
  if (!slot) {
    std::string file_name = bucket_file_name(c, bucket);
    auto fp = std::make_unique<tools_common::checked_file>();
    if (!fp->create_new(file_name.c_str())) return nullptr;
    // Recorded only after the exclusive creation succeeded; otherwise the cleanup would delete a
    // file that belongs to someone else.
    c.bucket_names[bucket] = std::make_unique<tools_common::temp_name>(file_name);
    slot = std::move(fp);
  }
  return slot.get();
}

// 0, -1 when the key is too long, -2 when the write failed.
int add_read_flags(tools_common::checked_file* fp, const std::string& key, unsigned short flags) {
  if (key.size() > MAX_KEY) return -1;
  // Record layout: one length byte, the key, then FLAG with its low byte first. Key "r1!!_2" with
  // FLAG 355 is stored as 6, the six characters, 0x63, 0x01. prop_PE reads exactly this, so both
  // must change together.
  unsigned char head = static_cast<unsigned char>(key.size());
  unsigned char flag_bytes[2] = {static_cast<unsigned char>(flags & 0xFF), static_cast<unsigned char>(flags >> 8)};
  if (!fp->write(&head, 1) || !fp->write(key.data(), key.size()) || !fp->write(flag_bytes, 2)) return -2;
  return 0;
}

const char* WRITE_ERROR =
    "ERROR: Unable to write into the temporary file. Please check the disk space in the output directory.\n";

// Closes every bucket even after one fails. Closing flushes the buffers, without which prop_PE
// would miss the last records.
int finalise_PE_split(tovaRin_context& c) {
  bool ok = true;
  for (auto& fp : c.split_fp_table)
    if (fp && !fp->close()) ok = false;
  return ok ? 0 : 1;
}

// First pass: turns each alignment line into a (key, FLAG) record in its bucket. Returns 0 when
// all went well; any other value stops the run before counting.
int split_PE_sambam(tovaRin_context& c) {
  SamBam_FILE* in = SamBam_fopen(c.input_file_name.c_str(), c.is_BAM_input ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM);
  if (!in) {
    Rprintf("Unable to open file '%s'!\nProgram terminated.\n", c.input_file_name.c_str());
    return -1;
  }
  std::vector<char> line(LINE_BYTES);
  int result = 0;
  while (SamBam_fgets(in, line.data(), LINE_BYTES, 0)) {
    const char* p = line.data();
    if (*p == '@') continue;
    while (*p == '\t') p++;
    const char* name_end = strchr(p, '\t');
    if (!name_end) continue;  // a line without a FLAG column is not a record
    std::string name(p, name_end - p);
    unsigned short flags = static_cast<unsigned short>(strtoul(name_end + 1, nullptr, 10));
    size_t slash = name.rfind('/');
    // Drops a mate ending, so "r1/1" and "r1/2" both become "r1". A slash in first place is kept,
    // as cutting there would leave an empty name.
    if (slash != std::string::npos && slash > 0) name.resize(slash);
    std::string key = name;
    // When reads are counted, the mates of a pair need separate keys: "r1" with FLAG 99 has 0x40
    // set and becomes "r1!!_1", with 147 it becomes "r1!!_2". For fragments the bare name joins
    // them.
    if (!c.is_fragments_counted && (flags & 1)) key += (flags & 0x40) ? "!!_1" : "!!_2";
    // The bucket is chosen by the name without the suffix, so both mates share one.
    tools_common::checked_file* fp = get_FP_by_read_name(c, name);
    int added = fp ? add_read_flags(fp, key, flags) : -2;
    if (added == -1) {
      Rprintf("ERROR: the read name '%s' is too long.\n", name.c_str());
      result = 1;
      break;
    }
    if (added) {
      Rprintf("%s", WRITE_ERROR);
      result = 1;
      break;
    }
    c.all_records++;
  }
  // The loop ends the same way at damage as at the end of the file, so the flag has to be asked,
  // and before the reader is closed.
  if (!result && in->is_bam_broken) {
    Rprintf("ERROR: the input file '%s' is damaged or truncated.\n", c.input_file_name.c_str());
    result = 1;
  }
  SamBam_fclose(in);
  // Called after an error too, to close the files; its own message is held back when one was
  // already printed.
  if (finalise_PE_split(c) && !result) {
    Rprintf("%s", WRITE_ERROR);
    result = 1;
  }
  return result;
}

// Second pass: loads one bucket at a time and counts distinct keys, so secondary or repeated
// records of a read add nothing. Memory is bounded by the largest bucket, not the whole input.
int prop_PE(tovaRin_context& c) {
  for (int bucket = 0; bucket < SORT_BUCKETS; bucket++) {
    if (!c.bucket_names[bucket]) continue;
    FILE* fp = fopen(c.bucket_names[bucket]->c_str(), "rb");
    if (!fp) {
      Rprintf("ERROR: cannot read the temporary file '%s'.\n", c.bucket_names[bucket]->c_str());
      return 1;
    }
    std::unordered_map<std::string, int> seen;
    unsigned char head;
    char key[256];
    unsigned char flag_bytes[2];
    while (fread(&head, 1, 1, fp) == 1) {
      if (fread(key, 1, head, fp) != head || fread(flag_bytes, 1, 2, fp) != 2) break;
      unsigned flags = flag_bytes[0] | (flag_bytes[1] << 8);
      bool mapped;
      if (!c.is_fragments_counted)
        mapped = !(flags & 4);
      else if (c.is_proppair_needed && !(flags & 2))
        mapped = false;
      else
        mapped = !(flags & 4) || (flags & 9) == 1;
      // A new key starts at 0, becomes 1 once seen and 2 once any record is mapped. It never falls
      // back, so record order does not matter.
      int& value = seen[std::string(key, head)];
      if (value < 1) value = 1;
      if (mapped) value = 2;
    }
    fclose(fp);
    // Deletes the bucket file as soon as it is counted, freeing disk space along the way.
    c.bucket_names[bucket].reset();
    // No key occurs in two buckets, so the sizes can simply be added.
    c.all_reads += seen.size();
    for (const auto& kv : seen)
      if (kv.second == 2) c.mapped_reads++;
  }
  return 0;
}

// Appends one line per run, so several inputs can share a result file. With 3 of 4 reads mapped,
// "in.sam" gives "in.sam,4,3,0.750000".
int write_result(tovaRin_context& c) {
  const char* unit = c.is_fragments_counted ? "fragment" : "read";
  int result = 0;
  if (!c.output_file_name.empty()) {
    tools_common::checked_file out;
    if (!out.open(c.output_file_name.c_str(), "a")) {
      Rprintf("ERROR: cannot open the output file '%s'.\n", c.output_file_name.c_str());
      result = 1;
    } else {
      out.printf("%s,%llu,%llu,%f\n", c.input_file_name.c_str(), c.all_reads, c.mapped_reads,
                 static_cast<double>(c.mapped_reads) / static_cast<double>(c.all_reads));
      if (!out.close()) {
        // The lines of earlier runs stay; a cut line of this one does not.
        out.take_back();
        Rprintf("ERROR: cannot write into the output file '%s'.\n", c.output_file_name.c_str());
        result = 1;
      }
    }
  }
  // The file gets a fraction, the console a percentage; all_records also includes the repeats that
  // all_reads leaves out.
  if (c.verbose)
    Rprintf("Finished. All records: %llu; all %ss: %llu; mapped %ss: %llu; the mappability is %.2f%%\n",
            c.all_records, unit, c.all_reads, unit, c.mapped_reads,
            c.mapped_reads * 100.0 / static_cast<double>(c.all_reads));
  return result;
}

int run(int argc, char** argv) {
  tovaRin_context c;
  optind = 0;
  opterr = 1;
  int opt, index = 0;
  while ((opt = getopt_long(argc, argv, "Vi:o:bfph", tovm_long_options, &index)) != -1) {
    switch (opt) {
      case 'V': c.verbose = 1; break;
      case 'i':
      case 'o':
        if (!tools_common::take_file_name(optarg, 299, static_cast<char>(opt),
                                          opt == 'i' ? c.input_file_name : c.output_file_name))
          return 1;
        break;
      case 'b': break;
      case 'f': c.is_fragments_counted = 1; break;
      case 'p': c.is_proppair_needed = 1; break;
      default: print_usage(); return 0;
    }
  }
  if (c.input_file_name.empty()) {
    print_usage();
    return 0;
  }
  // Checked before anything is opened, since the result line would otherwise be appended to the
  // input itself.
  if (refuse_output_over_input({c.output_file_name}, {c.input_file_name})) return 1;
  int is_bam = is_certainly_bam_file(c.input_file_name.c_str(), nullptr, nullptr);
  const char* unit = c.is_fragments_counted ? "fragment" : "read";
  if (is_bam < 0) {
    Rprintf("Unable to open input file '%s' or the input file is empty!\n", c.input_file_name.c_str());
    if (c.verbose)
      Rprintf("The input file is opened as a %cAM file.\nThe %ss in the input file are being counted.\n", 'S', unit);
    tvr_warning_file_limit();
    return 1;
  }
  c.is_BAM_input = is_bam == 1;
  if (c.verbose)
    Rprintf("The input file is opened as a %cAM file.\nThe %ss in the input file are being counted.\n",
            c.is_BAM_input ? 'B' : 'S', unit);
  tvr_warning_file_limit();
  // The order is fixed: the tables are sized, the split fills and closes the buckets, prop_PE
  // reads them, and only then are the totals complete.
  init_PE_sambam(c);
  if (split_PE_sambam(c)) return 1;
  if (prop_PE(c)) return 1;
  return write_result(c);
}

}  // namespace tovarin_tool

int tovarin(int argc, char** argv) { return tovarin_tool::run(argc, argv); }
