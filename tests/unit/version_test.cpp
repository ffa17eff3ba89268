#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/usage.h"
#include "quote/marker.h"
#include "support/constants.h"

namespace insertquote {
namespace {

// The version shows in three places that must agree: the build's project
// version (the packages' version and file names), the usage text, and the
// manual page's title line.
TEST(Version, UsageManualAndBuildAgree) {
  EXPECT_EQ(std::string(kVersion), test::kExpectedVersion);
  EXPECT_EQ(std::string(kVersion), INSERTQUOTE_PROJECT_VERSION);
  const std::string version_part = std::string(", version ").append(kVersion).append(", ");
  EXPECT_NE(UsageText("insertquote").find(version_part), std::string::npos);

  std::ifstream man(INSERTQUOTE_MAN_PAGE);
  ASSERT_TRUE(man) << "cannot read " << INSERTQUOTE_MAN_PAGE;
  std::string title;
  std::getline(man, title);
  EXPECT_EQ(title.rfind(".TH INSERTQUOTE 1 ", 0), 0u) << title;
  const std::string title_part = std::string("\"insertquote ").append(kVersion).append("\"");
  EXPECT_NE(title.find(title_part), std::string::npos) << title;
}

// The tests spell the marker once for themselves; the program must agree.
TEST(Version, ProgramAndTestsKnowTheSameMarker) {
  EXPECT_EQ(std::string(kQuoteMarker), test::kMarker);
}

}  // namespace
}  // namespace insertquote
