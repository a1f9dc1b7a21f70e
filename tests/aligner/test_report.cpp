/*
 * Checks the text the aligner reports about a run: the settings box, the SAM and BAM header lines,
 * the summary box with its .summary file, and the progress line. The tests take a fresh context,
 * set option or counter fields on it directly, run one reporting function while
 * testkit::ConsoleCapture holds the console output, and compare the text with lines built by the
 * helpers at the top. Callback output goes through the global progress_report_callback into
 * callback_calls, so a test clears that vector and installs the hook before the call, then removes
 * the hook again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "aligner/aligner.h"
#include "entries/tool-mains.h"
#include "testkit.h"

namespace {

// The 80-column box: a text line, a centred line.
std::string line(const std::string& text) { return "|| " + text + std::string(75 - text.size(), ' ') + "||"; }
// The two bars on both sides leave 76 columns, and an odd spare column goes to the right. For the
// 23 characters of "Completed successfully." left is (80 - 23) / 2 - 2 = 26 and the right side
// gets 76 - 23 - 26 = 27 spaces.
std::string centred(const std::string& text) {
  int left = (80 - static_cast<int>(text.size())) / 2 - 2;
  return "||" + std::string(left, ' ') + text + std::string(76 - text.size() - left, ' ') + "||";
}
// Two bars, 76 spaces, two bars. line("") gives the same string, so the expected bodies below can
// use either one for a blank row.
const std::string EMPTY = centred("");

// getline drops the newline, keeps empty lines as empty strings, and adds no extra entry for a
// newline at the very end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string one; std::getline(in, one);) out.push_back(one);
  return out;
}

// The lines from the first one that contains `from` to the first later one
// that contains `to`, both included.
std::vector<std::string> slice(const std::vector<std::string>& all, const std::string& from, const std::string& to) {
  std::vector<std::string> out;
  // Stays false until `from` is seen. If it never is, the result is empty; if `to` never follows,
  // the result runs to the last line.
  bool on = false;
  for (const auto& one : all) {
    if (!on && one.find(from) != std::string::npos) on = true;
    if (!on) continue;
    out.push_back(one);
    // The size check keeps the opening line from also closing the slice when it happens to contain
    // `to`.
    if (out.size() > 1 && one.find(to) != std::string::npos) break;
  }
  return out;
}

// Lets unique_ptr release the context through free_global_context, also when a failed ASSERT
// leaves a test early.
struct context_deleter {
  void operator()(global_context_t* c) const { free_global_context(c); }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

// The pointer takes ownership before the context is initialised. Tests rely on the defaults set
// here and change only the fields they care about.
context_ptr new_context() {
  context_ptr c(create_global_context());
  init_global_context(c.get());
  return c;
}

// The field must have room for CORE_MAX_PATH_LEN bytes. Longer text is cut and still ends in a
// NUL.
void set(char* field, const std::string& text) { std::snprintf(field, CORE_MAX_PATH_LEN, "%s", text.c_str()); }

// Escaped in the source, the border starts with two backslashes. It closes both the settings box
// and the summary box, so its version text serves as the end marker for slice.
const std::string BOTTOM = "\\\\============================== Rzandrel 0.1.0 ==============================//";

// Compares the whole box for five sets of options. A row that appears, vanishes or moves fails the
// test, not just a changed value.
TEST(SettingsBox, ByteExactForATableOfOptionSets) {
  struct option_set {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*apply)(configuration_t*);
    std::vector<std::string> body;  // between the top border and the bottom border
  };
  const std::string DASHES = centred("------------------------------------");
  // Values a case does not set show the defaults, such as 1 thread and an indel length of 5. File
  // names under Input and Output lose their directory, while the index name and the annotation
  // path are printed in full.
  option_set cases[] = {
      {"paired DNA FASTQ to BAM",
       [](configuration_t* c) {
         // This case also sets a second read file, so it expects two input rows, separate votes
         // for read1 and read2, and the fragment size limits. The single-end cases expect one "Min
         // votes" row instead.
         c->entry_program_name = CORE_PROGRAM_ZANDREL_ALIGN;
         c->experiment_type = CORE_EXPERIMENT_DNASEQ;
         set(c->first_read_file, "/data/reads/r1.fq.gz");
         set(c->second_read_file, "/data/reads/r2.fq.gz");
         set(c->output_prefix, "/out/dir/result.bam");
         set(c->index_prefix, "/idx/ce");
         c->all_threads = 4;
         // Appears in the last row as "Max alignments per multi-mapping read : 3"; cases that
         // leave it alone expect 1.
         c->multi_best_reads = 3;
         c->report_multi_mapping_reads = 1;
       },
       {EMPTY, line("Function      : Read alignment (DNA-Seq)"), line("Input file 1  : r1.fq.gz"),
        line("Input file 2  : r2.fq.gz"), line("Output file   : result.bam (BAM)"), line("Index name    : /idx/ce"),
        line(""), DASHES, line(""), line("                              Threads : 4"),
        line("                         Phred offset : 33"), line("              # of extracted zandrels : 10"),
        line("                       Min read1 vote : 3"), line("                       Min read2 vote : 1"),
        line("                    Max fragment size : 600"), line("                    Min fragment size : 50"),
        line("                       Max mismatches : 5"), line("                     Max indel length : 5"),
        line("           Report multi-mapping reads : yes"), line("Max alignments per multi-mapping read : 3"),
        EMPTY}},
      {"single RNA SAM to SAM in input order, Phred+64, read group",
       [](configuration_t* c) {
         c->entry_program_name = CORE_PROGRAM_ZANDREL_ALIGN;
         c->experiment_type = CORE_EXPERIMENT_RNASEQ;
         set(c->first_read_file, "in.sam");
         c->is_SAM_file_input = 1;
         set(c->output_prefix, "x/out.sam");
         // BAM is the default output, so SAM has to be asked for even though the output name ends
         // in .sam.
         c->is_BAM_output = 0;
         c->is_input_read_order_required = 1;
         // Zero is expected to print as offset 64; the default of 1 prints as 33.
         c->phred_score_format = 0;
         set(c->index_prefix, "idx");
         set(c->read_group_id, "grp1");
         c->max_indel_length = 16;
       },
       {EMPTY, line("Function      : Read alignment (RNA-Seq)"), line("Input file    : in.sam (SAM)"),
        line("Output file   : out.sam (SAM), Keep Order"), line("Index name    : idx"), line(""), DASHES, line(""),
        line("                              Threads : 1"), line("                         Phred offset : 64"),
        line("                            Min votes : 3 / 10"), line("                       Max mismatches : 5"),
        line("                     Max indel length : 16"), line("           Report multi-mapping reads : no"),
        line("Max alignments per multi-mapping read : 1"), line("                      Read group name : grp1"),
        EMPTY}},
      {"junction aligner, BAM input, sorted BAM, GTF annotation, insertions at junctions",
       [](configuration_t* c) {
         c->entry_program_name = CORE_PROGRAM_ZANJUNC;
         c->experiment_type = CORE_EXPERIMENT_RNASEQ;
         c->do_breakpoint_detection = 1;
         set(c->first_read_file, "/d/in.bam");
         c->is_SAM_file_input = 1;
         // Set together with is_SAM_file_input, and the row then says "(BAM)". With
         // is_SAM_file_input alone, as in the case above, it says "(SAM)".
         c->is_BAM_input = 1;
         set(c->output_prefix, "sorted.bam");
         c->sort_reads_by_coordinates = 1;
         set(c->index_prefix, "idx");
         set(c->exon_annotation_file, "/a/genes.gtf");
         // Adds the "Insertions at junc" row, which the cases without this setting do not have.
         c->max_insertion_at_junctions = 3;
       },
       {EMPTY, line("Function      : Read alignment + Junction detection (RNA-Seq)"),
        line("Input file    : in.bam (BAM)"), line("Output file   : sorted.bam (BAM), Sorted"),
        line("Index name    : idx"), line(""), DASHES, line(""), line("                              Threads : 1"),
        line("                         Phred offset : 33"), line("                            Min votes : 3 / 10"),
        line("                       Max mismatches : 5"), line("                     Max indel length : 5"),
        line("           Report multi-mapping reads : no"), line("Max alignments per multi-mapping read : 1"),
        line("                          Annotations : /a/genes.gtf (GTF)"),
        line("                   Insertions at junc : 3"), EMPTY}},
      {"fusion detection, SAF shown by its screen name, no output name",
       [](configuration_t* c) {
         c->entry_program_name = CORE_PROGRAM_ZANJUNC;
         c->experiment_type = CORE_EXPERIMENT_DNASEQ;
         c->do_breakpoint_detection = 1;
         // Changes the function text from "Junction detection" to "Junction/Fusion detection";
         // do_breakpoint_detection is set as well.
         c->do_fusion_detection = 1;
         set(c->first_read_file, "reads.fa");
         // No output name is set, so the row becomes "Output method : STDOUT (SAM)" instead of
         // naming a file.
         c->is_BAM_output = 0;
         set(c->index_prefix, "idx");
         set(c->exon_annotation_file, "/a/genes.saf");
         // The screen name set next replaces the path in the Annotations row, and no "(SAF)" is
         // expected after it.
         c->exon_annotation_file_type = FILE_TYPE_SAF;
         set(c->exon_annotation_file_screen_out, "my genes");
       },
       {EMPTY, line("Function      : Read alignment + Junction/Fusion detection (DNA-Seq)"),
        line("Input file    : reads.fa"), line("Output method : STDOUT (SAM)"), line("Index name    : idx"), line(""),
        DASHES, line(""), line("                              Threads : 1"),
        line("                         Phred offset : 33"), line("                            Min votes : 3 / 10"),
        line("                       Max mismatches : 5"), line("                     Max indel length : 5"),
        line("           Report multi-mapping reads : no"), line("Max alignments per multi-mapping read : 1"),
        line("                          Annotations : my genes"), EMPTY}},
      {"long-deletion detection",
       [](configuration_t* c) {
         c->entry_program_name = CORE_PROGRAM_ZANJUNC;
         c->experiment_type = CORE_EXPERIMENT_DNASEQ;
         c->do_breakpoint_detection = 1;
         // With this flag the function text names "Long Deletion detection" in place of junction
         // detection.
         c->do_long_del_detection = 1;
         set(c->first_read_file, "reads.txt");
         set(c->output_prefix, "o.bam");
         set(c->index_prefix, "idx");
       },
       {EMPTY, line("Function      : Read alignment + Long Deletion detection (DNA-Seq)"),
        line("Input file    : reads.txt"), line("Output file   : o.bam (BAM)"), line("Index name    : idx"), line(""),
        DASHES, line(""), line("                              Threads : 1"),
        line("                         Phred offset : 33"), line("                            Min votes : 3 / 10"),
        line("                       Max mismatches : 5"), line("                     Max indel length : 5"),
        line("           Report multi-mapping reads : no"), line("Max alignments per multi-mapping read : 1"),
        EMPTY}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    // A new context for each case, so options from one case cannot show up in the next.
    context_ptr c = new_context();
    one.apply(&c->config);
    testkit::ConsoleCapture console;
    ASSERT_EQ(print_configuration(c.get()), 0);
    auto all = lines_of(console.text());
    bool junction = c->config.entry_program_name == CORE_PROGRAM_ZANJUNC;
    std::string top = junction ? "//============================= zanjunc setting ==============================\\\\"
                               : "//========================== zandrel-align setting ===========================\\\\";
    // The title with its surrounding spaces marks the top border, and the version text marks the
    // bottom one, so console output before and after the box is left out.
    auto box = slice(all, junction ? " zanjunc setting " : " zandrel-align setting ", "Rzandrel 0.1.0");
    std::vector<std::string> want = {top};
    want.insert(want.end(), one.body.begin(), one.body.end());
    want.push_back(BOTTOM);
    EXPECT_EQ(box, want);
    // The comparison above already covers the text; this shows directly which row has the wrong
    // width.
    for (const auto& l : box) EXPECT_EQ(l.size(), 80u) << l;
    // An empty levelled line, then the running border and an empty line.
    auto tail = slice(all, "Rzandrel 0.1.0", "||");
    // The four lines are the bottom border itself, the empty line, the running border and a blank
    // box row. The bottom border holds no "||", so slice goes on to that blank row.
    ASSERT_EQ(tail.size(), 4u);
    EXPECT_EQ(tail[1], "");
    // rfind with start position 0 tests for a prefix only.
    EXPECT_EQ(tail[2].rfind("//", 0), 0u);
    // The pid is taken from the running process, so the expected text has to be built here.
    char expected_pid[32];
    std::snprintf(expected_pid, sizeof(expected_pid), ", pid=%d) ", static_cast<int>(getpid()));
    EXPECT_NE(tail[2].find(" Running ("), std::string::npos);
    EXPECT_NE(tail[2].find(expected_pid), std::string::npos);
    EXPECT_EQ(tail[2].size(), 80u);
    EXPECT_EQ(tail[3], EMPTY);
  }
}

// Leaving out a required option makes print_configuration return -1, but the box is still printed
// first. The second case lacks both reads and index and expects only the message about reads,
// which fixes the order of the checks.
TEST(SettingsBox, MissingMandatoryOptionsAreReportedAfterTheBox) {
  struct {
    int experiment;
    const char* reads;
    const char* index;
    const char* message;
  } cases[] = {
      {0, "r.fq", "idx", "You have to specify the experiment type by using the '-t' option.\n"},
      {1000, "", "", "You have to specify at least one input file in the FASTQ/FASTA/PLAIN format using the '-r' option.\n"},
      {2000, "r.fq", "", "You have to specify the prefix of the index files using the '-i' option.\n"},
  };
  for (const auto& one : cases) {
    context_ptr c = new_context();
    c->config.experiment_type = one.experiment;
    set(c->config.first_read_file, one.reads);
    set(c->config.index_prefix, one.index);
    testkit::ConsoleCapture console;
    EXPECT_EQ(print_configuration(c.get()), -1);
    std::string text = console.text();
    size_t bottom = text.find(BOTTOM);
    ASSERT_NE(bottom, std::string::npos);
    // Everything after the border is compared: the border's own newline, an empty line, the
    // message with its newline, and one more empty line.
    EXPECT_EQ(text.substr(bottom + BOTTOM.size()), "\n\n" + std::string(one.message) + "\n");
    EXPECT_EQ(text.find("Running ("), std::string::npos);
  }
}

// A small index built by the project's own builder.
struct small_index {
  testkit::TempDir dir;
  std::string prefix;
  // None of the lengths is a multiple of 70, so each sequence ends in a short FASTA line: 3000 is
  // 42 full lines and 60 bases.
  std::vector<std::pair<std::string, size_t>> chromosomes = {{"chrA", 3000}, {"chrB", 1234}, {"chrM", 777}};
  small_index() {
    // The fixed seed gives the same bases on every run. The raw generator output is used because
    // the standard fixes its sequence, which it does not do for the distributions.
    std::mt19937 rng(7);
    std::string fasta;
    for (const auto& [name, length] : chromosomes) {
      fasta += ">" + name + " description\n";
      for (size_t i = 0; i < length; i++) {
        fasta += "ACGT"[rng() % 4];
        // One condition covers both the full line and the end of the sequence, so a length
        // divisible by 70 would still get a single newline, not an empty line.
        if (i % 70 == 69 || i + 1 == length) fasta += "\n";
      }
    }
    testkit::write_file(dir.file("ref.fa"), fasta);
    prefix = dir.file("idx");
    std::vector<std::string> args = {"buildindex", "-o", prefix, dir.file("ref.fa")};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change or go away until the
    // builder has returned.
    for (auto& a : args) argv.push_back(a.data());
    // Ends argv with a null pointer as main expects; the count passed below leaves it out.
    argv.push_back(nullptr);
    testkit::ConsoleCapture quiet;
    // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor. After a failed build the test carries on with the failure recorded.
    EXPECT_EQ(main_buildindex(static_cast<int>(args.size()), argv.data()), 0);
  }
};

// The @SQ lengths are the FASTA's; SAM and BAM carry the same header lines,
// except that a BAM cuts @RG at 619 and @PG at 5,198 characters.
TEST(OutputHeader, LinesAndLengthsMatchTheReference) {
  small_index index;
  std::string fai;
  // samtools measures the sequences on its own, so the expected lengths do not come from the index
  // under test.
  ASSERT_EQ(testkit::run_command("samtools faidx '" + index.dir.file("ref.fa") + "' && cut -f1,2 '" +
                                     index.dir.file("ref.fa") + ".fai'",
                                 &fai),
            0);
  std::string sq_lines;
  for (const auto& one : lines_of(fai)) {
    auto tab = one.find('\t');
    // A row such as "chrA", tab, "3000" becomes an @SQ line with SN:chrA and LN:3000.
    sq_lines += "@SQ\tSN:" + one.substr(0, tab) + "\tLN:" + one.substr(tab + 1) + "\n";
  }
  // Guards the comparison below: empty samtools output would otherwise give an expected header
  // with no sequences.
  ASSERT_EQ(lines_of(sq_lines).size(), 3u);

  for (int sorted : {0, 1}) {
    for (bool long_fields : {false, true}) {
      SCOPED_TRACE(std::to_string(sorted) + (long_fields ? " long" : " short"));
      context_ptr c = new_context();
      ASSERT_EQ(load_offsets(&c->chromosome_table, index.prefix.c_str()), 0);
      c->config.sort_reads_by_coordinates = sorted;
      set(c->config.read_group_id, "grp1");
      std::string rg_txt = long_fields ? "\tDS:" + std::string(700, 'd') : "\tSM:sample\tPL:illumina";
      set(c->config.read_group_txt, rg_txt.substr(0, CORE_MAX_PATH_LEN - 1));
      // Read back from the field because long text may have been cut to its size; the expected @RG
      // line must use what the context really holds.
      rg_txt = c->config.read_group_txt;
      std::string cl = long_fields ? "\"zandrel\" \"-r\" \"" + std::string(6000, 'r') + "\" "
                                   : "\"zandrel\" \"-i\" \"idx\" ";
      // The context gets a writable, NUL-terminated copy. It only borrows the buffer, which
      // therefore has to live until both headers are written.
      std::vector<char> cl_buffer(cl.begin(), cl.end());
      cl_buffer.push_back(0);
      c->rebuilt_command_line = cl_buffer.data();
      std::string rg = "@RG\tID:grp1" + rg_txt;
      std::string pg = "@PG\tID:zandrel\tPN:zandrel\tVN:" ZANDREL_VERSION_TEXT "\tCL:" + cl;
      std::string head = std::string("@HD\tVN:1.0\tSO:") + (sorted ? "coordinate" : "unsorted") + "\n" + sq_lines;

      std::string sam = index.dir.file("out.sam");
      c->output_sam_fp = std::fopen(sam.c_str(), "wb");
      ASSERT_EQ(write_sam_headers(c.get()), 0);
      // Closing flushes the buffered header before the file is read back, and the return value
      // reveals a write that failed late.
      ASSERT_EQ(std::fclose(c->output_sam_fp), 0);
      // The stream is closed, so its pointer must be gone before write_sam_headers runs again with
      // the BAM writer.
      c->output_sam_fp = nullptr;
      EXPECT_EQ(testkit::read_file(sam), head + rg + "\n" + pg + "\n");

      std::string bam = index.dir.file("out.bam");
      SamBam_Writer writer;
      ASSERT_EQ(SamBam_writer_create(&writer, bam.c_str(), 1, sorted, index.dir.file("bamtmp").c_str()), 0);
      c->output_bam_writer = &writer;
      ASSERT_EQ(write_sam_headers(c.get()), 0);
      {
        testkit::ConsoleCapture quiet;
        // The file has to be finished before samtools can read it.
        ASSERT_EQ(SamBam_writer_close(&writer), 0);
      }
      std::string bam_header;
      // Without --no-PG samtools would add a @PG line of its own to the header it prints.
      ASSERT_EQ(testkit::run_command("samtools view -H --no-PG '" + bam + "'", &bam_header), 0);
      // The cuts count from the "@" and leave out the newline, which is added back. substr leaves
      // shorter lines whole, so one expression serves the short and the long fields.
      EXPECT_EQ(bam_header, head + rg.substr(0, 619) + "\n" + pg.substr(0, 5198) + "\n");
      // The buffer belongs to this loop body and is destroyed before the context, so the context
      // must not keep the pointer.
      c->rebuilt_command_line = nullptr;
      destroy_offsets(&c->chromosome_table);
    }
  }
}

// Sets the numeric locale of the environment to de_DE when one can be
// built, and puts the environment back afterwards.
class GermanNumbers {
 public:
  GermanNumbers() : dir_() {
    std::string out;
    const std::string where = dir_.file("de_DE.UTF-8");
    // localedef can write a usable locale and still return non-zero because of warnings, so an
    // existing LC_NUMERIC file also counts as success.
    available_ = testkit::run_command("localedef -i de_DE -f UTF-8 '" + where + "' 2>&1", &out) == 0 ||
                 testkit::file_exists(where + "/LC_NUMERIC");
    // Nothing is saved or changed yet, so the destructor then has nothing to restore.
    if (!available_) return;
    save("LOCPATH");
    save("LC_ALL");
    // glibc searches LOCPATH for compiled locales, and LC_ALL takes precedence over LC_NUMERIC and
    // LANG.
    setenv("LOCPATH", dir_.path().c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
  }
  ~GermanNumbers() {
    // Runs before dir_ is destroyed, so the environment no longer points into the directory by
    // then.
    for (auto& [name, value, had] : saved_) {
      if (had)
        setenv(name.c_str(), value.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  bool available() const { return available_; }

 private:
  void save(const char* name) {
    // getenv returns a pointer that a later setenv may invalidate, so the value is copied into a
    // string.
    const char* v = std::getenv(name);
    saved_.push_back({name, v ? v : "", v != nullptr});
  }
  struct saved_t {
    std::string name, value;
    // Tells a variable that was unset from one that was set to an empty string; the first must be
    // removed again, not set to "".
    bool had;
  };
  testkit::TempDir dir_;
  bool available_ = false;
  std::vector<saved_t> saved_;
};

// Flat list with three numbers per call: kind, code, value. It is global because record_callback,
// a plain function, has no other place to keep them.
std::vector<unsigned> callback_calls;
void record_callback(unsigned kind, unsigned code, unsigned value) {
  callback_calls.insert(callback_calls.end(), {kind, code, value});
}

// Filled by position, so {1, CORE_PROGRAM_ZANJUNC, 1, 0} means paired, zanjunc, fusion on, prefer
// off.
struct counts_t {
  int paired, program, fusion, prefer;
};

// The totals agree with each other: 1000000 mapped and 234567 unmapped make 1234567, and 900000
// unique and 100000 multi-mapping make the mapped ones. The smaller counts all differ, so two
// swapped rows would be noticed.
void fill_counts(global_context_t* c, const counts_t& k) {
  c->input_reads.is_paired_end_reads = k.paired;
  c->config.entry_program_name = k.program;
  c->config.do_fusion_detection = k.fusion;
  c->config.prefer_donor_receptor_junctions = k.prefer;
  c->all_processed_reads = 1234567;
  c->all_mapped_reads = 1000000;
  c->all_uniquely_mapped_reads = 900000;
  c->all_multimapping_reads = 100000;
  c->all_unmapped_reads = 234567;
  c->all_correct_PE_reads = 800000;
  c->not_properly_pairs_only_one_end_mapped = 11;
  c->not_properly_pairs_different_chro = 12;
  c->not_properly_different_strands = 13;
  c->not_properly_pairs_TLEN_wrong = 14;
  c->not_properly_pairs_wrong_arrangement = 15;
  c->all_junctions = 4321;
  c->all_fusions = 7;
  c->all_indels = 56;
}

// Single reads are counted as "reads" and pairs as "fragments" with six more rows. The last case
// has prefer at 0 and expects no Junctions row, and no row for fusions either, although both
// counters are set.
TEST(Summary, FileLinesForEachKindOfRun) {
  struct {
    counts_t counts;
    std::string file;
  } cases[] = {
      {{0, CORE_PROGRAM_ZANDREL_ALIGN, 0, 1},
       "Total_reads\t1234567\nMapped_reads\t1000000\nUniquely_mapped_reads\t900000\nMulti_mapping_reads\t100000\n"
       "Unmapped_reads\t234567\nIndels\t56\n"},
      {{1, CORE_PROGRAM_ZANDREL_ALIGN, 0, 1},
       "Total_fragments\t1234567\nMapped_fragments\t1000000\nUniquely_mapped_fragments\t900000\n"
       "Multi_mapping_fragments\t100000\nUnmapped_fragments\t234567\nProperly_paired_fragments\t800000\n"
       "Singleton_fragments\t11\nMore_than_one_chr_fragments\t12\nUnexpected_strandness_fragments\t13\n"
       "Unexpected_template_length\t14\nInversed_mapping\t15\nIndels\t56\n"},
      {{1, CORE_PROGRAM_ZANJUNC, 0, 1},
       "Total_fragments\t1234567\nMapped_fragments\t1000000\nUniquely_mapped_fragments\t900000\n"
       "Multi_mapping_fragments\t100000\nUnmapped_fragments\t234567\nProperly_paired_fragments\t800000\n"
       "Singleton_fragments\t11\nMore_than_one_chr_fragments\t12\nUnexpected_strandness_fragments\t13\n"
       "Unexpected_template_length\t14\nInversed_mapping\t15\nJunctions\t4321\nIndels\t56\n"},
      {{0, CORE_PROGRAM_ZANJUNC, 1, 0},
       "Total_reads\t1234567\nMapped_reads\t1000000\nUniquely_mapped_reads\t900000\nMulti_mapping_reads\t100000\n"
       "Unmapped_reads\t234567\nIndels\t56\n"},
  };
  for (const auto& one : cases) {
    testkit::TempDir dir;
    context_ptr c = new_context();
    fill_counts(c.get(), one.counts);
    set(c->config.output_prefix, dir.file("run.bam"));
    testkit::ConsoleCapture console;
    EXPECT_EQ(show_summary(c.get()), 0);
    // The summary file is named after the full output name, so run.bam gives run.bam.summary.
    EXPECT_EQ(testkit::read_file(dir.file("run.bam.summary")), one.file);
  }
}

// A summary file that cannot be created changes the return value to 1 and puts an error line
// first, but the box and the callbacks still come.
TEST(Summary, BoxLinesCallbackAndAnUnwritableFile) {
  context_ptr c = new_context();
  fill_counts(c.get(), {1, CORE_PROGRAM_ZANJUNC, 1, 1});
  // Together with format 0 this produces the warning row that names offset 64.
  c->is_phred_warning = 1;
  c->config.phred_score_format = 0;
  set(c->config.output_prefix, "/nonexistent-dir/run.bam");
  callback_calls.clear();
  progress_report_callback = record_callback;
  testkit::ConsoleCapture console;
  EXPECT_EQ(show_summary(c.get()), 1);
  // The hook is global, so leaving it set would redirect the progress output of later tests.
  progress_report_callback = nullptr;
  auto all = lines_of(console.text());
  EXPECT_EQ(all[0], "ERROR: unable to create the summary file '/nonexistent-dir/run.bam.summary'.");
  auto box = slice(all, "Completed successfully.", "Rzandrel 0.1.0");
  // The share is 1000000 / 1234567 = 81.0%, and "Not mapped in pairs" is mapped minus correctly
  // paired, 1000000 - 800000 = 200000.
  std::vector<std::string> want = {
      centred("Completed successfully."),
      EMPTY,
      "\\\\============================================================================//",
      "",
      "//================================= Summary ==================================\\\\",
      EMPTY,
      line("    Total fragments : 1234567"),
      line("             Mapped : 1000000 (81.0%)"),
      line("    Uniquely mapped : 900000"),
      line("      Multi-mapping : 100000"),
      EMPTY,
      line("           Unmapped : 234567"),
      EMPTY,
      line("   Correctly paired : 800000"),
      line("Not mapped in pairs : 200000"),
      line("Only one end mapped : 11"),
      line("  Multi-chromosomes : 12"),
      line("  Different strands : 13"),
      line(" Not in PE distance : 14"),
      line("     Abnormal order : 15"),
      EMPTY,
      line("          Junctions : 4321"),
      line("            Fusions : 7"),
      line("             Indels : 56"),
      EMPTY,
      line("            WARNING : Phred offset (64) incorrect?"),
      EMPTY,
      line("       Running time : 0.0 minutes"),
      EMPTY,
      BOTTOM,
  };
  EXPECT_EQ(box, want);
  ASSERT_EQ(callback_calls.size(), 9u);
  EXPECT_EQ(callback_calls[0], 10u);
  EXPECT_EQ(callback_calls[1], 900000u);
  // The third number depends on the clock, so 0 and 1 are both accepted.
  EXPECT_LE(callback_calls[2], 1u);
  // The values are whole numbers without their fraction: 1234567 / 1000 gives 1234, and 4050
  // equals 5000 * 1000000 / 1234567 rounded down.
  EXPECT_EQ(std::vector<unsigned>(callback_calls.begin() + 3, callback_calls.end()),
            (std::vector<unsigned>{10, 900010, 1234, 10, 900011, 4050}));
}

// Counts show the environment's thousands separators in the box, and the
// process's numeric locale is the same after the call: later "%f" output
// keeps its decimal point.
TEST(Summary, ThousandsSeparatorsWithoutChangingTheLocale) {
  GermanNumbers german;
  if (!german.available()) GTEST_SKIP() << "no de_DE locale can be built here";
  // A null second argument only asks for the current locale. The answer is copied because a later
  // setlocale call may overwrite it.
  std::string before = std::setlocale(LC_NUMERIC, nullptr);
  context_ptr c = new_context();
  fill_counts(c.get(), {0, CORE_PROGRAM_ZANDREL_ALIGN, 0, 1});
  {
    testkit::ConsoleCapture console;
    ASSERT_EQ(print_configuration(c.get()), -1);  // no reads given: the box is still printed
#if defined(__SANITIZE_ADDRESS__)
    // glibc keeps its parse of LOCPATH (set only by this test) from newlocale.
    __lsan_disable();
#endif
    EXPECT_EQ(show_summary(c.get()), 0);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    std::string text = console.text();
    EXPECT_NE(text.find(line("        Total reads : 1.234.567")), std::string::npos) << text;
    // The percentage follows the same locale, hence the comma in 81,0%.
    EXPECT_NE(text.find(line("             Mapped : 1.000.000 (81,0%)")), std::string::npos);
  }
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
  char number[32];
  // The quote flag asks for thousands grouping. A leaked German locale would give "2,50 1.234.567"
  // here.
  std::snprintf(number, sizeof(number), "%.2f %'d", 2.5, 1234567);
  EXPECT_STREQ(number, "2.50 1234567");
}

// The progress line: the fraction of all steps done, from the byte offset
// reached in the first input.
TEST(Progress, LineAndCallback) {
  testkit::TempDir dir;
  std::string fastq;
  for (int i = 0; i < 4000; i++) {
    char name[16];
    std::snprintf(name, sizeof(name), "@r%05d\n", i);
    // The name line takes 8 bytes, the bases 44, the separator 3, the qualities 44 and the last
    // newline 1.
    fastq += name + std::string(44, 'A') + "\n+\n" + std::string(44, 'I') + "\n";  // 100 bytes a read
  }
  testkit::write_file(dir.file("r.fq"), fastq);
  context_ptr c = new_context();
  ASSERT_EQ(geinput_open(dir.file("r.fq").c_str(), &c->input_reads.first_read_file), 0);
  c->input_reads.first_read_file_size = fastq.size();
  c->input_reads.avg_read_length = 100;
  c->index_block_number = 1;
  // With equal start times the elapsed time is expected to print as 0.0 minutes.
  c->align_start_time = c->start_time;
  char r[GENE_INPUT_MAX_READ_LENGTH + 1];
  // Reading 2000 of the 4000 reads leaves the input at byte 200000 of 400000, exactly half way.
  for (int i = 0; i < 2000; i++) geinput_next_read(&c->input_reads.first_read_file, nullptr, r, nullptr);

  struct {
    int task;
    zandrel_read_number_t count;
    int percent;  // -1: nothing printed
    // The share done in units of 1/10000: 8333 stands for five sixths and 3333 for one third. The
    // last case keeps 3333 with half the read count, because the file position has not moved.
    unsigned fraction;
  } cases[] = {{STEP_ITERATION_TWO, 2000, 83, 8333}, {STEP_VOTING, 2000, 33, 3333}, {STEP_VOTING, 1000, -1, 3333}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.task);
    {
      testkit::ConsoleCapture console;
      show_progress(c.get(), nullptr, one.count, one.task);
      std::string text = console.text();
      if (one.percent < 0) {
        EXPECT_EQ(text, "");
      } else {
        char start[64];
        // The check stops at "rate=" because the number after it depends on timing.
        std::snprintf(start, sizeof(start), "|| %4d%% completed, 0.0 mins elapsed, rate=", one.percent);
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
        EXPECT_NE(text.find("k reads per second"), std::string::npos) << text;
      }
    }
    callback_calls.clear();
    progress_report_callback = record_callback;
    {
      testkit::ConsoleCapture console;
      show_progress(c.get(), nullptr, one.count, one.task);
      // With a callback installed the progress goes there and nothing is printed.
      EXPECT_EQ(console.text(), "");
    }
    progress_report_callback = nullptr;
    // Two calls are expected: kind 10 with the fraction, then kind 20 with 4, which matches the
    // file's 4000 reads in thousands and not the count passed in.
    EXPECT_EQ(callback_calls, (std::vector<unsigned>{10, static_cast<unsigned>(one.task), one.fraction, 20,
                                                     static_cast<unsigned>(one.task), 4}));
  }
  // Reporting progress must leave the average length untouched.
  EXPECT_DOUBLE_EQ(c->input_reads.avg_read_length, 100);

  thread_context_t worker{};
  // A worker other than thread 0 gets the refusal message and no progress line.
  worker.thread_id = 2;
  testkit::ConsoleCapture console;
  show_progress(c.get(), &worker, 5000, STEP_VOTING);
  EXPECT_EQ(console.text(), "show_progress can only be called by thread#0\n");
  geinput_close(&c->input_reads.first_read_file);
}

}  // namespace
