/*
 * Builds the failure report in a caller's buffer of kFailureReportMaxLength characters, allocating
 * nothing: BoundedText copies what still fits and silently drops the rest. FailureReportText runs
 * the same formatting on a stack buffer and returns it as a string.
 */
#include "driver/failure_report.h"

#include <algorithm>
#include <cstdio>

namespace insertquote {

namespace {

// Appends to a fixed buffer, dropping what does not fit.
class BoundedText {
 public:
  explicit BoundedText(char* out) : out_(out) {}
  BoundedText& Append(std::string_view bytes) {
    const std::size_t room = kFailureReportMaxLength - length_;
    const std::size_t n = std::min(room, bytes.size());
    std::copy_n(bytes.data(), n, out_ + length_);
    length_ += n;
    return *this;
  }
  std::size_t length() const { return length_; }

 private:
  char* out_;
  std::size_t length_ = 0;
};

}  // namespace

std::size_t FormatFailureReport(char* out, std::string_view kind_name,
                                std::string_view module_file_name, std::uintptr_t offset,
                                std::string_view message) {
  char address[9];
  // The offset is masked to 32 bits so that "%08X" gives exactly 8 digits plus the NUL that
  // address[9] holds; 0x1234 prints as 00001234.
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(offset & 0xFFFFFFFFu));
  BoundedText text(out);
  text.Append("Exception ").Append(kind_name);
  // Cutting the module name to 260 characters leaves room in the 1024 for the address and the
  // message.
  text.Append(" in module ").Append(module_file_name.substr(0, 260));
  text.Append(" at ").Append(std::string_view(address, 8)).Append(".\n");
  text.Append(message);
  if (!message.empty() && message.back() != '.') text.Append(".");
  return text.length();
}

std::string FailureReportText(std::string_view kind_name, std::string_view module_file_name,
                              std::uintptr_t offset, std::string_view message) {
  char text[kFailureReportMaxLength];
  return std::string(text, FormatFailureReport(text, kind_name, module_file_name, offset, message));
}

}  // namespace insertquote
