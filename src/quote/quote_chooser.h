#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quote/line_splitter.h"
#include "quote/random_source.h"

namespace insertquote {

// Chooses one line of a quotes stream at random, every line equally likely,
// in a single pass that keeps only the chosen line (reservoir sampling):
// line n (counting from 1) replaces the choice with probability 1/n.
class QuoteChooser {
 public:
  explicit QuoteChooser(RandomSource& random) : random_(random) {}

  void Feed(std::string_view chunk);
  void Finish();

  // The number of lines seen, and whether there was any to choose.
  std::uint64_t line_count() const { return line_count_; }
  bool has_quotation() const { return line_count_ > 0; }
  const std::string& quotation() const { return quotation_; }

 private:
  void OnLine(std::string_view line);

  RandomSource& random_;
  LineSplitter splitter_;
  std::uint64_t line_count_ = 0;
  std::string quotation_;
};

}  // namespace insertquote
