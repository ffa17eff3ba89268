#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"

namespace insertquote::test {

// A test with its own directory and short ways to make and read its files.
class ToolTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    WriteFile(Path(name), bytes);
    return Path(name);
  }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }

  TempDir dir_;
};

}  // namespace insertquote::test
