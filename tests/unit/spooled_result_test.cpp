// The result for a target that cannot be replaced (a FIFO here): it waits
// in memory up to its bound and in an unnamed file past it, and reaches
// the target whole at commit, in order, however the writes fall against
// the bound and the copy's pieces.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <tuple>

#include "platform/result_posix.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Drain;
using test::Pattern;
using test::ScratchDirectory;

using SpoolCase = std::tuple<std::size_t /*memory bound*/, std::size_t /*copy piece*/>;

class SpooledResultTest : public ::testing::TestWithParam<SpoolCase> {
 private:
  test::PipeSignalIgnored pipe_signal_ignored_;
};

TEST_P(SpooledResultTest, CrossingTheMemoryBoundKeepsEveryByte) {
  const auto [bound, piece] = GetParam();
  const IoSizes sizes{.spool_memory_bound = bound, .copy_piece = piece};
  ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Below the bound, exactly at it, one past it, and far past it.
  for (const std::size_t total : {std::size_t{0}, bound > 0 ? bound - 1 : 0, bound, bound + 1,
                                  3 * bound + 5, std::size_t{20000}}) {
    SCOPED_TRACE("total " + std::to_string(total));
    const std::string bytes = Pattern(total);
    // Opened before the commit opens it for writing, so that neither waits.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Drain drain(reader);
    {
      const auto result = CreateSpooledResult(fifo, sizes);
      std::mt19937_64 random(total + bound);
      for (std::size_t at = 0; at < total;) {
        const std::size_t n = std::min<std::size_t>(total - at, random() % (bound + 3));
        result->Write(std::string_view(bytes).substr(at, n));
        at += n;
      }
      result->Commit();
    }
    EXPECT_SAME_BYTES(drain.Finish(), bytes);
    EXPECT_FALSE(drain.timed_out());
  }
}

INSTANTIATE_TEST_SUITE_P(TinySizes, SpooledResultTest,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 7, 64, 65, 4096),
                                            ::testing::Values(1, 3, 64, 4096)),
                         [](const auto& test_info) {
                           return "Bound" + std::to_string(std::get<0>(test_info.param)) + "Piece" +
                                  std::to_string(std::get<1>(test_info.param));
                         });

}  // namespace
}  // namespace insertquote::platform
