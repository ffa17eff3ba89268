#include "driver/usage.h"

namespace insertquote {

// Builds the three usage lines by appending in order, naming the program twice; each line ends in
// CR LF on every platform.
std::string UsageText(std::string_view program_file_name) {
  std::string text;
  text.append(program_file_name)
      .append(", version ")
      .append(kVersion)
      .append(", Copyright (c) 2026 the insertquote authors\r\n");
  text.append("Not enough actual parameters.\r\n");
  text.append("Usage: ").append(program_file_name).append(" QUOTESFILE BASICFILE RESULTFILE\r\n");
  return text;
}

}  // namespace insertquote
