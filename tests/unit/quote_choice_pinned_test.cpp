// The line chosen for a given seed is part of the tool's observable
// behaviour (the clock's millisecond picks the quotation), so these indexes
// are fixed: any change to the generator, the bounded draw or the way lines
// are counted shows up here. They were computed once and cross-checked
// against a separate arbitrary-precision model of the same draws; the rows
// for whole hours are the lines the tool drew at those times of day.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quote/quote_chooser.h"

namespace insertquote {
namespace {

struct PinnedChoice {
  std::uint64_t seed;
  std::uint32_t line_count;
  std::uint32_t chosen_index;
};

constexpr PinnedChoice kPinned[] = {
    {0, 1, 0},
    {0, 2, 1},
    {0, 3, 2},
    {0, 7, 4},
    {0, 100, 53},
    {0, 1000, 821},
    {0, 65537, 63281},
    {1, 2, 0},
    {1, 7, 0},
    {1, 100, 98},
    {1, 1000, 160},
    {1, 65537, 47733},
    {42, 100, 4},
    {42, 1000, 215},
    {42, 65537, 46867},
    {12345678, 3, 1},
    {12345678, 7, 5},
    {12345678, 100, 99},
    {12345678, 1000, 434},
    {12345678, 65537, 47035},
    {28800000, 2, 1},  // 08:00:00 UTC: the last line
    {32400000, 2, 0},  // 09:00:00 UTC
    {32400000, 4, 0},
    {43200000, 7, 6},
    {43200000, 100, 90},
    {43200000, 1000, 90},
    {43200000, 65537, 44738},
    {54000000, 4, 2},  // 15:00:00 UTC
    {86399999, 7, 0},
    {86399999, 100, 11},
    {86399999, 1000, 394},
    {86399999, 65537, 27735},
};

// Lines "0", "1", ... so the quotation names its own index; the line ends
// cycle through LF, CR LF and CR so every kind is counted, and the last line
// has none so it is counted at the end of the stream.
std::string NumberedLines(std::uint32_t count) {
  static constexpr const char* kEnds[] = {"\n", "\r\n", "\r"};
  std::string text;
  for (std::uint32_t i = 0; i < count; ++i) {
    text += std::to_string(i);
    if (i + 1 < count) text += kEnds[i % 3];
  }
  return text;
}

std::string ChooseInChunks(const std::string& quotes, std::uint64_t seed, std::size_t chunk_size) {
  RandomSource random(seed);
  QuoteChooser chooser(random);
  for (std::size_t i = 0; i < quotes.size(); i += chunk_size) {
    chooser.Feed(std::string_view(quotes).substr(i, chunk_size));
  }
  chooser.Finish();
  return chooser.quotation();
}

TEST(QuoteChoicePinned, SameLineForTheSameSeedWhateverTheChunking) {
  for (const PinnedChoice& pin : kPinned) {
    const std::string quotes = NumberedLines(pin.line_count);
    for (std::size_t chunk_size :
         {quotes.size(), std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4099}}) {
      EXPECT_EQ(ChooseInChunks(quotes, pin.seed, chunk_size), std::to_string(pin.chosen_index))
          << "seed " << pin.seed << ", " << pin.line_count << " lines, chunks of " << chunk_size;
    }
  }
}

}  // namespace
}  // namespace insertquote
