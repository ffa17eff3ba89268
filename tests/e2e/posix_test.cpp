// End-to-end cases that need POSIX itself: permissions, links, devices,
// pipes, limits, signals and the system clock.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/expectations.h"
#include "support/build_under_test.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/device_node_posix.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

constexpr unsigned kNobody = 65534;

class PosixToolTest : public ToolTest {
 protected:
  mode_t Mode(const std::string& name) const {
    struct stat info = {};
    EXPECT_EQ(stat(Path(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }
  // Makes the directory usable by an unprivileged user.
  void OpenDirectoryToAll() const { chmod(dir_.path().c_str(), 0777); }
  // A copy of the tool that any user can run, in the test's directory.
  std::string CopyOfTool(const std::string& name) const {
    std::filesystem::copy_file(ToolPath(), Path(name));
    OpenDirectoryToAll();
    chmod(Path(name).c_str(), 0755);
    return Path(name);
  }
  // A chain of `links` symbolic links ending at real.html; returns its start.
  std::string MakeChain(int links) const {
    std::string previous = "real.html";
    for (int i = 0; i < links; ++i) {
      const std::string name = "link" + std::to_string(i);
      EXPECT_EQ(symlink(previous.c_str(), Path(name).c_str()), 0);
      previous = name;
    }
    return Path(previous);
  }
};

// Runs the tool under a shell snippet; "$@" holds the tool and its arguments.
RunOptions UnderShell(const std::string& snippet) {
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", snippet, "sh"};
  return options;
}

// Owns a file descriptor: closed on every way out of a test.
struct Descriptor {
  explicit Descriptor(int opened = -1) : fd(opened) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset();
    fd = other.fd;
    other.fd = -1;
    return *this;
  }
  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fd;
};

// Everything a non-blocking descriptor holds right now.
std::string ReadAvailable(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

// Opens a FIFO for writing once `reader` has opened it for reading. Never
// blocks: the open is tried without waiting, for at most ten seconds and
// only while the reader runs. -1 when it does not come to that.
Descriptor OpenFifoWriter(const std::string& path, ChildProcess& reader) {
  for (int attempt = 0; attempt < 2000 && !reader.WaitFor(std::chrono::milliseconds(0));
       ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return Descriptor(fd);
    if (errno != ENXIO) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Descriptor(-1);
}

// ------------------------------------------------------- atomic replace

TEST_F(PosixToolTest, FailedWriteLeavesTheTemplateIntactInPlace) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p>paragraph " + std::to_string(i) + "</p>\n";
  page += kMarker + "\n";
  Write("page.html", page);
  RunOptions options;
  options.file_size_limit = 4096;  // the result outgrows this
  const RunResult run =
      RunProgram({Write("q.txt", "Q"), Path("page.html"), Path("page.html")}, options);
  ExpectFailure(run, "EWriteError", "Stream write error.");
  EXPECT_SAME_BYTES(Read("page.html"), page);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"page.html", "q.txt"}))
      << "the temporary file was left behind";
}

TEST_F(PosixToolTest, ExistingResultKeepsItsPermissionBits) {
  Write("r.html", "old");
  chmod(Path("r.html").c_str(), 0640);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
  EXPECT_EQ(Mode("r.html"), 0640u);
}

TEST_F(PosixToolTest, NewResultGetsTheUmaskedDefaultMode) {
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")},
                                   UnderShell("umask 027 && exec \"$@\""));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Mode("r.html"), 0640u);
}

TEST_F(PosixToolTest, ExistingResultKeepsItsOwnerWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  Write("r.html", "old");
  ASSERT_EQ(chown(Path("r.html").c_str(), kNobody, kNobody), 0);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat info = {};
  ASSERT_EQ(stat(Path("r.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
}

// Run by nobody in the group "users": the replaced file cannot stay
// root's, but it can stay in that group.
TEST_F(PosixToolTest, GroupIsKeptWhereTheOwnerCannotBe) {
  const struct group* users = getgrnam("users");
  if (geteuid() != 0 || users == nullptr || !HaveProgram("setpriv")) {
    GTEST_SKIP() << "needs root, the group users and setpriv";
  }
  const gid_t users_gid = users->gr_gid;
  const std::string tool = CopyOfTool("tool");
  Write("q.txt", "Q");
  Write("b", "b");
  Write("r.html", "old");
  ASSERT_EQ(chown(Path("r.html").c_str(), 0, users_gid), 0);
  ASSERT_EQ(chmod(Path("r.html").c_str(), 0666), 0);
  RunOptions options;
  options.program = tool;
  options.wrapper = {"setpriv", "--reuid=65534", "--regid=65534",
                     "--groups=" + std::to_string(users_gid), "--"};
  const RunResult run = RunProgram({Path("q.txt"), Path("b"), Path("r.html")}, options);
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat info = {};
  ASSERT_EQ(stat(Path("r.html").c_str(), &info), 0);
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, users_gid);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

// Not being allowed to write the result is checked as a direct write would
// be: root may write anything, so these run as an unprivileged user.
RunOptions AsUnprivileged() {
  RunOptions options;
  if (geteuid() == 0) options.user_id = kNobody;
  return options;
}

// Why nobody cannot run the tool here (a root run needs a user without
// privileges), or "".
std::string NobodyCannotWorkIn(const TempDir& dir) {
  return geteuid() == 0 ? WhyUserCannotRunIn(kNobody, dir.path().string()) : "";
}

// A result the user may not write, or in a directory the user may not
// write: nothing is replaced, and nothing is left.
struct ReadOnlyCase {
  const char* name;
  mode_t result_mode;
  mode_t directory_mode;
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"ReadOnlyResultIsNotReplaced", 0444, 0777},
    {"ReadOnlyDirectoryGetsNoResult", 0666, 0555},
    {"ReadOnlyResultInReadOnlyDirectory", 0444, 0555},
};

class ReadOnlyTest : public PosixToolTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyTest, ResultIsNotReplaced) {
  OpenDirectoryToAll();
  if (const std::string why = NobodyCannotWorkIn(dir_); !why.empty()) GTEST_SKIP() << why;
  Write("q.txt", "Q");
  Write("b", "b");
  Write("r.html", "old");
  chmod(Path("r.html").c_str(), GetParam().result_mode);
  chmod(dir_.path().c_str(), GetParam().directory_mode);
  const RunResult run = RunProgram({Path("q.txt"), Path("b"), Path("r.html")}, AsUnprivileged());
  chmod(dir_.path().c_str(), 0700);
  ExpectFailure(run, "EFCreateError", "Cannot create file " + Path("r.html") + ".");
  EXPECT_EQ(Read("r.html"), "old");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt", "r.html"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyTest, ::testing::ValuesIn(kReadOnlyCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(PosixToolTest, UnreadableQuotesFileCannotBeOpened) {
  OpenDirectoryToAll();
  if (const std::string why = NobodyCannotWorkIn(dir_); !why.empty()) GTEST_SKIP() << why;
  Write("q.txt", "Q");
  chmod(Path("q.txt").c_str(), 0200);
  const RunResult run =
      RunProgram({Path("q.txt"), Write("b", "b"), Path("r.html")}, AsUnprivileged());
  ExpectFailure(run, "EFOpenError", "Cannot open file " + Path("q.txt") + ".");
}

// A file mounted on its own cannot be renamed over (EBUSY): the result is
// written into it instead, replacing all of its old content, however long.
// The bind mount lives in a private mount namespace, so writing through it
// changes the mounted file.
struct BindMountCase {
  const char* name;
  std::string old_content;
};

class BindMountTest : public PosixToolTest, public ::testing::WithParamInterface<BindMountCase> {};

TEST_P(BindMountTest, BindMountedResultIsWrittenThrough) {
  if (geteuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  Write("mounted.html", GetParam().old_content);
  Write("r.html", "placeholder");
  const RunResult run = RunProgram(
      {Write("q.txt", "Q"), Write("b", "b"), Path("r.html")},
      UnderShell("unshare -m sh -c 'mount --bind \"$0\" \"$1\" && shift && exec \"$@\"' " +
                 Path("mounted.html") + " " + Path("r.html") + " \"$@\""));
  if (run.exit_status == 1 && run.standard_error.find("Application Error") == std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << run.standard_error;
  }
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("mounted.html"), "b\r\nQ\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "mounted.html", "q.txt", "r.html"}));
}

const BindMountCase kBindMountCases[] = {
    {"OldContentShorter", "old"},
    {"OldContentLonger", std::string(10000, 'o') + "\n"},
};

INSTANTIATE_TEST_SUITE_P(OldContents, BindMountTest, ::testing::ValuesIn(kBindMountCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A file mounted on its own over RESULTFILE cannot be renamed over; on a
// full file system it keeps its old bytes, as the space for the new ones
// is reserved before any is written. All of it happens in a private mount
// namespace; the snippet copies the mounted file out before it ends.
TEST_F(PosixToolTest, BindMountedTargetOnAFullFileSystemKeepsItsBytes) {
  if (geteuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  ASSERT_EQ(mkdir(Path("small").c_str(), 0755), 0);
  Write("r.html", "placeholder");
  std::string page;
  for (int i = 0; i < 4000; ++i) page += "a line of the new page\n";
  RunOptions options;
  options.wrapper = {"unshare",
                     "-m",
                     "sh",
                     "-c",
                     "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 90\n"
                     "printf 'the old page' > \"$0/page\"\n"
                     "cat /dev/zero > \"$0/fill\" 2>/dev/null\n"
                     "mount --bind \"$0/page\" \"$1\" || exit 91\n"
                     "out=$2; shift 2; \"$@\"; status=$?\n"
                     "cat \"$0/page\" > \"$out\"; exit $status",
                     Path("small"),
                     Path("r.html"),
                     Path("after")};
  const RunResult run =
      RunProgram({Write("q.txt", "Q"), Write("b.html", page), Path("r.html")}, options);
  // In a chroot, say, no private mount namespace can be had.
  if (run.standard_error.rfind("unshare:", 0) == 0) GTEST_SKIP() << run.standard_error;
  if (run.exit_status == 90 || run.exit_status == 91) GTEST_SKIP() << "no mounts here";
  ExpectFailure(run, "EWriteError", "Stream write error.");
  EXPECT_EQ(Read("after"), "the old page");
  EXPECT_EQ(dir_.Entries(),
            (std::vector<std::string>{"after", "b.html", "q.txt", "r.html", "small"}));
}

// ------------------------------------------------------- read and memory

// Reading /proc/self/mem from its start fails with EIO. It is the tool's
// own memory, and nothing in /proc can be replaced, removed or created.
TEST_F(PosixToolTest, ReadErrorInQuotesIsReported) {
  const RunResult run = RunProgram({"/proc/self/mem", Write("b", "b"), Path("r.html")});
  ExpectFailure(run, "EReadError", "Stream read error.");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b"}));
}

TEST_F(PosixToolTest, ReadErrorInTemplateLeavesResultAsItWas) {
  Write("r.html", "old");
  const RunResult run = RunProgram({Write("q.txt", "Q"), "/proc/self/mem", Path("r.html")});
  ExpectFailure(run, "EReadError", "Stream read error.");
  EXPECT_EQ(Read("r.html"), "old");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"q.txt", "r.html"}));
}

// A sparse gigabyte of NUL bytes is one line that cannot fit in 256 MiB.
TEST_F(PosixToolTest, ExhaustedMemoryIsReported) {
  if (!CanLimitToolMemory()) GTEST_SKIP() << "a sanitizer or valgrind needs more address space";
  Write("r.html", "old");
  Write("huge", "");
  ASSERT_EQ(truncate(Path("huge").c_str(), 1ll << 30), 0);
  RunOptions options;
  options.address_space_limit = 256ull << 20;
  const RunResult run = RunProgram({Path("huge"), Write("b", "b"), Path("r.html")}, options);
  ExpectFailure(run, "EOutOfMemory", "Out of memory.");
  EXPECT_EQ(Read("r.html"), "old");
}

// ---------------------------------------------------------------- links

TEST_F(PosixToolTest, SymlinkChainStaysAndItsTargetGetsTheResult) {
  Write("real.html", "old");
  ASSERT_EQ(symlink("real.html", Path("link1").c_str()), 0);
  ASSERT_EQ(symlink(Path("link1").c_str(), Path("link2").c_str()), 0);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("link2")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("real.html"), "b\r\nQ\r\n");
  struct stat info = {};
  ASSERT_EQ(lstat(Path("link2").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(lstat(Path("link1").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(PosixToolTest, DanglingSymlinkCreatesItsTarget) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/new.html", Path("link").c_str()), 0);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("link")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("sub/new.html"), "b\r\nQ\r\n");
}

TEST_F(PosixToolTest, SymlinkLoopCannotBeCreated) {
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("loop")});
  ExpectFailure(run, "EFCreateError", "Cannot create file " + Path("loop") + ".");
}

TEST_F(PosixToolTest, ChainOfFortyLinksIsFollowedAsTheSystemDoes) {
  Write("real.html", "old");
  const std::string start = MakeChain(40);
  ASSERT_EQ(ReadFile(start), "old") << "the system itself does not follow 40 links here";
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), start});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("real.html"), "b\r\nQ\r\n");
}

TEST_F(PosixToolTest, ChainOfFortyOneLinksCannotBeCreated) {
  Write("real.html", "old");
  const std::string start = MakeChain(41);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), start});
  ExpectFailure(run, "EFCreateError", "Cannot create file " + start + ".");
  EXPECT_EQ(Read("real.html"), "old");
}

// Two links whose texts are about 4 KB each: joined, their paths would
// exceed what the system accepts in one path, but each alone is fine.
TEST_F(PosixToolTest, LinksWithLongTextsAreFollowed) {
  Write("real.html", "old");
  std::string padding;
  for (int i = 0; i < 2000; ++i) padding += "./";
  ASSERT_EQ(symlink((padding + "real.html").c_str(), Path("second").c_str()), 0);
  ASSERT_EQ(symlink((padding + "second").c_str(), Path("first").c_str()), 0);
  ASSERT_EQ(ReadFile(Path("first")), "old");
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("first")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("real.html"), "b\r\nQ\r\n");
}

// ------------------------------------------------------ devices and pipes

// The test's own null device, not the machine's: a build that replaced
// device nodes would replace only this one, and the test would see it.
TEST_F(PosixToolTest, NullDeviceAsResultIsWrittenNotReplaced) {
  if (const std::string why = MakeDeviceNode(Path("null"), kNullDevice); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("null")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_TRUE(IsDeviceNode(Path("null"), kNullDevice)) << "the device node was replaced";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "null", "q.txt"}));
}

// A full device as RESULTFILE: the write fails, the node stays.
TEST_F(PosixToolTest, FullDeviceAsResultIsAWriteErrorAndStays) {
  if (const std::string why = MakeDeviceNode(Path("full"), kFullDevice); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("full")});
  ExpectFailure(run, "EWriteError", "Stream write error.");
  EXPECT_TRUE(IsDeviceNode(Path("full"), kFullDevice)) << "the device node was replaced";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "full", "q.txt"}));
}

// A named FIFO stays a FIFO: the process reading it gets the page.
TEST_F(PosixToolTest, FifoAsResultFeedsItsReader) {
  ASSERT_EQ(mkfifo(Path("page.fifo").c_str(), 0600), 0);
  // Opened without waiting: a FIFO's reader need not wait for a writer.
  const Descriptor reader(open(Path("page.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.fd, 0);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "a\nb"), Path("page.fifo")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadAvailable(reader.fd), "a\r\nb\r\nQ\r\n");
  struct stat info = {};
  ASSERT_EQ(lstat(Path("page.fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "page.fifo", "q.txt"}));
}

TEST_F(PosixToolTest, StandardOutputPipeAsResult) {
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "a\nb"), "/dev/stdout"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, "a\r\nb\r\nQ\r\n");
}

TEST_F(PosixToolTest, TemplateFromAPipe) {
  RunOptions options;
  options.standard_input = "<p>\n" + kMarker + "\r\n</p>";
  const RunResult run = RunProgram({Write("q.txt", "Q"), "/dev/stdin", Path("r.html")}, options);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "<p>\r\nQ\r\n</p>\r\n");
}

TEST_F(PosixToolTest, QuotesFromAPipe) {
  RunOptions options;
  options.standard_input = "piped quote\n";
  const RunResult run = RunProgram({"/dev/stdin", Write("b", kMarker), Path("r.html")}, options);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "piped quote\r\n");
}

TEST_F(PosixToolTest, UsageWriteErrorDoesNotChangeTheExitStatus) {
  if (const std::string why = MakeDeviceNode(Path("full"), kFullDevice); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Descriptor full(open(Path("full").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.fd, 0);
  RunOptions options;
  options.descriptors = {{1, full.fd}};
  const RunResult run = RunProgram({}, options);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.standard_error, "");
  EXPECT_TRUE(IsDeviceNode(Path("full"), kFullDevice));
}

// `insertquote | head -c0` and the like: the usage text meets a pipe that
// nobody reads. The write fails; the tool neither dies of it nor changes
// its exit status.
TEST_F(PosixToolTest, UsageIntoAClosedPipeKeepsTheExitStatus) {
  for (const auto& [arguments, status] :
       std::vector<std::pair<std::vector<std::string>, int>>{{{}, 2}, {{"--help"}, 0}}) {
    RunOptions options;
    options.broken_standard_output = true;
    const RunResult run = RunProgram(arguments, options);
    EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exit_status, status);
    EXPECT_EQ(run.standard_error, "");
  }
}

TEST_F(PosixToolTest, WorksWithStandardStreamsClosed) {
  if (UnderTestWrapper()) GTEST_SKIP() << "valgrind itself needs the standard streams";
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")},
                                   UnderShell("exec \"$@\" <&- >&- 2>&-"));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt", "r.html"}));
}

// -------------------------------------------------------------- signals

class FifoTemplateTest : public PosixToolTest {
 protected:
  // Starts the tool on a template FIFO that the test writes, and feeds it
  // a first line once the tool has opened it. The tool then waits in the
  // middle of its run for the rest.
  std::unique_ptr<ChildProcess> StartOnFifo(const std::vector<std::string>& wrapper) {
    // A tool that died leaves the FIFO without a reader: writing to it
    // must fail, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    Write("r.html", "old");
    EXPECT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    std::vector<std::string> command = wrapper;
    for (const auto& word : ToolCommand({Write("q.txt", "Q"), Path("fifo"), Path("r.html")})) {
      command.push_back(word);
    }
    auto tool = std::make_unique<ChildProcess>(command);
    writer_ = OpenFifoWriter(Path("fifo"), *tool);
    EXPECT_GE(writer_.fd, 0) << "the tool never opened its template\n" << tool->start_failure();
    if (writer_.fd >= 0) {
      EXPECT_EQ(write(writer_.fd, "partial line\n", 13), 13);
    }
    return tool;
  }

  // Writes all of `bytes` to the template FIFO, waiting for the tool to
  // read at most 30 s in all; false when it does not.
  bool Feed(std::string_view bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bytes.empty()) {
      const ssize_t n = write(writer_.fd, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd ready = {writer_.fd, POLLOUT, 0};
      poll(&ready, 1, 100);
    }
    return true;
  }

  // Waits (bounded) for the temporary file beside the result.
  bool TemporaryFileAppears() const {
    for (int i = 0; i < 500; ++i) {
      if (dir_.Entries().size() == 4) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Descriptor writer_;
};

// The signal, and how many template bytes go before it: 20 MiB make the
// tool write its result from a second thread by then.
class InterruptTest : public FifoTemplateTest,
                      public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

// The signal reaches the tool while it writes its temporary file.
TEST_P(InterruptTest, SignalRemovesTheTemporaryFile) {
  const auto [signal_number, bytes_before] = GetParam();
  const auto tool = StartOnFifo({});
  ASSERT_GE(writer_.fd, 0);
  ASSERT_TRUE(TemporaryFileAppears()) << "no temporary file appeared";
  const std::string lines = [] {
    std::string text;
    while (text.size() < (1u << 20)) text += "<p>a line of the template</p>\n";
    return text;
  }();
  for (std::size_t sent = 0; sent < bytes_before; sent += lines.size()) {
    ASSERT_TRUE(Feed(lines)) << "the tool stopped reading its template";
  }
  tool->Signal(signal_number);
  const int status = tool->WaitOrKill(std::chrono::seconds(10));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "wait status " << status;
  EXPECT_EQ(Read("r.html"), "old");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"fifo", "q.txt", "r.html"}));
}

// Under nohup (SIGHUP ignored by whoever started the tool) a hang-up
// must not stop the run: the caller's choice to ignore it stands.
TEST_F(FifoTemplateTest, IgnoredHangUpDoesNotStopTheRun) {
  const auto tool = StartOnFifo({"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"});
  ASSERT_GE(writer_.fd, 0);
  TemporaryFileAppears();  // a moment in the middle of the run, if the tool shows one
  tool->Signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(write(writer_.fd, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()))
      << "the tool no longer reads its template";
  writer_ = Descriptor(-1);
  const int status = tool->WaitOrKill(std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << "the tool died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read("r.html"), "partial line\r\nQ\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"fifo", "q.txt", "r.html"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Values(std::size_t{0},
                                                              std::size_t{20} << 20)));

// ------------------------------------------------------------ program name

// The name in the usage text and the report is the executable's own file
// name, whatever name it was started by (a link, a different argv[0]).
TEST_F(PosixToolTest, ProgramStartedThroughALinkNamesItsOwnFile) {
  ASSERT_EQ(symlink(ToolPath().c_str(), Path("other-name").c_str()), 0);
  RunOptions through_link;
  through_link.program = Path("other-name");
  RunResult run = RunProgram({}, through_link);
  EXPECT_EQ(run.exit_status, 2) << run.standard_error;
  EXPECT_EQ(run.standard_output, Usage());
  run = RunProgram({Path("missing"), Path("b"), Path("r")}, through_link);
  ExpectFailure(run, "EFOpenError", "Cannot open file " + Path("missing") + ".");
  // The same with an argv[0] that names nothing at all.
  RunOptions odd_name;
  odd_name.wrapper = {"/bin/bash", "-c", "exec -a renamed-tool \"$@\"", "sh"};
  run = RunProgram({}, odd_name);
  EXPECT_EQ(run.exit_status, 2) << run.standard_error;
  EXPECT_EQ(run.standard_output, Usage());
}

// A package upgrade removes the executable while cron runs it: the report
// still names the program's file, never the kernel's "(deleted)" form.
TEST_F(FifoTemplateTest, ProgramRemovedDuringTheRunKeepsItsName) {
  if (UnderTestWrapper()) GTEST_SKIP() << "the wrapper, not the tool, would be started";
  ASSERT_EQ(mkdir(Path("bin").c_str(), 0755), 0);
  const std::string copy = Path("bin/" + ToolFileName());
  std::filesystem::copy_file(ToolPath(), copy);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::string missing_result = Path("missing/r.html");
  ChildProcess tool({"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", Path("stderr"), copy,
                     Write("q.txt", "Q"), Path("fifo"), missing_result});
  Descriptor writer = OpenFifoWriter(Path("fifo"), tool);
  ASSERT_GE(writer.fd, 0) << "the tool never opened its template\n" << tool.start_failure();
  ASSERT_EQ(unlink(copy.c_str()), 0);
  EXPECT_EQ(write(writer.fd, "template\n", 9), 9);
  writer.Reset();
  const int status = tool.WaitOrKill(std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  RunResult run;
  run.exit_status = WEXITSTATUS(status);
  run.standard_error = Read("stderr");
  ExpectFailure(run, "EFCreateError", "Cannot create file " + missing_result + ".");
}

}  // namespace
}  // namespace insertquote::test
