#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace insertquote {

inline constexpr std::string_view kFailureReportTitle = "Application Error";
inline constexpr std::size_t kFailureReportMaxLength = 1024;

// "Exception KIND in module MODULE at OFFSET.\nMESSAGE" with OFFSET as 8
// upper-case hex digits and a full stop after a message that is not empty
// and does not already end in one; cut after 1024 characters.
std::string FailureReportText(std::string_view kind_name, std::string_view module_file_name,
                              std::uintptr_t offset, std::string_view message);

// The same text written into `out` (room for kFailureReportMaxLength
// characters), allocating no memory; returns its length. For the report of
// exhausted memory, which must be ready before memory runs out.
std::size_t FormatFailureReport(char* out, std::string_view kind_name,
                                std::string_view module_file_name, std::uintptr_t offset,
                                std::string_view message);

}  // namespace insertquote
