// Fuzzing of the Windows command-line splitter against a reference state
// machine written here, plus a round trip: arguments quoted and joined
// again split into the same arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/arguments.h"

namespace {

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

std::vector<std::string> ReferenceSplit(std::string_view line) {
  enum class State { kBetween, kWord, kQuoted };
  std::vector<std::string> words;
  std::string word;
  State state = State::kBetween;
  for (std::size_t i = 0; i < line.size() && line[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    switch (state) {
      case State::kBetween:
        if (IsBlank(c)) break;
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          ++i;  // an empty pair between words is nothing
          break;
        }
        state = c == '"' ? State::kQuoted : State::kWord;
        if (c != '"') word += static_cast<char>(c);
        break;
      case State::kWord:
        if (IsBlank(c)) {
          words.push_back(word);
          word.clear();
          state = State::kBetween;
        } else if (c == '"') {
          state = State::kQuoted;
        } else {
          word += static_cast<char>(c);
        }
        break;
      case State::kQuoted:
        if (c == '"') {
          state = State::kWord;
        } else {
          word += static_cast<char>(c);
        }
        break;
    }
  }
  if (state != State::kBetween) words.push_back(word);
  // An empty word (a lone quote at the very end) ends the list.
  std::vector<std::string> arguments;
  for (const auto& w : words) {
    if (w.empty()) break;
    arguments.push_back(w);
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = insertquote::SplitCommandLine(line);
  if (arguments != ReferenceSplit(line)) std::abort();

  std::string joined = "program";
  for (const auto& argument : arguments) {
    if (argument.empty() || argument.find('"') != std::string::npos) std::abort();
    joined += " \"" + argument + "\"";
  }
  if (insertquote::SplitCommandLine(joined) != arguments) std::abort();
  return 0;
}
