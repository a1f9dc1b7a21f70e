// The reference scan: every worker reads the whole reference FASTA on its
// own stream, cuts each chromosome into blocks of BASE_BLOCK_LENGTH bases
// and calls block k when k mod T is its number, so the blocks are shared
// out in turn without a queue.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "variants/snp-calling.h"
#include "variants/split-internal.h"

extern "C" {
// Stays null unless a host sets it. The workers call it without a lock after each chromosome, with
// the place in their own stream, so a host's function must stand calls from several threads and
// values that go back.
ZANDREL_EXPORT snp_progress_function_t snp_progress_report_callback = nullptr;
}

namespace {

constexpr int MAX_HEADER_NAME = 99;

// What one worker needs; each worker has its own record.
struct parse_read_thread_context {
  int thread_id;
  int all_threads;
  SNP_Calling_Parameters* parameters;
  const char* temp_prefix;
  const char* in_FASTA_file;
  chromosome_t* chromosomes;
  FILE* out_fp;
  int result;
};

// Lower case is folded, and whatever is not A, C, G or N becomes T, so an ambiguity code such as R
// is treated as T.
inline char reference_char(int ch) {
  ch = toupper(ch);
  return (ch == 'A' || ch == 'C' || ch == 'G' || ch == 'N') ? static_cast<char>(ch) : 'T';
}

inline bool passed_over(int ch) { return ch == '\n' || ch == '\r' || ch == ' '; }

// Skips sequence lines up to the next header (left unread) or the end.
void skip_chromosome(FILE* fp) {
  // Starts as true because the header line has just been consumed. The next '>' is pushed back for
  // the header search in parse_read_lists.
  bool line_start = true;
  for (;;) {
    int ch = getc_unlocked(fp);
    if (ch == EOF) return;
    if (line_start && ch == '>') {
      ungetc(ch, fp);
      return;
    }
    line_start = ch == '\n';
  }
}

bool stopping(const SNP_Calling_Parameters* p) { return p->disk_is_full || p->stop_workers; }

// 0 when the chromosome is done (or the scan must stop: see stopping()),
// -1 when memory is short or the reference cannot be re-read.
int run_chromosome_search(FILE* fp, FILE* out, const char* name, const char* prefix,
                          const known_chromosome_index& chromosomes, SNP_Calling_Parameters* p, int* block_counter,
                          int id, int T, char* buffer) {
  // A chromosome without a known length forms no blocks. The workers decide this from the same
  // table, so their block counters stay equal.
  const chromosome_t* c = name[0] ? chromosomes.find(name) : nullptr;
  if (!c || c->known_length == 0) {
    if (id == 0) print_in_box(89, 0, 0, "WARNING chromosome %c[36m%s%c[0m is not in the SAM header.", 27, name, 27);
    skip_chromosome(fp);
    return 0;
  }
  const int block_size = BASE_BLOCK_LENGTH;
  unsigned long long chro_bases = 0;
  for (bool chro_end = false; !chro_end;) {
    int L = 0;
    while (L < block_size) {
      int ch = getc_unlocked(fp);
      if (ch == EOF) {
        chro_end = true;
        break;
      }
      if (ch == '>') {
        ungetc(ch, fp);
        chro_end = true;
        break;
      }
      if (passed_over(ch)) continue;
      buffer[L++] = reference_char(ch);
    }
    chro_bases += L;
    int ahead = 0;
    if (!chro_end) {
      // The bases read ahead belong to the next block too, so the stream goes back afterwards;
      // without that the next block would lose them. This needs a reference that can be sought in,
      // not a pipe. At a chromosome's end there is nothing to read ahead.
      off_t back = ftello(fp);
      while (ahead < SNP_BLOCK_LOOKAHEAD) {
        int ch = getc_unlocked(fp);
        if (ch == EOF || ch == '>') break;
        if (passed_over(ch)) continue;
        buffer[L + ahead++] = reference_char(ch);
      }
      if (back < 0 || fseeko(fp, back, SEEK_SET) != 0) {
        console_printf("ERROR: the reference file cannot be read again at its block ends: '%s'.\n", name);
        return -1;
      }
    }
    buffer[L + ahead] = 0;
    // A chromosome that ends on a block boundary forms no empty block.
    if (L == 0) break;
    // The counter runs on across chromosomes and also counts the blocks left to others. With T of
    // 3, worker 1 calls blocks 1, 4, 7 and so on.
    const int k = *block_counter;
    if (k % T == id) {
      // The block that crosses the known length is passed over as a whole, with the bases it holds
      // before that length.
      if (chro_bases > c->known_length) {
        print_in_box(80, 0, 0, "Ignored in: %s@%d by thr %d/%d [tid=%d]\n", name, static_cast<int>(chro_bases), id, T, k);
      } else {
        int rc = process_snp_votes(out, static_cast<unsigned int>(chro_bases), L, buffer, name, prefix, p);
        if (rc < 0) return -1;
        // A result of 1 covers a failed write and a broken block file alike; both stop the workers
        // and end with the output deleted.
        if (rc > 0) p->disk_is_full = 1;
        print_in_box(89, 0, 0, "processed block %c[36m%s@%d%c[0m by thread %d/%d [block number=%d/%d]", 27, name,
                     static_cast<int>(chro_bases), 27, id + 1, T, k + 1 - p->empty_blocks.load(), p->all_blocks);
      }
      // Tested only after a block of the worker's own. The 0 does not mean success here:
      // parse_read_lists asks stopping() again before it reads on.
      if (stopping(p)) return 0;
    }
    (*block_counter)++;
  }
  if (chro_bases < c->known_length && id == 0)
    console_printf("WARNING: Chromosome is shorter than expected: %s\n", name);
  return 0;
}

// The header line after '>': the name up to a space, '|' or tab; the rest
// of the line is consumed.
std::string read_header_name(FILE* fp) {
  std::string name;
  bool in_name = true;
  for (;;) {
    int ch = getc_unlocked(fp);
    if (ch == EOF || ch == '\n') break;
    // The first separator ends the name for good, so "chr1 primary" gives chr1. A name beyond 99
    // characters is cut, yet the line is still read to its end.
    if (ch == '\r' || ch == ' ' || ch == '|' || ch == '\t') in_name = false;
    if (in_name && name.size() < MAX_HEADER_NAME) name.push_back(static_cast<char>(ch));
  }
  return name;
}

int parse_read_lists(const char* in_FASTA_file, FILE* out, const char* prefix, chromosome_t* table,
                     SNP_Calling_Parameters* p, int T, int id) {
  // A stream per worker lets each seek back at block ends without moving the others, and makes
  // getc_unlocked sufficient.
  FILE* fp = fopen(in_FASTA_file, "r");
  if (!fp) {
    console_printf("Referenced Genome not found or inaccessible: '%s'.\n", in_FASTA_file);
    return -1;
  }
  struct stat st;
  const double file_size = fstat(fileno(fp), &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 1.0;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[BASE_BLOCK_LENGTH + SNP_BLOCK_LOOKAHEAD + 1]);
  if (!buffer) {
    fclose(fp);
    console_printf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  known_chromosome_index chromosomes(table);
  int block_counter = 0, result = 0;
  bool line_start = true;
  while (!result && !stopping(p)) {
    int ch = getc_unlocked(fp);
    if (ch == EOF) break;
    if (!(line_start && ch == '>')) {
      line_start = ch == '\n';
      continue;
    }
    std::string name = read_header_name(fp);
    result = run_chromosome_search(fp, out, name.c_str(), prefix, chromosomes, p, &block_counter, id, T, buffer.get());
    // The search returns in front of a '>' or at the end of the file unless the scan stops, so the
    // next byte counts as a line start.
    line_start = true;
    if (snp_progress_report_callback) {
      off_t at = ftello(fp);
      // Maps the place in the file to the range 3000 to 10000: halfway gives 6500.
      snp_progress_report_callback(40, 10, static_cast<int>(3000 + 7000 * (at > 0 ? at / file_size : 1.0)));
    }
  }
  fclose(fp);
  return result;
}

void* parse_read_lists_wrapper(void* arg) {
  auto* ctx = static_cast<parse_read_thread_context*>(arg);
  ctx->result = parse_read_lists(ctx->in_FASTA_file, ctx->out_fp, ctx->temp_prefix, ctx->chromosomes,
                                 ctx->parameters, ctx->all_threads, ctx->thread_id);
  // The flag tells the other workers to stop while they still run; the result itself is read only
  // after the join.
  if (ctx->result) ctx->parameters->stop_workers = 1;
  return nullptr;
}

// The column line must stay last, since write_vcf_header puts the contig lines in front of the
// last entry.
const char* const VCF_HEADER[] = {
    "##fileformat=VCFv4.0",
    "##comment=The QUAL values for the SNPs in this VCF file are calculated as min(40, - log_10 (p_value)), where "
    "p_value is from the Fisher's Exact Test. The QUAL values for the Indels in this VCF file are always 1.0.",
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Read Depth\">",
    "##INFO=<ID=BGMM,Number=1,Type=Integer,Description=\"Number of mismatched bases in the background (for SNP "
    "only)\">",
    "##INFO=<ID=BGTOTAL,Number=1,Type=Integer,Description=\"Total number of bases in the background (for SNP "
    "only)\">",
    "##INFO=<ID=MM,Number=1,Type=String,Description=\"Number of supporting reads for each alternative allele (for "
    "SNP only)\">",
    "##INFO=<ID=INDEL,Number=0,Type=Flag,Description=\"Indicates that the variant is an INDEL.\">",
    "##INFO=<ID=SR,Number=1,Type=Integer,Description=\"Number of supporting reads (for INDEL only)\">",
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO",
};

// The fixed lines, a "##contig" line per chromosome of the alignments'
// headers (bcftools and others refuse rows of undeclared contigs), then the
// column line.  A chromosome that several inputs name is declared once.
bool write_vcf_header(FILE* out, const chromosome_t* chromosomes) {
  const size_t fixed = sizeof(VCF_HEADER) / sizeof(VCF_HEADER[0]);
  bool ok = true;
  // The fprintf stands before ok in the expression, so one failure does not keep the later lines
  // from being tried.
  for (size_t i = 0; i + 1 < fixed; i++) ok = fprintf(out, "%s\n", VCF_HEADER[i]) >= 0 && ok;
  std::unordered_set<std::string> declared;
  for (const chromosome_t* c = chromosomes; c->chromosome_name[0]; c++)
    if (declared.insert(c->chromosome_name).second)
      ok = fprintf(out, "##contig=<ID=%s,length=%llu>\n", c->chromosome_name,
                   static_cast<unsigned long long>(c->known_length)) >= 0 &&
           ok;
  return fprintf(out, "%s\n", VCF_HEADER[fixed - 1]) >= 0 && ok;
}

}  // namespace

int parse_read_lists_maybe_threads(const char* in_FASTA_file, const char* out_file, const char* prefix,
                                   chromosome_t* chromosomes, SNP_Calling_Parameters* p, int T) {
  FILE* out = fopen(out_file, "w");
  if (!out) {
    console_printf("Cannot open the output file: '%s'\n", out_file);
    return -1;
  }
  // A failed header skips the scan but still goes through the closing and deleting below.
  if (!write_vcf_header(out, chromosomes)) p->disk_is_full = 1;

  int result = 0;
  if (p->disk_is_full) {
    // Nothing more can be written.
  } else if (T < 2) {
    result = parse_read_lists(in_FASTA_file, out, prefix, chromosomes, p, 1, 0);
  } else {
    zandrel_lock_t output_lock;
    zandrel_init_lock(&output_lock);
    p->output_fp_lock = &output_lock;
    // Sized once up front, so the addresses handed to the threads stay valid until the joins.
    std::vector<parse_read_thread_context> contexts(T);
    std::vector<pthread_t> threads;
    threads.reserve(T);
    for (int i = 0; i < T; i++) {
      contexts[i] = {i, T, p, prefix, in_FASTA_file, chromosomes, out, 0};
      pthread_t th;
      if (pthread_create(&th, nullptr, parse_read_lists_wrapper, &contexts[i]) != 0) {
        console_printf("Cannot allocate memory for threads. Please try to reduce the thread number.\n");
        // The missing worker's share of the blocks would go uncalled, so the workers already
        // started are told to stop. They are still joined before the lock and the output go away.
        p->stop_workers = 1;
        result = -1;
        break;
      }
      threads.push_back(th);
    }
    for (pthread_t th : threads) pthread_join(th, nullptr);
    for (size_t i = 0; i < threads.size(); i++)
      if (contexts[i].result) result = -1;
    p->output_fp_lock = nullptr;
    zandrel_destroy_lock(&output_lock);
  }
  // Buffered rows are written out here, so a full disk may first show at this point; the close
  // must come before the test and the deletion. A write failure then outranks a worker's -1.
  if (fclose(out) != 0) p->disk_is_full = 1;
  if (p->disk_is_full) {
    unlink_output_file(out_file);
    console_printf(
        "%s\n", "ERROR: cannot write into the output VCF file. Please check the disk space in the output directory.");
    return 1;
  }
  return result;
}
