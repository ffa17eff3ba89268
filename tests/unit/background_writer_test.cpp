// The writer that stores a large result from a second thread: every byte
// arrives once and in order, a small result needs no thread, and a failed
// write is reported however late it happens.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/background_writer_posix.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Pattern;
using test::ScratchFile;
using test::ThreadCount;

constexpr std::size_t kSlot = BackgroundWriter::kSlotSize;
// Results from this size on are written by the thread.
constexpr std::size_t kFrom = BackgroundWriter::kThreadFrom;

struct WriteCase {
  const char* name;
  std::size_t total;
  std::vector<std::size_t> pieces;  // taken in turn until the total is written
};

class BackgroundWriterTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BackgroundWriterTest, EveryByteArrivesOnceAndInOrder) {
  const WriteCase& c = GetParam();
  const std::string bytes = Pattern(c.total);
  ScratchFile file;
  ASSERT_GE(file.fd(), 0);
  {
    BackgroundWriter writer(file.fd());
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      const std::size_t n = std::min(c.pieces[i % c.pieces.size()], bytes.size() - at);
      ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(at, n)));
      at += n;
    }
    ASSERT_TRUE(writer.Finish());
  }
  const std::string written = file.Contents();
  EXPECT_EQ(written.size(), bytes.size());
  EXPECT_SAME_BYTES(written, bytes);
}

const WriteCase kWriteCases[] = {
    {"Nothing", 0, {1}},
    {"OneByte", 1, {1}},
    {"JustUnderTheThread", kFrom - 1, {kSlot}},
    {"ExactlyToTheThread", kFrom, {kSlot}},
    {"OneSlotForTheThread", kFrom + kSlot, {kSlot}},
    {"JustOverOneSlot", kFrom + kSlot + 1, {kSlot + 1}},
    {"ManySlotsInOddPieces", kFrom + 9 * kSlot + 17, {1, 7, 4096, 300000, 65539, 3 * kSlot}},
    {"MoreThanTheRingInOneWrite", kFrom + 11 * kSlot + 5, {kFrom, 11 * kSlot + 5}},
    {"TinyPiecesThroughTheRing", kFrom + 3 * kSlot + 2, {kFrom, 3, 1, 64}},
};

INSTANTIATE_TEST_SUITE_P(Sizes, BackgroundWriterTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(BackgroundWriterThreadTest, StartsOnlyForALargeResultAndEndsWithIt) {
  ScratchFile file;
  ASSERT_GE(file.fd(), 0);
  const int before = ThreadCount();
  ASSERT_GT(before, 0) << "cannot count this process's threads";
  BackgroundWriter writer(file.fd());
  const std::string bytes = Pattern(kFrom + 1);
  ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(0, kFrom - 1)));
  ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(kFrom - 1, 1)));
  EXPECT_EQ(ThreadCount(), before) << "a thread for a small result";
  ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(kFrom)));
  EXPECT_EQ(ThreadCount(), before + 1) << "no thread past the size";
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(ThreadCount(), before) << "the thread outlived Finish()";
  EXPECT_SAME_BYTES(file.Contents(), bytes);
}

// A write that fails where the thread does it shows at a later Write() or
// at Finish(); after it nothing more is written.
TEST(BackgroundWriterFailureTest, FailureOfTheThreadsWriteIsReported) {
  struct Case {
    const char* name;
    std::size_t total;
  };
  for (const Case& c : {Case{"small", 1000}, Case{"one slot past the size", kFrom + kSlot},
                        Case{"many slots past the size", kFrom + 20 * kSlot + 3}}) {
    SCOPED_TRACE(c.name);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string bytes = Pattern(c.total);
    bool every_write_taken = true;
    {
      BackgroundWriter writer(full);
      for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        every_write_taken &= writer.Write(std::string_view(bytes).substr(at, 4096));
      }
      EXPECT_FALSE(writer.Finish()) << "a failed write went unreported";
      EXPECT_FALSE(writer.Write("x")) << "a write was taken after the failure";
    }
    if (c.total > kFrom + 4 * kSlot) {
      EXPECT_FALSE(every_write_taken) << "reported only at the end";
    }
    close(full);
  }
}

// The file stops growing at the size limit: the bytes before it are the
// start of the result, and the failure is reported.
TEST(BackgroundWriterFailureTest, WritesStopAtTheFirstFailure) {
  ScratchFile file;
  ASSERT_GE(file.fd(), 0);
  struct rlimit saved = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto limit = static_cast<rlim_t>(kFrom + 3 * kSlot + 100);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limit) GTEST_SKIP() << "limit too low";
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lowered = saved;
  lowered.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const std::string bytes = Pattern(kFrom + 8 * kSlot);
  bool finished;
  {
    BackgroundWriter writer(file.fd());
    for (std::size_t at = 0; at < bytes.size(); at += 100000) {
      writer.Write(std::string_view(bytes).substr(at, 100000));
    }
    finished = writer.Finish();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(finished);
  const std::string written = file.Contents();
  EXPECT_EQ(written.size(), limit);
  EXPECT_SAME_BYTES(written, bytes.substr(0, written.size()))
      << "the written bytes are not the start";
}

}  // namespace
}  // namespace insertquote::platform
