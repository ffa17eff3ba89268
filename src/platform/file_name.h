#pragma once

#include <functional>
#include <string_view>

namespace insertquote::platform {

// The file-name part of a path whose separator is '/'.
std::string_view FileNamePartPosix(std::string_view path);

// The file-name part of a Windows path: the bytes after the last backslash
// or colon. A forward slash is no separator, and neither is a byte that is
// the second byte of a double-byte character, as `is_lead_byte` tells for
// the code page in force.
std::string_view FileNamePartWindows(std::string_view path,
                                     const std::function<bool(unsigned char)>& is_lead_byte);

}  // namespace insertquote::platform
