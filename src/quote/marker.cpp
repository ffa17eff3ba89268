#include "quote/marker.h"

#include <cstring>

namespace insertquote {

namespace {
// The marker's 'Q' is rare in pages, so it is the byte to look for first;
// memchr finds it many bytes at a time.
constexpr std::size_t kAnchor = 5;
static_assert(kQuoteMarker[kAnchor] == 'Q');
}  // namespace

const char* FindMarker(const char* begin, const char* end) {
  if (static_cast<std::size_t>(end - begin) < kQuoteMarker.size()) return end;
  const char* const last_start = end - kQuoteMarker.size();
  const char* p = begin + kAnchor;
  while (true) {
    const auto* q = static_cast<const char*>(
        std::memchr(p, 'Q', static_cast<std::size_t>(last_start + kAnchor + 1 - p)));
    if (q == nullptr) return end;
    const char* start = q - kAnchor;
    if (std::memcmp(start, kQuoteMarker.data(), kQuoteMarker.size()) == 0) return start;
    p = q + 1;
  }
}

}  // namespace insertquote
