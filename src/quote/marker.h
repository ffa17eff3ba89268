#pragma once

#include <string_view>

namespace insertquote {

// The line that carries this text, anywhere in it, is replaced by the
// quotation. Compared byte for byte: no case folding, no character set.
inline constexpr std::string_view kQuoteMarker = "<!-- QUOTE HERE -->";

// The first occurrence of the marker in [begin, end), or end when none.
const char* FindMarker(const char* begin, const char* end);

inline bool CarriesMarker(std::string_view line) {
  const char* end = line.data() + line.size();
  return FindMarker(line.data(), end) != end;
}

}  // namespace insertquote
