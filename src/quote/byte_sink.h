#pragma once

#include <string_view>

namespace insertquote {

// Where result bytes go: a file, or memory in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace insertquote
