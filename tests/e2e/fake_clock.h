#pragma once

#include <cstdlib>

namespace insertquote::test {

// The clock is set for the tool by faketime, which works by preloading a
// library: it needs faketime and a dynamically linked program.
inline bool CanFakeTheClock() {
#if defined(INSERTQUOTE_STATIC_PROGRAM)
  return false;
#else
  return std::system("command -v faketime >/dev/null 2>&1") == 0;
#endif
}

}  // namespace insertquote::test
