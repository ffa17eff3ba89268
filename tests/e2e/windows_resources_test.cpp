// The built program's version resource and embedded manifest, read back
// out of the file with the system's own resource functions.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver/usage.h"
#include "support/run_program.h"

namespace insertquote::test {
namespace {

// The copyright notice of the usage text's first line.
std::string UsageCopyright() {
  // Cuts the usage text at its first CR LF; with none, find gives npos and substr keeps the whole
  // text.
  const std::string first_line = UsageText("x").substr(0, UsageText("x").find("\r\n"));
  const std::string before = std::string(", version ").append(kVersion).append(", ");
  return first_line.substr(first_line.find(before) + before.size());
}

class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    // The size is 0 when the file has no version resource or can't be read, and it also sizes the
    // buffer that GetFileVersionInfoA fills.
    const DWORD size = GetFileVersionInfoSizeA(ToolPath().c_str(), &ignored);
    // An assertion in SetUp ends the test before its body, so no test queries an empty block_.
    ASSERT_NE(size, 0u) << "no version resource in " << ToolPath();
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(ToolPath().c_str(), 0, size, block_.data()));
  }

  // A string of the US English, Unicode table; empty when it is missing.
  std::string Text(const std::string& name) {
    const std::string key = "\\StringFileInfo\\040904b0\\" + name;
    char* value = nullptr;
    UINT length = 0;
    // A failed query and a zero length both give an empty string, which never equals the non-empty
    // expectations.
    if (!VerQueryValueA(block_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0) {
      return {};
    }
    // Copies up to the first NUL, not length characters, from a pointer into block_.
    return std::string(value);
  }

  // Holds the whole version resource; every pointer VerQueryValueA returns points into it, so it
  // must outlive them.
  std::vector<char> block_;
};

TEST_F(VersionResourceTest, NumbersAreThoseOfTheRelease) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" returns the fixed numeric part of the resource.
  ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // Checked before any field is read, so a short block is never read past its end.
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word holds the major number and the low word the minor: 3.1 gives 0x00030001.
  EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 1u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (3u << 16) | 1u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResourceTest, TextsNameTheProgram) {
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"FileVersion", "3.1.0.0"},
      {"ProductVersion", "3.1.0.0"},
      {"ProductName", "insertquote"},
      {"FileDescription", "insertquote: puts a random quotation into a copy of a web page"},
      {"LegalCopyright", UsageCopyright()},
      {"OriginalFilename", "insertquote.exe"},
  };
  // The name streamed onto each expectation tells which string failed.
  for (const auto& c : cases) EXPECT_EQ(Text(c.name), c.expected) << c.name;
  // The texts carry the same version as the usage text.
  EXPECT_EQ(Text("FileVersion").rfind(std::string(kVersion) + ".", 0), 0u);
}

// The manifest Windows reads when it starts the program: resource 1 of
// type RT_MANIFEST.
std::string EmbeddedManifest() {
  // Mapped only for its resources, so none of the program's code runs.
  const HMODULE image = LoadLibraryExA(ToolPath().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return {};
  std::string text;
  if (const HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
    const HGLOBAL loaded = LoadResource(image, found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    // The resource has no terminating NUL, so SizeofResource gives the length.
    if (bytes != nullptr) text.assign(bytes, SizeofResource(image, found));
  }
  // Freed only after the bytes are copied, since the locked pointer points into the mapped image.
  FreeLibrary(image);
  return text;
}

TEST(ManifestTest, EverySettingIsEmbedded) {
  const std::string manifest = EmbeddedManifest();
  ASSERT_FALSE(manifest.empty()) << "no embedded manifest in " << ToolPath();
  const char* const settings[] = {
      R"(<assemblyIdentity type="win32" name="insertquote" version="3.1.0.0"/>)",
      // Windows 7, 8, 8.1, and 10 and 11.
      R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",
      R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",
      R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
      R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
      R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
      R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
      R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
  };
  // Each setting must appear as an exact substring, so its attribute order and spacing must match
  // the manifest.
  for (const char* setting : settings) {
    EXPECT_NE(manifest.find(setting), std::string::npos) << "missing: " << setting;
  }
}

}  // namespace
}  // namespace insertquote::test
