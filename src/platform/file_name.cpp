/*
 * Cuts the file-name part from a path: the POSIX form takes what follows the last '/', and the
 * Windows form scans byte by byte so that a trail byte equal to a backslash never counts as a
 * separator.
 */
#include "platform/file_name.h"

namespace insertquote::platform {

std::string_view FileNamePartPosix(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FileNamePartWindows(std::string_view path,
                                     const std::function<bool(unsigned char)>& is_lead_byte) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // A lead byte that is the last byte stands alone.
    if (is_lead_byte(byte) && i + 1 < path.size()) {
      ++i;  // the trail byte is part of the character, never a separator
      continue;
    }
    if (byte == '\\' || byte == ':') start = i + 1;
  }
  return path.substr(start);
}

}  // namespace insertquote::platform
