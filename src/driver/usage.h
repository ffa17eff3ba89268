#pragma once

#include <string>
#include <string_view>

namespace insertquote {

inline constexpr std::string_view kVersion = "3.1";

// The three-line usage text, each line ended by CR LF.
std::string UsageText(std::string_view program_file_name);

}  // namespace insertquote
