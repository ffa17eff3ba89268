#pragma once

// What the build under test lets the end-to-end tests do to the tool: a
// library preloaded into it, or a limit on its address space, works only
// where nothing else stands between the tool and the system.

#include "support/run_program.h"

// AddressSanitizer, under GCC (which defines the first macro) or clang
// (which answers __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define INSERTQUOTE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INSERTQUOTE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef INSERTQUOTE_ADDRESS_SANITIZER
#define INSERTQUOTE_ADDRESS_SANITIZER 0
#endif

namespace insertquote::test {

// Whether a library preloaded into the tool sees the tool's calls: a
// static program loads no library, a sanitizer wraps the calls first (and
// allocates for itself), and a wrapper such as valgrind is started in the
// tool's place.
inline bool CanPreloadIntoTool() {
#if defined(INSERTQUOTE_STATIC_PROGRAM) || INSERTQUOTE_ADDRESS_SANITIZER
  return false;
#else
  return !UnderTestWrapper();
#endif
}

// Whether a limit on the tool's address space leaves the tool itself to
// meet it: a sanitizer, or a wrapper such as valgrind, needs more address
// space than the limits the tests set.
inline bool CanLimitToolMemory() {
#if INSERTQUOTE_ADDRESS_SANITIZER
  return false;
#else
  return !UnderTestWrapper();
#endif
}

}  // namespace insertquote::test
