#pragma once

#include <string>

#include "faults/windows/fault_plan_windows.h"

namespace insertquote::test::faults {

// One run of the tool with the hook library loaded before its first
// instruction, and what it left.
struct ToolRun {
  bool started = false;  // the library hooked the tool, and it ran
  bool timed_out = false;
  unsigned long status = 0;
  std::string standard_output;
  std::string standard_error;
  SharedPlan plan{};  // as the library left it
};

std::string ReadWhole(const std::string& path);
bool WriteWhole(const std::string& path, const std::string& bytes);

// Where main starts in the program file, from its load address: read from
// the file's symbol table; 0 when it has none.
std::uint32_t MainOffset(const std::string& program);

// Runs `command_line` (the program first) suspended, loads `library`
// into it, lets it run with `plan`, and collects what it did. Standard
// output and error go to files in `scratch`.
ToolRun RunWithPlan(const std::string& program, const std::string& command_line,
                    const std::string& library, const std::string& scratch, const SharedPlan& plan);

}  // namespace insertquote::test::faults
