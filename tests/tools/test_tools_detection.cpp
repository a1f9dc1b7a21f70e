// The detection-call entries work in the current directory: each case runs
// in a fresh one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testkit.h"
#include "tools/tools.h"

namespace {

using testkit::read_file;
using testkit::write_file;

class InDirectory {
 public:
  InDirectory() {
    char* here = getcwd(nullptr, 0);
    previous_ = here;
    free(here);
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
  const testkit::TempDir& dir() const { return dir_; }

 private:
  testkit::TempDir dir_;
  std::string previous_;
};

void annotate(const char* species, int bin_size) {
  std::string exons = "exons.txt", regions = "regions.txt", sp = species;
  char* a = exons.data();
  char* b = regions.data();
  char* c = sp.data();
  tools_detectionCallAnnotation(&a, &b, &c, &bin_size);
}

void call(const std::string& stem) {
  std::string sam = "reads.sam", exons = "exon_GC.txt", bins = "binned_integenic_region_GC.txt", s = stem;
  char* slots[4] = {sam.data(), exons.data(), bins.data(), s.data()};
  tools_detectionCall(&slots[0], &slots[1], &slots[2], &slots[3]);
}

TEST(DetectionCalls, BinsCountsAndReads) {
  InDirectory here;
  ASSERT_EQ(mkdir("human_sequence_data", 0700), 0);
  // chr1: 1000 A, 1000 C, 300 N + 700 A, 301 N + 699 G, 999 T; lines of 250.
  std::string bases = std::string(1000, 'A') + std::string(1000, 'c') + std::string(300, 'N') + std::string(700, 'a') +
                      std::string(301, 'N') + std::string(699, 'G') + std::string(999, 'T');
  std::string fasta = ">chr1\n";
  for (size_t i = 0; i < bases.size(); i += 250) fasta += bases.substr(i, 250) + "\n";
  write_file("human_sequence_data/hs_ref_GRCh37_chr1.fa", fasta);
  write_file("regions.txt", "chr1 1 2500\nchr1 2001 4000\nchr1 4001 4999\nchr1 5000 5998\n");
  write_file("exons.txt", "7 chr1 1 1000\n7 chr1 1001 2000\n8 chr1 2001 3000\n9 chr1 3001 4000\n"
                          "9 chr2 1 10\n10 ../chr1 1 10\n");
  annotate("hg", 1000);
  EXPECT_EQ(read_file("hg19_binned_integenic_region.txt"),
            "chr1\t1\t1000\nchr1\t1001\t2000\nchr1\t2001\t3000\nchr1\t3001\t4000\n");
  // The bin with 301 N bases of 1,000 is dropped, the one with 300 kept.
  EXPECT_EQ(read_file("binned_integenic_region_GC.txt"),
            "chr1\t1\t1000\t0\t0\t1000\nchr1\t1001\t2000\t0\t1000\t0\nchr1\t2001\t3000\t300\t0\t700\n");
  // chr2 has no FASTA file: its counts, and those after it, stay zero; the
  // name that would leave the sequence folder opens nothing.
  EXPECT_EQ(read_file("exon_GC.txt"),
            "7\tchr1\t1\t1000\t0\t0\t1000\n7\tchr1\t1001\t2000\t0\t1000\t0\n8\tchr1\t2001\t3000\t300\t0\t700\n"
            "9\tchr2\t1\t10\t0\t0\t0\n10\t../chr1\t1\t10\t0\t0\t0\n");

  write_file("reads.sam",
             "@SQ\tSN:chr1\tLN:5000\nr1\t0\tchr1\t1\t60\t5M\t*\t0\t0\tA\tI\nr2\t0\tchr1\t1000\t60\t5M\t*\t0\t0\tA\tI\n"
             "r3\t0\tchr1\t1001\t60\t5M\t*\t0\t0\tA\tI\nr4\t0\tchrM\t1001\t60\t5M\t*\t0\t0\tA\tI\n"
             "r5\t4\t*\t0\t0\t*\t*\t0\t0\tA\tI\nr6\t0\tchr1\t2500\t60\t5M\t*\t0\t0\tA\tI\nshort\t0\tchr1\n"
             "r7\t0\tchr2\t5\t60\t5M\t*\t0\t0\tA\tI\nr8\t0\tchr1\t1000\t60\t5M\t*\t0\t0\tA\tI\n");
  call("s");
  EXPECT_EQ(read_file("s_mapping_exon_GC.txt"),
            "entrezid\tchr\tchr_start\tchr_stop\tnnum\tgcnum\tatnum\tnreads\n7\tchr1\t1\t1000\t0\t0\t1000\t3\n"
            "7\tchr1\t1001\t2000\t0\t1000\t0\t1\n8\tchr1\t2001\t3000\t300\t0\t700\t1\n9\tchr2\t1\t10\t0\t0\t0\t1\n"
            "10\t../chr1\t1\t10\t0\t0\t0\t0\n");
  EXPECT_EQ(read_file("s_mapping_binned_integenic_region_GC.txt"),
            "chr\tchr_start\tchr_stop\tnnum\tgcnum\tatnum\tnreads\nchr1\t1\t1000\t0\t0\t1000\t3\n"
            "chr1\t1001\t2000\t0\t1000\t0\t1\nchr1\t2001\t3000\t300\t0\t700\t1\n");
  // The folder, three inputs and five tables: no temporary file stays.
  EXPECT_EQ(here.dir().entries().size(), 9u);
}

TEST(DetectionCalls, RefusedSettingsWriteNothing) {
  InDirectory here;
  write_file("regions.txt", "chr1 1 2500\n");
  write_file("exons.txt", "7 chr1 1 1000\n");
  annotate("xx", 1000);
  annotate("hgx", 1000);
  annotate("hg", 0);
  annotate("mm", -5);
  EXPECT_EQ(here.dir().entries().size(), 2u);
  // Without sequence folders the tables come out with zero counts.
  annotate("mm", 1000);
  EXPECT_EQ(read_file("mm9_binned_integenic_region.txt"), "chr1\t1\t1000\nchr1\t1001\t2000\n");
  EXPECT_EQ(read_file("exon_GC.txt"), "7\tchr1\t1\t1000\t0\t0\t0\n");
}

}  // namespace
