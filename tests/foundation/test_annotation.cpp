/*
 * Feeds annotation text to the loader as plain or gzip files and checks the status, the rows
 * passed to the callback and the exact console messages. Most loader tests go through load_text,
 * which writes a file, and load, which captures the console and collects rows with record_feature.
 * The callback receives rows while the file is still being read, so a failed load can leave rows
 * behind, and the tests check how many. The comment-line test and the attribute parser are also
 * called directly with tables of cases. One test compares the rows with those of an independent
 * reader.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/annotation.h"
#include "testkit.h"

namespace {

// One row as the callback received it. has_transcript keeps a null transcript distinct from an
// empty string, and the defaulted comparison includes it.
struct feature {
  std::string gene, transcript, chro;
  unsigned int start, end;
  int negative;
  bool has_transcript;
  bool operator==(const feature&) const = default;
};

// GoogleTest uses this to print rows when a comparison fails.
std::ostream& operator<<(std::ostream& out, const feature& f) {
  return out << f.gene << "/" << (f.has_transcript ? f.transcript : "<null>") << " " << f.chro << ":" << f.start
             << "-" << f.end << (f.negative ? "-" : "+");
}

// Copies the strings into the row at once, so the recorded rows do not depend on how long the
// loader keeps its buffers. The context must be a vector of feature.
int record_feature(const char* gene, const char* transcript, const char* chro, unsigned int start, unsigned int end,
                   int negative, void* context) {
  static_cast<std::vector<feature>*>(context)->push_back(
      {gene, transcript ? transcript : "", chro, start, end, negative, transcript != nullptr});
  return 0;
}

// status is the number of rows loaded, -1 when the file cannot be opened or read to its end, or -2
// when its content is refused or yields nothing. features can hold rows even when status is
// negative.
struct load_result {
  int status;
  std::vector<feature> features;
  std::string console;
};

load_result load(const std::string& path, int type, const char* gene_attr = "gene_id",
                 const char* transcript_attr = nullptr, const char* feature_type = "exon") {
  load_result r;
  // Capture has to start before the load, or messages printed by it would be missed.
  testkit::ConsoleCapture console;
  r.status = load_features_annotation(path.c_str(), type, gene_attr, transcript_attr, feature_type, &r.features,
                                      record_feature);
  r.console = console.text();
  return r;
}

load_result load_text(const std::string& text, int type, const char* gene_attr = "gene_id",
                      const char* transcript_attr = nullptr, const char* feature_type = "exon") {
  testkit::TempDir dir;
  std::string path = dir.file(type == ANNOTATION_FORMAT_SAF ? "a.saf" : "a.gtf");
  testkit::write_file(path, text);
  return load(path, type, gene_attr, transcript_attr, feature_type);
}

// The function returns void because the ASSERT macros need that; a failure leaves this helper but
// not the calling test. gzclose is checked too, since it writes out the remaining data and the
// trailer.
void write_gzip(const std::string& path, const std::string& text) {
  gzFile gz = gzopen(path.c_str(), "wb6");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

// The search moves on by one character after a hit, so overlapping matches would count as well.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Two valid rows that differ in chromosome, strand and names. Tests put them around a bad row to
// see whether loading goes on past it.
const std::string GTF_EXON_A = "chr1\tsrc\texon\t100\t200\t.\t+\t.\tgene_id \"GA\"; transcript_id \"TA\";\n";
const std::string GTF_EXON_B = "chr2\tsrc\texon\t300\t400\t.\t-\t.\tgene_id \"GB\"; transcript_id \"TB\";\n";

TEST(SafLoader, HeaderInAnyLetterCaseAndCommentsAreSkipped) {
  for (std::string header : {"GeneID\tChr\tStart\tEnd\tStrand\n", "geneid\tchr\tstart\tend\tstrand\n",
                             "GENEID\tCHR\tSTART\tEND\tSTRAND\n", "gEnEiD\tcHr\tStArT\tEnd\tStrand\n"}) {
    // The comment has five tabs, enough for a SAF row, so only its leading # can exclude it.
    // Status 1 shows that neither it nor the header was loaded.
    load_result r = load_text(header + "# a comment\twith\ttabs\t\t\t\nG1\tchr1\t10\t20\t-\n", ANNOTATION_FORMAT_SAF);
    ASSERT_EQ(r.status, 1) << header << r.console;
    EXPECT_EQ(r.features[0], (feature{"G1", "", "chr1", 10, 20, 1, false}));
    EXPECT_EQ(r.console, "");
  }
}

TEST(SafLoader, FieldsSplitOnRunsOfTabs) {
  // Two rules meet here: a line needs at least four tabs to be considered, and then runs of tabs
  // act as one separator. G5 has four tabs but only four fields, so it loads as positive; G4 has
  // three tabs and is dropped silently.
  load_result r = load_text(
      "G1\t\tchr1\t10\t20\t+\n"      // doubled tab between two fields
      "\tG2\tchr2\t30\t\t40\t-\n"    // leading tab and a doubled one
      "G3\tchr3\t50\t60\t\n"         // empty strand field: positive
      "G4\tchr4\t70\t80\n"           // four fields: too few tabs, skipped
      "G5\tchr5\t90\t\t100\n",       // doubled tab gives the fourth tab; no strand
      ANNOTATION_FORMAT_SAF);
  ASSERT_EQ(r.status, 4) << r.console;
  EXPECT_EQ(r.features[0], (feature{"G1", "", "chr1", 10, 20, 0, false}));
  EXPECT_EQ(r.features[1], (feature{"G2", "", "chr2", 30, 40, 1, false}));
  EXPECT_EQ(r.features[2], (feature{"G3", "", "chr3", 50, 60, 0, false}));
  EXPECT_EQ(r.features[3], (feature{"G5", "", "chr5", 90, 100, 0, false}));
}

TEST(SafLoader, LineWithoutStartOrEndWarnsAndIsSkipped) {
  // Five tabs pass the tab count, but merging them leaves only two fields. The row is skipped with
  // a warning, and the load continues. Lines are counted from 1.
  load_result r = load_text("G1\tchr1\t\t\t\t\nG2\tchr2\t5\t6\t+\n", ANNOTATION_FORMAT_SAF);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.console, "\nWarning: the format on the 1-th line is wrong.\n");
}

TEST(SafLoader, LongIdentifierAndChromosomeAreCut) {
  struct {
    // A gene identifier keeps 255 characters and a chromosome name 99. The rows try the exact
    // limit, one and two beyond it, and far beyond it; the excess is dropped without an error.
    size_t gene_length, chro_length, kept_gene, kept_chro;
  } cases[] = {{255, 99, 255, 99}, {256, 100, 255, 99}, {257, 101, 255, 99}, {1000, 800, 255, 99}};
  for (auto& c : cases) {
    std::string gene(c.gene_length, 'g'), chro(c.chro_length, 'c');
    load_result r = load_text(gene + "\t" + chro + "\t1\t2\t+\n", ANNOTATION_FORMAT_SAF);
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.features[0].gene, gene.substr(0, c.kept_gene)) << c.gene_length;
    EXPECT_EQ(r.features[0].chro, chro.substr(0, c.kept_chro)) << c.chro_length;
  }
}

TEST(SafLoader, SafCoordinatesAreNotCheckedForZeroOrOrder) {
  // Both the zero coordinates and the reversed range 50 to 10 load silently here, while GTF input
  // warns about such rows.
  load_result r = load_text("G1\tchr1\t0\t0\t+\nG2\tchr1\t50\t10\t+\n", ANNOTATION_FORMAT_SAF);
  ASSERT_EQ(r.status, 2);
  EXPECT_EQ(r.console, "");
}

TEST(AnnotationLoader, CoordinateLimits) {
  const std::string saf_error = "\nError: Line 2 contains a format error. The expected annotation format is SAF.\n";
  const std::string gtf_error = "\nError: Line 2 contains a format error. The expected annotation format is GTF/GFF.\n";
  const std::string too_large = "\nError: Line 2 contains a coordinate greater than 2^31!\n";
  // A null message marks a row that should load. Its status 2 is only a flag for success: the loop
  // expects 3, the number of rows in each text. loaded_end is used only in that case.
  struct {
    const char* start;
    const char* end;
    int status;
    unsigned int loaded_end;
    const std::string* saf_message;
    const std::string* gtf_message;
  } cases[] = {
      {"1", "2147483647", 2, 2147483647u, nullptr, nullptr},
      {"1", "2147483648", -2, 0, &too_large, &too_large},
      {"2147483648", "2147483649", -2, 0, &too_large, &too_large},
      {"1", "9999999999", -2, 0, &too_large, &too_large},
      {"1", "00000000002", -2, 0, &too_large, &too_large},  // eleven characters
      {"1", "0000000002", 2, 2, nullptr, nullptr},           // ten are fine
      {"x1", "5", -2, 0, &saf_error, &gtf_error},
      {"1", "-5", -2, 0, &saf_error, &gtf_error},
      {"1", " 5", -2, 0, &saf_error, &gtf_error},
  };
  for (auto& c : cases) {
    std::string saf = std::string("G0\tchr1\t1\t1\t+\nG1\tchr1\t") + c.start + "\t" + c.end + "\t+\nG2\tchr1\t3\t4\t+\n";
    load_result s = load_text(saf, ANNOTATION_FORMAT_SAF);
    std::string gtf = GTF_EXON_A + "chr1\ts\texon\t" + c.start + "\t" + c.end + "\t.\t+\t.\tgene_id \"G1\";\n" + GTF_EXON_B;
    load_result g = load_text(gtf, ANNOTATION_FORMAT_GTF);
    for (load_result* r : {&s, &g}) {
      // Both results share the checks below, and the address tells which format's message to
      // expect.
      const bool is_saf = r == &s;
      EXPECT_EQ(r->status, c.status == 2 ? 3 : -2) << c.start << " " << c.end << (is_saf ? " SAF" : " GTF");
      const std::string* message = is_saf ? c.saf_message : c.gtf_message;
      if (message) {
        EXPECT_EQ(r->console, *message) << c.start << " " << c.end;
        // Only the row before the bad line has reached the callback; G2 or GB after it must not
        // appear.
        EXPECT_EQ(r->features.size(), 1u) << "the load stops at the bad line";
      } else {
        ASSERT_EQ(r->features.size(), 3u);
        EXPECT_EQ(r->features[1].end, c.loaded_end);
      }
    }
  }
}

TEST(GtfLoader, ZeroCoordinateOrReversedFeatureWarnsButLoads) {
  // The coordinates are delivered unchanged, 0 to 10 and 20 to 10, with one warning per row. Such
  // rows still count in the status.
  load_result r = load_text(GTF_EXON_A + "chr1\ts\texon\t0\t10\t.\t+\t.\tgene_id \"G0\";\n" +
                                "chr1\ts\texon\t20\t10\t.\t+\t.\tgene_id \"G1\";\n",
                            ANNOTATION_FORMAT_GTF);
  ASSERT_EQ(r.status, 3) << r.console;
  EXPECT_EQ(r.features[1], (feature{"G0", "", "chr1", 0, 10, 0, false}));
  EXPECT_EQ(r.features[2], (feature{"G1", "", "chr1", 20, 10, 0, false}));
  EXPECT_EQ(r.console,
            "\nWarning: the feature on the 2-th line has zero coordinate or zero lengths\n\n"
            "\nWarning: the feature on the 3-th line has zero coordinate or zero lengths\n\n");
}

TEST(GtfLoader, FeatureTypeIsMatchedExactly) {
  // "Exon" differs only in letter case and is skipped like any other type. The last row shows that
  // skipping does not end the load.
  std::string text = GTF_EXON_A + "chr1\ts\tExon\t1\t2\t.\t+\t.\tgene_id \"X\";\n" +
                     "chr1\ts\tCDS\t1\t2\t.\t+\t.\tgene_id \"C\";\n" + GTF_EXON_B;
  load_result exons = load_text(text, ANNOTATION_FORMAT_GTF);
  ASSERT_EQ(exons.status, 2);
  EXPECT_EQ(exons.features[0].gene, "GA");
  EXPECT_EQ(exons.features[1].gene, "GB");
  load_result cds = load_text(text, ANNOTATION_FORMAT_GTF, "gene_id", nullptr, "CDS");
  ASSERT_EQ(cds.status, 1);
  EXPECT_EQ(cds.features[0].gene, "C");
}

TEST(GtfLoader, TranscriptsStrandsAndTruncatedColumns) {
  // A GTF line needs eight tabs to be considered. The two chr3 rows have six and three, so they
  // are passed over without a warning, even though the first of them has a strand.
  load_result r = load_text(GTF_EXON_A + GTF_EXON_B +
                                "chr3\ts\texon\t5\t6\t.\t-\n"   // lacks frame and attributes
                                "chr3\ts\texon\t5\n",          // too few tabs: a comment line
                            ANNOTATION_FORMAT_GTF, "gene_id", "transcript_id");
  ASSERT_EQ(r.status, 2);
  EXPECT_EQ(r.features[0], (feature{"GA", "TA", "chr1", 100, 200, 0, true}));
  EXPECT_EQ(r.features[1], (feature{"GB", "TB", "chr2", 300, 400, 1, true}));
  EXPECT_EQ(r.console, "");
  // Ten tabs pass the count, but the run at the end leaves only seven fields, with no frame or
  // attributes, so this row draws a warning.
  load_result cut = load_text(GTF_EXON_A + "chr3\ts\texon\t5\t6\t.\t-\t\t\t\t\n", ANNOTATION_FORMAT_GTF);
  ASSERT_EQ(cut.status, 1);
  EXPECT_EQ(cut.console, "\nWarning: the format on the 2-th line is wrong.\n");
}

TEST(GtfLoader, WindowsLineEnds) {
  // The carriage return must not end up in a value. The second row is the harder case, since its
  // last value has no quotes: the result has to be "T2" alone. It also shows name=value attributes
  // accepted under the GTF format.
  load_result r = load_text("chr1\ts\texon\t1\t2\t.\t-\t.\tgene_id \"G1\"; transcript_id \"T1\";\r\n"
                            "chr1\ts\texon\t3\t4\t.\t+\t.\tgene_id=G2;transcript_id=T2\r\n",
                            ANNOTATION_FORMAT_GTF, "gene_id", "transcript_id");
  ASSERT_EQ(r.status, 2) << r.console;
  EXPECT_EQ(r.features[0], (feature{"G1", "T1", "chr1", 1, 2, 1, true}));
  EXPECT_EQ(r.features[1], (feature{"G2", "T2", "chr1", 3, 4, 0, true}));
}

TEST(GtfLoader, MissingGeneIdReportedOnceAfterReadingEveryLine) {
  // Rows 2, 4 and 5 lack gene_id, and row 5 has a name without a value. The rows between and after
  // them still reach the callback, but the load as a whole fails.
  std::string text = GTF_EXON_A + "chr1\ts\texon\t1\t2\t.\t+\t.\tgene_name \"N1\";\n" + GTF_EXON_B +
                     "chr1\ts\texon\t3\t4\t.\t+\t.\tgene_name \"N2\";\n" + "chr1\ts\texon\t5\t6\t.\t+\t.\tx\n" +
                     "chr4\ts\texon\t7\t8\t.\t+\t.\tgene_id \"GC\";\n";
  load_result r = load_text(text, ANNOTATION_FORMAT_GTF);
  EXPECT_EQ(r.status, -2);
  ASSERT_EQ(r.features.size(), 3u) << "lines after the first missing one are still read";
  EXPECT_EQ(r.features[2].gene, "GC");
  // One message covers all three rows, and its example is taken from the first of them, N1.
  EXPECT_EQ(r.console,
            "\nERROR: failed to find the gene identifier attribute in the 9th column of the provided GTF file.\n"
            "The specified gene identifier attribute is 'gene_id'.\n"
            "An example of attributes included in your GTF annotation is 'gene_name \"N1\";'.\n"
            "The program has to terminate.\n\n");
}

TEST(GtfLoader, MissingTranscriptIdKeepsTheFeatureWithoutOne) {
  // Unlike a missing gene identifier, a missing transcript does not drop the row: it arrives with
  // a null transcript. The load still ends with -2, so a caller must check the status before using
  // the rows.
  std::string text = GTF_EXON_A + "chr1\ts\texon\t1\t2\t.\t+\t.\tgene_id \"G1\";\n" +
                     "chr1\ts\texon\t3\t4\t.\t+\t.\tgene_id \"G2\";\n";
  load_result r = load_text(text, ANNOTATION_FORMAT_GTF, "gene_id", "transcript_id");
  EXPECT_EQ(r.status, -2);
  ASSERT_EQ(r.features.size(), 3u);
  EXPECT_EQ(r.features[1], (feature{"G1", "", "chr1", 1, 2, 0, false}));
  EXPECT_EQ(occurrences(r.console, "failed to find the transcript identifier"), 1u);
  EXPECT_EQ(occurrences(r.console, "The program has to terminate\n\n"), 1u);
  EXPECT_EQ(occurrences(r.console, "gene identifier"), 0u);
  // The quoted example is again the first row that lacked the attribute, G1 and not G2.
  EXPECT_NE(r.console.find("annotation is 'gene_id \"G1\";'"), std::string::npos) << r.console;
}

TEST(GtfLoader, MissingBothIdentifiersSkipsTheLineAndReportsBoth) {
  // "ab" is a name without a value, so both lookups fail. The row is dropped because it has no
  // gene, and the gene message is printed before the transcript message.
  load_result r = load_text(GTF_EXON_A + "chr1\ts\texon\t1\t2\t.\t+\t.\tab\n", ANNOTATION_FORMAT_GTF, "gene_id",
                            "transcript_id");
  EXPECT_EQ(r.status, -2);
  ASSERT_EQ(r.features.size(), 1u);
  EXPECT_EQ(occurrences(r.console, "failed to find the gene identifier"), 1u);
  EXPECT_EQ(occurrences(r.console, "failed to find the transcript identifier"), 1u);
  EXPECT_LT(r.console.find("gene identifier"), r.console.find("transcript identifier"));
}

TEST(AnnotationLoader, FailuresAndEmptyLoads) {
  const std::string none_loaded =
      "\nERROR: No feature was loaded from the annotation file. Please check if the annotation format was correctly "
      "specified, and also if the feature type was correctly specified if the annotation is in the GTF format.\n\n";
  testkit::TempDir dir;
  load_result missing = load(dir.file("absent.gtf"), ANNOTATION_FORMAT_GTF);
  // A file that cannot be opened gives -1, while the inputs below, which open but give no usable
  // rows, give -2.
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.console, "Error: unable to open the annotation file : " + dir.file("absent.gtf") + "\n");

  // Among the inputs are an empty file and one of a single byte, shorter than the two bytes the
  // format probe reads. Type 50 shows that an unknown format ends like a file without matching
  // rows.
  struct {
    std::string text;
    int type;
  } cases[] = {
      {"", ANNOTATION_FORMAT_SAF},
      {"x", ANNOTATION_FORMAT_SAF},
      {"GeneID\tChr\tStart\tEnd\tStrand\n", ANNOTATION_FORMAT_SAF},
      {GTF_EXON_A, ANNOTATION_FORMAT_SAF},  // read as SAF, the feature type is the start
      {"G1\tchr1\t1\t2\t+\n", ANNOTATION_FORMAT_GTF},
      {"G1\tchr1\t1\t2\t+\n", 50},
      {"chr1\ts\tgene\t1\t2\t.\t+\t.\tgene_id \"G\";\n", ANNOTATION_FORMAT_GTF},
  };
  for (auto& c : cases) {
    load_result r = load_text(c.text, c.type);
    EXPECT_EQ(r.status, -2) << c.text;
    // Read as SAF, the GTF row has "exon" in the place of the start coordinate. That is a format
    // error, which stops the load with its own message instead of the one for an empty result.
    if (c.text == GTF_EXON_A) {
      EXPECT_NE(r.console.find("format error. The expected annotation format is SAF"), std::string::npos);
    } else {
      EXPECT_EQ(r.console, none_loaded) << c.text;
    }
  }
}

TEST(AnnotationLoader, FirstLinesStaySeparateInPlainAndGzipFiles) {
  // The format probe reads two bytes; they must come back as the start of
  // line 1 and never join lines 1 and 2.
  struct {
    std::string text;
    int features;
    std::string console;
  } cases[] = {
      {"\nGeneID\tChr\tStart\tEnd\tStrand\nG1\tchr1\t1\t2\t+\n", 1, ""},
      {"\n\nG1\tchr1\t1\t2\t+\n", 1, ""},
      {"#\nG1\tchr1\t1\t2\t+\n", 1, ""},
      {"G\nG1\tchr1\t1\t2\t+\n", 1, ""},
      {"\nG1\tchr1\tx\t2\t+\n",
       -2, "\nError: Line 2 contains a format error. The expected annotation format is SAF.\n"},
      {"G1\tchr1\t1\t2\t+", 1, ""},
      {"G1\tchr1\t1\t2\t+\r\nG2\tchr2\t3\t4\t-\r\n", 2, ""},
  };
  testkit::TempDir dir;
  for (auto& c : cases) {
    // The same bytes go through both readers, so any difference in the results comes from how the
    // file is read and not from its content.
    testkit::write_file(dir.file("p.saf"), c.text);
    write_gzip(dir.file("z.saf.gz"), c.text);
    load_result plain = load(dir.file("p.saf"), ANNOTATION_FORMAT_SAF);
    load_result gz = load(dir.file("z.saf.gz"), ANNOTATION_FORMAT_SAF);
    EXPECT_EQ(plain.status, c.features) << testing::PrintToString(c.text) << plain.console;
    EXPECT_EQ(plain.console, c.console) << testing::PrintToString(c.text);
    EXPECT_EQ(gz.status, plain.status) << testing::PrintToString(c.text);
    EXPECT_EQ(gz.features, plain.features) << testing::PrintToString(c.text);
    EXPECT_EQ(gz.console, plain.console) << testing::PrintToString(c.text);
    // The first row is checked in full, because a probe byte lost or joined to it would change the
    // gene name "G1".
    if (c.features > 0) {
      EXPECT_EQ(plain.features[0], (feature{"G1", "", "chr1", 1, 2, 0, false}));
    }
  }
}

TEST(AnnotationLoader, OverlongLineIsCutWithoutEatingTheNextOne) {
  // A GTF line far beyond the kept length: its cut attributes lose the
  // closing quote, so the attribute parser rejects it; the next line is intact.
  std::string filler(5000, 'a');
  std::string long_gtf = "chr1\ts\texon\t1\t2\t.\t+\t.\tgene_id \"" + filler + "\";\n";
  // Here the excess is only blanks after the strand, so the cut loses nothing and both rows load.
  std::string long_saf = "G0\tchr1\t1\t2\t+" + std::string(5000, ' ') + "\n";
  testkit::TempDir dir;
  for (int type : {ANNOTATION_FORMAT_GTF, ANNOTATION_FORMAT_SAF}) {
    std::string text = (type == ANNOTATION_FORMAT_GTF ? long_gtf + GTF_EXON_A : long_saf + "G1\tchr1\t3\t4\t-\n");
    testkit::write_file(dir.file("p"), text);
    write_gzip(dir.file("z.gz"), text);
    load_result plain = load(dir.file("p"), type);
    load_result gz = load(dir.file("z.gz"), type);
    EXPECT_EQ(gz.features, plain.features);
    EXPECT_EQ(gz.status, plain.status);
    if (type == ANNOTATION_FORMAT_GTF) {
      // The cut row counts as one without a gene identifier, so the load fails with -2, yet the
      // row after it has still been delivered.
      EXPECT_EQ(plain.status, -2);
      ASSERT_EQ(plain.features.size(), 1u);
      EXPECT_EQ(plain.features[0].gene, "GA");
    } else {
      ASSERT_EQ(plain.status, 2);
      EXPECT_EQ(plain.features[1], (feature{"G1", "", "chr1", 3, 4, 1, false}));
    }
  }
}

TEST(AnnotationLoader, GzipAndPlainGiveIdenticalFeatures) {
  testkit::TempDir dir;
  std::string gtf = dir.file("a.gtf");
  // The seed is fixed, so the generator is asked for the same annotation on each run.
  ASSERT_EQ(testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS +
                                 "/make_annotation_gtf.py " + gtf + " --genes 200 --seed 7"),
            0);
  std::string text = testkit::read_file(gtf);
  write_gzip(dir.file("a.gtf.gz"), text);
  // Several gzip members, as concatenated files give.
  std::string half1 = text.substr(0, text.size() / 2), half2 = text.substr(text.size() / 2);
  // The text is halved by bytes, so a row may begin in one member and end in the next. A reader
  // that stopped at the first member's end would lose the second half of the text.
  write_gzip(dir.file("m1.gz"), half1);
  write_gzip(dir.file("m2.gz"), half2);
  testkit::write_file(dir.file("two.gtf.gz"),
                      testkit::read_file(dir.file("m1.gz")) + testkit::read_file(dir.file("m2.gz")));
  for (const char* type : {"exon", "CDS", "transcript"}) {
    load_result plain = load(gtf, ANNOTATION_FORMAT_GTF, "gene_id", "transcript_id", type);
    // Guards the comparisons below, which would pass trivially if both loads gave no rows.
    ASSERT_GT(plain.status, 100) << type << plain.console;
    for (const char* name : {"a.gtf.gz", "two.gtf.gz"}) {
      load_result gz = load(dir.file(name), ANNOTATION_FORMAT_GTF, "gene_id", "transcript_id", type);
      EXPECT_EQ(gz.status, plain.status) << name << " " << type;
      EXPECT_TRUE(gz.features == plain.features) << name << " " << type;
      EXPECT_EQ(gz.console, plain.console);
    }
  }
}

// The loader's rows against HTSeq's GFF reader on a generated annotation.
TEST(AnnotationLoader, AgreesWithHtseqOnGeneratedAnnotations) {
  testkit::TempDir dir;
  // all_have_transcript tells whether each selected row should carry the second attribute. Where
  // it is false the load ends with -2, but the rows are still collected, with null transcripts,
  // and compared like the others.
  struct {
    const char* file;
    const char* options;
    const char* type;
    const char* gene_attr;
    const char* transcript_attr;
    bool all_have_transcript;
  } cases[] = {
      {"a.gtf", "", "exon", "gene_id", "transcript_id", true},
      {"a.gtf", "", "CDS", "gene_name", "exon_number", true},
      {"a.gtf", "", "gene", "gene_id", "transcript_id", false},
      {"a.gtf", "", "exon", "gene_biotype", "tag", false},
      {"a.gff3", "--gff3", "exon", "gene_id", "transcript_id", true},
      {"a.gff3", "--gff3", "transcript", "gene_biotype", "transcript_name", true},
  };
  for (auto& c : cases) {
    std::string annotation = dir.file(c.file);
    // Cases with the same file name share one generated file, so they must also give the same
    // options; only the first of them runs the generator.
    if (!testkit::file_exists(annotation)) {
      ASSERT_EQ(testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS +
                                     "/make_annotation_gtf.py " + annotation + " --genes 120 " + c.options),
                0);
    }
    load_result r = load(annotation, ANNOTATION_FORMAT_GTF, c.gene_attr, c.transcript_attr, c.type);
    if (c.all_have_transcript) {
      ASSERT_GT(r.status, 50) << r.console;
    } else {
      ASSERT_EQ(r.status, -2);
    }
    std::string rows;
    // The columns are gene, transcript, chromosome, start, end and strand. "<null>" marks a
    // missing transcript, so that it cannot be taken for an empty one.
    for (auto& f : r.features)
      rows += f.gene + "\t" + (f.has_transcript ? f.transcript : "<null>") + "\t" + f.chro + "\t" +
              std::to_string(f.start) + "\t" + std::to_string(f.end) + "\t" + (f.negative ? "-" : "+") + "\n";
    testkit::write_file(dir.file("rows.tsv"), rows);
    std::string out;
    // Error output is joined to standard output so that the checker's complaints appear in the
    // failure message.
    int rc = testkit::run_command(std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS + "/check_gtf_with_htseq.py " +
                                      annotation + " " + c.type + " " + c.gene_attr + " " + c.transcript_attr + " " +
                                      dir.file("rows.tsv") + " 2>&1",
                                  &out);
    EXPECT_EQ(rc, 0) << c.file << " " << c.type << ":\n" << out;
  }
}

TEST(CommentLine, Table) {
  // An expected 1 means the line is to be skipped. GTF needs eight tabs, SAF and the unknown type
  // 50 need four. The SAF header is recognised by its first 16 characters, "GeneID\tChr\tStart":
  // "Starting" matches them, while "Star" has a tab as the 16th character and does not.
  struct {
    const char* line;
    int type;
    int expected;
  } cases[] = {
      {"#x\t\t\t\t\t\t\t\t", ANNOTATION_FORMAT_GTF, 1},
      {"c\ts\te\t1\t2\t.\t+\t.\ta\n", ANNOTATION_FORMAT_GTF, 0},
      {"c\ts\te\t1\t2\t.\t+\t.\n", ANNOTATION_FORMAT_GTF, 1},
      {"G\tc\t1\t2\t+\n", ANNOTATION_FORMAT_SAF, 0},
      {"G\tc\t1\t2\n", ANNOTATION_FORMAT_SAF, 1},
      {"G\tc\t1\t2\n", 50, 1},
      {"G\tc\t1\t2\t\n", 50, 0},
      {"GeneID\tChr\tStart\tEnd\tStrand\n", ANNOTATION_FORMAT_SAF, 1},
      {"GeneID\tChr\tStarting\tE\tS\n", ANNOTATION_FORMAT_SAF, 1},  // only the first 16 characters count
      {"GeneID\tChr\tStar\tE\tS\n", ANNOTATION_FORMAT_SAF, 0},
      {"GeneID\tChr\tStart\tEnd\tStrand\n", ANNOTATION_FORMAT_GTF, 1},  // too few tabs for GTF anyway
      {"GeneID\tChr\tStart\tEnd\tStrand\t\t\t\t\n", ANNOTATION_FORMAT_GTF, 0},  // the header rule is SAF's
      {"1GeneID\tChr\tStart\tEnd\tStrand\n", ANNOTATION_FORMAT_SAF, 0},
      {"", ANNOTATION_FORMAT_SAF, 1},
  };
  for (auto& c : cases)
    EXPECT_EQ(is_comment_line(c.line, c.type, 1), c.expected) << testing::PrintToString(std::string(c.line));
}

TEST(AttributeParser, Table) {
  // expected is the length of the value, or -1 with an empty value when nothing usable is found.
  // In the quoted form the whole column must parse, so a fault after the wanted attribute still
  // rejects it. A semicolon inside quotes belongs to the value: "a b;c" gives 5.
  struct {
    const char* text;
    const char* name;
    int expected;
    const char* value;
  } cases[] = {
      // GTF
      {"gene_id \"G1\"; transcript_id \"T1\";", "gene_id", 2, "G1"},
      {"gene_id \"G1\"; transcript_id \"T1\";", "transcript_id", 2, "T1"},
      {"gene_id \"G1\"; transcript_id \"T1\";\n", "transcript_id", 2, "T1"},
      {"gene_id \"G1\"; transcript_id \"T1\"\r\n", "transcript_id", 2, "T1"},
      {"gene_id \"G1\"; transcript_id \"T1\";", "gene_name", -1, ""},
      {"gene_id \"G1\"; exon_number 3; x \"y\";", "exon_number", 1, "3"},
      {"gene_name \"a b;c\"; gene_id \"G\";", "gene_name", 5, "a b;c"},
      {"gene_id \"  G1  \";", "gene_id", 2, "G1"},
      {"gene_id\"G1\";", "gene_id", 2, "G1"},
      {"  gene_id   \"G1\"  ;  ", "gene_id", 2, "G1"},
      {"gene_id \"G1\" x;", "gene_id", -1, ""},
      {"gene_id \"G1\"; transcript_id \"T1", "gene_id", -1, ""},  // unterminated quote, even after the value
      {"gene_id \"G1\"; transcript_id", "gene_id", -1, ""},         // a name without a value
      {"tag \"basic\"; tag \"CCDS\";", "tag", 4, "CCDS"},           // repeated name: the last wins
      {"tag \"basic\"; tag \"\";", "tag", -1, ""},                  // ... even when empty
      {"gene_id \"\";", "gene_id", -1, ""},
      {"gene_id \"   \";", "gene_id", -1, ""},
      {"gene_id ;", "gene_id", -1, ""},
      {"gene-id \"G1\";", "gene-id", -1, ""},
      {"gene_id \"G1\";; x \"y\";", "gene_id", -1, ""},
      {"gene_id\t\"G1\";", "gene_id", -1, ""},
      // GFF3
      {"gene_id=G2;Name=x", "gene_id", 2, "G2"},
      {"gene_id=G2;Name=x", "Name", 1, "x"},
      {"ID=gene:G3;Name=abc def  ;biotype=lnc", "Name", 7, "abc def"},
      {"ID=gene:G3;Name=abc def  ;biotype=lnc", "ID", 7, "gene:G3"},
      {"Parent=transcript:T1,transcript:T2\n", "Parent", 27, "transcript:T1,transcript:T2"},
      {"ID = x ; Name = y", "Name", 1, "y"},
      {"ID=;Name=y", "ID", -1, ""},
      {"ID=;Name=y", "Name", 1, "y"},
      {"ID==x", "ID", 1, "x"},
      {"", "gene_id", -1, ""},
      {";", "gene_id", -1, ""},
  };
  for (auto& c : cases) {
    char value[256];
    // Filling the buffer first means that an empty string after a failed lookup must have been
    // written by the call.
    memset(value, 'Z', sizeof(value));
    EXPECT_EQ(GTF_extra_column_value(c.text, c.name, value, sizeof(value)), c.expected)
        << testing::PrintToString(std::string(c.text)) << " " << c.name;
    EXPECT_STREQ(value, c.value) << testing::PrintToString(std::string(c.text)) << " " << c.name;
  }
}

TEST(AttributeParser, LimitsOfNameAndValue) {
  char value[8];
  // Eight bytes hold seven characters and the terminator. The result is the stored length, 7, not
  // the full length of 10.
  EXPECT_EQ(GTF_extra_column_value("gene_id \"ABCDEFGHIJ\";", "gene_id", value, sizeof(value)), 7);
  EXPECT_STREQ(value, "ABCDEFG");
  // A name may have up to 190 characters. The 191-character one makes the whole column fail, even
  // though the attribute asked for, "g", is a valid one after it.
  std::string name190(190, 'n'), name191(191, 'n');
  char big[256];
  EXPECT_EQ(GTF_extra_column_value((name190 + " \"v\";").c_str(), name190.c_str(), big, sizeof(big)), 1);
  EXPECT_EQ(GTF_extra_column_value((name191 + " \"v\"; g \"w\";").c_str(), "g", big, sizeof(big)), -1);
  EXPECT_STREQ(big, "");
  // Only letters, digits and the underscore may form a name, which is why "gene-id" in the table
  // above gives -1. Any non-zero answer counts as yes.
  for (char c = 1; c < 127; c++) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    EXPECT_EQ(GTF_extra_column_istoken_chr(c) != 0, token) << int(c);
  }
}

}  // namespace

// A gzip annotation cut short or with a changed CRC-32 or length fails the
// load with -1 and a message, whether the damage is found on opening (a
// small file) or while reading (past what opening decodes).
TEST(AnnotationLoader, DamagedGzipFailsTheLoad) {
  testkit::TempDir dir;
  std::string small_text, big_text;
  // Both texts begin with the same rows, the small one holding the first 200. Four rows in a row
  // share a gene: rows 0 to 3 belong to G0.
  for (int i = 0; i < 20000; i++) {
    std::string line = "chr1\tsrc\texon\t" + std::to_string(100 + i * 10) + "\t" + std::to_string(105 + i * 10) +
                       "\t.\t+\t.\tgene_id \"G" + std::to_string(i / 4) + "\";\n";
    big_text += line;
    if (i < 200) small_text += line;
  }
  // Makes sure the text is long enough for damage at its end to be met while reading and not on
  // opening.
  ASSERT_GT(big_text.size(), 600000u);
  for (const std::string& text : {small_text, big_text}) {
    write_gzip(dir.file("a.gtf.gz"), text);
    const std::string whole = testkit::read_file(dir.file("a.gtf.gz"));
    const bool big = text.size() == big_text.size();
    // The last eight bytes of a gzip member are the CRC-32 and then the length, four bytes each.
    // Offset -7 from the end falls in the first and -3 in the second, so the text still
    // decompresses fully and only the final check can fail.
    std::string crc = whole, isize = whole;
    crc[whole.size() - 7] ^= 0x08;
    isize[whole.size() - 3] ^= 0x01;
    for (const std::string& damaged : {whole.substr(0, whole.size() * 2 / 3), crc, isize}) {
      SCOPED_TRACE(std::string(big ? "big" : "small") + " file of " + std::to_string(damaged.size()) + " bytes");
      testkit::write_file(dir.file("d.gtf.gz"), damaged);
      load_result r = load(dir.file("d.gtf.gz"), ANNOTATION_FORMAT_GTF);
      // The status must be -1 even if rows were delivered before the damage was met, so a caller
      // cannot take a partial load for a complete one.
      EXPECT_EQ(r.status, -1) << r.console;
      // Each message is counted to show that the failure is reported once, by the gzip reader and
      // by the loader in turn.
      EXPECT_EQ(occurrences(r.console, "ERROR: the gzip file " + dir.file("d.gtf.gz") + " is "), 1u) << r.console;
      EXPECT_EQ(occurrences(r.console, "Error: unable to read the annotation file : " + dir.file("d.gtf.gz")), 1u)
          << r.console;
    }
  }
}
