// The read-pair engine end to end through a recording client: every record
// once, mates together, the same deliveries at every thread count, and
// broken inputs refused.
#include <sys/resource.h>

#include "pairer_test_client.h"

using namespace pairer_test;

namespace {

struct Fixture {
  testkit::TempDir dir;
  std::string sam_text;
  std::vector<std::string> expected;
};

// The value of how picks the order, the format and the block layout; the two names ending in -sam
// write SAM text. An unknown value runs nothing and still returns the path.
std::string samtools_to_bam(const testkit::TempDir& d, const std::string& sam, const std::string& name,
                            const std::string& how) {
  std::string out = d.file(name);
  if (how == "view")
    sh("samtools view -u -o " + out + " " + sam);  // level-0 blocks: many chunks
  else if (how == "coord")
    sh("samtools sort -l 0 -o " + out + " " + sam);
  else if (how == "name")
    sh("samtools sort -n -l 1 -o " + out + " " + sam);
  else if (how == "coord-sam")
    sh("samtools sort -O sam -o " + out + " " + sam);
  else if (how == "name-sam")
    sh("samtools sort -n -O sam -o " + out + " " + sam);
  else if (how == "bgzip")
    sh("samtools view -u " + sam + " | gzip -dc | bgzip -c > " + out);
  return out;
}

// Needs a client used for one run. A run that was reset also passes with one header text call,
// because the reset zeroes that counter along with the deliveries.
void expect_clean(const Result& r, const Client& c, const std::vector<std::string>& expected) {
  EXPECT_EQ(r.rc, 0);
  EXPECT_FALSE(c.overlap.load());
  EXPECT_FALSE(c.record_before_header.load());
  EXPECT_FALSE(c.bad_pair.load());
  EXPECT_EQ(c.header_text_calls.load(), 1);
  EXPECT_GE(c.header_ref_calls.load(), 1);
  // The message is evaluated only when the check fails, so leftovers[0] is not read on an empty
  // list.
  EXPECT_TRUE(r.leftovers.empty()) << r.leftovers[0];
  // Stops here on a different count. The comparison below is a plain boolean, so a mismatch does
  // not print thousands of ids.
  ASSERT_EQ(r.deliveries.size(), expected.size());
  EXPECT_TRUE(r.deliveries == expected);
}

}  // namespace

TEST(PairerEngine, EveryRecordOnceWithItsMateAtEveryThreadCount) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 4000 --singles 300 --orphans 200 --secondary 200 --unmapped 50 "
                                          "--order shuffle --seed 3");
  // Same contents and seed as the shuffled file, in another order. The check below proves that
  // both give the same expected list, which then serves for all inputs.
  std::string sam_name = make_sam(d, "in_name.sam", "--pairs 4000 --singles 300 --orphans 200 --secondary 200 "
                                                    "--unmapped 50 --order name --seed 3");
  std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
  ASSERT_EQ(expected, expected_deliveries(testkit::read_file(sam_name)));
  struct Input {
    std::string label, path;
    bool bam;
  };
  std::vector<Input> inputs = {
      {"sam shuffled", sam, false},
      {"sam name order", sam_name, false},
      {"sam coordinate", samtools_to_bam(d, sam, "coord.sam", "coord-sam"), false},
      {"sam name sorted", samtools_to_bam(d, sam, "name.sam", "name-sam"), false},
      {"bam shuffled", samtools_to_bam(d, sam, "shuf.bam", "view"), true},
      {"bam coordinate", samtools_to_bam(d, sam, "coord.bam", "coord"), true},
      {"bam name sorted", samtools_to_bam(d, sam, "name.bam", "name"), true},
      {"bam re-blocked by bgzip", samtools_to_bam(d, sam_name, "bgzip.bam", "bgzip"), true},
  };
  for (const auto& in : inputs) {
    std::vector<std::string> first;
    for (int threads : {1, 2, 7, 8, 16}) {
      SCOPED_TRACE(in.label + " threads " + std::to_string(threads));
      // A fresh client per run, since its flags and its output count are not cleared between runs.
      Client c;
      Options o;
      o.threads = threads;
      o.bam = in.bam;
      o.chunk = in.bam ? 140000 : 60000;
      Result r = run_engine(in.path, o, &c, d.path());
      expect_clean(r, c, expected);
      // 9400 records: 8000 from the pairs, 300 singles, 200 orphans, four for each of the 200
      // secondary sets and two for each of the 50 unmapped pairs.
      EXPECT_EQ(r.total_input_reads, 2 * 4000 + 300 + 200 + 4 * 200 + 100);
      // Thread numbers start at 0, so the highest one seen stays below the thread count.
      EXPECT_LT(c.max_thread.load(), threads);
      // The one-thread run comes first and sets the list that the other thread counts must repeat.
      if (first.empty()) first = r.deliveries;
      EXPECT_TRUE(first == r.deliveries);
    }
  }
}

TEST(PairerEngine, ProductionBufferSizesPairTheSameWay) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 3000 --singles 100 --order shuffle --seed 5");
  std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
  for (bool bam : {false, true}) {
    Client c;
    // The chunk is left at 0, so run_engine does not call the chunk setter and the engine keeps
    // its own sizes.
    Options o;
    o.threads = 4;
    o.bam = bam;
    std::string in = bam ? samtools_to_bam(d, sam, "in.bam", "coord") : sam;
    Result r = run_engine(in, o, &c, d.path());
    expect_clean(r, c, expected);
  }
}

TEST(PairerEngine, TinyBlocksForceTheFixUpWhoseResultEqualsACleanPass) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 2000 --orphans 50 --order shuffle --seed 9");
  std::string clean = samtools_to_bam(d, sam, "clean.bam", "view");
  std::string tiny = d.file("tiny.bam");
  // Cuts the same BAM stream into small blocks, so records no longer start where blocks do. The
  // first pass cannot be used and the engine starts over.
  sh(python() + " " + tools_dir() + "/pairer_bgzf_tool.py reblock " + clean + " " + tiny + " 40 --random");
  std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
  for (int threads : {1, 4}) {
    Client c;
    Options o;
    o.threads = threads;
    o.chunk = 140000;
    Result r = run_engine(tiny, o, &c, d.path());
    // The reset empties the client, so this equality also shows that the second pass delivers
    // everything again and that nothing from the first pass is counted twice.
    expect_clean(r, c, expected);
    EXPECT_EQ(c.resets.load(), 1);
    // The flag describes the input as the last pass saw it, so a successful second pass must leave
    // it at 0.
    EXPECT_EQ(r.is_bad_format, 0);
  }
}

TEST(PairerEngine, SingleEndModeLeftOverFromAFailedPassDoesNotReachTheReRun) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 500 --order name --seed 2");
  std::string clean = samtools_to_bam(d, sam, "clean.bam", "view");
  std::string tiny = d.file("tiny.bam");
  sh(python() + " " + tools_dir() + "/pairer_bgzf_tool.py reblock " + clean + " " + tiny + " 50 --random");
  Client c;
  Options o;
  o.chunk = 140000;
  // If the mode survived into the second pass, each record would come alone and the list would
  // hold "id|" entries in place of pairs.
  o.force_single_before_run = true;  // as a misparsed long read would leave it
  Result r = run_engine(tiny, o, &c, d.path());
  expect_clean(r, c, expected_deliveries(testkit::read_file(sam)));
}

TEST(PairerEngine, OrphanHeavyInputWithALowOpenFileLimitMergesInSeveralGroups) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 6000 --orphans 500 --order shuffle --seed 13");
  std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
  // The limit belongs to the whole process, so the old one is kept to give the later tests their
  // files back.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Spill files that outnumber the descriptors cannot all be open at once, so the engine has to
  // merge them in groups first.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::string> first;
  for (int threads : {1, 3}) {
    Client c;
    Options o;
    o.threads = threads;
    o.bam = false;
    o.chunk = 8192;
    Result r = run_engine(sam, o, &c, d.path());
    // Lifted as soon as the run is over, so the checks do not work under the low limit. It is
    // lowered again at the end of the loop body for the next thread count.
    setrlimit(RLIMIT_NOFILE, &saved);
    expect_clean(r, c, expected);
    EXPECT_EQ(r.merge_level_finished, 1);
    // Together with the small chunk, this proves that the grouped merge really ran. Without it the
    // test could pass on a plain merge.
    EXPECT_GE(r.level_merge_groups, 3);
    // Just the 500 orphans are left without a mate; the 12000 records of the pairs all find
    // theirs.
    EXPECT_EQ(r.total_orphan_reads, 500u);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(PairerEngine, InputsOfOddShapes) {
  testkit::TempDir d;
  struct Case {
    std::string label, args;
  };
  // Each case strains the matching key: no mate to find, names at the 254-character limit, a
  // suffix that must not keep mates apart, and several alignments that only HI tells from one
  // another.
  std::vector<Case> cases = {
      {"first mates only", "--pairs 800 --first-only --order shuffle"},
      {"254-character names", "--pairs 600 --long-names --order shuffle"},
      {"names ending in /1 and /2", "--pairs 600 --slash-names --order shuffle"},
      {"duplicate keys with HI", "--pairs 100 --secondary 300 --order shuffle"},
  };
  for (const auto& k : cases) {
    std::string sam = make_sam(d, "in.sam", k.args);
    std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
    for (bool bam : {false, true}) {
      SCOPED_TRACE(k.label + (bam ? " bam" : " sam"));
      std::string in = bam ? samtools_to_bam(d, sam, "in.bam", "view") : sam;
      for (int threads : {1, 5}) {
        Client c;
        Options o;
        o.threads = threads;
        o.bam = bam;
        o.chunk = bam ? 140000 : 30000;
        Result r = run_engine(in, o, &c, d.path());
        expect_clean(r, c, expected);
      }
    }
  }
}

TEST(PairerEngine, DuplicateKeysWithoutHIAreEachDeliveredOnce) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 300 --dups-no-hi 200 --order shuffle");
  // With equal keys it is open which two records meet, so the test compares single records and not
  // pairs.
  std::vector<std::string> expected_records;
  for (auto& e : expected_deliveries(testkit::read_file(sam))) {
    size_t bar = e.find('|');
    expected_records.push_back(e.substr(0, bar));
    // A pair "a|b" gives both a and b; a lone "a|" has nothing after the bar and gives only a. The
    // same split is applied to the engine's deliveries below.
    if (bar + 1 < e.size()) expected_records.push_back(e.substr(bar + 1));
  }
  std::sort(expected_records.begin(), expected_records.end());
  for (int threads : {1, 4}) {
    Client c;
    c.check_mates = false;  // two copies of one mate share its key and may meet
    Options o;
    o.threads = threads;
    o.bam = false;
    o.chunk = 20000;
    Result r = run_engine(sam, o, &c, d.path());
    EXPECT_EQ(r.rc, 0);
    std::vector<std::string> got;
    for (auto& e : r.deliveries) {
      size_t bar = e.find('|');
      got.push_back(e.substr(0, bar));
      if (bar + 1 < e.size()) got.push_back(e.substr(bar + 1));
    }
    std::sort(got.begin(), got.end());
    // Both lists are sorted and keep duplicates, so a record delivered twice or lost changes the
    // result.
    EXPECT_TRUE(got == expected_records);
  }
}

TEST(PairerEngine, BrokenBamFailsInEveryMode) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 6000 --order name --seed 4");
  std::string good = d.file("good.bam");
  sh("samtools view -b -o " + good + " " + sam);
  std::string tool = python() + " " + tools_dir() + "/pairer_bgzf_tool.py ";
  struct Damage {
    std::string label, args;
  };
  std::vector<Damage> damages = {
      {"missing EOF block", "noeof"},
      {"cut mid-block", "cut"},
      {"flipped magic of a middle block", "flip magic"},
      {"flipped BSIZE of a middle block", "flip bsize"},
      {"flipped deflate data of a middle block", "flip data"},
  };
  for (const auto& dmg : damages) {
    std::string bad = d.file("bad.bam");
    std::string args = dmg.args;
    // Splits "flip magic" into the command "flip" and the rest " magic", because the two paths go
    // between them. A word without a space, such as "cut", has an empty rest.
    std::string cmd = args.substr(0, args.find(' '));
    std::string rest = args.find(' ') == std::string::npos ? "" : args.substr(args.find(' '));
    sh(tool + cmd + " " + good + " " + bad + rest);
    struct Mode {
      std::string label;
      Options o;
    };
    // The modes read the input along different paths, and each has to notice the damage by itself.
    std::vector<Mode> modes(4);
    modes[0].label = "sorted, 1 thread";
    modes[1].label = "sorted, 4 threads";
    modes[1].o.threads = 4;
    modes[2].label = "no-sort";
    modes[2].o.nosort = 1;
    modes[2].o.threads = 3;
    modes[3].label = "long-read";
    modes[3].o.long_min = 40;
    for (auto& m : modes) {
      SCOPED_TRACE(dmg.label + " / " + m.label);
      m.o.chunk = 140000;
      Client c;
      // Records delivered before the damage is found do not matter here; only the failure and the
      // removal of the spill files do.
      c.check_mates = false;
      Result r = run_engine(bad, m.o, &c, d.path());
      EXPECT_NE(r.rc, 0);
      // A failed run must take its temporary files with it just as a good one does.
      EXPECT_TRUE(r.leftovers.empty());
    }
  }
}

TEST(PairerEngine, LongReadModeDeliversEveryRecordAloneFromThreadZero) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 700 --order shuffle");
  std::string bam = samtools_to_bam(d, sam, "in.bam", "view");
  Client c;
  Options o;
  o.threads = 4;
  o.chunk = 140000;
  // A limit this low makes the reads of this file count as long.
  o.long_min = 40;
  Result r = run_engine(bam, o, &c, d.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.long_cigar_mode, 1);
  // Four workers were asked for, yet each output call must carry thread number 0.
  EXPECT_EQ(c.max_thread.load(), 0);
  // The change of mode resets the client, so what was delivered before it does not show up twice.
  EXPECT_EQ(c.resets.load(), 1);
  // With single_end set, each id is expected alone, even where its mate is in the file.
  EXPECT_TRUE(r.deliveries == expected_deliveries(testkit::read_file(sam), true));
}

TEST(PairerEngine, BamHeaderLongerThanTheFirstChunkIsReadAcrossChunks) {
  testkit::TempDir d;
  std::string sam = d.file("in.sam");
  {
    std::string text = "@HD\tVN:1.6\n";
    // Some 46 bytes a line make about 550,000 bytes of header text, several times the 140000-byte
    // chunk used below.
    for (int i = 0; i < 12000; i++) text += "@SQ\tSN:contig_with_a_long_name_" + std::to_string(i) + "\tLN:100000\n";
    for (int i = 0; i < 200; i++) {
      // The names go up to contig 1393, so the records point well into the list and a reference
      // table read wrongly across chunks would show in their ids.
      std::string n = "q" + std::to_string(i), ctg = "contig_with_a_long_name_" + std::to_string(i * 7);
      text += n + "\t99\t" + ctg + "\t100\t60\t4M\t=\t200\t104\tACGT\tIIII\n";
      text += n + "\t147\t" + ctg + "\t200\t60\t4M\t=\t100\t-104\tACGT\tIIII\n";
    }
    testkit::write_file(sam, text);
  }
  std::string bam = samtools_to_bam(d, sam, "in.bam", "view");
  std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
  for (int threads : {1, 3}) {
    Client c;
    Options o;
    o.threads = threads;
    o.chunk = 140000;
    Result r = run_engine(bam, o, &c, d.path());
    expect_clean(r, c, expected);
    // The reference call must report the full list at once, however many chunks the header took.
    EXPECT_EQ(c.ref_items.at(0), 12000u);
  }
  // The same header cut short is refused without reading past the data.
  std::string cut = d.file("cut.bam");
  // The blocks are uncompressed, so 200000 bytes end inside the header text, before the reference
  // list and the first record.
  sh("head -c 200000 " + bam + " > " + cut);
  Client c;
  Options o;
  o.chunk = 140000;
  Result r = run_engine(cut, o, &c, d.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(c.outputs.load(), 0);
}

TEST(PairerEngine, RefusedHeaderStopsEveryDelivery) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 300");
  std::string bam = samtools_to_bam(d, sam, "in.bam", "view");
  for (int refuse : {0, 1})
    for (bool use_bam : {false, true})
      for (int nosort : {0, 1}) {
        Client c;
        // 0 refuses the text call, 1 the reference call that follows it.
        c.refuse_header_call = refuse;
        Options o;
        o.threads = 3;
        o.bam = use_bam;
        o.nosort = nosort;
        Result r = run_engine(use_bam ? bam : sam, o, &c, d.path());
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(c.outputs.load(), 0);
        // Refusing the text call means the reference call is not made at all; refusing the
        // reference call means it was made once. Both counts equal the value of refuse.
        EXPECT_EQ(c.header_ref_calls.load(), refuse);
      }
}

TEST(PairerEngine, AFailedOutputCallFailsTheRunButEverythingElseIsDelivered) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 500 --order shuffle");
  Client c;
  // The eleventh output call returns 1. on_output has stored its records by then, so the full list
  // is still expected although the run reports 1.
  c.fail_output_at = 10;
  Options o;
  o.threads = 2;
  o.bam = false;
  o.chunk = 20000;
  Result r = run_engine(sam, o, &c, d.path());
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(r.deliveries == expected_deliveries(testkit::read_file(sam)));
}

TEST(PairerEngine, BadSamInputFailsTheRun) {
  testkit::TempDir d;
  std::string good = testkit::read_file(make_sam(d, "good.sam", "--pairs 2000 --order name"));
  // The place just after a line end near the middle of the text, so the inserted bytes start a
  // line of their own and leave the good lines around them whole.
  size_t middle = good.find('\n', good.size() / 2) + 1;
  std::string binary_lines;
  // 400 lines of 100 bytes make 40000 bytes, twice the chunk size, so at least one chunk read
  // after the start is filled by them or nearly so.
  for (int i = 0; i < 400; i++) binary_lines += std::string(99, '\x85') + "\n";
  std::string bam = samtools_to_bam(d, d.file("good.sam"), "good.bam", "view");
  struct Case {
    std::string label, text;
  };
  // The binary prefix is given with its length of 6, because it holds a zero byte at which a plain
  // C string would end. The BAM case goes in as if it were SAM, since o.bam is false below.
  std::vector<Case> cases = {
      {"a line of three columns", good.substr(0, middle) + "r1\t0\tchr1\n" + good.substr(middle)},
      {"binary bytes in a later chunk", good.substr(0, middle) + std::string("\x1f\x8b\x08\x04\x00\x01", 6) +
                                            good.substr(middle)},
      {"a 255-character QNAME", good.substr(0, middle) + std::string(255, 'q') +
                                    "\t0\tchr1\t5\t0\t4M\t*\t0\t0\tACGT\tIIII\n" + good.substr(middle)},
      {"a bad FLAG", good.substr(0, middle) + "r1\tx\tchr1\t5\t0\t4M\t*\t0\t0\tACGT\tIIII\n" + good.substr(middle)},
      {"a run of binary lines (NOT_SAM_ACTUALLY in a later chunk)", good.substr(0, middle) + binary_lines +
                                                                       good.substr(middle)},
      {"a BAM file", testkit::read_file(bam)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    std::string path = d.file("bad.sam");
    testkit::write_file(path, k.text);
    for (int nosort : {0, 1}) {
      Client c;
      c.check_mates = false;
      Options o;
      o.bam = false;
      o.threads = 2;
      o.nosort = nosort;
      o.chunk = 20000;
      Result r = run_engine(path, o, &c, d.path());
      EXPECT_EQ(r.rc, 1);
    }
  }
}

TEST(PairerEngine, SpillFilesThatCannotBeMadeFailTheRun) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 2000 --order shuffle");
  Client c;
  SAM_pairer_context_t p;
  // The directory does not exist, so no file with this prefix can be opened. Create does not
  // notice and returns 0; the failure has to come from the run.
  std::string prefix = d.path() + "/no-such-directory/pairer-test-prefix";
  ASSERT_EQ(SAM_pairer_create(&p, 2, 1, 0, 0, 0, 0, 0, 0, sam.c_str(), on_reset, on_header, on_output, prefix.c_str(),
                              &c, 99999999),
            0);
  // A small chunk makes shuffled mates land in different chunks, so the run needs its spill files.
  SAM_pairer_set_chunk_size_for_tests(&p, 8192);
  EXPECT_EQ(SAM_pairer_run(&p), 1);
  SAM_pairer_destroy(&p);
}

TEST(PairerEngine, NoSortModeDeliversConsecutiveRecordsTwoByTwo) {
  testkit::TempDir d;
  // This mode does not search for mates, so the input must already hold them next to each other.
  // Name order gives that.
  std::string sam = make_sam(d, "in.sam", "--pairs 1500 --order name");
  std::string bam = samtools_to_bam(d, sam, "in.bam", "view");
  std::vector<std::string> expected = expected_deliveries(testkit::read_file(sam));
  for (bool use_bam : {false, true})
    for (int threads : {1, 4}) {
      Client c;
      Options o;
      o.nosort = 1;
      o.bam = use_bam;
      o.threads = threads;
      Result r = run_engine(use_bam ? bam : sam, o, &c, d.path());
      EXPECT_EQ(r.rc, 0);
      EXPECT_FALSE(c.bad_pair.load());
      EXPECT_FALSE(c.overlap.load());
      // SAM records in this mode carry no sequence; the ids do not look at it.
      EXPECT_TRUE(r.deliveries == expected);
    }
  // An odd record at the end is left out.
  std::string odd = d.file("odd.sam");
  // This makes 3001 records. The last has no neighbour to go with, and the 1500 deliveries
  // expected below are the pairs alone.
  testkit::write_file(odd, testkit::read_file(sam) + "x1\t0\tchr1\t5\t0\t4M\t*\t0\t0\tACGT\tIIII\n");
  Client c;
  Options o;
  o.nosort = 1;
  o.bam = false;
  Result r = run_engine(odd, o, &c, d.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.deliveries.size(), 1500u);
}

TEST(PairerEngine, CoordinateSortedInputIsNotifiedOnce) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 3000 --order shuffle");
  std::string bam = samtools_to_bam(d, sam, "in.bam", "coord");
  Client c;
  Options o;
  o.threads = 6;
  o.chunk = 140000;
  Result r = run_engine(bam, o, &c, d.path());
  EXPECT_EQ(r.rc, 0);
  // Six workers may each meet records out of name order, but the client is told only once per run.
  EXPECT_EQ(c.notifications.load(), 1);
  // A second client, because the notification count is not cleared by a new run.
  Client c2;
  std::string name_sorted = samtools_to_bam(d, sam, "name.bam", "name");
  r = run_engine(name_sorted, o, &c2, d.path());
  EXPECT_EQ(c2.notifications.load(), 0);
}

TEST(PairerEngine, LateSamContigReachesTheHeaderCallbackOnce) {
  testkit::TempDir d;
  std::string sam = make_sam(d, "in.sam", "--pairs 200 --late-contig");
  Client c;
  Options o;
  o.bam = false;
  o.threads = 3;
  Result r = run_engine(sam, o, &c, d.path());
  EXPECT_EQ(r.rc, 0);
  // The first call brings the header's references, the second the contig met only in the records,
  // as a list of one. Three workers must not report it more than once.
  ASSERT_EQ(c.ref_items.size(), 2u);
  EXPECT_EQ(c.ref_items[1], 1u);
  // expected_deliveries gives the late contig the next free number, so this also checks the id the
  // engine chose for it.
  EXPECT_TRUE(r.deliveries == expected_deliveries(testkit::read_file(sam)));
}

TEST(PairerEngine, CreateRefusesMissingInputAndNamesStdin) {
  testkit::TempDir d;
  Client c;
  SAM_pairer_context_t p;
  EXPECT_EQ(SAM_pairer_create(&p, 1, 1, 1, 0, 0, 0, 0, 0, d.file("missing.bam").c_str(), on_reset, on_header,
                              on_output, d.file("pfx-abcdefgh").c_str(), &c, 99999999),
            1);
  std::string sam = make_sam(d, "in.sam", "--pairs 3");
  ASSERT_EQ(SAM_pairer_create(&p, 1, 1, 0, 0, 0, 0, 0, 0, ("<" + sam).c_str(), on_reset, on_header, on_output,
                              d.file("pfx-abcdefgh").c_str(), &c, 99999999),
            0);
  // The leading '<' is no part of the path. It makes the engine open the file behind it but show
  // the input as standard input.
  EXPECT_STREQ(p.in_file_name, "<STDIN>");
  // 12 MiB for a size argument of 1. The argument of 10 further down gives 18 MiB, so the buffer
  // does not grow in proportion.
  EXPECT_EQ(p.input_buff_SBAM_size, 12582912);
  EXPECT_EQ(SAM_pairer_run(&p), 0);
  SAM_pairer_destroy(&p);
  ASSERT_EQ(SAM_pairer_create(&p, 1, 10, 0, 0, 0, 0, 0, 0, sam.c_str(), on_reset, on_header, on_output,
                              d.file("pfx-abcdefgh").c_str(), &c, 99999999),
            0);
  EXPECT_EQ(p.input_buff_SBAM_size, 18 * 1048576);
  // A context that was created but not run is destroyed as well.
  SAM_pairer_destroy(&p);
}

TEST(PairerEngine, DeleteWithPrefixNeedsNineCharactersAndMatchesAnywhere) {
  testkit::TempDir d;
  for (auto n : {"a-12345678-x", "zz12345678zz", "other", "1234567-8"}) testkit::write_file(d.file(n), "x");
  delete_with_prefix((d.path() + "/12345678").c_str());  // eight characters: nothing
  EXPECT_EQ(d.entries().size(), 4u);
  // Nine characters are long enough to be used, but no file name contains them.
  delete_with_prefix((d.path() + "/123456789").c_str());
  EXPECT_EQ(d.entries().size(), 4u);
  // Also nine characters, with the hyphen counted. They occur inside "a-12345678-x", which goes;
  // "zz12345678zz" lacks the hyphen and stays.
  delete_with_prefix((d.path() + "/-12345678").c_str());
  EXPECT_EQ(d.entries(), (std::vector<std::string>{"1234567-8", "other", "zz12345678zz"}));
  {
    testkit::ConsoleCapture cap;
    delete_with_prefix("a\\b-123456789");
    EXPECT_EQ(cap.text(), "The file name is unknown.\n");
  }
}

namespace {
std::vector<std::string> g_tiny_tags;
std::mutex g_tiny_mu;
// Notes how each record was reduced, then hands the call to on_output so that the usual checks and
// counts still apply. The list is shared by the workers, hence the lock.
int tiny_output(void* pairer, int thread_no, char* bin1, char* bin2) {
  for (char* b : {bin1, bin2}) {
    if (!b) continue;
    int len = i32(b) + 4;
    long long off = SAM_pairer_tag_area_offset(b);
    std::lock_guard<std::mutex> g(g_tiny_mu);
    // Joins the sequence length at offset 20, the two bytes just before the tags and the raw tag
    // bytes. For a length of 1 those two bytes are the whole sequence and the whole quality field.
    g_tiny_tags.push_back(std::to_string(i32(b + 20)) + ":" + std::to_string(static_cast<unsigned char>(b[off - 2])) +
                          ":" + std::to_string(static_cast<unsigned char>(b[off - 1])) + ":" +
                          std::string(b + off, len - off));
  }
  return on_output(pairer, thread_no, bin1, bin2);
}
// Drops the tags of the discarded pass, which may have been reduced differently, before the client
// itself is reset.
void tiny_reset(void* pairer) {
  {
    std::lock_guard<std::mutex> g(g_tiny_mu);
    g_tiny_tags.clear();
  }
  on_reset(pairer);
}
}  // namespace

TEST(PairerEngine, TinyModeFixUpReducesBamRecords) {
  testkit::TempDir d;
  std::string sam = d.file("in.sam");
  std::string text = "@SQ\tSN:c1\tLN:100000\n@RG\tID:g\n";
  std::string seq(100, 'A'), qual(100, 'I');
  for (int i = 0; i < 400; i++) {
    std::string n = "t" + std::to_string(i), p1 = std::to_string(100 + i), p2 = std::to_string(300 + i);
    text += n + "\t99\tc1\t" + p1 + "\t1\t100M\t=\t" + p2 + "\t300\t" + seq + "\t" + qual + "\tNH:i:1\tAS:i:5\tRG:Z:g\n";
    text += n + "\t147\tc1\t" + p2 + "\t1\t100M\t=\t" + p1 + "\t-300\t" + seq + "\t" + qual + "\tNH:i:1\tAS:i:5\tRG:Z:g\n";
  }
  testkit::write_file(sam, text);
  std::string clean = samtools_to_bam(d, sam, "clean.bam", "view");
  std::string tiny = d.file("tiny.bam");
  sh(python() + " " + tools_dir() + "/pairer_bgzf_tool.py reblock " + clean + " " + tiny + " 60 --random");
  Client c;
  SAM_pairer_context_t p;
  ASSERT_EQ(SAM_pairer_create(&p, 2, 1, 1, 1, 0, 0, 0, 0, tiny.c_str(), tiny_reset, on_header, tiny_output,
                              d.file("pairer-test-prefix").c_str(), &c, 99999999),
            0);
  SAM_pairer_set_chunk_size_for_tests(&p, 140000);
  // The list is global, so it is emptied here in case the test is repeated in one process.
  g_tiny_tags.clear();
  EXPECT_EQ(SAM_pairer_run(&p), 0);
  SAM_pairer_destroy(&p);
  EXPECT_EQ(c.resets.load(), 1);
  EXPECT_EQ(c.deliveries.size(), 400u);
  std::sort(g_tiny_tags.begin(), g_tiny_tags.end());
  // 800 equal entries shrink to one, so a single record reduced in another way leaves a second
  // entry.
  g_tiny_tags.erase(std::unique(g_tiny_tags.begin(), g_tiny_tags.end()), g_tiny_tags.end());
  // Every record of the re-run is reduced alike: l_seq 1, 0xFF 0xFF, NH and RG only.
  ASSERT_EQ(g_tiny_tags.size(), 1u);
  // The length is spelled out because the text ends in the NUL of the RG value: 10 characters up
  // to the last colon, 4 for NH and 5 for RG.
  EXPECT_EQ(g_tiny_tags[0], std::string("1:255:255:NHC\1RGZg\0", 19));
}

TEST(PairerEngine, SamLinesLongerThanTheChunkReserveAreRead) {
  testkit::TempDir d;
  std::string sam = d.file("in.sam");
  std::string text = "@SQ\tSN:c1\tLN:100000\n";
  for (int i = 0; i < 20; i++) {
    // Lengths from 20000 to 20019 make each long line more than 40000 bytes, about ten times the
    // 4096-byte chunk. The differing lengths move the line ends around.
    std::string seq(20000 + i, "ACGT"[i % 4]), qual(20000 + i, 'I');
    std::string n = "L" + std::to_string(i), cig = std::to_string(seq.size()) + "M";
    text += n + "\t99\tc1\t10\t1\t" + cig + "\t=\t50\t0\t" + seq + "\t" + qual + "\n";
    // A short line between two long ones shows whether reading goes on at the right byte after a
    // line that outgrew its chunk.
    text += "s" + std::to_string(i) + "\t0\tc1\t10\t1\t4M\t*\t0\t0\tACGT\tIIII\n";
    text += n + "\t147\tc1\t50\t1\t" + cig + "\t=\t10\t0\t" + seq + "\t" + qual + "\n";
  }
  testkit::write_file(sam, text);
  for (int threads : {1, 3}) {
    Client c;
    Options o;
    o.bam = false;
    o.threads = threads;
    o.chunk = 4096;
    Result r = run_engine(sam, o, &c, d.path());
    expect_clean(r, c, expected_deliveries(text));
  }
}

TEST(PairerEngine, EmptyInputs) {
  testkit::TempDir d;
  std::string empty = d.file("empty.sam"), header_only = d.file("header.sam");
  testkit::write_file(empty, "");
  testkit::write_file(header_only, "@SQ\tSN:c\tLN:9\n");
  // The header calls are expected even with nothing to report, so a client can rely on them before
  // it finishes.
  for (const std::string& in : {empty, header_only})
    for (int nosort : {0, 1}) {
      Client c;
      Options o;
      o.bam = false;
      o.threads = 3;
      o.nosort = nosort;
      Result r = run_engine(in, o, &c, d.path());
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(c.header_text_calls.load(), 1);
      EXPECT_EQ(c.header_ref_calls.load(), 1);
      EXPECT_EQ(c.outputs.load(), 0);
    }
  // An empty file is no BAM: it lacks even the end-of-file block.
  Client c;
  Options o;
  Result r = run_engine(empty, o, &c, d.path());
  // The options are the defaults, so the same empty file is read as BAM here.
  EXPECT_EQ(r.rc, 1);
  // A BAM of a header and no records is fine.
  std::string bam = d.file("h.bam");
  sh("samtools view -b -o " + bam + " " + header_only);
  Client c2;
  r = run_engine(bam, o, &c2, d.path());
  EXPECT_EQ(r.rc, 0);
  // One reference call, carrying the header's single contig.
  EXPECT_EQ(c2.ref_items, std::vector<unsigned int>{1});
}

// A BAM record whose sizes do not add up (name, CIGAR or sequence past its
// end, a reference the header lacks, an unknown CIGAR operation) never
// reaches the client: the run fails and names the record, whether the
// blocks start at records or the fix-up pass has to read them (tiny mode
// reduces records there).
TEST(PairerEngine, BrokenBamRecordFailsTheRunAndIsNamed) {
  testkit::TempDir d;
  std::string sam = d.file("in.sam");
  std::string text = "@SQ\tSN:c1\tLN:100000\n";
  std::string seq(100, 'A'), qual(100, 'I');
  // The record named "bad" has index 600, so it is number 601 when counted from 1, as the error
  // message does. All records have flag 0 and are therefore delivered alone.
  for (int i = 0; i < 1200; i++)
    text += (i == 600 ? std::string("bad") : "t" + std::to_string(i)) + "\t0\tc1\t" + std::to_string(100 + i) +
            "\t1\t100M\t*\t0\t0\t" + seq + "\t" + qual + "\tNH:i:1\n";
  testkit::write_file(sam, text);
  std::string clean = samtools_to_bam(d, sam, "clean.bam", "view");
  // Offset 12 is the name length: 4 is what "bad" and its NUL already have, while 255 runs past
  // the end of a record of about 200 bytes. Offset 4 is the reference id, and the header has only
  // number 0. Offset 40 is the first CIGAR byte after the four name bytes: 100M starts with 0x40,
  // so 0x49 keeps the length and turns operation 0 into 9, one past the last defined.
  struct {
    const char* what;
    int offset, value;
    bool reblock, tiny, broken;
    int nosort = 0;
  } cases[] = {
      {"no-sort mode", 4, 7, false, false, true, 1},
      {"untouched", 12, 4, true, true, false},       {"name past the end", 12, 255, true, true, true},
      {"name past the end, whole blocks", 12, 255, false, false, true},
      {"unknown reference", 4, 7, false, false, true}, {"CIGAR operation 9", 40, 0x49, false, true, true},
  };
  for (const auto& c : cases) {
    std::string patched = d.file("patched.bam"), input = patched;
    sh(python() + " " + tools_dir() + "/bam_patch_record.py " + clean + " " + patched + " bad " +
       std::to_string(c.offset) + " " + std::to_string(c.value));
    if (c.reblock) {
      input = d.file("reblocked.bam");
      sh(python() + " " + tools_dir() + "/pairer_bgzf_tool.py reblock " + patched + " " + input + " 60 --random");
    }
    Client client;
    // No-sort mode hands over neighbours two by two, and these records are not mates.
    client.check_mates = false;
    SAM_pairer_context_t p;
    ASSERT_EQ(SAM_pairer_create(&p, 2, 1, 1, c.tiny, 0, c.nosort, 0, 0, input.c_str(), on_reset, on_header, on_output,
                                d.file("pairer-test-prefix").c_str(), &client, 99999999),
              0);
    SAM_pairer_set_chunk_size_for_tests(&p, 140000);
    // Set up just before the run, so the text searched below comes from the run and not from
    // create.
    testkit::ConsoleCapture console;
    const int rc = SAM_pairer_run(&p);
    const std::string shown = console.text();
    SAM_pairer_destroy(&p);
    if (c.broken) {
      EXPECT_NE(rc, 0) << c.what;
      // No-sort mode reports the broken record without its number, so its expected text is
      // shorter.
      EXPECT_NE(shown.find(c.nosort ? "holds a broken alignment record." : "holds a broken alignment record (record 601)"),
                std::string::npos)
          << c.what << shown;
      // An id starts with the read name and a colon. In a delivery of two the smaller id comes
      // first, and "bad:" sorts before the names starting with t, so looking at the first four
      // characters is enough.
      for (const std::string& delivered : client.deliveries)
        EXPECT_NE(delivered.substr(0, 4), "bad:") << c.what;
    } else {
      EXPECT_EQ(rc, 0) << c.what << shown;
      // The unchanged record must pass through patching, small blocks and tiny mode, which shows
      // that the other cases fail because of their one changed byte.
      EXPECT_EQ(client.deliveries.size(), 1200u) << c.what;
    }
  }
}
