// End-to-end cases that need POSIX itself: permissions, links, devices,
// pipes, limits, signals and the system clock.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/expectations.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

const std::string kMarker = "<!-- QUOTE HERE -->";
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
};

// The clock is set for the tool by faketime, which works by preloading a
// library: it needs a dynamically linked program.
bool CanFakeTheClock() {
#if defined(INSERTQUOTE_STATIC_PROGRAM)
  return false;
#else
  return std::system("command -v faketime >/dev/null 2>&1") == 0;
#endif
}

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the tool under a shell snippet; "$@" holds the tool and its arguments.
RunOptions UnderShell(const std::string& snippet) {
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", snippet, "sh"};
  return options;
}

// ------------------------------------------------------- atomic replace

TEST_F(PosixToolTest, FailedWriteLeavesTheTemplateIntactInPlace) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p>paragraph " + std::to_string(i) + "</p>\n";
  page += kMarker + "\n";
  Write("page.html", page);
  RunOptions options;
  options.file_size_limit = 4096;  // the result outgrows this
  const RunResult run = RunProgram({Write("q.txt", "Q"), Path("page.html"), Path("page.html")},
                                   options);
  ExpectFailure(run, "EWriteError", "Stream write error.");
  EXPECT_EQ(Read("page.html"), page);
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

// Not being allowed to write the result is checked as a direct write would
// be: root may write anything, so these run as an unprivileged user.
RunOptions AsUnprivileged() {
  RunOptions options;
  if (geteuid() == 0) options.user_id = kNobody;
  return options;
}

TEST_F(PosixToolTest, ReadOnlyResultIsNotReplaced) {
  OpenDirectoryToAll();
  Write("q.txt", "Q");
  Write("b", "b");
  Write("r.html", "old");
  chmod(Path("r.html").c_str(), 0444);
  const RunResult run = RunProgram({Path("q.txt"), Path("b"), Path("r.html")}, AsUnprivileged());
  ExpectFailure(run, "EFCreateError", "Cannot create file " + Path("r.html") + ".");
  EXPECT_EQ(Read("r.html"), "old");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt", "r.html"}));
}

TEST_F(PosixToolTest, ReadOnlyDirectoryGetsNoResult) {
  Write("q.txt", "Q");
  Write("b", "b");
  Write("r.html", "old");
  chmod(Path("r.html").c_str(), 0666);
  chmod(dir_.path().c_str(), 0555);
  const RunResult run = RunProgram({Path("q.txt"), Path("b"), Path("r.html")}, AsUnprivileged());
  chmod(dir_.path().c_str(), 0700);
  ExpectFailure(run, "EFCreateError", "Cannot create file " + Path("r.html") + ".");
  EXPECT_EQ(Read("r.html"), "old");
}

TEST_F(PosixToolTest, UnreadableQuotesFileCannotBeOpened) {
  OpenDirectoryToAll();
  Write("q.txt", "Q");
  chmod(Path("q.txt").c_str(), 0200);
  const RunResult run =
      RunProgram({Path("q.txt"), Write("b", "b"), Path("r.html")}, AsUnprivileged());
  ExpectFailure(run, "EFOpenError", "Cannot open file " + Path("q.txt") + ".");
}

// A file mounted on its own cannot be renamed over (EBUSY): the result is
// written into it instead. The bind mount lives in a private mount
// namespace, so writing through it changes the mounted file.
TEST_F(PosixToolTest, BindMountedResultIsWrittenThrough) {
  if (geteuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  Write("mounted.html", "old");
  Write("r.html", "placeholder");
  const RunResult run =
      RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")},
                 UnderShell("unshare -m sh -c 'mount --bind \"$0\" \"$1\" && shift && exec \"$@\"' " +
                            Path("mounted.html") + " " + Path("r.html") + " \"$@\""));
  if (run.exit_status == 1 && run.standard_error.find("Application Error") == std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << run.standard_error;
  }
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("mounted.html"), "b\r\nQ\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "mounted.html", "q.txt", "r.html"}));
}

// ------------------------------------------------------- read and memory

// Reading /proc/self/mem from its start fails with EIO.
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
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#endif
  if (UnderTestWrapper()) GTEST_SKIP() << "a wrapper such as valgrind needs more address space";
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

// ------------------------------------------------------ devices and pipes

TEST_F(PosixToolTest, DevNullAsResultIsWrittenNotReplaced) {
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), "/dev/null"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat info = {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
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
  const RunResult run =
      RunProgram({"/dev/stdin", Write("b", kMarker), Path("r.html")}, options);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "piped quote\r\n");
}

TEST_F(PosixToolTest, UsageWriteErrorDoesNotChangeTheExitStatus) {
  const RunResult run = RunProgram({}, UnderShell("exec \"$@\" >/dev/full"));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.standard_error, "");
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


class InterruptTest : public PosixToolTest, public ::testing::WithParamInterface<int> {};

// The template is a FIFO that we keep open: the tool waits in the middle of
// writing its temporary file, and the signal reaches it there.
TEST_P(InterruptTest, SignalRemovesTheTemporaryFile) {
  Write("r.html", "old");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const pid_t pid = SpawnTool({Write("q.txt", "Q"), Path("fifo"), Path("r.html")});
  const int writer = open(Path("fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "partial line\n", 13), 13);
  bool temporary_seen = false;
  for (int i = 0; i < 500 && !temporary_seen; ++i) {
    temporary_seen = dir_.Entries().size() == 4;
    if (!temporary_seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(temporary_seen) << "no temporary file appeared";
  kill(pid, GetParam());
  int status = 0;
  waitpid(pid, &status, 0);
  close(writer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam());
  EXPECT_EQ(Read("r.html"), "old");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"fifo", "q.txt", "r.html"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// ---------------------------------------------------------------- clock

RunOptions AtTime(const std::string& timestamp) {
  RunOptions options;
  options.wrapper = {"faketime", "-f", timestamp};
  options.environment = {"TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

std::string DrawAt(const std::string& quotes_path,
                   const std::string& timestamp, const std::string& result_path) {
  const RunResult run = RunProgram({quotes_path, quotes_path, result_path}, AtTime(timestamp));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  const std::string result = ReadFile(result_path);
  // quotes file doubles as the template: its lines, then the quotation
  const std::size_t last = result.rfind("\r\n", result.size() - 3);
  return result.substr(last + 2, result.size() - last - 4);
}

// The quotation is a function of the millisecond of the day (UTC) alone;
// the pinned lines follow from the published generator.
TEST_F(PosixToolTest, SameMillisecondOfTheDayDrawsTheSameLine) {
  if (!CanFakeTheClock()) GTEST_SKIP() << "needs faketime and a dynamically linked program";
  const std::string quotes = Write("q.txt", "a\nb\nc\nd\n");
  EXPECT_EQ(DrawAt(quotes, "2026-01-01 09:00:00", Path("r1")), "a");
  EXPECT_EQ(DrawAt(quotes, "1999-07-15 09:00:00", Path("r2")), "a");
  EXPECT_EQ(DrawAt(quotes, "2031-02-28 15:00:00", Path("r3")), "c");
}

TEST_F(PosixToolTest, LastQuotationCanBeDrawn) {
  if (!CanFakeTheClock()) GTEST_SKIP() << "needs faketime and a dynamically linked program";
  const std::string quotes = Write("q.txt", "first\nsecond\n");
  EXPECT_EQ(DrawAt(quotes, "2026-01-01 08:00:00", Path("r1")), "second");
  EXPECT_EQ(DrawAt(quotes, "2026-01-01 09:00:00", Path("r2")), "first");
}

// ------------------------------------------------------ failure report

// The reported address is the raise site inside the executable: the
// debugger's address-to-line tool must place it in the function that
// failed to open the file.
TEST_F(PosixToolTest, RaiseAddressPointsIntoTheFailingFunction) {
  if (!HaveProgram("addr2line")) GTEST_SKIP() << "addr2line is not installed";
  const RunResult run = RunProgram({Path("missing"), Path("b"), Path("r")});
  ASSERT_EQ(run.exit_status, 1);
  const std::size_t at = run.standard_error.find(" at ");
  ASSERT_NE(at, std::string::npos);
  const std::string offset = run.standard_error.substr(at + 4, 8);
  const std::string command = "addr2line -i -f -C -e " + ToolPath() + " 0x" + offset + " > " +
                              Path("where.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(Read("where.txt").find("SystemFiles::OpenInput"), std::string::npos) << Read("where.txt");
}

}  // namespace
}  // namespace insertquote::test
