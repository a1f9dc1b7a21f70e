#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aligner/aligner.h"
#include "testkit.h"

namespace {

struct mate_t {
  std::string seq, qual;
};
struct pair_t {
  std::string name;
  mate_t m1, m2;
};

std::string revcomp(std::string s) {
  std::reverse(s.begin(), s.end());
  for (char& c : s) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return s;
}

std::vector<pair_t> make_pairs(int n, unsigned seed, int min_len = 30, int max_len = 90) {
  std::mt19937 rng(seed);
  std::vector<pair_t> out;
  for (int i = 0; i < n; i++) {
    pair_t p;
    p.name = "frag" + std::to_string(i);
    for (mate_t* m : {&p.m1, &p.m2}) {
      int len = min_len + static_cast<int>(rng() % (max_len - min_len + 1));
      for (int k = 0; k < len; k++) {
        m->seq += "ACGT"[rng() % 4];
        m->qual += static_cast<char>('#' + rng() % 40);
      }
    }
    out.push_back(p);
  }
  return out;
}

std::string fastq_of(const std::vector<pair_t>& pairs, int end, size_t count = SIZE_MAX) {
  std::string text;
  for (size_t i = 0; i < pairs.size() && i < count; i++) {
    const mate_t& m = end == 1 ? pairs[i].m1 : pairs[i].m2;
    text += "@" + pairs[i].name + (end == 1 ? "/1" : "/2") + " extra\n" + m.seq + "\n+\n" + m.qual + "\n";
  }
  return text;
}

void write_gzip(const std::string& path, const std::string& text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

// One SAM line of a mate; mapped mates of odd fragments lie on the reverse
// strand, so the file holds their reverse complement.
std::string sam_line(const pair_t& p, int end, int extra_flag = 0) {
  const mate_t& m = end == 1 ? p.m1 : p.m2;
  int index = std::atoi(p.name.c_str() + 4);
  bool reverse = index % 2 == 1;
  int flag = 1 | (end == 1 ? 0x40 : 0x80) | extra_flag;
  std::string seq = m.seq, qual = m.qual;
  if (reverse) {
    flag |= 0x10;
    seq = revcomp(seq);
    std::reverse(qual.begin(), qual.end());
  } else {
    flag |= 0x20;
  }
  int pos = 100 + index * 10, mate_pos = pos + 50;
  if (end == 2) std::swap(pos, mate_pos);
  return p.name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t60\t" +
         std::to_string(seq.size()) + "M\t=\t" + std::to_string(mate_pos) + "\t0\t" + seq + "\t" + qual +
         "\tNH:i:1\n";
}

const char* SAM_HEADER = "@HD\tVN:1.0\tSO:unsorted\n@SQ\tSN:chr1\tLN:100000\n";

std::string adjacent_sam(const std::vector<pair_t>& pairs) {
  std::string text = SAM_HEADER;
  for (const auto& p : pairs) text += sam_line(p, 1) + sam_line(p, 2);
  return text;
}

// All first mates in order, then all second mates in reverse order.
std::string apart_sam(const std::vector<pair_t>& pairs) {
  std::string text = SAM_HEADER;
  for (const auto& p : pairs) text += sam_line(p, 1);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) text += sam_line(*it, 2);
  return text;
}

void sam_to_bam(const std::string& sam, const std::string& bam) {
  ASSERT_EQ(testkit::run_command("samtools view -b -o '" + bam + "' '" + sam + "' 2>&1"), 0);
}

struct fetched_t {
  zandrel_read_number_t number;
  std::string name1, seq1, qual1, name2, seq2, qual2;
  unsigned len1, len2;
  bool operator<(const fetched_t& o) const { return number < o.number; }
};

struct run_t {
  global_context_t* ctx;
  testkit::TempDir dir;
  bool opened = false;
  run_t() : ctx(create_global_context()) {
    init_global_context(ctx);
    snprintf(ctx->config.output_prefix, sizeof(ctx->config.output_prefix), "%s/out.bam", dir.path().c_str());
    EXPECT_EQ(init_core_temp_path(ctx), 0);
    zandrel_init_lock(&ctx->input_reads.input_lock);
  }
  ~run_t() {
    if (opened) {
      geinput_close(&ctx->input_reads.first_read_file);
      if (ctx->input_reads.is_paired_end_reads) geinput_close(&ctx->input_reads.second_read_file);
    }
    if (ctx->will_remove_input_file & CORE_REMOVE_FIRST_INPUT) unlink(ctx->config.first_read_file);
    zandrel_destroy_lock(&ctx->input_reads.input_lock);
    free_global_context(ctx);
  }
  void reads(const std::string& first, const std::string& second = "") {
    snprintf(ctx->config.first_read_file, sizeof(ctx->config.first_read_file), "%s", first.c_str());
    snprintf(ctx->config.second_read_file, sizeof(ctx->config.second_read_file), "%s", second.c_str());
    ctx->input_reads.is_paired_end_reads = second.empty() ? 0 : 1;
  }
  void sam(const std::string& path, int is_bam) {
    reads(path);
    ctx->config.is_SAM_file_input = 1;
    ctx->config.is_BAM_input = is_bam;
  }
  // As the set-up opens them.
  int open() {
    int r = core_geinput_open(ctx, &ctx->input_reads.first_read_file, 1, 1);
    if (r) return r;
    ctx->config.space_type = ctx->input_reads.first_read_file.space_type;
    if (ctx->input_reads.is_paired_end_reads) {
      r = core_geinput_open(ctx, &ctx->input_reads.second_read_file, 2, 1);
      if (r) {
        geinput_close(&ctx->input_reads.first_read_file);
        return r;
      }
    }
    opened = true;
    return 0;
  }
  gene_input_t* in2() { return ctx->input_reads.is_paired_end_reads ? &ctx->input_reads.second_read_file : nullptr; }
  // Fetches until no read comes, in `threads` workers at once, each taking
  // runs of run_length reads as the passes' workers do (0: one at a time).
  // With progress, worker 0 reports after every fetch as the passes do.
  std::vector<fetched_t> fetch_all(int threads = 1, int remove_color_head = 1, bool progress = false,
                                   int run_length = 0) {
    std::vector<std::vector<fetched_t>> per_thread(threads);
    auto worker = [&](int t) {
      thread_context_t me{};
      me.thread_id = t;
      std::unique_ptr<read_run_t, void (*)(read_run_t*)> run(run_length ? create_read_run(run_length) : nullptr,
                                                              destroy_read_run);
      me.read_run = run.get();
      for (;;) {
        char n1[GENE_INPUT_MAX_NAME_LENGTH + 1] = {}, n2[GENE_INPUT_MAX_NAME_LENGTH + 1] = {};
        char s1[GENE_INPUT_MAX_READ_LENGTH + 2] = {}, s2[GENE_INPUT_MAX_READ_LENGTH + 2] = {};
        char q1[GENE_INPUT_MAX_READ_LENGTH + 2] = {}, q2[GENE_INPUT_MAX_READ_LENGTH + 2] = {};
        unsigned l1 = 99, l2 = 99;
        zandrel_read_number_t no = -7;
        if (fetch_next_read_pair(ctx, run_length ? &me : nullptr, &ctx->input_reads.first_read_file, in2(), &l1,
                                 &l2, n1, n2, s1, s2, q1, q2, remove_color_head, &no)) {
          EXPECT_EQ(no, -1);
          break;
        }
        per_thread[t].push_back({no, n1, s1, q1, n2, s2, q2, l1, l2});
        if (progress && t == 0) show_progress(ctx, &me, no, STEP_VOTING);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) pool.emplace_back(worker, t);
    for (auto& th : pool) th.join();
    std::vector<fetched_t> all;
    for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    return all;
  }
  void rewind_to(gene_inputfile_position_t* p1, gene_inputfile_position_t* p2) {
    geinput_seek(&ctx->input_reads.first_read_file, p1);
    if (in2()) geinput_seek(in2(), p2);
    ctx->running_processed_reads_in_chunk = 0;
  }
  void tell(gene_inputfile_position_t* p1, gene_inputfile_position_t* p2) {
    geinput_tell(&ctx->input_reads.first_read_file, p1);
    if (in2()) geinput_tell(in2(), p2);
  }
};

// The fetch hands out the second mate reverse-complemented ("fr").
void expect_pairs(const std::vector<fetched_t>& got, const std::vector<pair_t>& want, bool by_name = false) {
  ASSERT_EQ(got.size(), want.size());
  std::vector<fetched_t> sorted = got;
  if (by_name)
    std::sort(sorted.begin(), sorted.end(), [](const fetched_t& a, const fetched_t& b) {
      return std::atoi(a.name1.c_str() + 4) < std::atoi(b.name1.c_str() + 4);
    });
  for (size_t i = 0; i < want.size(); i++) {
    const fetched_t& f = sorted[i];
    if (!by_name) {
      EXPECT_EQ(f.number, static_cast<zandrel_read_number_t>(i));
    }
    EXPECT_EQ(f.name1.substr(0, want[i].name.size()), want[i].name);
    EXPECT_EQ(f.seq1, want[i].m1.seq) << i;
    EXPECT_EQ(f.qual1, want[i].m1.qual) << i;
    EXPECT_EQ(f.seq2, revcomp(want[i].m2.seq)) << i;
    std::string q2 = want[i].m2.qual;
    std::reverse(q2.begin(), q2.end());
    EXPECT_EQ(f.qual2, q2) << i;
    EXPECT_EQ(f.len1, want[i].m1.seq.size());
    EXPECT_EQ(f.len2, want[i].m2.seq.size());
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Every source of the same pairs gives the same pairs: two FASTQ files
// (plain or gzip), one SAM with adjacent mates (read directly), the same
// as BAM (copied into a temporary SAM), and BAM or SAM with mates apart
// (sorted by name into a temporary SAM).
TEST(ReadInput, EverySourceOfThePairsGivesThePairs) {
  auto pairs = make_pairs(60, 11);
  struct {
    const char* kind;
    bool sorted_by_name;     // the run reads a name-sorted copy
    bool temporary;          // the run reads a temporary SAM
    const char* message;     // console text the conversion shows
  } cases[] = {
      {"fastq", false, false, nullptr},
      {"fastq.gz", false, false, nullptr},
      {"sam-adjacent", false, false, "The input SAM file contains paired-end reads."},
      {"bam-adjacent", false, true, "Convert the input BAM file..."},
      {"sam-apart", true, true, "The input SAM file is unsorted. Reorder it..."},
      {"bam-apart", true, true, "The input BAM file is unsorted. Reorder it..."},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.kind);
    run_t run;
    std::string kind = one.kind;
    if (kind == "fastq") {
      testkit::write_file(run.dir.file("r1.fq"), fastq_of(pairs, 1));
      testkit::write_file(run.dir.file("r2.fq"), fastq_of(pairs, 2));
      run.reads(run.dir.file("r1.fq"), run.dir.file("r2.fq"));
    } else if (kind == "fastq.gz") {
      write_gzip(run.dir.file("r1.fq.gz"), fastq_of(pairs, 1));
      write_gzip(run.dir.file("r2.fq.gz"), fastq_of(pairs, 2));
      run.reads(run.dir.file("r1.fq.gz"), run.dir.file("r2.fq.gz"));
    } else {
      bool apart = kind.find("apart") != std::string::npos;
      std::string sam = run.dir.file("in.sam");
      testkit::write_file(sam, apart ? apart_sam(pairs) : adjacent_sam(pairs));
      if (kind.rfind("bam", 0) == 0) {
        sam_to_bam(sam, run.dir.file("in.bam"));
        run.sam(run.dir.file("in.bam"), 1);
      } else {
        run.sam(sam, 0);
      }
    }
    testkit::ConsoleCapture console;
    ASSERT_EQ(run.open(), 0);
    std::string text = console.text();
    if (one.message) {
      EXPECT_NE(text.find(one.message), std::string::npos) << text;
    }
    EXPECT_EQ(run.ctx->input_reads.is_paired_end_reads, 1);
    std::string reading = run.ctx->config.first_read_file;
    if (one.temporary) {
      EXPECT_EQ(reading, std::string(run.ctx->config.temp_file_prefix) + ".sam");
      EXPECT_EQ(run.ctx->will_remove_input_file, CORE_REMOVE_FIRST_INPUT);
    } else {
      EXPECT_EQ(run.ctx->will_remove_input_file, 0);
    }
    auto got = run.fetch_all();
    expect_pairs(got, pairs, one.sorted_by_name);
  }
}

// Fetches from 4 workers at once give dense, unique numbers in input order
// with the mates of a pair together, whether workers take one read at a
// time or runs of reads (a run of 7 leaves a short last run).
TEST(ReadInput, ThreadedFetchKeepsNumbersDenseAndPairsTogether) {
  auto pairs = make_pairs(3000, 5);
  for (const char* kind : {"plain", "gzip"}) {
    SCOPED_TRACE(kind);
    for (auto [threads, run_length] : {std::pair{1, 0}, {4, 0}, {1, 64}, {4, 7}, {4, 64}}) {
      SCOPED_TRACE(testing::Message() << threads << " workers, runs of " << run_length);
      run_t run;
      std::string r1 = run.dir.file("r1.fq"), r2 = run.dir.file("r2.fq");
      if (std::string(kind) == "gzip") {
        write_gzip(r1, fastq_of(pairs, 1));
        write_gzip(r2, fastq_of(pairs, 2));
      } else {
        testkit::write_file(r1, fastq_of(pairs, 1));
        testkit::write_file(r2, fastq_of(pairs, 2));
      }
      run.reads(r1, r2);
      ASSERT_EQ(run.open(), 0);
      run.ctx->input_reads.first_read_file_size = testkit::read_file(r1).size();
      run.ctx->input_reads.avg_read_length = 250;
      run.ctx->index_block_number = 1;
      testkit::ConsoleCapture console;
      auto got = run.fetch_all(threads, 1, true, run_length);
      // Worker 0 may never fetch past read 1,000 when the others outrun it.
      if (threads == 1) {
        EXPECT_NE(console.text().find("% completed, "), std::string::npos);
      }
      expect_pairs(got, pairs);
      EXPECT_EQ(run.ctx->running_processed_reads_in_chunk, 3000);
    }
  }
}

// A chunk of exactly reads_per_chunk is full: the next fetch gets no read
// although the input holds more, and a run of reads stops there too;
// rewinding gives the same reads again, and the next chunk starts where the
// first ended.
TEST(ReadInput, FullChunkAndRewinding) {
  auto pairs = make_pairs(13, 21);
  for (auto [kind, run_length] : {std::pair{"plain", 0}, {"gzip", 0}, {"plain", 3}, {"gzip", 64}}) {
    SCOPED_TRACE(testing::Message() << kind << ", runs of " << run_length);
    run_t run;
    std::string r1 = run.dir.file("r1.fq"), r2 = run.dir.file("r2.fq");
    if (std::string(kind) == "gzip") {
      write_gzip(r1, fastq_of(pairs, 1));
      write_gzip(r2, fastq_of(pairs, 2));
    } else {
      testkit::write_file(r1, fastq_of(pairs, 1));
      testkit::write_file(r2, fastq_of(pairs, 2));
    }
    run.reads(r1, r2);
    run.ctx->config.reads_per_chunk = 5;
    ASSERT_EQ(run.open(), 0);
    gene_inputfile_position_t start1, start2, end1, end2;
    run.tell(&start1, &start2);
    auto first = run.fetch_all(4, 1, false, run_length);
    expect_pairs(first, std::vector<pair_t>(pairs.begin(), pairs.begin() + 5));
    run.tell(&end1, &end2);
    run.rewind_to(&start1, &start2);
    auto again = run.fetch_all(4, 1, false, run_length);
    expect_pairs(again, std::vector<pair_t>(pairs.begin(), pairs.begin() + 5));
    run.rewind_to(&end1, &end2);
    auto second = run.fetch_all(1, 1, false, run_length);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(second[0].seq1, pairs[5].m1.seq);
    run.ctx->running_processed_reads_in_chunk = 0;
    auto last = run.fetch_all(1, 1, false, run_length);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[2].seq1, pairs[12].m1.seq);
  }
}

// Secondary records never reach the passes: a pair with a secondary end is
// skipped as a whole.
TEST(ReadInput, PairWithASecondaryEndIsSkipped) {
  auto pairs = make_pairs(6, 3);
  for (int secondary_end : {1, 2}) {
    run_t run;
    std::string text = SAM_HEADER;
    for (size_t i = 0; i < pairs.size(); i++) {
      int flag_1 = (i == 2 && secondary_end == 1) ? 0x100 : 0;
      int flag_2 = (i == 2 && secondary_end == 2) ? 0x100 : 0;
      text += sam_line(pairs[i], 1, flag_1) + sam_line(pairs[i], 2, flag_2);
    }
    testkit::write_file(run.dir.file("in.sam"), text);
    run.sam(run.dir.file("in.sam"), 0);
    ASSERT_EQ(run.open(), 0);
    auto got = run.fetch_all();
    std::vector<pair_t> want = pairs;
    want.erase(want.begin() + 2);
    expect_pairs(got, want);
  }
}

TEST(ReadInput, SingleEndSamIsDecidedByItsFirstRecord) {
  auto pairs = make_pairs(4, 8);
  run_t run;
  std::string text = SAM_HEADER;
  text += pairs[0].name + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + pairs[0].m1.seq + "\t" + pairs[0].m1.qual + "\n";
  for (size_t i = 1; i < pairs.size(); i++) text += sam_line(pairs[i], 1) + sam_line(pairs[i], 2);
  testkit::write_file(run.dir.file("in.sam"), text);
  run.sam(run.dir.file("in.sam"), 0);
  testkit::ConsoleCapture console;
  ASSERT_EQ(run.open(), 0);
  EXPECT_NE(console.text().find("The input SAM file contains single-end reads."), std::string::npos);
  EXPECT_EQ(run.ctx->input_reads.is_paired_end_reads, 0);
  EXPECT_EQ(run.ctx->will_remove_input_file, 0);
  auto got = run.fetch_all();
  ASSERT_EQ(got.size(), 7u);  // every line is a read of its own
  EXPECT_EQ(got[0].seq1, pairs[0].m1.seq);
}

// With the do-not-check variable a SAM input is used unchanged as paired;
// a BAM input is still turned into SAM text before the SAM reader sees it.
TEST(ReadInput, UncheckedInputIsPairedAndBamIsStillConverted) {
  auto pairs = make_pairs(20, 9);
  for (int is_bam : {0, 1}) {
    SCOPED_TRACE(is_bam);
    run_t run;
    std::string sam = run.dir.file("in.sam");
    testkit::write_file(sam, adjacent_sam(pairs));
    if (is_bam) sam_to_bam(sam, run.dir.file("in.bam"));
    run.sam(is_bam ? run.dir.file("in.bam") : sam, is_bam);
    ScopedEnv env(CORE_DO_NOT_CHECK_INPUT_ENV, "1");
    testkit::ConsoleCapture console;
    ASSERT_EQ(run.open(), 0);
    EXPECT_NE(console.text().find("\nWARNING: The SAM input file was assumed to be sorted by name.\nENV: "
                                  "ZANDREL_DO_NOT_CHECK_INPUT\n"),
              std::string::npos);
    EXPECT_EQ(run.ctx->input_reads.is_paired_end_reads, 1);
    EXPECT_EQ(run.ctx->will_remove_input_file, is_bam ? CORE_REMOVE_FIRST_INPUT : 0);
    expect_pairs(run.fetch_all(), pairs);
  }
}

// Whether an end exists is the fetch's result, not its length: a read
// trimmed to nothing beside a mate with bases is still a pair.  A second
// file with one read fewer stops the run, reported once.
TEST(ReadInput, EndExistenceAndUnequalFiles) {
  {
    run_t run;
    auto pairs = make_pairs(3, 4, 40, 40);
    pairs[1].m1.seq = "ACGTACGT";
    pairs[1].m1.qual = "IIIIIIII";
    testkit::write_file(run.dir.file("r1.fq"), fastq_of(pairs, 1));
    testkit::write_file(run.dir.file("r2.fq"), fastq_of(pairs, 2));
    run.reads(run.dir.file("r1.fq"), run.dir.file("r2.fq"));
    run.ctx->config.read_trim_5 = 10;
    ASSERT_EQ(run.open(), 0);
    testkit::ConsoleCapture console;
    auto got = run.fetch_all();
    EXPECT_EQ(console.text(), "");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].len1, 0u);
    EXPECT_EQ(got[1].len2, 30u);
    EXPECT_EQ(got[1].seq1, "");
    EXPECT_EQ(run.ctx->input_reads.is_internal_error, 0);
  }
  {
    run_t run;
    auto pairs = make_pairs(10, 4);
    testkit::write_file(run.dir.file("r1.fq"), fastq_of(pairs, 1));
    testkit::write_file(run.dir.file("r2.fq"), fastq_of(pairs, 2, 9));
    run.reads(run.dir.file("r1.fq"), run.dir.file("r2.fq"));
    ASSERT_EQ(run.open(), 0);
    testkit::ConsoleCapture console;
    auto got = run.fetch_all(4);
    run.fetch_all(2);
    std::string text = console.text();
    const std::string message =
        "\nERROR: two input files have different amounts of reads!\nThe program has to terminate and no alignment "
        "results were generated!\n\n";
    EXPECT_EQ(got.size(), 9u);
    ASSERT_NE(text.find(message), std::string::npos);
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << "reported twice";
    EXPECT_EQ(run.ctx->input_reads.is_internal_error, 1);
  }
}

// A gzip FASTQ whose last member fails its CRC-32, past what opening
// decodes: the fetch stops there as a failed input (once said), single-end
// and paired alike, rather than as the end of the reads.
TEST(ReadInput, DamagedGzipFastqIsAFailedInput) {
  auto pairs = make_pairs(6000, 21);
  for (bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "paired" : "single");
    run_t run;
    write_gzip(run.dir.file("r1.fq.gz"), fastq_of(pairs, 1));
    std::string data = testkit::read_file(run.dir.file("r1.fq.gz"));
    data[data.size() - 7] = static_cast<char>(data[data.size() - 7] ^ 0x20);
    testkit::write_file(run.dir.file("r1.fq.gz"), data);
    testkit::write_file(run.dir.file("r2.fq"), fastq_of(pairs, 2));
    run.reads(run.dir.file("r1.fq.gz"), paired ? run.dir.file("r2.fq") : "");
    ASSERT_EQ(run.open(), 0);
    testkit::ConsoleCapture console;
    auto got = run.fetch_all(4);
    const std::string text = console.text();
    EXPECT_LT(got.size(), pairs.size());
    EXPECT_EQ(run.ctx->input_reads.is_internal_error, 1);
    const std::string message = "\nERROR: the input reads could not be read to their end.\n";
    ASSERT_NE(text.find(message), std::string::npos) << text;
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << "reported twice";
    EXPECT_EQ(text.find("different amounts of reads"), std::string::npos) << text;
  }
}

// An input that fails part way stops the handout at the same read whatever
// the workers and their runs: every read before the failure is handed out
// once, none after it, and the failure is said once.  (How far a damaged
// gzip member is decoded ahead before its check fails depends on timing:
// there the reads handed out are whole, but their number may vary.)
TEST(ReadInput, FailedInputStopsEveryWorkerLayoutAtTheSameRead) {
  auto pairs = make_pairs(6000, 23);
  const std::string first = fastq_of(pairs, 1);
  // The first file ends in the middle of its last read's bases.
  const size_t last_len = pairs.back().m1.seq.size();
  const std::string cut = first.substr(0, first.size() - (2 * last_len + 4) + last_len / 2);
  struct {
    const char* what;
    std::string r1;  // "gzip:" before a text to damage its last member
    std::string r2;
    const char* message;
    bool same_read;
  } cases[] = {
      {"second file one read short", first, fastq_of(pairs, 2, 5999), "different amounts of reads", true},
      {"first file cut inside a record", cut, fastq_of(pairs, 2), "could not be read to their end", true},
      {"damaged gzip member", "gzip:" + first, fastq_of(pairs, 2), "could not be read to their end", false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    long long handed_out = -1;
    for (auto [threads, run_length] : {std::pair{1, 0}, {4, 0}, {1, 64}, {4, 7}, {8, 64}}) {
      SCOPED_TRACE(testing::Message() << threads << " workers, runs of " << run_length);
      run_t run;
      std::string r1 = run.dir.file("r1.fq"), r2 = run.dir.file("r2.fq");
      if (one.r1.rfind("gzip:", 0) == 0) {
        r1 += ".gz";
        write_gzip(r1, one.r1.substr(5));
        std::string data = testkit::read_file(r1);
        data[data.size() - 7] = static_cast<char>(data[data.size() - 7] ^ 0x20);
        testkit::write_file(r1, data);
      } else {
        testkit::write_file(r1, one.r1);
      }
      testkit::write_file(r2, one.r2);
      run.reads(r1, r2);
      ASSERT_EQ(run.open(), 0);
      testkit::ConsoleCapture console;
      auto got = run.fetch_all(threads, 1, false, run_length);
      const std::string text = console.text();
      ASSERT_LT(got.size(), pairs.size());
      if (handed_out < 0) handed_out = static_cast<long long>(got.size());
      expect_pairs(got, std::vector<pair_t>(pairs.begin(), pairs.begin() + got.size()));
      if (one.same_read) {
        EXPECT_EQ(static_cast<long long>(got.size()), handed_out);
      }
      EXPECT_EQ(run.ctx->input_reads.is_internal_error, 1);
      const size_t at = text.find(one.message);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find(one.message, at + 1), std::string::npos) << "reported twice";
    }
  }
}

// A broken record in either file ends the fetching at that read whatever
// the number of workers: the reads before it are handed out, none after,
// and the run is marked failed once.
TEST(ReadInput, BrokenFastqStopsEveryThreadCountAtTheSameRead) {
  auto pairs = make_pairs(3000, 9);
  const std::string first = fastq_of(pairs, 1), second = fastq_of(pairs, 2);
  // Line 4 * 1500 + k of a file is line k of its read 1501.
  auto broken = [](const std::string& text, int line_of_read, const std::string& with) {
    size_t at = 0;
    for (int i = 0; i < 4 * 1500 + line_of_read - 1; i++) at = text.find('\n', at) + 1;
    size_t end = text.find('\n', at);
    return text.substr(0, at) + with + text.substr(end);
  };
  struct {
    const char* what;
    bool in_second;
    std::string text;
    const char* message;
  } cases[] = {
      {"no at sign", false, broken(first, 1, "Xread"), "format issue 88"},
      {"minus for plus", true, broken(second, 3, "-"), "format issue -"},
      {"short qualities", true, broken(second, 4, "II"), "quality characters"},
      {"cut after the plus", false, first.substr(0, first.find("\n@", first.size() / 2) + 1) + "@cut\nACGT\n+\n",
       "ends in the middle of a read (the read 'cut')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> counts;
    for (auto [threads, run_length] : {std::pair{1, 0}, {8, 0}, {1, 64}, {8, 7}, {8, 64}}) {
      SCOPED_TRACE(testing::Message() << threads << " workers, runs of " << run_length);
      run_t run;
      const std::string r1 = run.dir.file("r1.fq"), r2 = run.dir.file("r2.fq");
      testkit::write_file(r1, c.in_second ? first : c.text);
      testkit::write_file(r2, c.in_second ? c.text : second);
      run.reads(r1, r2);
      ASSERT_EQ(run.open(), 0);
      testkit::ConsoleCapture console;
      auto got = run.fetch_all(threads, 1, false, run_length);
      const std::string text = console.text();
      EXPECT_EQ(run.ctx->input_reads.is_internal_error, 1);
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
      const std::string failed = "ERROR: the input reads could not be read to their end.";
      EXPECT_EQ(text.find(failed, text.find(failed) + 1), std::string::npos) << "reported twice";
      counts.push_back(got.size());
    }
    for (size_t k = 1; k < counts.size(); k++) EXPECT_EQ(counts[k], counts[0]) << k;
    if (std::string(c.what) != "cut after the plus") {
      EXPECT_EQ(counts[0], 1500u);
    }
  }
}

// Colour-space reads lose primer and first colour only when asked; their
// length counts colours and never drops below 0.
TEST(ReadInput, ColourSpaceLengths) {
  run_t run;
  std::string text = "@c1\nT012301230\n+\nIIIIIIIII\n@c2\nT0\n+\nI\n@c3\nT\n+\nI\n@c4\nG3210\n+\nIIII\n";
  testkit::write_file(run.dir.file("cs.fq"), text);
  run.reads(run.dir.file("cs.fq"));
  ASSERT_EQ(run.open(), 0);
  ASSERT_EQ(run.ctx->config.space_type, GENE_SPACE_COLOR);
  struct {
    int trim_5;
    int remove_head;
    std::vector<unsigned> lengths;
    std::vector<std::string> texts;
  } cases[] = {
      {0, 1, {9, 1, 0, 4}, {"12301230", "", "", "210"}},
      {0, 0, {9, 1, 0, 4}, {"T012301230", "T0", "T", "G3210"}},
      {20, 1, {0, 0, 0, 0}, {"", "", "", ""}},
  };
  gene_inputfile_position_t start1, start2;
  run.tell(&start1, &start2);
  for (const auto& one : cases) {
    run.rewind_to(&start1, &start2);
    run.ctx->config.read_trim_5 = static_cast<short>(one.trim_5);
    auto got = run.fetch_all(1, one.remove_head);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].len1, one.lengths[i]) << i;
      EXPECT_EQ(got[i].seq1, one.texts[i]) << i;
    }
  }
}

// Conversions that fail say why and leave no temporary file behind.
TEST(ReadInput, FailedConversionsLeaveNoTemporaryFile) {
  auto pairs = make_pairs(30, 2);
  struct {
    const char* kind;
    const char* message;
  } cases[] = {
      {"empty", "ERROR: unable to find any reads from file '"},
      {"missing", "ERROR: Unable to open file '"},
      {"broken-bam", "ERROR: the BAM format is broken."},
      {"long-name", "ERROR: read name is too long; check input format."},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.kind);
    run_t run;
    std::string kind = one.kind;
    std::string input = run.dir.file("in.sam");
    int is_bam = 0;
    if (kind == "empty") {
      testkit::write_file(input, SAM_HEADER);
    } else if (kind == "missing") {
      input = run.dir.file("none.sam");
    } else if (kind == "broken-bam") {
      testkit::write_file(input, adjacent_sam(make_pairs(3000, 1)));
      sam_to_bam(input, run.dir.file("full.bam"));
      std::string bytes = testkit::read_file(run.dir.file("full.bam"));
      testkit::write_file(run.dir.file("in.bam"), bytes.substr(0, bytes.size() * 2 / 3));
      unlink(input.c_str());
      input = run.dir.file("in.bam");
      is_bam = 1;
    } else {
      auto bad = pairs;
      bad[20].name = "frag20" + std::string(120, 'x');
      testkit::write_file(input, apart_sam(bad));
    }
    std::vector<std::string> before = run.dir.entries();
    run.sam(input, is_bam);
    testkit::ConsoleCapture console;
    EXPECT_NE(run.open(), 0);
    EXPECT_NE(console.text().find(one.message), std::string::npos);
    EXPECT_EQ(run.dir.entries(), before);
    EXPECT_EQ(run.ctx->will_remove_input_file, 0);
  }
}

}  // namespace
