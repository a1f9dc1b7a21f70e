// Helpers of the record-output tests: a small two-chromosome index built by
// the project's builder, run contexts on it, realigned locations made by
// hand, and SAM/BAM files read back through samtools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/aligner.h"
#include "entries/tool-mains.h"
#include "testkit.h"

namespace record_test {

// chrA: 3,000 bases; the second chromosome has a 90-character name and
// 2,000 bases, so section tags naming it are long.
inline const std::string LONG_NAME = "chr" + std::string(87, 'L');

// dir owns the FASTA and the index files, and index is the path prefix of the latter, so dir has
// to live for as long as contexts are loaded from it.
struct reference_t {
  testkit::TempDir dir;
  std::string index;
  std::string chrA, chrB;
};

// The same seed gives the same bases on every platform, because the output of mt19937 is fixed by
// the C++ standard while that of the library's distributions is not. The remainder by 4 is even,
// as 4 divides 2^32.
inline std::string random_bases(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Taken by value but not changed: out is built from the reversed text and then complemented in
// place. Any letter other than upper-case A, C, G and T becomes N.
inline std::string revcomp(std::string s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return out;
}

// The index is built on the first call and shared by later ones. A failed build is reported as a
// test failure with the builder's console text, yet the reference is still returned, so
// new_context then reports its own failure when loading the offsets.
inline reference_t* shared_reference() {
  static reference_t* ref = [] {
    auto* r = new reference_t;
    r->chrA = random_bases(3000, 11);
    r->chrB = random_bases(2000, 12);
    std::string fasta = ">chrA\n" + r->chrA + "\n>" + LONG_NAME + "\n" + r->chrB + "\n";
    testkit::write_file(r->dir.file("ref.fa"), fasta);
    r->index = r->dir.file("idx");
    std::vector<std::string> args = {"buildindex", "-M", "1", "-o", r->index, r->dir.file("ref.fa")};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testkit::ConsoleCapture capture;
    int status = main_buildindex(static_cast<int>(argv.size()), argv.data());
    std::string console = capture.text();
    if (status != 0) ADD_FAILURE() << console;
    return r;
  }();
  return ref;
}

// The chromosome table and the lock are members of the context, so both are released before the
// context itself. An output opened by a test is ended with close_sam or close_bam before this
// runs.
struct context_deleter {
  void operator()(global_context_t* c) const {
    destroy_offsets(&c->chromosome_table);
    zandrel_destroy_lock(&c->output_lock);
    free_global_context(c);
  }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

inline context_ptr new_context(bool paired) {
  context_ptr c(create_global_context());
  init_global_context(c.get());
  c->input_reads.is_paired_end_reads = paired ? 1 : 0;
  c->config.experiment_type = CORE_EXPERIMENT_DNASEQ;
  c->config.is_BAM_output = 0;
  // One before fragment 0, the state in which nothing has been written yet.
  c->last_written_fragment_number = -1;
  zandrel_init_lock(&c->output_lock);
  EXPECT_EQ(load_offsets(&c->chromosome_table, shared_reference()->index.c_str()), 0);
  return c;
}

// The sum is made in signed 64 bits so that pos0 may be negative: -5 gives the position five bases
// before the chromosome's first one, which is how a location hanging over the start is made.
inline unsigned int linear(global_context_t* c, const std::string& chro, long long pos0) {
  return static_cast<unsigned int>(
      static_cast<long long>(linear_gene_position(&c->chromosome_table, chro.c_str(), 0)) + pos0);
}

// One realigned location: a mapping result and its realignment.
struct location_t {
  mapping_result_t mapping{};
  realignment_result_t result{};
};

// Reference span of a CIGAR with its soft clips and insertions, as the
// realignment reports it.
inline int spanned_length(const std::string& cigar) {
  int span = 0, number = 0;
  for (char c : cigar) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      continue;
    }
    // 5S40M2I3D50M gives 5 + 40 + 2 + 3 + 50 = 100. Other operations, such as H, add nothing, but
    // their number is still dropped below so that it cannot run into the next one.
    if (c == 'M' || c == 'S' || c == 'D' || c == 'N' || c == 'I') span += number;
    number = 0;
  }
  return span;
}

// The result points at the mapping inside the same object, so a location is handed out by pointer
// and must not be copied: the copy's result would still refer to the first object's mapping. The
// lengths and counts are stored as short, so a CIGAR has to span at most 32,767.
inline std::unique_ptr<location_t> make_location(unsigned int first_base, const std::string& cigar, bool negative,
                                                 int mismatches = 0, int adjustment = 1, bool multi = false) {
  auto l = std::make_unique<location_t>();
  l->mapping.result_flags = static_cast<short>(MAPPING_FLAG_REALIGNED | (negative ? MAPPING_FLAG_NEGATIVE_STRAND : 0));
  l->mapping.selected_position = first_base;
  l->result.mapping_result = &l->mapping;
  l->result.first_base_position = first_base;
  std::snprintf(l->result.cigar_string, sizeof(l->result.cigar_string), "%s", cigar.c_str());
  l->result.final_mismatched_bases = static_cast<short>(mismatches);
  l->result.chromosomal_length = static_cast<short>(spanned_length(cigar));
  l->result.MAPQ_adjustment = static_cast<short>(adjustment);
  l->result.realign_flags = static_cast<short>(2 | (multi ? 0x20 : 0));
  return l;
}

// A read end as the realignment pass hands it over: text in the
// orientation of the fetch (read 2 already reverse-complemented).
struct read_end_t {
  std::string name, seq, qual;
};

// Gives every base the quality F, which is Phred 37 in SAM's encoding. seq must already be in the
// orientation of the fetch, as nothing is turned here.
inline read_end_t make_end(const std::string& name, const std::string& seq) {
  return {name, seq, std::string(seq.size(), 'F')};
}

struct sam_row {
  std::string qname;
  int flag = 0;
  std::string rname;
  long long pos = 0;
  int mapq = 0;
  std::string cigar, rnext;
  long long pnext = 0, tlen = 0;
  std::string seq, qual;
  std::vector<std::string> tags;
  // Compares the whole field, so the type and value belong in t, as in "NM:i:2".
  bool has_tag(const std::string& t) const {
    for (const auto& x : tags)
      if (x == t) return true;
    return false;
  }
  // Keeps the type in the answer: key "NM" on "NM:i:2" gives "i:2". The first match wins, and an
  // absent tag gives the empty string, just as a field with nothing after "NM:" does.
  std::string tag(const std::string& key) const {
    for (const auto& x : tags)
      if (x.rfind(key + ":", 0) == 0) return x.substr(key.size() + 1);
    return "";
  }
};

inline std::vector<sam_row> parse_sam(const std::string& text) {
  std::vector<sam_row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '@') continue;
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // The last field has no tab after it and runs to the end of the line. Empty fields are kept,
      // so the column numbers below stay right.
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Lines without the 11 mandatory columns are dropped silently, so a test that must notice a
    // cut record has to check the number of rows. A non-numeric flag or position, in contrast,
    // throws from the conversions below.
    if (f.size() < 11) continue;
    sam_row r;
    r.qname = f[0];
    r.flag = std::stoi(f[1]);
    r.rname = f[2];
    r.pos = std::stoll(f[3]);
    r.mapq = std::stoi(f[4]);
    r.cigar = f[5];
    r.rnext = f[6];
    r.pnext = std::stoll(f[7]);
    r.tlen = std::stoll(f[8]);
    r.seq = f[9];
    r.qual = f[10];
    r.tags.assign(f.begin() + 11, f.end());
    rows.push_back(r);
  }
  return rows;
}

// Names, lengths and order repeat those of shared_reference and open_bam; a change to one has to
// be made in all three.
inline std::string sam_header() {
  return "@HD\tVN:1.0\tSO:unsorted\n@SQ\tSN:chrA\tLN:3000\n@SQ\tSN:" + LONG_NAME + "\tLN:2000\n";
}

// SAM output into path, the header already written.
inline void open_sam(global_context_t* c, const std::string& path) {
  c->output_sam_fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(c->output_sam_fp, nullptr);
  std::fputs(sam_header().c_str(), c->output_sam_fp);
  c->config.is_BAM_output = 0;
}

// fclose writes out what is still buffered, so its result is checked to catch a late write error.
inline void close_sam(global_context_t* c) {
  ASSERT_EQ(std::fclose(c->output_sam_fp), 0);
  c->output_sam_fp = nullptr;
}

// The chromosomes have to be added before the header is finished. The writer struct is allocated
// here and freed by close_bam, and dir has to outlive it because the temporary files are placed
// there. A failed assertion leaves only this helper, not the calling test.
inline void open_bam(global_context_t* c, const std::string& path, int threads, const testkit::TempDir& dir) {
  c->output_bam_writer = static_cast<SamBam_Writer*>(std::calloc(1, sizeof(SamBam_Writer)));
  ASSERT_EQ(SamBam_writer_create(c->output_bam_writer, path.c_str(), threads, 0, dir.file("tmp").c_str()), 0);
  SamBam_writer_add_chromosome(c->output_bam_writer, "chrA", 3000, 1);
  SamBam_writer_add_chromosome(c->output_bam_writer, LONG_NAME.c_str(), 2000, 1);
  SamBam_writer_finish_header(c->output_bam_writer);
  c->config.is_BAM_output = 1;
}

// The struct is freed whatever the status, which is returned so that the test can judge it.
inline int close_bam(global_context_t* c) {
  int status = SamBam_writer_close(c->output_bam_writer);
  std::free(c->output_bam_writer);
  c->output_bam_writer = nullptr;
  return status;
}

// The records of a SAM or BAM file as samtools reads them.
inline std::vector<sam_row> samtools_rows(const std::string& path, const std::string& options = "") {
  std::string out;
  // options goes in unquoted so that it can hold several switches; path is in single quotes and so
  // must not contain one.
  EXPECT_EQ(testkit::run_command("samtools view " + options + " '" + path + "'", &out), 0) << path;
  return parse_sam(out);
}

inline bool samtools_quickcheck(const std::string& path) {
  return testkit::run_command("samtools quickcheck '" + path + "'") == 0;
}

}  // namespace record_test
