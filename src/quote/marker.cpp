#include "quote/marker.h"

#include <algorithm>
#include <functional>

namespace insertquote {

const char* FindMarker(const char* begin, const char* end) {
  // Horspool skips up to the marker's length per step, and its table is
  // built once.
  static const std::boyer_moore_horspool_searcher searcher(
      kQuoteMarker.begin(), kQuoteMarker.end());
  return std::search(begin, end, searcher);
}

}  // namespace insertquote
