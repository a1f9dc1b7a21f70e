/*
 * Checks the BGZF compressor and inflater against zlib's limits, a Python walker script and
 * Python's gzip module. Data goes from memory through compress_block or compress_blocks to a
 * buffer, and from there either to a temporary file for the Python readers or straight to the
 * inflater. The refusal and damage tests keep one object through several calls, so they also show
 * that a failed call leaves it usable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/bgzf.h"
#include "testkit.h"

namespace {

// Folds the exit status and the script's printed text into one string, so callers test for "OK "
// at position 0 and can print the rest as the reason for a failure.
std::string walker(const std::string& path, const std::string& payload_out = "") {
  std::string out;
  std::string command = std::string(ZANDREL_PYTHON) + " " + ZANDREL_TEST_TOOLS "/bgzf_walk.py " + path;
  if (!payload_out.empty()) command += " --payload " + payload_out;
  int status = testkit::run_command(command, &out);
  return (status == 0 ? "OK " : "FAIL ") + out;
}

// The fixed seed makes mt19937 give the same bytes on each run, so a failure can be repeated. Just
// the low 8 bits of each draw are kept.
std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> data(n);
  for (auto& byte : data) byte = static_cast<unsigned char>(rng());
  return data;
}

TEST(Bgzf, EmptyBlockAtLevelOneIsTheEofBlock) {
  bgzf_compressor compressor(1);
  ASSERT_TRUE(compressor.ok());
  unsigned char block[BGZF_MAX_BLOCK_SIZE];
  ASSERT_EQ(compressor.compress_block(nullptr, 0, block), BGZF_EOF_BLOCK_SIZE);
  EXPECT_EQ(0, memcmp(block, BGZF_EOF_BLOCK, BGZF_EOF_BLOCK_SIZE));
  // 0xCBF43926 is the standard CRC-32 check value for the digits 1 to 9.
  EXPECT_EQ(SamBam_CRC32("123456789", 9), 0xCBF43926u);
}

TEST(Bgzf, BlocksOfAnyDataPassTheWalkerAndInflateBack) {
  testkit::TempDir dir;
  for (int level : {0, 1, -1}) {
    // Incompressible data in the middle: every block must still fit BSIZE.
    std::vector<unsigned char> data;
    std::string text;
    for (int i = 0; i < 20000; i++) text += "read" + std::to_string(i) + "\tACGTNNACGT\n";
    data.insert(data.end(), text.begin(), text.end());
    auto noise = random_bytes(300000, 7);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), text.begin(), text.begin() + 12345);

    bgzf_compressor compressor(level);
    ASSERT_TRUE(compressor.ok());
    // The bound covers the data blocks alone; the extra bytes leave room for the EOF block copied
    // in behind them.
    std::vector<unsigned char> out(bgzf_blocks_bound(data.size()) + BGZF_EOF_BLOCK_SIZE);
    long long produced = compressor.compress_blocks(data.data(), data.size(), out.data(), out.size());
    ASSERT_GT(produced, 0) << "level " << level;
    memcpy(out.data() + produced, BGZF_EOF_BLOCK, BGZF_EOF_BLOCK_SIZE);
    std::string path = dir.file("blocks.gz");
    testkit::write_file(path, std::string(reinterpret_cast<char*>(out.data()), produced + BGZF_EOF_BLOCK_SIZE));
    std::string verdict = walker(path, dir.file("payload"));
    EXPECT_EQ(verdict.rfind("OK ", 0), 0u) << verdict;
    std::string back = testkit::read_file(dir.file("payload"));
    // The sizes are compared first, so memcmp cannot read past the end of a shorter payload.
    EXPECT_TRUE(back.size() == data.size() && memcmp(back.data(), data.data(), data.size()) == 0) << "level " << level;
    // Plain gzip readers take BGZF as concatenated members.
    std::string gunzipped;
    testkit::run_command(std::string(ZANDREL_PYTHON) + " -c 'import gzip,sys; sys.stdout.buffer.write(gzip.open(\"" +
                             path + "\").read())' | wc -c",
                         &gunzipped);
    EXPECT_EQ(std::stoll(gunzipped), static_cast<long long>(data.size()));
  }
}

TEST(Bgzf, RefusesWhatCannotBeOneBlock) {
  bgzf_compressor compressor(1);
  unsigned char block[BGZF_MAX_BLOCK_SIZE];
  auto noise = random_bytes(BGZF_MAX_BLOCK_INPUT + 1, 3);
  EXPECT_EQ(compressor.compress_block(noise.data(), BGZF_MAX_BLOCK_INPUT + 1, block), -1);
  // 64 KiB of noise deflates to more than a block can carry.
  EXPECT_EQ(compressor.compress_block(noise.data(), BGZF_MAX_BLOCK_INPUT, block), -1);
  // The safe payload always fits, and the stream is usable after a refusal.
  int length = compressor.compress_block(noise.data(), BGZF_SAFE_BLOCK_INPUT, block);
  ASSERT_GT(length, 0);
  EXPECT_LE(length, BGZF_MAX_BLOCK_SIZE);
  unsigned char small[BGZF_MAX_BLOCK_SIZE];
  // The last argument is the room the compressor may use. It is told 100 bytes although the array
  // is larger, so the refusal must come from the stated size.
  EXPECT_EQ(compressor.compress_blocks(noise.data(), noise.size(), small, 100), -1);
}

TEST(Bgzf, LevelsOutsideZlibsRangeAreRefused) {
  for (int level : {-2, 10, 12}) EXPECT_FALSE(bgzf_compressor(level).ok()) << level;
  for (int level : {-1, 0, 1, 6, 9}) EXPECT_TRUE(bgzf_compressor(level).ok()) << level;
}

// The inflater gives back what each level made, and tells a damaged or
// oversized block from a good one, staying usable after a failure.
TEST(Bgzf, InflaterTellsGoodFromDamagedBlocks) {
  std::string text;
  for (int i = 0; text.size() < 50000; i++) text += "read" + std::to_string(i) + "\tACGTTGCA\t60M\n";
  bgzf_decompressor inflater;
  ASSERT_TRUE(inflater.ok());
  std::vector<unsigned char> out(BGZF_MAX_BLOCK_INPUT + 1);
  for (int level : {0, 1, 6, 9}) {
    bgzf_compressor compressor(level);
    unsigned char block[BGZF_MAX_BLOCK_SIZE];
    const int length = compressor.compress_block(text.data(), static_cast<int>(text.size()), block);
    ASSERT_GT(length, 0) << level;
    const unsigned char* data = block + BGZF_BLOCK_HEADER_SIZE;
    // The inflater takes the bare deflate data, so the header in front and the footer behind are
    // both cut off.
    const size_t data_length = static_cast<size_t>(length - BGZF_BLOCK_HEADER_SIZE - BGZF_BLOCK_FOOTER_SIZE);
    unsigned crc = 0, isize = 0;
    // The footer holds two little-endian 32-bit numbers, CRC first and then input size. Going from
    // byte 3 down to 0 puts the highest byte in first: 26 39 F4 CB builds CB, CBF4, CBF439 and at
    // last CBF43926.
    for (int b = 3; b >= 0; b--) {
      crc = crc << 8 | data[data_length + b];
      isize = isize << 8 | data[data_length + 4 + b];
    }
    EXPECT_EQ(isize, text.size());
    EXPECT_EQ(crc, SamBam_CRC32(text.data(), static_cast<int>(text.size())));
    struct Case {
      const char* what;
      size_t in_length, room;
      int expected;
    };
    // The order of the rows matters. The failing rows stand between two good ones, so the last row
    // proves that the inflater recovers. It also gives exactly as much room as the text needs,
    // with no spare byte.
    const Case cases[] = {
        {"whole", data_length, text.size() + 1, static_cast<int>(text.size())},
        {"room one byte short", data_length, text.size() - 1, BGZF_INFLATE_NO_ROOM},
        {"cut in half", data_length / 2, text.size() + 1, BGZF_INFLATE_BAD_DATA},
        {"no data", 0, text.size() + 1, BGZF_INFLATE_BAD_DATA},
        {"whole again", data_length, text.size(), static_cast<int>(text.size())},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(inflater.inflate_block(data, c.in_length, out.data(), c.room), c.expected) << level << " " << c.what;
    }
    // This relies on the last row having filled the buffer again after the failed attempts.
    EXPECT_EQ(0, memcmp(out.data(), text.data(), text.size())) << level;
  }
  // The low three bits of 0xff announce a final block of type 3, which deflate reserves, so
  // decoding must fail at the first byte.
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_EQ(inflater.inflate_block(garbage, sizeof(garbage), out.data(), out.size()), BGZF_INFLATE_BAD_DATA);
}

TEST(Bgzf, EofWriteIsChecked) {
  testkit::TempDir dir;
  const std::string device = testkit::make_full_device(dir);
  if (device.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  FILE* full = fopen(device.c_str(), "wb");
  ASSERT_NE(full, nullptr);
  // Without a buffer the write reaches the full device inside bgzf_write_eof. With one, the error
  // could stay hidden until fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(bgzf_write_eof(full), -1);
  fclose(full);
}

}  // namespace
