/*
 * Tests QuoteChooser, which takes the quotes text through Feed in chunks, counts its lines and
 * draws one of them with a seeded RandomSource. After Finish it reports whether there is a
 * quotation, its text and the line count. Choose runs one such pass, and CountChoices repeats it
 * over consecutive seeds to measure the spread. The draw must not depend on how the text is
 * chunked.
 */
#include "quote/quote_chooser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace insertquote {
namespace {

struct Choice {
  bool has_quotation;
  std::string quotation;
  std::uint64_t line_count;
};

Choice Choose(std::string_view quotes, std::uint64_t seed, std::size_t chunk_size = 0) {
  RandomSource random(seed);
  QuoteChooser chooser(random);
  // A chunk size of 0 means a single Feed of the whole text. For empty quotes the loop never runs,
  // so only Finish is called.
  if (chunk_size == 0) chunk_size = quotes.size() + 1;
  for (std::size_t i = 0; i < quotes.size(); i += chunk_size) {
    chooser.Feed(quotes.substr(i, chunk_size));
  }
  chooser.Finish();
  return {chooser.has_quotation(), chooser.quotation(), chooser.line_count()};
}

std::map<std::string, int> CountChoices(std::string_view quotes, int seeds) {
  std::map<std::string, int> counts;
  for (int seed = 0; seed < seeds; ++seed) {
    // The seeds run from 0 to seeds - 1. A line never drawn gets no map entry, which makes
    // counts.at throw.
    ++counts[Choose(quotes, static_cast<std::uint64_t>(seed)).quotation];
  }
  return counts;
}

TEST(QuoteChooser, EveryLineAboutEquallyLikelyTheLastIncluded) {
  // 5000 seeds over five lines should give about 1000 each, and the bounds allow about 15% either
  // way. A size of exactly 5 shows that the final LF adds no sixth, empty line.
  const auto counts = CountChoices("one\ntwo\nthree\nfour\nfive\n", 5000);
  ASSERT_EQ(counts.size(), 5u) << "a line other than the five was chosen, or one never";
  for (const auto& [line, count] : counts) {
    EXPECT_GT(count, 850) << line;
    EXPECT_LT(count, 1150) << line;
  }
}

TEST(QuoteChooser, TwoLinesBothDrawn) {
  const auto counts = CountChoices("first\r\nsecond\r\n", 200);
  EXPECT_GT(counts.at("first"), 50);
  EXPECT_GT(counts.at("second"), 50);
}

TEST(QuoteChooser, OneLineIsAlwaysTheQuotation) {
  for (std::uint64_t seed : {0u, 1u, 86399999u}) {
    const Choice choice = Choose("only one", seed);
    EXPECT_TRUE(choice.has_quotation);
    EXPECT_EQ(choice.quotation, "only one");
  }
}

TEST(QuoteChooser, EmptyLinesCountAndCanBeDrawn) {
  const auto counts = CountChoices("a\n\nb\n", 300);
  EXPECT_GT(counts.at(""), 50);
  // A lone CR LF is one empty line, so a quotation exists and it is empty.
  const Choice only_empty = Choose("\r\n", 7);
  EXPECT_TRUE(only_empty.has_quotation);
  EXPECT_EQ(only_empty.quotation, "");
}

TEST(QuoteChooser, EmptyStreamHasNoQuotation) {
  const Choice choice = Choose("", 42);
  EXPECT_FALSE(choice.has_quotation);
  EXPECT_EQ(choice.line_count, 0u);
}

TEST(QuoteChooser, SameSeedSameQuotationWhateverTheChunks) {
  std::string quotes;
  for (int i = 0; i < 300; ++i) quotes += "quotation number " + std::to_string(i) + "\r\n";
  for (std::uint64_t seed : {0u, 12345u, 86399999u}) {
    const Choice whole = Choose(quotes, seed);
    EXPECT_EQ(whole.line_count, 300u);
    // Chunks of 1 split every CR LF pair between two Feeds.
    for (std::size_t chunk : {1u, 5u, 19u, 4096u}) {
      EXPECT_EQ(Choose(quotes, seed, chunk).quotation, whole.quotation)
          << "seed " << seed << ", chunk " << chunk;
    }
  }
}

// The draw is part of the tool's observable behaviour: the same
// millisecond must pick the same line on every platform and in every
// version. These choices are pinned; they were worked out apart from this
// code, from the published generator and the one-in-n replacement rule.
TEST(QuoteChooser, PinnedChoicesForKnownSeeds) {
  std::string quotes;
  // This builds the ten lines "q0\n" to "q9\n", so each pick names its index.
  for (int i = 0; i < 10; ++i) quotes.append(1, 'q').append(std::to_string(i)).append(1, '\n');
  std::string picks;
  for (std::uint64_t seed = 0; seed < 8; ++seed) picks += Choose(quotes, seed).quotation + " ";
  EXPECT_EQ(picks, "q4 q0 q0 q6 q0 q4 q3 q1 ");
}

}  // namespace
}  // namespace insertquote
