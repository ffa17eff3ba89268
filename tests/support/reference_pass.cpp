/*
 * Implements the reference pass in three steps that ReferencePage chains. ReferenceLines splits
 * the quotes file into lines, and ReferenceChoice draws one with RandomSource, replacing the
 * choice as each line is counted. ReferenceRewrite then rebuilds the template line by line with CR
 * LF ends. When the quotes file has no line, the template is never read.
 */
#include "support/reference_pass.h"

#include "quote/random_source.h"
#include "support/constants.h"

namespace insertquote::test {

std::vector<std::string> ReferenceLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  // Tracks unended bytes: "a\n" gives {"a"}, "a\nb" gives {"a", "b"}, and "\r\n\r" gives {"", ""}.
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      // A CR followed by LF is skipped as one end, while "\n\r" counts as two ends.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

std::optional<std::string> ReferenceChoice(const std::vector<std::string>& lines,
                                           std::uint64_t seed) {
  if (lines.empty()) return std::nullopt;
  RandomSource random(seed);
  std::size_t chosen = 0;
  // With three lines the draws are Below(1), Below(2) and Below(3), in that order. The chosen line
  // is the last n whose draw gave 0.
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    if (random.Below(n) == 0) chosen = n - 1;
  }
  return lines[chosen];
}

std::string ReferenceRewrite(std::string_view template_bytes, std::string_view quotation) {
  std::string page;
  bool found = false;
  for (const std::string& line : ReferenceLines(template_bytes)) {
    // A line counts if the marker appears anywhere in it, and the whole line, including any text
    // around the marker, is replaced.
    const bool carries = line.find(kMarker) != std::string::npos;
    found = found || carries;
    page += carries ? std::string(quotation) : line;
    page += "\r\n";
  }
  if (!found) page += std::string(quotation) + "\r\n";
  return page;
}

std::optional<std::string> ReferencePage(std::string_view quotes, std::string_view template_bytes,
                                         std::uint64_t seed) {
  const std::optional<std::string> quotation = ReferenceChoice(ReferenceLines(quotes), seed);
  if (!quotation) return std::nullopt;
  return ReferenceRewrite(template_bytes, *quotation);
}

}  // namespace insertquote::test
