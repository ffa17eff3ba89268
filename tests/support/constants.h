#pragma once

// What the tests expect of the program, spelled once for all of them. They
// are written out here rather than taken from the program's own headers,
// so that a wrong constant there fails the tests instead of moving them
// along; one unit test checks that both agree.

#include <string>

namespace insertquote::test {

// The marker line's text, exactly these bytes.
inline const std::string kMarker = "<!-- QUOTE HERE -->";
// The version the usage text and the manual page show.
inline const std::string kExpectedVersion = "3.1";

}  // namespace insertquote::test
