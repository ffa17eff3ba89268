#pragma once

#include <string>

#include "support/run_program.h"

namespace insertquote::test {

// Runs a command line given in UTF-16, as a shell on Windows hands it over:
// the way to pass a path outside the ANSI code page.
RunResult RunWideCommandLine(const std::wstring& command_line, const RunOptions& options = {});

std::wstring WideFromUtf8(const std::string& utf8);

}  // namespace insertquote::test
