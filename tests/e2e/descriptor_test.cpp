// End-to-end cases of a RESULTFILE that names one of the descriptors the
// tool was started with (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N): the result goes through that descriptor, whatever it
// is open on, and the file behind it is never replaced.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/expectations.h"
#include "support/build_under_test.h"
#include "support/device_node_posix.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

// What the tool makes of the template "a\nb" and the quotes "Q".
const std::string kResult = "a\r\nb\r\nQ\r\n";

// Owns a descriptor of the test: closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Takes over `fd`, closing the one held so far.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Everything a regular file's descriptor holds, from its start.
std::string ContentsOf(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Reads until the end of the stream, or until nothing has come for ten
// seconds; a terminal's master side ends with EIO once its other side is
// closed and drained.
std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) return bytes;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

ino_t InodeOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Large texts are compared by length and the first differing offset: a
// full diff of two long texts costs more memory than the machine has.
void ExpectSameBytes(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(differ.first == actual.end() && differ.second == expected.end())
      << "first difference at byte " << (differ.first - actual.begin());
}

class DescriptorResultTest : public ToolTest {
 protected:
  std::vector<std::string> Arguments(const std::string& result) {
    return {Write("q.txt", "Q"), Write("b", "a\nb"), result};
  }
  // A file of the test with `bytes` in it, opened with `flags`.
  int OpenFile(const std::string& name, const std::string& bytes, int flags) {
    Write(name, bytes);
    const int fd = open(Path(name).c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    return fd;
  }
};

// Runs the tool under a shell snippet; "$1" is the test's log file, and
// "$@" after a shift the tool with its arguments.
RunOptions WithLog(const std::string& snippet, const std::string& log) {
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", "log=$1; shift; " + snippet, "sh", log};
  return options;
}

// ------------------------------------------- a regular file behind it

TEST_F(DescriptorResultTest, AppendingToALogKeepsItsEarlierLines) {
  Write("log", "earlier line\n");
  const ino_t inode = InodeOf(Path("log"));
  const RunResult run =
      RunProgram(Arguments("/dev/stdout"), WithLog("\"$@\" >> \"$log\"", Path("log")));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("log"), "earlier line\n" + kResult);
  EXPECT_EQ(InodeOf(Path("log")), inode) << "the log was replaced";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "log", "q.txt"}));
}

// The result is written at the descriptor's offset, which moves on: what
// the shell writes next comes after it.
TEST_F(DescriptorResultTest, OutputAfterTheRunFollowsTheResult) {
  const RunResult run = RunProgram(Arguments("/dev/stdout"),
                                   WithLog("{ \"$@\"; echo after; } > \"$log\"", Path("log")));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("log"), kResult + "after\n");
}

// The file's name is gone; the system then shows "log (deleted)" as the
// place the descriptor leads to. Nothing of that name is made.
TEST_F(DescriptorResultTest, DeletedFileBehindStandardOutputGetsTheResult) {
  const Descriptor log(OpenFile("log", "earlier\n", O_RDWR | O_APPEND));
  ASSERT_EQ(unlink(Path("log").c_str()), 0);
  RunOptions options;
  options.descriptors = {{1, log.get()}};
  const RunResult run = RunProgram(Arguments("/dev/stdout"), options);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ContentsOf(log.get()), "earlier\n" + kResult);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt"}));
}

// Every way of naming a descriptor: the file behind it gets the result
// appended (the descriptor is open for appending) and stays the same file.
struct NameCase {
  const char* name;
  int number;         // the descriptor the tool is started with
  const char* path;   // RESULTFILE; "@" for the test's link "out"
  const char* link;   // where "out" leads, or nullptr for none
  const char* link2;  // where "out2" leads, or nullptr for none
};

const NameCase kNameCases[] = {
    {"DevFd", 7, "/dev/fd/7", nullptr, nullptr},
    {"ProcSelfFd", 7, "/proc/self/fd/7", nullptr, nullptr},
    {"DevStdout", 1, "/dev/stdout", nullptr, nullptr},
    {"DevStderr", 2, "/dev/stderr", nullptr, nullptr},
    {"LinkToDevFd", 5, "@", "/dev/fd/5", nullptr},
    {"RelativeLinkChainToDevStdout", 1, "@", "out2", "/dev/stdout"},
    {"LinkIntoTheDescriptorDirectory", 4, "@", "/proc/self/fd/../fd/4", nullptr},
};

class DescriptorNameTest : public DescriptorResultTest,
                           public ::testing::WithParamInterface<NameCase> {};

TEST_P(DescriptorNameTest, TheDescriptorsFileGetsTheResultAppended) {
  const NameCase& c = GetParam();
  std::vector<std::string> entries = {"b", "q.txt", "r.log"};
  for (const auto& [name, target] : {std::pair{"out", c.link}, std::pair{"out2", c.link2}}) {
    if (target == nullptr) continue;
    ASSERT_EQ(symlink(target, Path(name).c_str()), 0);
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  const Descriptor log(OpenFile("r.log", "old\n", O_WRONLY | O_APPEND));
  const ino_t inode = InodeOf(Path("r.log"));
  RunOptions options;
  options.descriptors = {{c.number, log.get()}};
  const std::string path = std::string(c.path) == "@" ? Path("out") : c.path;
  const RunResult run = RunProgram(Arguments(path), options);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.log"), "old\n" + kResult);
  EXPECT_EQ(InodeOf(Path("r.log")), inode) << "the file behind the descriptor was replaced";
  EXPECT_EQ(dir_.Entries(), entries);
}

INSTANTIATE_TEST_SUITE_P(Names, DescriptorNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A descriptor open for writing at its start (not appending) is written
// at its offset: the bytes before it stay, the ones it covers are
// overwritten, as any write through it would.
TEST_F(DescriptorResultTest, WrittenAtTheDescriptorsOwnOffset) {
  const Descriptor file(OpenFile("r.log", "0123456789" + std::string(20, '-'), O_WRONLY));
  ASSERT_EQ(lseek(file.get(), 4, SEEK_SET), 4);
  RunOptions options;
  options.descriptors = {{6, file.get()}};
  const RunResult run = RunProgram(Arguments("/dev/fd/6"), options);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.log"), "0123" + kResult + std::string(17, '-'));
  EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(4 + kResult.size()));
}

// ---------------------------------------------- other things behind it

TEST_F(DescriptorResultTest, SocketAsStandardOutputReceivesTheResult) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const Descriptor ours(ends[0]);
  Descriptor theirs(ends[1]);
  RunOptions options;
  options.descriptors = {{1, theirs.get()}};
  const RunResult run = RunProgram(Arguments("/dev/stdout"), options);
  theirs.Close();  // the tool has ended: the stream ends with it
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadToEnd(ours.get()), kResult);
}

TEST_F(DescriptorResultTest, TerminalAsStandardOutputReceivesTheResult) {
  const Descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(master.get(), 0);
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const char* name = ptsname(master.get());
  ASSERT_NE(name, nullptr);
  Descriptor terminal(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(terminal.get(), 0);
  // Raw: the bytes pass as they are, CR LF not made CR CR LF.
  termios mode = {};
  ASSERT_EQ(tcgetattr(terminal.get(), &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(terminal.get(), TCSANOW, &mode), 0);
  RunOptions options;
  options.descriptors = {{1, terminal.get()}};
  const RunResult run = RunProgram(Arguments("/dev/stdout"), options);
  terminal.Close();
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadToEnd(master.get()), kResult);
}

// A device behind the descriptor (the test's own, never one of the
// machine's): a full one refuses the bytes, which is a write failure; the
// node stays as it was.
TEST_F(DescriptorResultTest, FullDeviceAsStandardOutputIsAWriteError) {
  if (const std::string why = MakeDeviceNode(Path("full"), kFullDevice); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Descriptor full(open(Path("full").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  RunOptions options;
  options.descriptors = {{1, full.get()}};
  const RunResult run = RunProgram(Arguments("/dev/stdout"), options);
  ExpectFailure(run, "EWriteError", "Stream write error.");
  EXPECT_TRUE(IsDeviceNode(Path("full"), kFullDevice)) << "the device node was replaced";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "full", "q.txt"}));
}

// A descriptor that someone else made non-blocking fills up while nobody
// reads it; the tool waits for room instead of failing, and the result
// (past the memory bound, so through the spill file) arrives whole.
TEST_F(DescriptorResultTest, NonBlockingPipeReceivesALargeResultWhole) {
  std::string page, expected;
  for (int i = 0; i < 150000; ++i) {
    const std::string line = "line " + std::to_string(i);
    page += line + "\n";
    expected += line + "\r\n";
  }
  expected += "Q\r\n";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  ASSERT_EQ(fcntl(writing.get(), F_SETFL, O_NONBLOCK), 0);
  std::string received;
  // Ends at the end of the stream: when the tool has ended and the test's
  // own writing end is closed below.
  std::thread reader([&] {
    for (char buffer[4096];;) {
      const ssize_t n = read(reading.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow reader
    }
  });
  RunOptions options;
  options.descriptors = {{1, writing.get()}};
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", page), "/dev/stdout"}, options);
  writing.Close();
  reader.join();
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  ExpectSameBytes(received, expected);
}

// With standard output closed at start, the tool puts the null device
// there, and the result goes nowhere. The null device is the tool's own
// opening of /dev/null, so this runs in a private mount namespace whose
// /dev holds only what the test made.
TEST_F(DescriptorResultTest, StandardOutputClosedAtStartTakesTheResultToNowhere) {
  if (geteuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  if (UnderTestWrapper()) GTEST_SKIP() << "valgrind itself needs the standard streams";
  const char* const private_dev =
      "mount -t tmpfs -o mode=0755 tmpfs /dev || exit 90\n"
      "mknod -m 0666 /dev/null c 1 3 || exit 91\n"
      "ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/1 /dev/stdout || exit 92\n"
      "exec \"$@\" >&-";
  RunOptions options;
  options.wrapper = {"unshare", "-m", "sh", "-c", private_dev, "sh"};
  const RunResult run = RunProgram(Arguments("/dev/stdout"), options);
  if (run.standard_error.rfind("unshare:", 0) == 0) GTEST_SKIP() << run.standard_error;
  if (run.exit_status >= 90 && run.exit_status <= 92) GTEST_SKIP() << "no private /dev here";
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt"}));
}

// --------------------------------------------------- nothing reaches it

// A descriptor that cannot take the result is EFCreateError, reported
// once the template is read, with nothing written anywhere.
enum class Passed { kNothing, kReadOnlyFile, kDirectory, kAppendingFile };

struct RefusedCase {
  const char* name;
  const char* path;
  Passed passed;  // what descriptor 5 (and 7, for kAppendingFile) is
};

const RefusedCase kRefusedCases[] = {
    // Not open at start.
    {"ClosedDescriptor", "/dev/fd/7", Passed::kNothing},
    {"ClosedDescriptorThroughProc", "/proc/self/fd/7", Passed::kNothing},
    // Open in the tool, but its own: the template it is reading.
    {"TheToolsOwnTemplate", "/dev/fd/3", Passed::kNothing},
    {"ReadOnlyFile", "/dev/fd/5", Passed::kReadOnlyFile},
    {"Directory", "/dev/fd/5", Passed::kDirectory},
    // Standard input is a pipe's reading end.
    {"ReadingEndOfAPipe", "/dev/stdin", Passed::kNothing},
    // No descriptor is spelt so, even while descriptor 7 is open.
    {"NumberWithALeadingZero", "/dev/fd/07", Passed::kAppendingFile},
    {"NumberTooLarge", "/dev/fd/99999999999", Passed::kAppendingFile},
};

class RefusedDescriptorTest : public DescriptorResultTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDescriptorTest, IsACreateFailureWithNothingWritten) {
  const RefusedCase& c = GetParam();
  Descriptor passed;
  RunOptions options;
  switch (c.passed) {
    case Passed::kNothing: break;
    case Passed::kReadOnlyFile:
      passed.Reset(OpenFile("r.log", "old\n", O_RDONLY));
      options.descriptors = {{5, passed.get()}};
      break;
    case Passed::kDirectory:
      Write("r.log", "old\n");
      passed.Reset(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      options.descriptors = {{5, passed.get()}};
      break;
    case Passed::kAppendingFile:
      passed.Reset(OpenFile("r.log", "old\n", O_WRONLY | O_APPEND));
      options.descriptors = {{7, passed.get()}};
      break;
  }
  const bool has_log = c.passed != Passed::kNothing;
  const ino_t inode = has_log ? InodeOf(Path("r.log")) : 0;
  const RunResult run = RunProgram(Arguments(c.path), options);
  ExpectFailure(run, "EFCreateError", std::string("Cannot create file ") + c.path + ".");
  EXPECT_EQ(Read("b"), "a\nb");
  if (has_log) {
    EXPECT_EQ(Read("r.log"), "old\n");
    EXPECT_EQ(InodeOf(Path("r.log")), inode);
  }
  std::vector<std::string> entries = {"b", "q.txt"};
  if (has_log) entries.push_back("r.log");
  EXPECT_EQ(dir_.Entries(), entries);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, RefusedDescriptorTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A failed read of the template: the descriptor gets nothing, not even
// part of the result. /proc/self/mem is the tool's own memory, which
// cannot be replaced or written through a path.
TEST_F(DescriptorResultTest, FailedInputSendsNothingThroughTheDescriptor) {
  const Descriptor log(OpenFile("r.log", "old\n", O_WRONLY | O_APPEND));
  RunOptions options;
  options.descriptors = {{7, log.get()}};
  const RunResult run = RunProgram({Write("q.txt", "Q"), "/proc/self/mem", "/dev/fd/7"}, options);
  ExpectFailure(run, "EReadError", "Stream read error.");
  EXPECT_EQ(Read("r.log"), "old\n");
}

// A failure late in a long template: the lines already rewritten (more
// than the memory bound, so some wait in the spill file) never reach the
// descriptor. The template ends in a sparse 400 MB line of NUL bytes,
// which cannot fit in 200 MB.
TEST_F(DescriptorResultTest, LateFailureSendsNothingThroughTheDescriptor) {
  if (!CanLimitToolMemory()) GTEST_SKIP() << "a sanitizer or valgrind needs more address space";
  const Descriptor log(OpenFile("r.log", "old\n", O_WRONLY | O_APPEND));
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "a short line of the page\n";
  Write("b.html", lines);
  ASSERT_EQ(truncate(Path("b.html").c_str(), static_cast<off_t>(lines.size() + (400u << 20))), 0);
  RunOptions options;
  options.descriptors = {{1, log.get()}};
  options.address_space_limit = 200ull << 20;
  const RunResult run = RunProgram({Write("q.txt", "Q"), Path("b.html"), "/dev/stdout"}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.standard_error.find("EOutOfMemory"), std::string::npos) << run.standard_error;
  EXPECT_EQ(Read("r.log"), "old\n");
}

}  // namespace
}  // namespace insertquote::test
