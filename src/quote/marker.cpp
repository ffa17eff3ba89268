/*
 * Finds the first marker in a range: memchr jumps from anchor byte to anchor byte, and only those
 * hits get a full comparison.
 */
#include "quote/marker.h"

#include <cstring>

namespace insertquote {

const char* FindMarker(const char* begin, const char* end) {
  if (static_cast<std::size_t>(end - begin) < kQuoteMarker.size()) return end;
  const char* const last_start = end - kQuoteMarker.size();
  const char* p = begin + kMarkerAnchor;
  while (true) {
    // Anchors are sought only up to last_start plus the anchor's offset, so each candidate marker
    // ends before end.
    const auto* q = static_cast<const char*>(
        std::memchr(p, kQuoteMarker[kMarkerAnchor],
                    static_cast<std::size_t>(last_start + kMarkerAnchor + 1 - p)));
    if (q == nullptr) return end;
    const char* start = q - kMarkerAnchor;
    if (std::memcmp(start, kQuoteMarker.data(), kQuoteMarker.size()) == 0) return start;
    p = q + 1;
  }
}

}  // namespace insertquote
