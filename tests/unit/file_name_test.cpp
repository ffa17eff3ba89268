/*
 * Checks how the file name part is taken from a program path. On POSIX it is whatever follows the
 * last '/', and a backslash is an ordinary byte. On Windows it follows the last backslash or a
 * drive colon, and a forward slash is kept. A predicate tells which bytes start a double-byte
 * character, so a backslash that is the second byte of such a pair is not taken as a separator.
 */
#include "platform/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace insertquote::platform {
namespace {

TEST(FileNamePartPosix, TakesWhatFollowsTheLastSlash) {
  EXPECT_EQ(FileNamePartPosix("/usr/local/bin/insertquote"), "insertquote");
  EXPECT_EQ(FileNamePartPosix("insertquote"), "insertquote");
  EXPECT_EQ(FileNamePartPosix("/opt/my tools/iq.bin"), "iq.bin");
  // No slash here, so the whole string is the file name part.
  EXPECT_EQ(FileNamePartPosix("dir\\name"), "dir\\name");
}

// A single-byte code page: no byte starts a pair, so every backslash separates.
bool NoLeadBytes(unsigned char) { return false; }

// Lead bytes of the Japanese code page 932.
bool ShiftJisLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

struct WindowsCase {
  const char* name;
  std::string path;
  bool double_byte;
  std::string file_name;
};

// In the last two cases the bytes are C, colon, backslash, 0x95, backslash, backslash, x, 0x95,
// backslash, then ".exe". With 0x95 as a lead byte, each following backslash is its trail byte, so
// the last separator is the backslash before x. Without lead bytes, the last backslash before
// ".exe" wins.
const WindowsCase kWindowsPaths[] = {
    {"AfterLastBackslash", "C:\\Tools\\InsertQuote.exe", false, "InsertQuote.exe"},
    {"AfterDriveColon", "C:iq.exe", false, "iq.exe"},
    {"NoSeparator", "iq.exe", false, "iq.exe"},
    {"ForwardSlashIsNoSeparator", "C:\\a/b.exe", false, "a/b.exe"},
    {"UncPath", "\\\\server\\share\\iq.exe", false, "iq.exe"},
    {"TrailByteBackslashIsNoSeparator", "C:\\\x95\\\\x\x95\\.exe", true, "x\x95\\.exe"},
    {"SameBytesInASingleByteCodePage", "C:\\\x95\\\\x\x95\\.exe", false, ".exe"},
};

class FileNamePartWindowsTest : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(FileNamePartWindowsTest, TakesTheFileNamePart) {
  const auto& c = GetParam();
  EXPECT_EQ(FileNamePartWindows(c.path, c.double_byte ? ShiftJisLeadByte : NoLeadBytes),
            c.file_name);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileNamePartWindowsTest, ::testing::ValuesIn(kWindowsPaths),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace insertquote::platform
