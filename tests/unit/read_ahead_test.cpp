// The reader that reads a large input from a second thread: the pieces
// come in order, whole and in place, however the caller's requests fall
// against the thread's pieces; a read error is reported after the bytes
// before it; and the thread can be stopped before the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "platform/helper_thread_posix.h"
#include "platform/io_sizes.h"
#include "platform/read_ahead_posix.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Pattern;
using test::ScratchFile;

// Everything `ahead` gives, each request for at most `most` bytes, until
// the end or an error; `ok` tells which.
std::string ReadAll(ReadAhead& ahead, std::size_t most, bool& ok, std::size_t limit_calls) {
  std::string read;
  std::string_view piece;
  ok = true;
  for (std::size_t calls = 0; calls < limit_calls; ++calls) {
    if (!ahead.Next(most, piece)) {
      ok = false;
      EXPECT_TRUE(piece.empty()) << "bytes with the error";
      break;
    }
    if (piece.empty()) break;
    EXPECT_LE(piece.size(), most);
    read.append(piece);
  }
  return read;
}

using ReadCase = std::tuple<std::size_t /*piece*/, std::size_t /*most*/>;

class ReadAheadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAheadTest, ReturnsExactlyTheFilesBytes) {
  const auto [piece, most] = GetParam();
  // Empty, within one piece, ending on a piece's end, just past it, and
  // many times round the ring.
  for (const std::size_t total :
       {std::size_t{0}, std::size_t{1}, piece, piece + 1, ReadAhead::kSlots * piece,
        ReadAhead::kSlots * piece + 1, std::size_t{9000} + piece}) {
    SCOPED_TRACE("total " + std::to_string(total));
    const std::string bytes = Pattern(total);
    ScratchFile file(bytes);
    ASSERT_GE(file.fd(), 0);
    // The caller reads alone, when it does, for a few pieces at first.
    ReadAhead ahead(file.fd(), piece, 2 * piece + 1);
    ASSERT_TRUE(ahead.Start());
    bool ok = false;
    EXPECT_SAME_BYTES(ReadAll(ahead, most, ok, 2 * total + 10), bytes);
    EXPECT_TRUE(ok);
    // The end stays the end.
    std::string_view after = "not cleared";
    EXPECT_TRUE(ahead.Next(most, after));
    EXPECT_TRUE(after.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(TinySizes, ReadAheadTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 7, 64, 65, 4096),
                                            ::testing::Values(1, 2, 3, 7, 64, 65, 4096,
                                                              256 * 1024)),
                         [](const auto& test_info) {
                           return "Piece" + std::to_string(std::get<0>(test_info.param)) + "Most" +
                                  std::to_string(std::get<1>(test_info.param));
                         });

TEST(ReadAheadLargeTest, ProgramSizes) {
  const std::string bytes = Pattern((5u << 20) + 11);
  ScratchFile file(bytes);
  ASSERT_GE(file.fd(), 0);
  ReadAhead ahead(file.fd(), IoSizes{}.read_ahead_piece, IoSizes{}.read_alone_span);
  ASSERT_TRUE(ahead.Start());
  bool ok = false;
  EXPECT_SAME_BYTES(ReadAll(ahead, 256 * 1024, ok, 1000), bytes);
  EXPECT_TRUE(ok);
}

// The reader and its thread on one processor, as when another program
// holds the second: the thread reads only when the caller is preempted,
// so the caller finds it idle again and again and reads alone for longer
// spans, in the slot it holds. Every byte still comes once and in order.
TEST(ReadAheadAloneTest, CallerReadsAloneForLongerSpansAndEveryByteComes) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(std::max(sched_getcpu(), 0)), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::string bytes = Pattern(60000);
  ScratchFile file(bytes);
  ASSERT_GE(file.fd(), 0);
  std::size_t longest = 0;
  {
    ReadAhead ahead(file.fd(), 1, 1);  // the thread shares the processor it is started on
    ASSERT_TRUE(ahead.Start());
    // While the caller sleeps, the thread reads a few pieces: it has
    // worked once, so that a later idle thread counts as behind.
    std::string_view piece;
    ASSERT_TRUE(ahead.Next(1, piece));
    std::string read(piece);
    usleep(20000);
    bool ok = false;
    read += ReadAll(ahead, 1, ok, 2 * bytes.size() + 10);
    EXPECT_SAME_BYTES(read, bytes);
    EXPECT_TRUE(ok);
    longest = ahead.longest_alone_span();
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_GT(longest, 1u) << "the span alone never grew";
}

// A pipe that holds some bytes and whose writer stays, read without
// waiting: the bytes come, then the read fails (EAGAIN). The error must
// arrive after every byte before it, and not before.
TEST(ReadAheadErrorTest, ReadErrorIsReportedAfterTheBytesBeforeIt) {
  for (const std::size_t piece : {1u, 3u, 7u, 64u, 65u, 4096u}) {
    for (const std::size_t total : {std::size_t{0}, std::size_t{1}, piece, 5 * piece + 3}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", total " + std::to_string(total));
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
      const std::string bytes = Pattern(total);
      ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(total));
      {
        ReadAhead ahead(ends[0], piece, 3 * piece);
        ASSERT_TRUE(ahead.Start());
        bool ok = true;
        EXPECT_SAME_BYTES(ReadAll(ahead, 2, ok, 2 * total + 10), bytes);
        EXPECT_FALSE(ok) << "the read error went unreported";
      }
      close(ends[0]);
      close(ends[1]);
    }
  }
}

TEST(ReadAheadErrorTest, UnreadableDescriptorFailsAtOnce) {
  // A directory cannot be read: the first piece is the error.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  {
    ReadAhead ahead(directory, 4096, 4096);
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
  const int before = HelperThreadsRunning();
  {
    ReadAhead ahead(file.fd(), 4096, 4096);
    ASSERT_TRUE(ahead.Start());
    EXPECT_EQ(HelperThreadsRunning(), before + 1);
    std::string_view piece;
    ASSERT_TRUE(ahead.Next(4096, piece));
    EXPECT_EQ(piece, std::string_view(bytes).substr(0, 4096));
    // The thread has filled every slot by now and waits.
    usleep(20000);
  }
  EXPECT_EQ(HelperThreadsRunning(), before) << "the thread outlived its reader";
  // It read no more than the slots hold.
  EXPECT_LE(lseek(file.fd(), 0, SEEK_CUR), static_cast<off_t>((ReadAhead::kSlots + 1) * 4096));
}

TEST(ReadAheadStopTest, ReadingToTheEndEndsTheThread) {
  ScratchFile file(Pattern(10000));
  ASSERT_GE(file.fd(), 0);
  const int before = HelperThreadsRunning();
  {
    ReadAhead ahead(file.fd(), 7, 7);
    ASSERT_TRUE(ahead.Start());
    bool ok = false;
    EXPECT_EQ(ReadAll(ahead, 64, ok, 100000).size(), 10000u);
  }
  EXPECT_EQ(HelperThreadsRunning(), before) << "the thread outlived its reader";
}

}  // namespace
}  // namespace insertquote::platform
