#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_name.h"
#include "platform/process.h"
#include "platform/report_lines.h"
#include "platform/temporary_file_posix.h"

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

// The executable's path, kept in a fixed buffer from the start of the run:
// it is needed for the report of exhausted memory, when nothing can be
// allocated any more.
char g_executable_path[4097];
std::size_t g_executable_path_length;

// What the kernel appends to the link of an executable that was removed
// or replaced while it ran (a package upgrade during a cron run).
constexpr std::string_view kDeletedSuffix = " (deleted)";

void KeepExecutablePath() {
  const ssize_t n = readlink("/proc/self/exe", g_executable_path, sizeof g_executable_path - 1);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof g_executable_path - 1) {
    g_executable_path_length = static_cast<std::size_t>(n);
    g_executable_path[n] = '\0';
    std::string_view path(g_executable_path, g_executable_path_length);
    struct stat info;
    // A file really named so still exists under that name.
    if (path.ends_with(kDeletedSuffix) && lstat(g_executable_path, &info) != 0) {
      g_executable_path_length -= kDeletedSuffix.size();
      g_executable_path[g_executable_path_length] = '\0';
    }
    return;
  }
  // Without /proc: the path the program was started by, as the kernel
  // passed it to the program (as an integer, hence the cast).
  const auto* started = reinterpret_cast<const char*>(  // NOLINT(performance-no-int-to-ptr)
      getauxval(AT_EXECFN));
  if (started == nullptr) return;
  const std::size_t length = std::min(std::strlen(started), sizeof g_executable_path - 1);
  std::memcpy(g_executable_path, started, length);
  g_executable_path[length] = '\0';
  g_executable_path_length = length;
}

std::string_view ExecutablePath() {
  return std::string_view(g_executable_path, g_executable_path_length);
}

}  // namespace

// The C library aborts on a broken heap or a failed check, never for want
// of memory: such an abort must show as what it is.
void EndRuntimeAbortsWith(void (*)()) {}

void InitProcess() {
  KeepExecutablePath();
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

std::string ProgramFileName() {
  if (g_executable_path_length == 0) KeepExecutablePath();
  // A short name (as the tool's own) fits in the string itself: nothing
  // is allocated.
  return std::string(FileNamePartPosix(ExecutablePath()));
}

void WriteStandardOutput(std::string_view bytes) { WriteAllIgnoringErrors(STDOUT_FILENO, bytes); }

void ShowFailureReport(std::string_view title, std::string_view text) {
  char report[2048];
  WriteAllIgnoringErrors(STDERR_FILENO, JoinReportLines(title, text, report));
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

CodeLocation LocateCode(const void* address) noexcept {
  if (g_executable_path_length == 0) KeepExecutablePath();
  const std::string_view program = FileNamePartPosix(ExecutablePath());
  // The linker marks where the executable's image starts; this works for
  // static and dynamic, position-independent or fixed executables alike.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto program_start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  const auto program_end = reinterpret_cast<std::uintptr_t>(&etext);
  if (at >= program_start && at < program_end) return {program, at - program_start};
  Dl_info module = {};
  if (address == nullptr || dladdr(address, &module) == 0 || module.dli_fbase == nullptr ||
      module.dli_fname == nullptr) {
    return {program, 0};
  }
  // The loader keeps the module's name while the module is loaded.
  return {FileNamePartPosix(module.dli_fname),
          at - reinterpret_cast<std::uintptr_t>(module.dli_fbase)};
}

}  // namespace insertquote::platform
