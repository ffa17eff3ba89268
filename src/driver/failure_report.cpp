#include "driver/failure_report.h"

#include <cstdio>

namespace insertquote {

std::string FailureReportText(std::string_view kind_name,
                              std::string_view module_file_name,
                              std::uintptr_t offset, std::string_view message) {
  char address[9];
  std::snprintf(address, sizeof address, "%08X",
                static_cast<unsigned>(offset & 0xFFFFFFFFu));
  std::string text;
  text.append("Exception ").append(kind_name);
  text.append(" in module ").append(module_file_name.substr(0, 260));
  text.append(" at ").append(address).append(".\n");
  text.append(message);
  if (!message.empty() && message.back() != '.') text.append(".");
  if (text.size() > kFailureReportMaxLength) text.resize(kFailureReportMaxLength);
  return text;
}

}  // namespace insertquote
