// Edge cases of the small pointer-argument tools and of the signal handling
// shared by the tools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "entries/tool-mains.h"
#include "testkit.h"
#include "tools/tools-common.h"
#include "tools/tools.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

std::string atgc(const TempDir& dir, const std::string& lines, int basewise) {
  write_file(dir.file("seq.txt"), lines);
  std::string in = dir.file("seq.txt"), out = dir.file("atgc.csv");
  char* in_slot = in.data();
  char* out_slot = out.data();
  tools_atgcContent(&in_slot, &out_slot, &basewise);
  return testkit::file_exists(out) ? read_file(out) : "<none>";
}

TEST(BaseComposition, Tables) {
  TempDir dir;
  struct {
    std::string lines;
    int basewise;
    std::string table;
  } cases[] = {
      {"AAAA\nCCCC\n", 1,
       "A,T,G,C,N\n0.5000,0.0000,0.0000,0.5000,0.0000\n0.5000,0.0000,0.0000,0.5000,0.0000\n"
       "0.5000,0.0000,0.0000,0.5000,0.0000\n0.5000,0.0000,0.0000,0.5000,0.0000\n0.5000,0.0000,0.0000,0.5000,0.0000\n"},
      {"AAAA\nCCCC\n", 0, "A,T,G,C,N\n0.5000,0.0000,0.0000,0.5000,0.0000\n"},
      // Lower case counts as upper case; N, U and punctuation are "N".
      {"acgt\nNU.T\n", 2, "A,T,G,C,N\n0.1250,0.2500,0.1250,0.1250,0.3750\n"},
      // A blank ends the sequence, so does its byte with the high bit set;
      // the shares divide by the length of the last line.
      {"ACGT TTT\nAC\xa0GG\n", 0, "A,T,G,C,N\n0.5000,0.2500,0.2500,0.5000,0.0000\n"},
      // No lines, or an empty last line: nothing to divide by.
      {"", 1, "A,T,G,C,N\n0.0000,0.0000,0.0000,0.0000,0.0000\n"},
      {"ACGT\n\n", 1, "A,T,G,C,N\n0.0000,0.0000,0.0000,0.0000,0.0000\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(atgc(dir, c.lines, c.basewise), c.table) << c.lines;
}

TEST(BaseComposition, LongReadsCountOnlyTheirFirstPositions) {
  TempDir dir;
  std::string lines = std::string(1500, 'G') + "\n" + std::string(1500, 'T') + "\n";
  std::string table = atgc(dir, lines, 1);
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < table.size()) {
    size_t nl = table.find('\n', at);
    rows.push_back(table.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(rows.size(), 2u + 1000u);  // header, overall, 1,000 positions
  EXPECT_EQ(rows[1], "0.0000,0.5000,0.5000,0.0000,0.0000");
  EXPECT_EQ(rows[1001], "0.0000,0.5000,0.5000,0.0000,0.0000");
}

TEST(BaseComposition, MissingInputWritesNothing) {
  TempDir dir;
  std::string in = dir.file("none.txt"), out = dir.file("atgc.csv");
  char* in_slot = in.data();
  char* out_slot = out.data();
  int basewise = 1;
  tools_atgcContent(&in_slot, &out_slot, &basewise);
  EXPECT_FALSE(testkit::file_exists(out));
}

// Broken FASTQ (a line where a header belongs, a missing '+' line,
// qualities that do not match the bases, a record cut off by the end of the
// file) leaves no output, with a message naming the read.
TEST(SequenceExtraction, FourLineRecords) {
  TempDir dir;
  const std::string none = "<none>";
  struct {
    std::string fastq, sequences, message;
  } cases[] = {
      {"@r1\nACGTN\n+\nIIIII\n", "ACGTN\n", ""},
      {"@r1\nACGT TTT\n+\nIIIIIIII\n", "ACGT\n", ""},
      // A quality line that begins with '@' is not a header.
      {"@r1\nAAAA\n+\n@III\n@r2\nCCCC\n+\n@@@@\n", "AAAA\nCCCC\n", ""},
      {"@r1\n\n+\n\n", "\n", ""},
      {"@r1\r\nACG\r\n+\r\nIII\r\n\n@r2\nT0123\n+\nIIII\n", "ACG\nT0123\n", ""},
      {"junk\n@r1\nGG\n+\nII\n", none, "at its read 1: it does not begin with '@'"},
      {"@r1\nGG\n+\nII\n@r2", none, "at its read 2 ('r2'): the file ends in the middle"},
      {"@r1\nGG\n+\nII\n@r2 x\nGG\n+\n", none, "at its read 2 ('r2'): the file ends in the middle"},
      {"@r1\nGG\n-\nII\n", none, "('r1'): its third line does not begin with '+'"},
      {"@r1\nGGG\n+\nII\n@r2\nGG\n+\nII\n", none, "('r1'): its quality line does not match"},
  };
  for (const auto& c : cases) {
    write_file(dir.file("in.fq"), c.fastq);
    std::string in = dir.file("in.fq"), out = dir.file("seq.txt");
    char* in_slot = in.data();
    char* out_slot = out.data();
    testkit::ConsoleCapture console;
    tools_retrieve_sequence(&in_slot, &out_slot);
    EXPECT_EQ(testkit::file_exists(out) ? read_file(out) : none, c.sequences) << c.fastq;
    if (c.message.empty()) {
      EXPECT_EQ(console.text(), "") << c.fastq;
    } else {
      EXPECT_NE(console.text().find(c.message), std::string::npos) << c.fastq << console.text();
    }
  }
}

std::pair<std::string, std::string> merge_exons(const TempDir& dir, const std::string& records) {
  write_file(dir.file("exons.txt"), records);
  std::string in = dir.file("exons.txt"), exons = dir.file("merged.txt"), genes = dir.file("genes.txt");
  char* slots[3] = {in.data(), exons.data(), genes.data()};
  tools_processExons(&slots[0], &slots[1], &slots[2]);
  return {read_file(exons), read_file(genes)};
}

TEST(ExonMerging, Rules) {
  TempDir dir;
  struct {
    std::string records, exons, genes;
  } cases[] = {
      {"chr1 100 200 + 7\nchr1 150 300 + 7\n", "7\tchr1\t100\t300\n", "7\tchr1\t100\t300\n"},
      {"chr1 100 200 + 7\nchr1 201 250 + 7\n", "7\tchr1\t100\t250\n", "7\tchr1\t100\t250\n"},
      {"chr1 100 200 + 7\nchr1 202 250 + 7\n", "7\tchr1\t100\t200\n7\tchr1\t202\t250\n", "7\tchr1\t100\t250\n"},
      {"chr1 100 200 + 7\nchr1 50 90 - 7\n", "7\tchr1\t50\t90\n7\tchr1\t100\t200\n", "7\tchr1\t50\t200\n"},
      {"chr1 100 200 + 7\nchr2 1 10 + 7\nchr1 300 400 + 8\n",
       "7\tchr1\t100\t200\n7\tchr2\t1\t10\n8\tchr1\t300\t400\n", "7\tchr1\t100\t200\n7\tchr2\t1\t10\n8\tchr1\t300\t400\n"},
      // An exon covering a node without touching its neighbours is placed
      // further along, as the rules fall.
      {"c 100 200 + 1\nc 300 400 + 1\nc 50 250 + 1\n", "1\tc\t100\t200\n1\tc\t300\t400\n1\tc\t50\t250\n",
       "1\tc\t100\t250\n"},
      // Genes come back in the order they first appear, even when they return.
      {"c 1 5 + 9\nc 1 5 + 3\nc 7 9 + 9\n", "9\tc\t1\t5\n9\tc\t7\t9\n3\tc\t1\t5\n", "9\tc\t1\t9\n3\tc\t1\t5\n"},
  };
  for (const auto& c : cases) {
    auto got = merge_exons(dir, c.records);
    EXPECT_EQ(got.first, c.exons) << c.records;
    EXPECT_EQ(got.second, c.genes) << c.records;
  }
}

TEST(ExonMerging, ManyGenesNeedNoFullTable) {
  // Genes are allocated as they appear: a large identifier range stays cheap.
  TempDir dir;
  std::string records;
  for (int g = 0; g < 20000; g++) records += "chr" + std::to_string(g % 3) + " 1 100 + " + std::to_string(g * 997) + "\n";
  auto got = merge_exons(dir, records);
  EXPECT_EQ(std::count(got.second.begin(), got.second.end(), '\n'), 20000);
}

// A tool that installs do-nothing handlers puts the caller's back.
void marker_handler(int) {}

// What a failed run takes back from the output it opened: a file it made
// or emptied goes, one it appended to gets its old bytes back, and a name
// it did not open (a device, a directory, a file never opened) stays.
TEST(CheckedFile, TakeBackUndoesOnlyThisRun) {
  TempDir dir;
  const std::string device = testkit::make_full_device(dir, "device");
  struct {
    const char* name;
    const char* before;  // bytes the name holds first; null: absent
    const char* mode;    // null: never opened
    bool opens;
    const char* after;  // bytes after take_back; null: absent
  } cases[] = {
      {"made by the open", nullptr, "w", true, nullptr},
      {"emptied by the open", "old\n", "w", true, nullptr},
      {"appended to", "line 1\nline 2\n", "a", true, "line 1\nline 2\n"},
      {"made by an append", nullptr, "a", true, nullptr},
      {"never opened", "keep\n", nullptr, false, "keep\n"},
      {"read only", "keep\n", "r", true, "keep\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file(c.name);
    if (c.before) write_file(name, c.before);
    tools_common::checked_file out;
    if (c.mode) {
      ASSERT_EQ(out.open(name.c_str(), c.mode), c.opens);
      if (c.mode[0] != 'r') {
        EXPECT_TRUE(out.puts("a cut li"));
      }
    }
    out.take_back();
    EXPECT_EQ(testkit::file_exists(name), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(read_file(name), c.after);
    }
  }
  // A directory cannot be opened for writing: nothing to take back.
  tools_common::checked_file folder;
  EXPECT_FALSE(folder.open(dir.path().c_str(), "w"));
  folder.take_back();
  EXPECT_TRUE(testkit::file_exists(dir.file("appended to")));
  // Taken back after a failed close too; a device named as output stays.
  if (device.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  tools_common::checked_file full;
  ASSERT_TRUE(full.open(device.c_str(), "w"));
  full.puts("x");
  EXPECT_FALSE(full.close());
  full.take_back();
  struct stat st;
  ASSERT_EQ(lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ToolSignals, HandlersRestored) {
  TempDir dir;
  write_file(dir.file("in.sam"), "@SQ\tSN:c\tLN:100\nr\t0\tc\t1\t60\t3M\t*\t0\t0\tACG\tIII\n");
  struct sigaction mine = {}, before_int, before_term, after_int, after_term;
  mine.sa_handler = marker_handler;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, &before_int);
  sigaction(SIGTERM, &mine, &before_term);
  std::string in = dir.file("in.sam"), out = dir.file("res.csv");
  std::vector<std::string> args = {"tovarin", "-i", in, "-o", out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testkit::ConsoleCapture quiet;
  EXPECT_EQ(tovarin(static_cast<int>(args.size()), argv.data()), 0);
  quiet.text();
  sigaction(SIGINT, &before_int, &after_int);
  sigaction(SIGTERM, &before_term, &after_term);
  EXPECT_EQ(after_int.sa_handler, marker_handler);
  EXPECT_EQ(after_term.sa_handler, marker_handler);
  EXPECT_EQ(read_file(out), in + ",1,1,1.000000\n");
}

// A file name too long for its field is refused: cut, it would read or
// write another file (here one that exists, or whose directory does).
TEST(ToolOptions, OverLongFileNamesAreRefusedNotCut) {
  TempDir dir;
  const std::string deep = dir.file(std::string(120, 'd'));
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  const std::string sam = dir.file("in.sam"), fastq = dir.file("in.fq"), gtf = dir.file("in.gtf"),
                    fasta = dir.file("in.fa");
  write_file(sam, "@SQ\tSN:c\tLN:100\nr\t0\tc\t1\t60\t3M\t*\t0\t0\tACG\tIII\n");
  write_file(fastq, "@r\nACGT\n+\nIIII\n");
  write_file(gtf, "c\tsrc\texon\t1\t50\t.\t+\t.\tgene_id \"g1\"; transcript_id \"t1\";\n");
  write_file(fasta, ">c\n" + std::string(100, 'A') + "\n");
  struct {
    const char* tool;
    std::string args;  // {L} stands for the long name
    size_t limit;
    const char* copy_of;  // an input the cut name is made to hold; null for an output
  } cases[] = {
      {"tovarin", "-i {L}", 299, "sam"},
      {"tovarin", "-i {SAM} -o {L}", 299, nullptr},
      {"ventrola", "-i {L} -o {OUT}", 299, "fastq"},
      {"ventrola", "-i {FASTQ} -o {L}", 299, nullptr},
      {"plovena", "-a {L} -o {OUT}", 299, "gtf"},
      {"plovena", "-a {GTF} -o {L}", 299, nullptr},
      {"isovant", "-a {L} -o {OUT}", 299, "gtf"},
      {"isovant", "-a {GTF} -o {L}", 299, nullptr},
      {"kessimo", "-i {L} -o {OUT}", 299, "sam"},
      {"kessimo", "-i {SAM} -o {L}", 299, nullptr},
      {"kessimo", "-i {SAM} -o {OUT} -t {L}", 299, nullptr},
      {"matefix", "-S -i {L} -o {OUT}", 300, "sam"},
      {"matefix", "-S -i {SAM} -o {L}", 300, nullptr},
      {"gcannot", "-a {L} -G {FASTA} -o {OUT}", 299, "gtf"},
      {"gcannot", "-a {GTF} -G {L} -o {OUT}", 299, "fasta"},
      {"gcannot", "-a {GTF} -G {FASTA} -o {L}", 299, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    const std::string stem = deep + "/" + std::to_string(n) + "-";
    const std::string long_name = stem + std::string(c.limit + 10 - stem.size(), 'f');
    const std::string cut = long_name.substr(0, c.limit);
    const std::string out = dir.file("out" + std::to_string(n++));
    if (c.copy_of) {
      const std::string from = std::string(c.copy_of) == "sam"     ? sam
                               : std::string(c.copy_of) == "fastq" ? fastq
                               : std::string(c.copy_of) == "gtf"   ? gtf
                                                                   : fasta;
      write_file(cut, read_file(from));
    }
    std::string args = c.args;
    auto put = [&](const std::string& key, const std::string& value) {
      for (size_t at = 0; (at = args.find(key, at)) != std::string::npos; at += value.size())
        args.replace(at, key.size(), value);
    };
    put("{FASTQ}", fastq);
    put("{FASTA}", fasta);
    put("{SAM}", sam);
    put("{GTF}", gtf);
    put("{OUT}", out);
    put("{L}", long_name);
    std::string said;
    const int status =
        testkit::run_command(std::string(ZANDREL_HARNESS) + " " + c.tool + " " + args + " 2>&1", &said);
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(said.find("is longer than " + std::to_string(c.limit) + " characters"), std::string::npos) << said;
    if (!c.copy_of) {
      EXPECT_FALSE(testkit::file_exists(cut));
    }
    EXPECT_FALSE(testkit::file_exists(out));
  }
}

}  // namespace
