// Which paths name one of the process's own descriptors, and which of
// those descriptors may take a result: one open for writing since the
// process started, never one the program opened itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/result_posix.h"
#include "quote/failure.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::ScratchFile;

struct NameCase {
  std::string path;
  std::optional<int> descriptor;
};

TEST(DescriptorNamedByTest, OwnDescriptorsAreToldByTheirNames) {
  const std::vector<NameCase> cases = {
      {"/dev/stdin", 0},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/9", 9},
      {"/proc/self/fd/12", 12},
      {"/proc/thread-self/fd/4", 4},
      {"/proc/self/fd/../fd/3", 3},
      {"/dev/fd/2147483647", 2147483647},
      // In the directory of descriptors, but no descriptor's name.
      {"/dev/fd/07", -1},
      {"/dev/fd/+7", -1},
      {"/dev/fd/2147483648", -1},
      {"/dev/fd/.", -1},
      // Elsewhere: no descriptor, whatever the path leads to.
      {"/dev/null", std::nullopt},
      {"/proc/self/fdinfo/1", std::nullopt},
      {"/proc/" + std::to_string(getppid()) + "/fd/1", std::nullopt},
      {"no/such/directory/1", std::nullopt},
      {"/dev/fd/", std::nullopt},
  };
  for (const NameCase& c : cases) EXPECT_EQ(DescriptorNamedBy(c.path), c.descriptor) << c.path;
}

// The kind of failure that `create` raises, or nothing.
template <typename Create>
std::optional<FailureKind> FailureOf(Create create) {
  try {
    create();
  } catch (const Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

TEST(InheritedDescriptorTest, OnlyOneInheritedForWritingTakesTheResult) {
  ScratchFile file("old\n");
  ASSERT_GE(file.fd(), 0);
  ASSERT_EQ(lseek(file.fd(), 0, SEEK_END), 4);
  const std::string path = "/dev/fd/" + std::to_string(file.fd());

  // Close-on-exec: opened by this program, not there when it started.
  ASSERT_EQ(fcntl(file.fd(), F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(FailureOf([&] { CreateDescriptorResult(path, file.fd(), IoSizes{}); }),
            FailureKind::kFCreateError);

  const int read_only = open(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(FailureOf([&] { CreateDescriptorResult(path, read_only, IoSizes{}); }),
            FailureKind::kFCreateError);
  close(read_only);
  EXPECT_EQ(FailureOf([&] { CreateDescriptorResult(path, read_only, IoSizes{}); }),
            FailureKind::kFCreateError)
      << "a closed descriptor";
  EXPECT_EQ(FailureOf([&] { CreateDescriptorResult(path, -1, IoSizes{}); }),
            FailureKind::kFCreateError);

  ASSERT_EQ(fcntl(file.fd(), F_SETFD, 0), 0);
  const auto result = CreateDescriptorResult(path, file.fd(), IoSizes{});
  result->Write("new");
  EXPECT_EQ(file.Contents(), "old\n") << "written before the commit";
  result->Commit();
  EXPECT_EQ(file.Contents(), "old\nnew");
  EXPECT_EQ(fcntl(file.fd(), F_GETFD), 0) << "the descriptor was closed";
}

}  // namespace
}  // namespace insertquote::platform
