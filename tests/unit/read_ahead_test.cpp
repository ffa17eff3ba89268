// The reader that reads a large input from a second thread: the pieces
// come in order, whole and in place, a read error is reported where it
// happens, and the thread can be stopped before the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/read_ahead_posix.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Pattern;
using test::ScratchFile;
using test::ThreadCount;

struct ReadCase {
  const char* name;
  std::size_t total;
  std::size_t piece;  // what the thread reads at a time
  std::size_t most;   // what the caller asks for
};

class ReadAheadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAheadTest, PiecesComeWholeAndInOrder) {
  const ReadCase& c = GetParam();
  const std::string bytes = Pattern(c.total);
  ScratchFile file(bytes);
  ASSERT_GE(file.fd(), 0);
  ReadAhead ahead(file.fd(), c.piece);
  ASSERT_TRUE(ahead.Start());
  std::string read;
  std::string_view piece;
  std::size_t calls = 0;
  while (ahead.Next(c.most, piece) && !piece.empty()) {
    ASSERT_LE(piece.size(), c.most);
    read.append(piece);
    ASSERT_LT(++calls, 2 * c.total + 10) << "no end";
  }
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_SAME_BYTES(read, bytes);
  // The end stays the end.
  EXPECT_TRUE(ahead.Next(c.most, piece));
  EXPECT_TRUE(piece.empty());
}

const ReadCase kReadCases[] = {
    {"Empty", 0, 4096, 4096},
    {"OneByte", 1, 4096, 4096},
    {"ExactlyOnePiece", 4096, 4096, 4096},
    {"ManyMoreThanTheSlots", 37 * 4096 + 5, 4096, 4096},
    {"CallerTakesLess", 9 * 4096 + 3, 4096, 1000},
    {"CallerTakesOneByte", 3 * 512 + 1, 512, 1},
    {"LargePieces", (5u << 20) + 11, 256 * 1024, 64 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ReadAheadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ReadAheadErrorTest, ReadErrorIsReportedAfterTheBytesBeforeIt) {
  // A descriptor that cannot be read: the first piece is the error.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  {
    ReadAhead ahead(directory, 4096);
    ASSERT_TRUE(ahead.Start());
    std::string_view piece = "not cleared";
    EXPECT_FALSE(ahead.Next(4096, piece));
    EXPECT_TRUE(piece.empty());
  }
  close(directory);
}

// A caller that gives up half-way (a failure elsewhere) stops the thread,
// which may be waiting for a free slot, and it ends with the reader.
TEST(ReadAheadStopTest, StoppingBeforeTheEndEndsTheThread) {
  const std::string bytes = Pattern(64 * 4096);
  ScratchFile file(bytes);
  ASSERT_GE(file.fd(), 0);
  const int before = ThreadCount();
  ASSERT_GT(before, 0) << "cannot count this process's threads";
  {
    ReadAhead ahead(file.fd(), 4096);
    ASSERT_TRUE(ahead.Start());
    EXPECT_EQ(ThreadCount(), before + 1);
    std::string_view piece;
    ASSERT_TRUE(ahead.Next(4096, piece));
    EXPECT_SAME_BYTES(piece, std::string_view(bytes).substr(0, 4096));
    // The thread has filled every slot by now and waits.
    usleep(20000);
  }
  EXPECT_EQ(ThreadCount(), before) << "the thread outlived its reader";
  // It read no more than the slots hold.
  EXPECT_LE(lseek(file.fd(), 0, SEEK_CUR), static_cast<off_t>((ReadAhead::kSlots + 1) * 4096));
}

}  // namespace
}  // namespace insertquote::platform
