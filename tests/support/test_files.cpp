/*
 * Gives each test a private directory under the system's temporary directory, builds the command
 * that starts the tool, and writes and reads whole files as raw bytes. TempDir takes a random free
 * name when built and, when destroyed, removes the whole tree, first adding owner rights so that
 * read-only entries do not block the removal. ToolCommand puts the words of
 * INSERTQUOTE_TEST_WRAPPER, when that is set, before ToolPath().
 */
#include "support/test_files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/run_program.h"

namespace insertquote::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // An existing name makes create_directory return false, so a clash only tries a new name; after
  // 100 clashes the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("insertquote-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Entries a test made read-only must not stop the clean-up.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& name) const { return (path_ / name).string(); }

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  // Sorting makes the result independent of the order the file system lists entries in.
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ToolFileName() { return fs::path(ToolPath()).filename().string(); }

bool UnderTestWrapper() { return std::getenv("INSERTQUOTE_TEST_WRAPPER") != nullptr; }

std::vector<std::string> ToolCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("INSERTQUOTE_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    // Split on blanks with no quoting, so a wrapper word cannot itself hold a blank: "a b" gives
    // {"a", "b", ToolPath(), arguments...}.
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.push_back(ToolPath());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream failed, so flush() tests both.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace insertquote::test
