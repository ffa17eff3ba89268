#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quote/byte_scan.h"
#include "quote/pass_sizes.h"
#include "quote/random_source.h"

namespace insertquote {

// Chooses one line of a quotes stream at random, every line equally likely,
// in a single pass that keeps only the chosen line (reservoir sampling):
// line n (counting from 1) replaces the choice with probability 1/n.
//
// CR LF, a lone CR and a lone LF each end a line (line_ends.h); a last
// line without a line end is still a line. Lines are never handed out one
// by one: the line ends of a window are counted, the draws for those line
// numbers are made in a row, and only the last line that won a draw is
// located and copied (after the first few windows, rarely).
class QuoteChooser {
 public:
  explicit QuoteChooser(RandomSource& random, const PassSizes& sizes = {})
      : random_(random), window_size_(sizes.Checked().window_blocks * kScanBlock) {}

  void Feed(std::string_view chunk);
  void Finish();

  // The number of lines seen, and whether there was any to choose.
  std::uint64_t line_count() const { return line_count_; }
  bool has_quotation() const { return line_count_ > 0; }
  const std::string& quotation() const { return quotation_; }

 private:
  // Makes the draws for the `ends` lines that end in the window, and copies
  // the last line that won one, if any.
  void DrawForWindow(const char* window, const char* window_end, bool cr_before,
                     std::uint64_t ends);

  RandomSource& random_;
  std::size_t window_size_;
  std::uint64_t line_count_ = 0;
  std::string quotation_;
  // The current chunk's bytes (past a leading LF that ended the last
  // chunk's line).
  const char* chunk_begin_ = nullptr;
  const char* chunk_end_ = nullptr;
  // The unfinished line at the end of the chunks so far.
  std::string carry_;
  std::uint64_t cr_before_ = 0;  // the last byte seen was a CR
};

}  // namespace insertquote
