#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/constants.h"
#include "support/run_program.h"

namespace insertquote::test {

// The usage text names the program's file: insertquote, insertquote.exe.
inline std::string Usage() {
  return ToolFileName() + ", version " + kExpectedVersion +
         ", Copyright (c) 2026 the insertquote authors\r\n" + "Not enough actual parameters.\r\n" +
         "Usage: " + ToolFileName() + " QUOTESFILE BASICFILE RESULTFILE\r\n";
}

// The report's raise address depends on the build; it must be 8 upper-case
// hex digits, and is replaced by XXXXXXXX for comparison.
inline std::string MaskAddress(std::string report) {
  const std::string before = " at ";
  const std::size_t at = report.find(before);
  if (at == std::string::npos || at + before.size() + 9 > report.size()) return report;
  const std::size_t start = at + before.size();
  for (std::size_t i = start; i < start + 8; ++i) {
    const char c = report[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return report;
  }
  if (report[start + 8] != '.') return report;
  return report.replace(start, 8, "XXXXXXXX");
}

// A failure run: exit status 1, nothing on standard output, and exactly
// this report on standard error.
inline void ExpectFailure(const RunResult& run, const std::string& kind,
                          const std::string& message_line) {
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(MaskAddress(run.standard_error), "Application Error\nException " + kind +
                                                 " in module " + ToolFileName() +
                                                 " at XXXXXXXX.\n" + message_line + "\n");
}

}  // namespace insertquote::test
