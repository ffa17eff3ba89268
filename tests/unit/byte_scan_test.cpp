#include "quote/byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace insertquote {
namespace {

// Masks computed one byte at a time, the meaning the scanners must have.
std::vector<BlockMasks> ExpectedMasks(const std::string& bytes) {
  std::vector<BlockMasks> masks((bytes.size() + kScanBlock - 1) / kScanBlock, BlockMasks{0, 0, 0});
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i % kScanBlock);
    BlockMasks& m = masks[i / kScanBlock];
    if (bytes[i] == '\r') m.cr |= bit;
    if (bytes[i] == '\n') m.lf |= bit;
    if (bytes[i] == 'Q') m.anchor |= bit;
  }
  return masks;
}

// Bytes where the looked-for ones sit at every position of a block, next
// to their neighbours in value (0x0B, 0x0C, 'P', 'R') and to high bytes
// whose sign bit a vector compare must not confuse.
std::string MixedBytes(std::size_t size) {
  static constexpr char kAlphabet[] = {'\r', '\n', 'Q',    'P',    'R',    '\x0B', '\x0C',
                                       '\0', 'a',  '\x8D', '\x8A', '\xD1', '\xFF', ' '};
  std::string bytes;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += kAlphabet[(state >> 16) % sizeof kAlphabet];
  }
  return bytes;
}

class ScanPathTest : public testing::TestWithParam<ScanPath> {
 protected:
  void SetUp() override {
    if (!ScanPathAvailable(GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
    saved_ = ActiveScanPath();
    UseScanPath(GetParam());
  }
  void TearDown() override {
    if (ScanPathAvailable(GetParam())) UseScanPath(saved_);
  }

 private:
  ScanPath saved_ = ScanPath::kPlain;
};

TEST_P(ScanPathTest, MasksMatchTheBytesAtEveryLengthAndAlignment) {
  const std::string all = MixedBytes(4096 + 64);
  for (std::size_t offset : {0u, 1u, 15u, 31u, 63u}) {
    for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 1000u, 4096u}) {
      const std::string bytes = all.substr(offset, size);
      std::vector<BlockMasks> masks(size / kScanBlock + 1);
      const std::size_t blocks =
          ScanBlocks(all.data() + offset, all.data() + offset + size, masks.data());
      const std::vector<BlockMasks> expected = ExpectedMasks(bytes);
      ASSERT_EQ(blocks, expected.size()) << "size " << size;
      for (std::size_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(masks[b].cr, expected[b].cr)
            << "offset " << offset << " size " << size << " block " << b;
        EXPECT_EQ(masks[b].lf, expected[b].lf)
            << "offset " << offset << " size " << size << " block " << b;
        EXPECT_EQ(masks[b].anchor, expected[b].anchor)
            << "offset " << offset << " size " << size << " block " << b;
      }
    }
  }
}

std::uint64_t ExpectedLineEnds(const std::string& bytes, bool cr_before) {
  std::uint64_t ends = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool after_cr = i == 0 ? cr_before : bytes[i - 1] == '\r';
    if (bytes[i] == '\r' || (bytes[i] == '\n' && !after_cr)) ++ends;
  }
  return ends;
}

TEST_P(ScanPathTest, LineEndsCountedAtEveryLengthAndAlignment) {
  const std::string all = MixedBytes(20000 + 64);
  for (std::size_t offset : {0u, 1u, 15u, 31u, 63u}) {
    for (std::size_t size : {0u, 1u, 2u, 17u, 33u, 64u, 1000u, 8161u, 20000u}) {
      const std::string bytes = all.substr(offset, size);
      for (bool cr_before : {false, true}) {
        EXPECT_EQ(CountLineEnds(bytes.data(), bytes.data() + bytes.size(), cr_before),
                  ExpectedLineEnds(bytes, cr_before))
            << "offset " << offset << " size " << size << " cr_before " << cr_before;
      }
    }
  }
}

// Every byte a line end: the per-lane counters are at their fullest.
TEST_P(ScanPathTest, LineEndsCountedWhenEveryByteIsOne) {
  for (char end : {'\n', '\r'}) {
    const std::string bytes(100000, end);
    EXPECT_EQ(CountLineEnds(bytes.data(), bytes.data() + bytes.size(), false), 100000u);
  }
  const std::string pairs = [] {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "\r\n";
    return text;
  }();
  EXPECT_EQ(CountLineEnds(pairs.data(), pairs.data() + pairs.size(), false), 50000u);
  EXPECT_EQ(CountLineEnds(pairs.data() + 1, pairs.data() + pairs.size(), true), 49999u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScanPathTest,
                         testing::Values(ScanPath::kPlain, ScanPath::kSse2, ScanPath::kAvx2),
                         [](const testing::TestParamInfo<ScanPath>& param) {
                           return std::string(ScanPathName(param.param));
                         });

TEST(ScanPath, PlainIsAlwaysAvailableAndTheDefaultIsAvailable) {
  EXPECT_TRUE(ScanPathAvailable(ScanPath::kPlain));
  EXPECT_TRUE(ScanPathAvailable(ActiveScanPath()));
}

// The scanners are listed from the narrowest: a run starts on one that this
// processor has, and it has none wider.
TEST(ScanPath, FastestIsAvailableAndNoneWiderIs) {
  const ScanPath fastest = FastestScanPath();
  EXPECT_TRUE(ScanPathAvailable(fastest)) << ScanPathName(fastest);
  for (ScanPath path : {ScanPath::kPlain, ScanPath::kSse2, ScanPath::kAvx2}) {
    if (ScanPathAvailable(path)) {
      EXPECT_LE(static_cast<int>(path), static_cast<int>(fastest)) << ScanPathName(path);
    }
  }
}

// Choosing a scanner makes it the active one; one this processor lacks
// gives the portable scanner, never instructions it cannot run.
TEST(ScanPath, ChosenPathIsActiveOrPlainWhereMissing) {
  const ScanPath saved = ActiveScanPath();
  for (ScanPath path : {ScanPath::kAvx2, ScanPath::kSse2, ScanPath::kPlain}) {
    UseScanPath(path);
    EXPECT_EQ(ActiveScanPath(), ScanPathAvailable(path) ? path : ScanPath::kPlain)
        << ScanPathName(path);
  }
  UseScanPath(saved);
}

}  // namespace
}  // namespace insertquote
