#include "quote/marker.h"

#include <gtest/gtest.h>

#include <string>

namespace insertquote {
namespace {

using namespace std::string_literals;

struct MarkerCase {
  std::string line;
  bool carries;
};

const MarkerCase kLines[] = {
    {"<!-- QUOTE HERE -->", true},
    {"  <p><!-- QUOTE HERE --></p>", true},
    {"<!-- QUOTE HERE --><!-- QUOTE HERE -->", true},
    {"<<<!-- QUOTE HERE -->", true},
    {"\0<!-- QUOTE HERE -->"s, true},
    {"<!-- quote here -->", false},
    {"<!--QUOTE HERE-->", false},
    {"<!-- QUOTE  HERE -->", false},
    {"<!-- QUOTE HERE --", false},
    {"!-- QUOTE HERE -->", false},
    {"", false},
};

TEST(Marker, FoundExactlyWhenItsBytesStandTogether) {
  for (const auto& c : kLines) {
    EXPECT_EQ(CarriesMarker(c.line), c.carries) << "line: " << c.line;
  }
}

TEST(Marker, FindGivesTheFirstOccurrence) {
  const std::string text = "ab<!-- QUOTE HERE -->cd<!-- QUOTE HERE -->";
  const char* begin = text.data();
  EXPECT_EQ(FindMarker(begin, begin + text.size()) - begin, 2);
  EXPECT_EQ(FindMarker(begin + 3, begin + text.size()) - begin, 23);
  EXPECT_EQ(FindMarker(begin + 24, begin + text.size()), begin + text.size());
}

}  // namespace
}  // namespace insertquote
