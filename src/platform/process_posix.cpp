#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_name.h"
#include "platform/process.h"
#include "platform/temporary_cleanup.h"

// Set by the GNU and LLVM linkers: the start of the executable's image and
// the end of its code.
extern "C" const char __executable_start;
extern "C" const char etext;

namespace insertquote::platform {

namespace {

void WriteAllIgnoringErrors(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The program file's path. When the file has been removed or replaced
// since the start (an upgrade while cron runs the tool), the system adds
// " (deleted)" to it, which is no part of the name. Without /proc, the
// path the program was started from, as the system handed it over.
std::string ProgramPath() {
  std::string path = ExecutablePath();
  constexpr std::string_view kRemoved = " (deleted)";
  struct stat info = {};
  if (path.ends_with(kRemoved) && stat("/proc/self/exe", &info) == 0 && info.st_nlink == 0) {
    path.resize(path.size() - kRemoved.size());
  }
  if (path.empty()) {
    if (const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) path = started;
  }
  return path;
}

}  // namespace

void InitProcess() {
  // With 0, 1 or 2 closed, the next file we open would take its number and
  // a stray write to "standard output" could land in the result.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) close(null_fd);
    }
  }
  // A closed pipe must not kill us mid-usage, nor a file-size limit
  // mid-result: both become failed writes that we handle.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  InstallTemporaryFileCleanup();
}

std::optional<std::string> WholeCommandLine() { return std::nullopt; }

std::string ProgramFileName() { return std::string(FileNamePartPosix(ProgramPath())); }

void WriteStandardOutput(std::string_view bytes) {
  WriteAllIgnoringErrors(STDOUT_FILENO, bytes);
}

void ShowFailureReport(std::string_view title, std::string_view text) {
  std::string report;
  report.append(title).append("\n").append(text).append("\n");
  WriteAllIgnoringErrors(STDERR_FILENO, report);
}

std::uint32_t MillisecondsSinceMidnightUtc() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Before 1970 the remainder is negative; the time of day is not.
  const auto seconds_today = static_cast<std::uint32_t>((now.tv_sec % 86400 + 86400) % 86400);
  return seconds_today * 1000u + static_cast<std::uint32_t>(now.tv_nsec / 1000000);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

CodeLocation LocateCode(const void* address) {
  // The linker marks where the executable's image starts; this works for
  // static and dynamic, position-independent or fixed executables alike.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto program_start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  const auto program_end = reinterpret_cast<std::uintptr_t>(&etext);
  if (at >= program_start && at < program_end) return {ProgramFileName(), at - program_start};
  Dl_info module = {};
  if (address == nullptr || dladdr(address, &module) == 0 || module.dli_fbase == nullptr ||
      module.dli_fname == nullptr) {
    return {ProgramFileName(), 0};
  }
  return {std::string(FileNamePartPosix(module.dli_fname)),
          at - reinterpret_cast<std::uintptr_t>(module.dli_fbase)};
}

}  // namespace insertquote::platform
