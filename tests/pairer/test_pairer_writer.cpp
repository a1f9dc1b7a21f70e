// The engine's BAM writer, judged by samtools.
#include "pairer_test_client.h"

using namespace pairer_test;

namespace {

// The two results are kept apart because a failure may show only when the writer is closed, as the
// full-disk test demands.
struct WriterRun {
  int rc = 0;
  int destroy_rc = 0;
};

// Runs one complete conversion. The writer is created first because the pairer is handed its
// address, and it is destroyed last, after the pairer that points to it. Callers read the output
// only after this returns, when the writer has been closed.
WriterRun write_pairs(const std::string& input, bool bam, int threads, int has_dummy, const std::string& out,
                      const std::string& tmp, long long chunk = 0) {
  WriterRun w;
  SAM_pairer_writer_main_t writer;
  EXPECT_EQ(SAM_pairer_writer_create(&writer, threads, has_dummy, bam, 1, out.c_str()), 0);
  SAM_pairer_context_t p;
  EXPECT_EQ(SAM_pairer_create(&p, threads, 1, bam, 0, 0, 0, 0, 0, input.c_str(), SAM_pairer_writer_reset,
                              SAM_pairer_multi_thread_header, SAM_pairer_multi_thread_output,
                              (tmp + "/writer-test-prefix").c_str(), &writer, 99999999),
            0);
  // A chunk of 0 keeps the engine's own size. The call has to come between create and run.
  if (chunk) SAM_pairer_set_chunk_size_for_tests(&p, chunk);
  w.rc = SAM_pairer_run(&p);
  SAM_pairer_destroy(&p);
  w.destroy_rc = SAM_pairer_writer_destroy(&writer);
  return w;
}

// QNAME FLAG RNAME POS of every line, pairs as "a || b" sorted.
std::vector<std::string> adjacent_pairs(const std::string& bam, bool* adjacent_ok) {
  std::string text;
  EXPECT_EQ(testkit::run_command("samtools view " + bam + " | cut -f1-4", &text), 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  std::vector<std::string> pairs;
  *adjacent_ok = lines.size() % 2 == 0;
  // An unpaired last line is left out of the list, but the odd count has already cleared
  // adjacent_ok.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (lines[i].substr(0, lines[i].find('\t')) != lines[i + 1].substr(0, lines[i + 1].find('\t'))) *adjacent_ok = false;
    // Ordering the two mates here and sorting the pairs below makes results comparable between
    // tools that emit pairs, or mates within a pair, in a different order.
    pairs.push_back(std::min(lines[i], lines[i + 1]) + " || " + std::max(lines[i], lines[i + 1]));
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

TEST(PairerWriter, PairsComeOutAdjacentAndEqualACollateOfTheInput) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 3000 --unmapped 20 --order shuffle --seed 21");
  std::string bam = d.file("in.bam");
  // Sorting by position moves mates apart, so the writer has real pairing work to do.
  sh("samtools sort -o " + bam + " " + sam);
  std::string collated = d.file("collated.bam");
  sh("samtools collate -o " + collated + " " + bam + " " + d.file("collate-tmp"));
  bool ok = false;
  std::vector<std::string> expected = adjacent_pairs(collated, &ok);
  // The collated file is the reference, so the test stops here if its mates are not adjacent.
  ASSERT_TRUE(ok);
  // Tiny blocks make the engine fix the input and reset the writer half-way.
  std::string tiny = d.file("tiny.bam");
  sh("samtools view -u -o " + d.file("u.bam") + " " + bam);
  sh(python() + " " + tools_dir() + "/pairer_bgzf_tool.py reblock " + d.file("u.bam") + " " + tiny + " 45 --random");
  for (int threads : {1, 6}) {
    for (const std::string& input : {bam, sam, tiny}) {
      bool use_bam = input != sam;
      SCOPED_TRACE(std::to_string(threads) + " " + input);
      std::string out = d.file("out.bam");
      WriterRun w = write_pairs(input, use_bam, threads, 1, out, d.path(), use_bam ? 140000 : 50000);
      EXPECT_EQ(w.rc, 0);
      EXPECT_EQ(w.destroy_rc, 0);
      sh("samtools quickcheck " + out);
      std::vector<std::string> got = adjacent_pairs(out, &ok);
      EXPECT_TRUE(ok);
      // Equality with the collated input also proves that no dummy was added, although has_dummy
      // is 1.
      EXPECT_TRUE(got == expected);
      std::string header;
      testkit::run_command("samtools view -H " + out + " | grep -c '^@SQ'", &header);
      // The same five @SQ lines are expected for each input, also when the writer was reset during
      // the run.
      EXPECT_EQ(header, "5\n");
    }
  }
}

TEST(PairerWriter, RecordsWithoutMateGetADummyOrStandAlone) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 10 --orphans 3 --order shuffle");
  for (int dummy : {1, 0}) {
    std::string out = d.file("out.bam");
    WriterRun w = write_pairs(sam, false, 2, dummy, out, d.path());
    EXPECT_EQ(w.rc, 0);
    sh("samtools quickcheck " + out);
    std::string n;
    testkit::run_command("samtools view -c " + out, &n);
    // 10 pairs and 3 orphans are 20 + 3 = 23 records; one dummy for each orphan makes 26.
    EXPECT_EQ(n, dummy ? "26\n" : "23\n");
    std::string second;
    testkit::run_command("samtools view -c -f 128 " + out, &second);
    // Flag 128 marks the second read of a pair: one in each of the 10 pairs, plus 3 dummies. The
    // orphans themselves are therefore first reads.
    EXPECT_EQ(second, dummy ? "13\n" : "10\n");
    bool adjacent = false;
    adjacent_pairs(out, &adjacent);
    // Without dummies the 23 lines are an odd number, which alone makes the adjacency check false.
    EXPECT_EQ(adjacent, dummy == 1);
  }
}

TEST(PairerWriter, HeaderWithoutTextStillStartsWithTheMagic) {
  testkit::TempDir d;
  std::string sam = d.file("in.sam");
  testkit::write_file(sam, "r\t0\t*\t0\t0\t*\t*\t0\t0\tA\tI\n");
  std::string out = d.file("out.bam");
  WriterRun w = write_pairs(sam, false, 1, 0, out, d.path());
  EXPECT_EQ(w.rc, 0);
  std::string raw;
  testkit::run_command("gzip -dc " + out + " | head -c 12 | od -An -tx1", &raw);
  // After the four magic bytes come two 32-bit zeros: a header text length of 0 and a reference
  // count of 0.
  EXPECT_EQ(raw, " 42 41 4d 01 00 00 00 00 00 00 00 00\n");
}

TEST(PairerWriter, LateContigIsRefusedAndFailsTheRun) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 50 --late-contig");
  std::string out = d.file("out.bam");
  WriterRun w = write_pairs(sam, false, 2, 1, out, d.path());
  // The refusal has to show in the result of the run itself, not only when the writer is closed.
  EXPECT_EQ(w.rc, 1);
}

TEST(PairerWriter, AFullDiskFailsTheRun) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 3000");
  const std::string full = testkit::make_full_device(d);
  if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  WriterRun w = write_pairs(sam, false, 2, 1, full, d.path());
  EXPECT_TRUE(w.rc != 0 || w.destroy_rc != 0);
  // Closing must report the failure even if the run has already returned an error.
  EXPECT_NE(w.destroy_rc, 0);
}

TEST(PairerWriter, PairTooLargeForOneBlockIsRefused) {
  testkit::TempDir d;
  std::string sam = d.file("in.sam");
  // Each record fits a 64 KiB block alone: 40000 bases packed two to a byte take 20000 bytes and
  // the qualities 40000, about 60000 in all. The two mates together need about 120000.
  std::string seq(40000, 'A');
  testkit::write_file(sam, "@SQ\tSN:c\tLN:100000\nr\t99\tc\t1\t0\t40000M\t=\t5\t0\t" + seq + "\t" +
                               std::string(40000, 'I') + "\nr\t147\tc\t5\t0\t40000M\t=\t1\t0\t" + seq + "\t" +
                               std::string(40000, 'I') + "\n");
  testkit::ConsoleCapture cap;
  WriterRun w = write_pairs(sam, false, 1, 0, d.file("out.bam"), d.path());
  EXPECT_EQ(w.rc, 1);
  EXPECT_NE(cap.text().find("ERROR: BAM Record larger than a BAM block!"), std::string::npos);
}
