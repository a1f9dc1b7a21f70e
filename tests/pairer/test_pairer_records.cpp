// Record-level services: SAM line conversion, the read key, tag walkers, the
// record validator and the dummy mate.
#include "pairer/pairer-internal.h"
#include "pairer_test_client.h"

using namespace pairer_test;

namespace {

// An engine over a SAM header, to convert lines against its contig table.
struct SamEngine {
  // Declared first, so it is destroyed last: the destructor body runs SAM_pairer_destroy while the
  // directory object that holds the header and the spill prefix still exists.
  testkit::TempDir dir;
  SAM_pairer_context_t p;
  // Its address is handed to SAM_pairer_create, so a SamEngine has to stay where it was built; a
  // copy would leave p tied to the first object's client.
  Client c;
  SamEngine() {
    std::string sam = dir.file("h.sam");
    testkit::write_file(sam, "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:1000\n@SQ\tSN:chr3\tLN:1000\n");
    EXPECT_EQ(SAM_pairer_create(&p, 1, 1, 0, 0, 0, 0, 0, 0, sam.c_str(), on_reset, on_header, on_output,
                                dir.file("pfx-123456789").c_str(), &c, 99999999),
              0);
    // The header is parsed directly here instead of through a run, which numbers the contigs from
    // 0 in @SQ order: chr1 is 0, chr2 is 1 and chr3 is 2. The tests below rely on these numbers.
    unsigned int items = 0;
    std::string text = testkit::read_file(sam);
    SAM_pairer_sam_header_reflist(&p, text.data(), static_cast<long long>(text.size()), &items);
  }
  ~SamEngine() { SAM_pairer_destroy(&p); }
  // Returns the finished BAM record including its leading 4-byte size, or an empty vector when the
  // converter gives a negative result, so callers test for refusal with empty().
  std::vector<char> convert(const std::string& line, int seq, int tiny) {
    std::vector<char> out(2 * line.size() + 300);
    int n = SAM_pairer_convert_line(&p, p.threads, line.data(), static_cast<long long>(line.size()), out.data(), seq,
                                    tiny);
    out.resize(n < 0 ? 0 : n);
    return out;
  }
};

// Takes everything from the tag area to the end of the record. The length is passed explicitly
// because binary tag values contain zero bytes that would otherwise end the string.
std::string tags_of(const std::vector<char>& r) {
  long long off = SAM_pairer_tag_area_offset(r.data());
  return std::string(r.data() + off, r.size() - off);
}

}  // namespace

TEST(PairerRecords, SamLineConversionFullAndTiny) {
  SamEngine e;
  std::string line = "rd1\t99\tchr2\t100\t30\t5M\t=\t200\t105\tACGTN\tIIIII\tNH:i:1\tXS:A:+";
  for (int tiny : {0, 1}) {
    std::vector<char> r = e.convert(line, !tiny, tiny);
    ASSERT_FALSE(r.empty());
    // The size field does not count its own 4 bytes. Of the fields checked after it, "=" in RNEXT
    // resolves to the read's own contig, 1, and the 1-based positions 100 and 200 become 99 and
    // 199.
    EXPECT_EQ(i32(r.data()), static_cast<int>(r.size()) - 4);
    EXPECT_EQ(i32(r.data() + 4), 1);
    EXPECT_EQ(i32(r.data() + 8), 99);
    EXPECT_EQ(i32(r.data() + 24), 1);
    EXPECT_EQ(i32(r.data() + 28), 199);
    EXPECT_EQ(i32(r.data() + 32), 105);
    EXPECT_EQ(static_cast<unsigned char>(r[13]), 30);
    EXPECT_EQ(i32(r.data() + 16) & 0xffff, 1);
    std::string name(r.data() + 36);
    EXPECT_EQ(name, "rd1");
    // An integer tag is stored as type i with a 4-byte little-endian value. The length 7 keeps the
    // trailing zero bytes.
    std::string nh("NHi\1\0\0\0", 7);
    if (tiny) {
      EXPECT_EQ(i32(r.data() + 20), 1);
      // Past the 36 fixed bytes come 4 for "rd1" with its terminator and 4 for the single CIGAR
      // operation. The tiny form then holds one base byte and one quality byte, both 0xFF, and of
      // the two tags it keeps NH but not XS.
      EXPECT_EQ(static_cast<unsigned char>(r[36 + 4 + 4]), 0xFF);
      EXPECT_EQ(static_cast<unsigned char>(r[36 + 4 + 5]), 0xFF);
      EXPECT_EQ(tags_of(r), nh);
    } else {
      EXPECT_EQ(i32(r.data() + 20), 5);
      // Bases are packed two to a byte, high half first, with A=1, C=2, G=4, T=8 and N=15. Five
      // bases therefore take 3 bytes, and the low half of the last one stays 0.
      const unsigned char* s = reinterpret_cast<const unsigned char*>(r.data() + 36 + 4 + 4);
      EXPECT_EQ(s[0], 0x12);  // A C
      EXPECT_EQ(s[1], 0x48);  // G T
      EXPECT_EQ(s[2], 0xF0);  // N
      // Qualities lose the SAM offset of 33: 'I' is 73, stored as 40.
      for (int i = 0; i < 5; i++) EXPECT_EQ(s[3 + i], 40);
      EXPECT_EQ(tags_of(r), nh + "XSA+");
    }
  }
}

TEST(PairerRecords, SamLineEdgeCases) {
  SamEngine e;
  // With RNAME "*" the contig is -1, and "=" copies that -1 to the mate. The client's reference
  // count staying at 0 shows that "*" is not registered as a late contig.
  std::vector<char> r = e.convert("u\t4\t*\t0\t0\t*\t=\t0\t0\t*\t*", 1, 0);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(i32(r.data() + 4), -1);
  EXPECT_EQ(i32(r.data() + 24), -1);
  EXPECT_EQ(i32(r.data() + 20), 0);
  EXPECT_EQ(e.c.header_ref_calls.load(), 0);
  // Arrays and floats
  r = e.convert("b\t0\tchr1\t1\t0\t1M\t*\t0\t-3\tA\tI\tZB:B:C,1,2,3\tZf:f:1.5\tZs:B:s,-2", 1, 0);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(i32(r.data() + 32), -3);
  std::string t = tags_of(r);
  // An array tag is name, B, element type, 4-byte count, then the elements: 2+1+1+4+3 = 11 bytes
  // for ZB. Zf follows with its value at 11+3 = 14, and Zs starts at 18, where -2 as a 16-bit
  // value is FE FF.
  EXPECT_EQ(t.substr(0, 11), std::string("ZBBC\3\0\0\0\1\2\3", 11));
  float f;
  memcpy(&f, t.data() + 14, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(t.substr(18), std::string("ZsBs\1\0\0\0\xfe\xff", 10));
  // Refused lines
  EXPECT_TRUE(e.convert("", 1, 0).empty());
  // Only ten columns: QUAL is missing.
  EXPECT_TRUE(e.convert("a\t0\tchr1\t1\t0\t1M\t*\t0\t0\tA", 1, 0).empty());
  // BAM keeps the name length, terminator included, in one byte. 254 characters plus the
  // terminator give 255, the largest value that fits; 255 characters would need 256.
  EXPECT_TRUE(e.convert(std::string(255, 'n') + "\t0\tchr1\t1\t0\t1M\t*\t0\t0\tA\tI", 1, 0).empty());
  EXPECT_FALSE(e.convert(std::string(254, 'n') + "\t0\tchr1\t1\t0\t1M\t*\t0\t0\tA\tI", 1, 0).empty());
  // A late contig is registered once and takes the next number.
  {
    testkit::ConsoleCapture cap;
    // chrX appears as both RNAME and RNEXT, so the second lookup must find the entry made by the
    // first; hence one client call and the number 3 in both fields.
    r = e.convert("l\t0\tchrX\t1\t0\t1M\tchrX\t5\t0\tA\tI", 1, 0);
    EXPECT_NE(cap.text().find("ERROR: Unable to find chromosome 'chrX' in the SAM header!"), std::string::npos);
  }
  EXPECT_EQ(i32(r.data() + 4), 3);
  EXPECT_EQ(i32(r.data() + 24), 3);
  EXPECT_EQ(e.c.header_ref_calls.load(), 1);
}

// Lines whose values a BAM record cannot hold, or that are cut or garbled,
// are refused instead of passing as reads.
TEST(PairerRecords, SamLinesWithInvalidFieldsAreRefused) {
  SamEngine e;
  const std::string head = "r\t0\tchr1\t";
  struct {
    const char* what;
    std::string line;
    // True when convert must yield a record, false when it must come back empty.
    bool kept;
  } cases[] = {
      {"valid", head + "10\t0\t2S3M\t*\t0\t0\tACGTA\tIIIII", true},
      {"QUAL star", head + "10\t0\t5M\t*\t0\t0\tACGTA\t*", true},
      {"largest position", head + "2147483647\t0\t5M\t*\t2147483647\t0\tACGTA\tIIIII", true},
      {"position 2^31", head + "2147483648\t0\t5M\t*\t0\t0\tACGTA\tIIIII", false},
      {"mate position 2^31", head + "10\t0\t5M\t*\t2147483648\t0\tACGTA\tIIIII", false},
      {"negative position", head + "-3\t0\t5M\t*\t0\t0\tACGTA\tIIIII", false},
      {"TLEN beyond 32 bits", head + "10\t0\t5M\t*\t0\t-2147483648\tACGTA\tIIIII", false},
      {"QUAL cut short", head + "10\t0\t5M\t*\t0\t0\tACGTA\tIII", false},
      {"QUAL longer than SEQ", head + "10\t0\t5M\t*\t0\t0\tACGTA\tIIIIII", false},
      {"QUAL without SEQ", head + "10\t0\t5M\t*\t0\t0\t*\tIIIII", false},
      {"control byte in QUAL", head + "10\t0\t5M\t*\t0\t0\tACGTA\tII\x01II", false},
      {"space in QUAL", head + "10\t0\t5M\t*\t0\t0\tACGTA\tII II", false},
      {"high byte in QUAL", head + "10\t0\t5M\t*\t0\t0\tACGTA\tII\xc3II", false},
      {"control byte in SEQ", head + "10\t0\t5M\t*\t0\t0\tAC\x01TA\tIIIII", true},
      {"CIGAR ends in a length", head + "10\t0\t5M5\t*\t0\t0\tACGTA\tIIIII", false},
      {"CIGAR of a length only", head + "10\t0\t10\t*\t0\t0\tACGTA\tIIIII", false},
      {"CIGAR with a sign", head + "10\t0\t-5M\t*\t0\t0\tACGTA\tIIIII", false},
      {"CIGAR with a fraction", head + "10\t0\t3.5M\t*\t0\t0\tACGTA\tIIIII", false},
      {"CIGAR letter without length", head + "10\t0\tM5M\t*\t0\t0\tACGTA\tIIIII", false},
      {"unknown CIGAR letter", head + "10\t0\t5Q\t*\t0\t0\tACGTA\tIIIII", false},
      {"empty CIGAR", head + "10\t0\t\t*\t0\t0\tACGTA\tIIIII", false},
  };
  // One engine serves all the lines, so a refused line must not stop later ones from converting.
  for (const auto& c : cases) EXPECT_EQ(!e.convert(c.line, 1, 0).empty(), c.kept) << c.what;
}

TEST(PairerRecords, SamHeaderSqLinesNeedNameAndLength) {
  struct {
    const char* what;
    std::string text;
    // Counts the entries of this text alone; the three contigs the engine already holds are not
    // included.
    unsigned int items;  // entries of a sound header; 0 when refused
  } cases[] = {
      {"two references", "@HD\tVN:1.6\n@SQ\tSN:a\tLN:10\n@SQ\tLN:20\tSN:b\tM5:x\n@PG\tID:p\n", 2},
      {"length of 0", "@SQ\tSN:a\tLN:0\n", 1},
      {"no LN", "@SQ\tSN:a\tLN:10\n@SQ\tSN:b\n", 0},
      {"no SN", "@SQ\tLN:10\n", 0},
      {"SN only as a prefix of another tag", "@SQ\tXSN:a\tLN:10\n", 0},
  };
  for (const auto& c : cases) {
    SamEngine e;
    // Cleared so that the flag checked below can only come from this case's text.
    e.p.is_bad_format = 0;
    unsigned int items = 0;
    SAM_pairer_sam_header_reflist(&e.p, c.text.data(), static_cast<long long>(c.text.size()), &items);
    EXPECT_EQ(e.p.is_bad_format != 0, c.items == 0) << c.what;
    if (c.items) {
      EXPECT_EQ(items, c.items) << c.what;
    }
  }
}

// The key is name, contig, position, mate contig, mate position and HI, joined by the byte \027.
// Mates must give the same bytes, so the name is cut at "/" and the two ends are put in one fixed
// order: here 2,10 then 2,50 for both. Without an HI tag the last part is -1.
TEST(PairerRecords, ReadKeyOfBothMatesIsTheSame) {
  SamEngine e;
  std::vector<char> a = e.convert("frag/1\t99\tchr3\t11\t0\t1M\t=\t51\t0\tA\tI", 1, 0);
  std::vector<char> b = e.convert("frag/2\t147\tchr3\t51\t0\t1M\t=\t11\t0\tA\tI", 1, 0);
  char ka[SAM_PAIRER_KEY_BUFFER], kb[SAM_PAIRER_KEY_BUFFER];
  int fa, fb;
  int la = SAM_pairer_get_read_full_name(&e.p, e.p.threads, a.data(), static_cast<int>(a.size()), ka, &fa);
  int lb = SAM_pairer_get_read_full_name(&e.p, e.p.threads, b.data(), static_cast<int>(b.size()), kb, &fb);
  EXPECT_EQ(std::string(ka, la), "frag\0272\02710\0272\02750\027-1");
  EXPECT_EQ(std::string(ka, la), std::string(kb, lb));
  EXPECT_EQ(fa, 99);
  std::vector<char> s = e.convert("/x\t99\tchr1\t1\t0\t1M\t=\t1\t0\tA\tI\tHI:i:3", 1, 0);
  int ls = SAM_pairer_get_read_full_name(&e.p, e.p.threads, s.data(), static_cast<int>(s.size()), ka, &fa);
  // A name starting with "/" is cut to nothing, so the key opens with the separator. An octal
  // escape takes at most three digits, so \0270 is the separator followed by '0'.
  EXPECT_EQ(std::string(ka, ls), "\0270\0270\0270\0270\0273");
  // A 254-character name and the widest fields fit the key buffer.
  std::vector<char> w = e.convert(std::string(254, 'n') + "\t65\tchr1\t2147483647\t0\t1M\tchr2\t2147483647\t0\tA\tI"
                                                          "\tHI:i:-2147483648",
                                  1, 0);
  int lw = SAM_pairer_get_read_full_name(&e.p, e.p.threads, w.data(), static_cast<int>(w.size()), ka, &fa);
  // Each term after the name includes one separator: a one-digit contig gives 2, position
  // 2147483646 gives 11 and HI -2147483648 gives 12, for 292 in all.
  EXPECT_EQ(lw, 254 + 2 + 11 + 2 + 11 + 12);
}

TEST(PairerRecords, TagWalkers) {
  // HI and RG lie behind a string and an array, so a walker reaches them only if it steps over
  // both by their right lengths. ZZ is an array of two 16-bit values, and HI is 0x012C, or 300.
  std::string tags = std::string("XAZhello\0", 9) + std::string("NHC\x05", 4) + std::string("ZZB", 3) +
                     std::string("s\2\0\0\0\1\0\2\0", 9) + std::string("HIs\x2c\x01", 5) + "RGZg1" + '\0';
  const unsigned char* b = reinterpret_cast<const unsigned char*>(tags.data());
  int v = 0;
  EXPECT_EQ(SAM_pairer_iterate_int_tags(b, static_cast<int>(tags.size()), "NH", &v), 1);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(SAM_pairer_iterate_int_tags(b, static_cast<int>(tags.size()), "HI", &v), 1);
  EXPECT_EQ(v, 300);
  // XA exists but is a string, so the integer lookup reports not found and resets v to 0 instead
  // of leaving the 300 from the call before.
  EXPECT_EQ(SAM_pairer_iterate_int_tags(b, static_cast<int>(tags.size()), "XA", &v), 0);
  EXPECT_EQ(v, 0);
  char type;
  const char* value;
  ASSERT_EQ(SAM_pairer_iterate_tags(b, static_cast<int>(tags.size()), "RG", &type, &value), 1);
  EXPECT_EQ(type, 'Z');
  EXPECT_STREQ(value, "g1");
  EXPECT_EQ(SAM_pairer_iterate_tags(b, static_cast<int>(tags.size()), "QQ", &type, &value), 0);
}

// The third argument is the number of references and the last receives the size field. A result of
// 1 means a valid record; each negative code names a different failed check.
TEST(PairerRecords, RecordValidatorCodes) {
  SamEngine e;
  std::vector<char> r = e.convert("v\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\tIIII\tNM:i:0", 1, 0);
  ASSERT_FALSE(r.empty());
  int bs = 0;
  EXPECT_EQ(is_read_bin_ONE(r.data(), static_cast<long long>(r.size()), 3, &bs), 1);
  EXPECT_EQ(bs + 4, static_cast<int>(r.size()));
  // One byte short of the size the record declares.
  EXPECT_EQ(is_read_bin_ONE(r.data(), static_cast<long long>(r.size()) - 1, 3, &bs), -2);
  // With no references at all, even contig 0 is out of range.
  EXPECT_EQ(is_read_bin_ONE(r.data(), static_cast<long long>(r.size()), 0, &bs), -3);
  // Patches one 32-bit field in a copy of the good record, so each code below comes from a single
  // change.
  auto with = [&](int offset, int32_t value) {
    std::vector<char> x = r;
    memcpy(x.data() + offset, &value, 4);
    return is_read_bin_ONE(x.data(), static_cast<long long>(x.size()), 3, &bs);
  };
  // A size of 20 cannot cover even the 32 fixed bytes that follow the size field.
  EXPECT_EQ(with(0, 20), -1);
  EXPECT_EQ(with(24, 7), -4);
  EXPECT_EQ(with(20, 30000), -5);
  std::vector<char> x = r;
  x[36] = '@';
  EXPECT_EQ(is_read_bin_ONE(x.data(), static_cast<long long>(x.size()), 3, &bs), -7);
  std::string two = std::string(r.begin(), r.end()) + std::string(r.begin(), r.end());
  // is_read_bin walks back-to-back records, so a cut in the second one is still reported.
  EXPECT_EQ(is_read_bin(two.data(), static_cast<long long>(two.size()), 3), 1);
  EXPECT_EQ(is_read_bin(two.data(), static_cast<long long>(two.size()) - 3, 3), -2);
}

TEST(PairerRecords, DummyMateMirrorsTheRecord) {
  SamEngine e;
  // FLAG 0x49 on reference 3 (chrX registered late... use chr3 = 2) at 500.
  std::vector<char> r = e.convert("dm\t73\tchr3\t501\t9\t4M\tchr1\t77\t-8\tACGT\tIIII\tHI:i:2\tNH:i:3\tRG:Z:grp", 1, 0);
  ASSERT_FALSE(r.empty());
  char out[700];
  // The dummy stands in for the absent mate, so the ends are swapped: its own place comes from
  // RNEXT and PNEXT (contig 0, position 76), its mate fields hold the input's place (2, 500), and
  // TLEN -8 becomes 8.
  int n = SAM_pairer_make_dummy(nullptr, r.data(), out, 1);
  EXPECT_EQ(i32(out) + 4, n);
  // 32 fixed bytes, 3 for "dm" with its terminator, one base byte and one quality byte make 37.
  // The tags add 4 for HI, 4 for NH and 7 for RG.
  EXPECT_EQ(i32(out) , 35 + 2 + 4 + 4 + 7);
  EXPECT_EQ(i32(out + 4), 0);
  EXPECT_EQ(i32(out + 8), 76);
  // 0x85 is paired (0x1), unmapped (0x4) and second in pair (0x80), the counterpart of an input
  // marked first in pair.
  EXPECT_EQ(static_cast<unsigned char>(out[18]), 0x85);
  EXPECT_EQ(i32(out + 20), 1);
  EXPECT_EQ(i32(out + 24), 2);
  EXPECT_EQ(i32(out + 28), 500);
  EXPECT_EQ(i32(out + 32), 8);
  EXPECT_STREQ(out + 36, "dm");
  EXPECT_EQ(static_cast<unsigned char>(out[39]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(out[40]), 0x20);
  EXPECT_EQ(std::string(out + 41, n - 41), std::string("HIC\2NHC\3RGZgrp\0", 15));
  std::vector<char> big = e.convert("dm\t73\tchr3\t501\t9\t4M\t*\t0\t0\tACGT\tIIII\tNH:i:200\tHI:i:40000", 1, 0);
  n = SAM_pairer_make_dummy(nullptr, big.data(), out, 0);
  // The type grows with the value: 2 and 3 above fit in C, while 200 is written as a 2-byte S and
  // 40000 as a 4-byte I. HI comes first although the input has NH first.
  EXPECT_EQ(std::string(out + 41, n - 41), std::string("HII\x40\x9c\0\0NHS\xc8\0", 12));
  EXPECT_EQ(i32(out + 8), -1);
}

TEST(PairerRecords, SpillFilesAreSortedAndACutFileIsNotANormalEnd) {
  SamEngine e;
  SAM_pairer_thread_t* t = e.p.threads;
  std::vector<std::string> names = {"zeta", "alpha", "mid"};
  // No name has a partner, so all three reads stay in the orphan table. They go in unsorted so
  // that the order in the file must come from the spill itself.
  for (auto& n : names) {
    std::vector<char> r = e.convert(n + "\t97\tchr1\t10\t0\t4M\t=\t90\t0\tACGT\tIIII", 1, 0);
    char key[SAM_PAIRER_KEY_BUFFER];
    int flags;
    int kl = SAM_pairer_get_read_full_name(&e.p, t, r.data(), static_cast<int>(r.size()), key, &flags);
    SAM_pairer_do_read_test(&e.p, t, kl, key, static_cast<int>(r.size()), r.data(), flags);
  }
  ASSERT_EQ(SAM_pairer_update_orphant_table(&e.p, t), 0);
  EXPECT_TRUE(t->orphant_table->empty());
  std::string spill = SAM_pairer_spill_name(&e.p, 0, 0);
  EXPECT_EQ(spill, e.dir.file("pfx-123456789-TH00-BK000000.tmp"));
  std::string bytes = testkit::read_file(spill);
  EXPECT_LT(bytes.find("alpha"), bytes.find("mid"));
  EXPECT_LT(bytes.find("mid"), bytes.find("zeta"));
  EXPECT_EQ(SAM_pairer_count_spill_entries(spill.c_str()), 3);
  // Whether the cut takes the last byte, the last 60 or all but the first, the count must be -1,
  // not the number of entries read so far. A file of length 0, tested next, is a proper end with
  // no entries.
  for (size_t cut : {bytes.size() - 1, bytes.size() - 60, static_cast<size_t>(1)}) {
    testkit::write_file(spill, bytes.substr(0, cut));
    EXPECT_EQ(SAM_pairer_count_spill_entries(spill.c_str()), -1) << cut;
  }
  testkit::write_file(spill, "");
  EXPECT_EQ(SAM_pairer_count_spill_entries(spill.c_str()), 0);
  // A second spill of the same block number is refused rather than overwritten.
  t->orphant_block_no = 0;
  testkit::ConsoleCapture cap;
  // The table is empty by now and the existing file has length 0, so the file's presence alone is
  // enough for the refusal.
  EXPECT_EQ(SAM_pairer_update_orphant_table(&e.p, t), 1);
}

TEST(PairerRecords, RescueHash) {
  EXPECT_EQ(SAM_pairer_osr_hash(""), 0u);
  // h = ((0 << 2) ^ 'a') = 97; (97 << 3) ^ 97 ^ 97 = 776
  EXPECT_EQ(SAM_pairer_osr_hash("a"), 776u);
  // Bytes count as signed: 0xFF is -1.
  uint32_t h = 0xFFFFFFFFu;
  // The shift wraps at 32 bits: h << 3 is 0xFFFFFFF8, the two further h cancel out, and the
  // remainder modulo 39846617 is 31379269.
  EXPECT_EQ(SAM_pairer_osr_hash("\xff"), ((h << 3) ^ h ^ h) % 39846617u);
}
