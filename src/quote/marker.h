#pragma once

#include <cstddef>
#include <string_view>

namespace insertquote {

// The line that carries this text, anywhere in it, is replaced by the
// quotation. Compared byte for byte: no case folding, no character set.
inline constexpr std::string_view kQuoteMarker = "<!-- QUOTE HERE -->";

// The marker's 'Q' is rare in pages, so it is the byte searches look for
// first: its place in the marker.
inline constexpr std::size_t kMarkerAnchor = 5;
static_assert(kQuoteMarker[kMarkerAnchor] == 'Q');

// The first occurrence of the marker in [begin, end), or end when none.
const char* FindMarker(const char* begin, const char* end);

inline bool CarriesMarker(std::string_view line) {
  const char* end = line.data() + line.size();
  return FindMarker(line.data(), end) != end;
}

}  // namespace insertquote
