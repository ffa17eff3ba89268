// The writer that stores a large result from a second thread: every byte
// arrives once and in order, a small result needs no thread, and a failed
// write is reported however late it happens, with nothing written after
// it. The ring's slots and the thread's threshold are set to a few bytes,
// so that every boundary is met many times by a few KiB.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/background_writer_posix.h"
#include "platform/helper_thread_posix.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Drain;
using test::Pattern;
using test::ScratchFile;

// Random sizes around the slot size, and now and then one many slots long.
std::vector<std::size_t> RandomPieces(std::uint64_t seed, std::size_t slot, std::size_t total) {
  std::mt19937_64 random(seed);
  std::vector<std::size_t> pieces;
  for (std::size_t sum = 0; sum < total;) {
    std::size_t n = random() % 8 == 0 ? random() % (9 * slot + 2) : random() % (2 * slot + 2);
    n = std::min(n, total - sum);
    pieces.push_back(n);
    sum += n;
  }
  return pieces;
}

// Writes `bytes` in the given pieces; false as soon as a write is refused.
bool WriteInPieces(BackgroundWriter& writer, std::string_view bytes,
                   const std::vector<std::size_t>& pieces) {
  for (const std::size_t n : pieces) {
    if (!writer.Write(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// ---- every byte once and in order, to a file and to a pipe

enum class Target { kFile, kPipe };

using TinyCase = std::tuple<std::size_t /*slot*/, std::size_t /*thread from*/, Target>;

class BackgroundWriterTinyTest : public ::testing::TestWithParam<TinyCase> {
 private:
  test::PipeSignalIgnored pipe_signal_ignored_;
};

TEST_P(BackgroundWriterTinyTest, EveryByteArrivesOnceAndInOrder) {
  const auto [slot, thread_from, target] = GetParam();
  const IoSizes sizes{
      .write_thread_from = thread_from, .write_slot = slot, .write_alone_span = 2 * slot + 1};
  for (const std::size_t total :
       {std::size_t{0}, std::size_t{1}, slot, thread_from + slot, thread_from + 5 * slot + 1,
        std::min<std::size_t>(20000, 3000 + 2000 * slot)}) {
    SCOPED_TRACE("total " + std::to_string(total));
    const std::string bytes = Pattern(total);
    const std::vector<std::size_t> pieces = RandomPieces(total * 31 + slot, slot, total);
    std::string written;
    if (target == Target::kFile) {
      ScratchFile file;
      ASSERT_GE(file.fd(), 0);
      BackgroundWriter writer(file.fd(), sizes);
      ASSERT_TRUE(WriteInPieces(writer, bytes, pieces));
      ASSERT_TRUE(writer.Finish());
      written = file.Contents();
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      Drain drain(ends[0]);
      {
        BackgroundWriter writer(ends[1], sizes);
        EXPECT_TRUE(WriteInPieces(writer, bytes, pieces));
        EXPECT_TRUE(writer.Finish());
      }
      close(ends[1]);
      written = drain.Finish();
      EXPECT_FALSE(drain.timed_out());
    }
    EXPECT_SAME_BYTES(written, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(TinySizes, BackgroundWriterTinyTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 7, 64, 65, 4096),
                                            ::testing::Values(0, 1, 3000),
                                            ::testing::Values(Target::kFile, Target::kPipe)),
                         [](const auto& test_info) {
                           return "Slot" + std::to_string(std::get<0>(test_info.param)) + "From" +
                                  std::to_string(std::get<1>(test_info.param)) +
                                  (std::get<2>(test_info.param) == Target::kFile ? "File" : "Pipe");
                         });

// The program's own sizes, at the edges of the threshold and the ring.
struct TunedCase {
  const char* name;
  std::size_t total;
  std::vector<std::size_t> pieces;  // taken in turn until the total is written
};

class BackgroundWriterTunedTest : public ::testing::TestWithParam<TunedCase> {};

constexpr std::size_t kSlot = IoSizes{}.write_slot;
constexpr std::size_t kFrom = IoSizes{}.write_thread_from;

TEST_P(BackgroundWriterTunedTest, EveryByteArrivesOnceAndInOrder) {
  const TunedCase& c = GetParam();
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
  EXPECT_SAME_BYTES(file.Contents(), bytes);
}

const TunedCase kTunedCases[] = {
    {"ExactlyToTheThread", kFrom, {kSlot}},
    {"JustOverOneSlot", kFrom + kSlot + 1, {kSlot + 1}},
    {"ManySlotsInOddPieces", kFrom + 9 * kSlot + 17, {1, 7, 4096, 300000, 65539, 3 * kSlot}},
    {"MoreThanTheRingInOneWrite", kFrom + 11 * kSlot + 5, {kFrom, 11 * kSlot + 5}},
};

INSTANTIATE_TEST_SUITE_P(ProgramSizes, BackgroundWriterTunedTest, ::testing::ValuesIn(kTunedCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- the thread: only past the threshold, and gone after Finish()

TEST(BackgroundWriterThreadTest, StartsOnlyForALargeResultAndEndsWithIt) {
  if (!SecondProcessorAvailable()) GTEST_SKIP() << "one processor: the writer starts no thread";
  const IoSizes sizes{.write_thread_from = 3000, .write_slot = 64};
  ScratchFile file;
  ASSERT_GE(file.fd(), 0);
  const int before = HelperThreadsRunning();
  const std::string bytes = Pattern(3000 + 1000);
  {
    BackgroundWriter writer(file.fd(), sizes);
    ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(0, 2999)));
    ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(2999, 1)));
    EXPECT_EQ(HelperThreadsRunning(), before) << "a thread for a small result";
    ASSERT_TRUE(writer.Write(std::string_view(bytes).substr(3000)));
    EXPECT_EQ(HelperThreadsRunning(), before + 1) << "no thread past the threshold";
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(HelperThreadsRunning(), before) << "the thread outlived Finish()";
  }
  EXPECT_SAME_BYTES(file.Contents(), bytes);
}

TEST(BackgroundWriterThreadTest, DroppedWriterEndsItsThread) {
  if (!SecondProcessorAvailable()) GTEST_SKIP() << "one processor: the writer starts no thread";
  ScratchFile file;
  ASSERT_GE(file.fd(), 0);
  const int before = HelperThreadsRunning();
  {
    BackgroundWriter writer(file.fd(), IoSizes{.write_thread_from = 0, .write_slot = 7});
    ASSERT_TRUE(writer.Write(Pattern(100)));
    EXPECT_EQ(HelperThreadsRunning(), before + 1);
  }
  EXPECT_EQ(HelperThreadsRunning(), before) << "the thread outlived its writer";
}

// ---- a thread that falls behind: the caller goes alone, longer each time

// One-byte slots: the thread cannot keep up with slots handed over as fast
// as the caller fills them, so the caller takes over again and again, and
// goes alone for longer spans. Every byte still arrives once and in order.
TEST(BackgroundWriterAloneTest, CallerGoesAloneForLongerSpansAndEveryByteArrives) {
  if (!SecondProcessorAvailable()) GTEST_SKIP() << "one processor: the writer starts no thread";
  const IoSizes sizes{.write_thread_from = 0, .write_slot = 1, .write_alone_span = 1};
  const std::string bytes = Pattern(60000);
  ScratchFile file;
  ASSERT_GE(file.fd(), 0);
  std::size_t longest = 0;
  {
    BackgroundWriter writer(file.fd(), sizes);
    ASSERT_TRUE(WriteInPieces(writer, bytes, RandomPieces(17, 1, bytes.size())));
    ASSERT_TRUE(writer.Finish());
    longest = writer.longest_alone_span();
  }
  EXPECT_SAME_BYTES(file.Contents(), bytes);
  EXPECT_GT(longest, sizes.write_alone_span) << "the span alone never grew";
}

// ---- failures: reported, and nothing written after them

// The file may grow to `limit` bytes only (RLIMIT_FSIZE, with SIGXFSZ
// ignored): writes past it fail. The limit is lifted again after the
// failure, so that a writer that went on writing would be seen.
class BackgroundWriterFailureTest
    : public ::testing::TestWithParam<std::tuple<std::size_t /*slot*/, std::size_t /*from*/>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    Lift();
    std::signal(SIGXFSZ, old_handler_);
  }

  bool Limit(rlim_t bytes) {
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < bytes) return false;
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  void Lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_ = {};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST_P(BackgroundWriterFailureTest, FailureAfterSomeBytesIsReportedAndEndsTheWrites) {
  const auto [slot, thread_from] = GetParam();
  const IoSizes sizes{
      .write_thread_from = thread_from, .write_slot = slot, .write_alone_span = 2 * slot + 1};
  // Failures in the direct writes, at the threshold, and deep in the ring.
  for (const std::size_t limit : {std::size_t{0}, thread_from / 2, thread_from, thread_from + 1,
                                  thread_from + 3 * slot + 1, thread_from + 40 * slot + 5}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ScratchFile file;
    ASSERT_GE(file.fd(), 0);
    // Far enough past the limit that the failure must have been seen by
    // the caller before the end: the ring holds kSlots slots.
    const std::size_t reported_by = limit + (BackgroundWriter::kSlots + 2) * slot + 1;
    const std::string bytes = Pattern(reported_by + 5 * slot + 100);
    const std::vector<std::size_t> pieces = RandomPieces(limit + slot, slot, bytes.size());
    bool finished = true;
    std::size_t refused_from = bytes.size();  // the offset of the first refused write
    bool taken_after_failure = false;
    ASSERT_TRUE(Limit(limit)) << "cannot limit the file size";
    {
      BackgroundWriter writer(file.fd(), sizes);
      std::size_t at = 0;
      for (const std::size_t n : pieces) {
        if (!writer.Write(std::string_view(bytes).substr(at, n))) {
          // The file may grow again at once: slots still queued would
          // show if the thread went on writing after its failure.
          if (refused_from == bytes.size()) Lift();
          refused_from = std::min(refused_from, at);
        } else if (refused_from < at) {
          taken_after_failure = true;
        }
        at += n;
      }
      // A writer that went on after the failure would show now.
      Lift();
      for (int i = 0; i < 3; ++i) taken_after_failure |= writer.Write("more");
      finished = writer.Finish();
    }
    EXPECT_FALSE(finished) << "a failed write went unreported";
    EXPECT_FALSE(taken_after_failure) << "a write was taken after the failure";
    EXPECT_LE(refused_from, reported_by) << "the failure was reported too late";
    // What the file holds is exactly the start of the result, up to the
    // limit: nothing dropped before the failure, nothing added after it.
    EXPECT_SAME_BYTES(file.Contents(), std::string_view(bytes).substr(0, limit));
  }
}

INSTANTIATE_TEST_SUITE_P(TinySizes, BackgroundWriterFailureTest,
                         ::testing::Combine(::testing::Values(1, 3, 64, 65, 4096),
                                            ::testing::Values(0, 3000)),
                         [](const auto& test_info) {
                           return "Slot" + std::to_string(std::get<0>(test_info.param)) + "From" +
                                  std::to_string(std::get<1>(test_info.param));
                         });

// A device that refuses every write: the failure comes from the thread
// with the program's own sizes as well.
TEST(BackgroundWriterDeviceTest, FailureOfTheThreadsWriteIsReported) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::string bytes = Pattern(kFrom + 20 * kSlot + 3);
  bool every_write_taken = true;
  {
    BackgroundWriter writer(full);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      every_write_taken &= writer.Write(std::string_view(bytes).substr(at, 4096));
    }
    EXPECT_FALSE(writer.Finish()) << "a failed write went unreported";
    EXPECT_FALSE(writer.Write("x")) << "a write was taken after the failure";
  }
  EXPECT_FALSE(every_write_taken) << "reported only at the end";
  close(full);
}

}  // namespace
}  // namespace insertquote::platform
