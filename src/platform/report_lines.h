#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace insertquote::platform {

// The failure report as standard error receives it: the title and the
// text, each followed by a line feed, cut to fit `buffer`. Put together
// without allocating, so that it also carries the report of exhausted
// memory.
template <std::size_t N>
std::string_view JoinReportLines(std::string_view title, std::string_view text, char (&buffer)[N]) {
  std::size_t length = 0;
  for (std::string_view part : {title, std::string_view("\n"), text, std::string_view("\n")}) {
    const std::size_t n = std::min(part.size(), N - length);
    std::memcpy(buffer + length, part.data(), n);
    length += n;
  }
  return std::string_view(buffer, length);
}

}  // namespace insertquote::platform
