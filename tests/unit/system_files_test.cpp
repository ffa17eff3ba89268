// The whole pass on real files through the system layer, with its sizes
// cut down to a few bytes: read ahead in tiny pieces, the result written
// by its thread through tiny slots, or held for a FIFO past a tiny memory
// bound. The page must be the one worked out the plain way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>

#include "platform/files.h"
#include "platform/helper_thread_posix.h"
#include "quote/insert_quote.h"
#include "support/page_model.h"
#include "support/reference_pass.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Drain;
using test::MixedTemplate;
using test::ReferenceRewrite;
using test::ScratchDirectory;

struct SizesCase {
  const char* name;
  IoSizes sizes;
  PassSizes pass;  // the pass's own reads, window, buffer and runs
};

// The pass asks for `read` bytes at a time (so tiny pieces read ahead are
// handed over in parts or whole) and writes through a buffer of about the
// same size.
PassSizes SmallPass(std::size_t read) {
  PassSizes pass;
  pass.template_read = read;
  pass.quotes_read = read;
  pass.window_blocks = 1;
  pass.output_buffer = read + 1;
  pass.direct_run = read;
  return pass;
}

// The threads' thresholds at a few KiB (both are passed by the inputs
// below), every other size a few bytes.
const SizesCase kSizes[] = {
    {"Ones",
     {.write_thread_from = 0,
      .write_slot = 1,
      .read_ahead_from = 0,
      .read_ahead_piece = 1,
      .read_alone_span = 1,
      .spool_memory_bound = 0,
      .copy_piece = 1},
     SmallPass(1)},
    {"Twos",
     {.write_thread_from = 2048,
      .write_slot = 2,
      .read_ahead_from = 2048,
      .read_ahead_piece = 2,
      .read_alone_span = 5,
      .spool_memory_bound = 2,
      .copy_piece = 2},
     SmallPass(2)},
    {"Threes",
     {.write_thread_from = 3000,
      .write_slot = 3,
      .read_ahead_from = 2000,
      .read_ahead_piece = 3,
      .read_alone_span = 3,
      .spool_memory_bound = 3,
      .copy_piece = 3},
     SmallPass(3)},
    {"Sevens",
     {.write_thread_from = 4096,
      .write_slot = 7,
      .read_ahead_from = 2048,
      .read_ahead_piece = 7,
      .read_alone_span = 15,
      .spool_memory_bound = 7,
      .copy_piece = 7},
     SmallPass(7)},
    {"Windows",
     {.write_thread_from = 4096,
      .write_slot = 64,
      .read_ahead_from = 1024,
      .read_ahead_piece = 65,
      .read_alone_span = 131,
      .spool_memory_bound = 64,
      .copy_piece = 65},
     SmallPass(64)},
    {"Pages",
     {.write_thread_from = 5000,
      .write_slot = 4096,
      .read_ahead_from = 2048,
      .read_ahead_piece = 4096,
      .read_alone_span = 4096,
      .spool_memory_bound = 4096,
      .copy_piece = 4096},
     SmallPass(4096)},
    {"Program", {}, {}},
};

enum class Target { kReplaced, kFifo };

class SystemFilesPassTest
    : public ::testing::TestWithParam<std::tuple<SizesCase, Target, std::uint64_t>> {
 private:
  test::PipeSignalIgnored pipe_signal_ignored_;
};

TEST_P(SystemFilesPassTest, PageIsTheModelsPage) {
  const auto& [sizes_case, target, seed] = GetParam();
  ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  // One line, so that the draw does not matter; long enough to be read
  // ahead, and ended in turn by nothing, LF, CR LF and CR.
  static const char* const kEnds[] = {"", "\n", "\r\n", "\r"};
  std::string quotation = "Q1 ";
  while (quotation.size() < 2500)
    quotation += "quotation " + std::to_string(quotation.size()) + " ";
  const std::string quotes = dir.Write("quotes.txt", quotation + kEnds[seed % 4]);
  const std::string basic_bytes = MixedTemplate(
      seed,
      {.size = 20000 + seed * 7919 % 30000, .long_line = 5000, .boundaries = {7, 64, 65, 4096}});
  const std::string basic = dir.Write("basic.html", basic_bytes);
  const std::string expected = ReferenceRewrite(basic_bytes, quotation);

  const int threads_before = HelperThreadsRunning();
  SystemFiles files(sizes_case.sizes);
  if (target == Target::kReplaced) {
    const std::string result = dir.Write("result.html", "the old page\n");
    InsertQuote(quotes, basic, result, files, seed, sizes_case.pass);
    EXPECT_SAME_BYTES(dir.Read("result.html"), expected);
  } else {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Drain drain(reader);
    InsertQuote(quotes, basic, fifo, files, seed, sizes_case.pass);
    EXPECT_SAME_BYTES(drain.Finish(), expected);
    EXPECT_FALSE(drain.timed_out());
  }
  EXPECT_EQ(HelperThreadsRunning(), threads_before) << "a helper thread outlived the pass";
}

INSTANTIATE_TEST_SUITE_P(TinySizes, SystemFilesPassTest,
                         ::testing::Combine(::testing::ValuesIn(kSizes),
                                            ::testing::Values(Target::kReplaced, Target::kFifo),
                                            ::testing::Values(1, 2, 3, 4)),
                         [](const auto& test_info) {
                           return std::string(std::get<0>(test_info.param).name) +
                                  (std::get<1>(test_info.param) == Target::kReplaced ? "Replaced"
                                                                                     : "Fifo") +
                                  "Seed" + std::to_string(std::get<2>(test_info.param));
                         });

}  // namespace
}  // namespace insertquote::platform
