#include "quote/marker.h"

#include <gtest/gtest.h>

#include <string>

#include "support/constants.h"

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
    // Every byte counts: the first, the last, and the case of each letter.
    {"x!-- QUOTE HERE -->", false},
    {"<!-- QUOTE HERE --x", false},
    {"<!-- QUOTE HERE -- >", false},
    {"<!-- Quote Here -->", false},
    {"<!-- QUOTE HERe -->", false},
    {"<!-- QUOTE here -->", false},
    // A 'Q' that starts no marker does not end the search.
    {"<title>Quote of the day</title><!-- QUOTE HERE -->", true},
    {"QQQQQQQQQQQQQQQQQQQQQQQQ<!-- QUOTE HERE -->", true},
    {"<!-- QUOTE <!-- QUOTE HERE -->", true},
    {"<!-- QUOTE HERE -<!-- QUOTE HERE -->", true},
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

// The marker at every distance from the start and the end of a range that
// is full of near-misses: each is found exactly where it stands.
TEST(Marker, FoundAtEveryPositionAmongNearMisses) {
  const std::string& marker = test::kMarker;
  const std::string near_miss = "<!-- QUOTE HERE --<!-- Quote HERE -->Q";
  for (std::size_t before = 0; before <= near_miss.size(); ++before) {
    for (std::size_t after = 0; after <= 3; ++after) {
      const std::string text = near_miss.substr(0, before) + marker + std::string(after, 'Q');
      const char* begin = text.data();
      EXPECT_EQ(FindMarker(begin, begin + text.size()) - begin, static_cast<long>(before))
          << "text: " << text;
      EXPECT_EQ(FindMarker(begin, begin + text.size() - after - 1), begin + text.size() - after - 1)
          << "a marker cut short is no marker: " << text;
    }
  }
}

}  // namespace
}  // namespace insertquote
