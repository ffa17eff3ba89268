#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/run_program.h"

namespace insertquote::test {

std::string ToolPath() { return INSERTQUOTE_BINARY; }

namespace {

using Clock = std::chrono::steady_clock;

const std::string& ToolPathForOtherUsers();

// A pipe whose ends are closed when the owner goes out of scope.
struct Pipe {
  Pipe() {
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead() { CloseEnd(0); }
  void CloseWrite() { CloseEnd(1); }
  int Release(int end) {
    const int fd = ends[end];
    ends[end] = -1;
    return fd;
  }
  void CloseEnd(int end) {
    if (ends[end] >= 0) close(ends[end]);
    ends[end] = -1;
  }
  int ends[2] = {-1, -1};
};

// Reads both streams (a negative fd: none) to their end or until the
// deadline; false when the deadline came first.
bool ReadBoth(int out_fd, int err_fd, std::string& out, std::string& err,
              Clock::time_point deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buffer[65536];
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

// Writes the bytes to the pipe and closes it; stops at the first error
// (the program closed its end, or was killed).
std::thread Feed(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fd);
  });
}

std::vector<std::string> CommandFor(const std::vector<std::string>& arguments,
                                    const RunOptions& options) {
  std::vector<std::string> command = options.wrapper;
  if (options.program) {
    command.push_back(*options.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
  } else {
    auto tool = ToolCommand(arguments);
    // Another user starts the copy it can reach.
    if (options.user_id)
      std::replace(tool.begin(), tool.end(), ToolPath(), ToolPathForOtherUsers());
    command.insert(command.end(), tool.begin(), tool.end());
  }
  return command;
}

const char* BecomeUser(unsigned user_id) {
  if (setgroups(0, nullptr) != 0 || setgid(user_id) != 0 || setuid(user_id) != 0) {
    return "cannot switch to the requested user";
  }
  return nullptr;
}

// What the child does between fork and exec: standard streams, limits,
// environment, directory, user. Returns what failed, or nullptr.
const char* PrepareChild(const RunOptions& options, int in_fd, int out_fd, int err_fd) {
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
    return "cannot set up the standard streams";
  }
  for (const auto& [number, fd] : options.descriptors) {
    // dup2 onto itself would keep the test's close-on-exec flag.
    const bool passed = fd == number ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, number) >= 0;
    if (!passed) return "cannot pass a descriptor";
  }
  // The pipe that reports a failed start is close-on-exec; all else goes.
  for (int fd = 3; fd < 1024; ++fd) {
    const bool passed = std::any_of(options.descriptors.begin(), options.descriptors.end(),
                                    [fd](const auto& entry) { return entry.first == fd; });
    const int flags = fcntl(fd, F_GETFD);
    if (!passed && flags >= 0 && (flags & FD_CLOEXEC) == 0) close(fd);
  }
  if (options.close_standard_output) close(1);
  signal(SIGPIPE, SIG_DFL);
  for (const auto& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
  if (options.working_directory && chdir(options.working_directory->c_str()) != 0) {
    return "cannot change to the working directory";
  }
  if (options.file_size_limit) {
    const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "cannot set the file-size limit";
  }
  if (options.address_space_limit) {
    const rlimit limit = {*options.address_space_limit, *options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return "cannot set the address-space limit";
  }
  return options.user_id ? BecomeUser(*options.user_id) : nullptr;
}

// A copy of the tool, under its own file name, in a directory open to
// every user; made once, removed when the tests end.
class ReachableToolCopy {
 public:
  ReachableToolCopy() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "insertquote-tool-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    const fs::path copy = directory_ / ToolFileName();
    std::error_code error;
    fs::copy_file(ToolPath(), copy, error);
    if (error) return;
    chmod(directory_.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    path_ = copy.string();
  }
  ~ReachableToolCopy() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  ReachableToolCopy(const ReachableToolCopy&) = delete;
  ReachableToolCopy& operator=(const ReachableToolCopy&) = delete;
  // "" when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path directory_;
  std::string path_;
};

const std::string& ToolPathForOtherUsers() {
  static const ReachableToolCopy copy;
  return copy.path();
}

}  // namespace

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string WhyUserCannotRunIn(unsigned user_id, const std::string& directory) {
  const std::string& tool = ToolPathForOtherUsers();
  if (tool.empty()) return "the tool cannot be copied to where every user can reach it";
  ChildProcess check({"/usr/bin/test", "-x", tool, "-a", "-x", directory},
                     [user_id]() { return BecomeUser(user_id); });
  const int status = check.WaitOrKill(std::chrono::seconds(10));
  if (!check.start_failure().empty())
    return "cannot run as user " + std::to_string(user_id) + ": " + check.start_failure();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "user " + std::to_string(user_id) + " cannot reach " + tool + " or " + directory;
  }
  return "";
}

std::unique_ptr<ChildProcess> SpawnTool(const std::vector<std::string>& arguments) {
  return std::make_unique<ChildProcess>(ToolCommand(arguments));
}

RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  // The feeder must see a closed pipe as an error, not die of it.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = Clock::now() + options.time_limit.value_or(RunTimeLimit());
  Pipe out, err, in;
  if (options.broken_standard_output) out.CloseRead();
  // Without bytes for it, standard input is a pipe with no writer: read,
  // it ends at once, as the null device would, and it is the test's own.
  if (!options.standard_input) in.CloseWrite();
  const int in_fd = in.ends[0];
  ChildProcess child(CommandFor(arguments, options), [&]() -> const char* {
    return PrepareChild(options, in_fd, out.ends[1], err.ends[1]);
  });
  out.CloseWrite();
  err.CloseWrite();
  in.CloseRead();
  std::thread feeder;
  if (options.standard_input) feeder = Feed(in.Release(1), *options.standard_input);

  RunResult result;
  std::string standard_error;
  const bool in_time =
      ReadBoth(out.ends[0], err.ends[0], result.standard_output, standard_error, deadline);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const int status =
      child.WaitOrKill(std::max(left, std::chrono::milliseconds(0)), &result.timed_out);
  result.timed_out = result.timed_out || !in_time;
  if (feeder.joinable()) feeder.join();
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.start_failure = child.start_failure();
  if (!result.start_failure.empty()) {
    result.standard_error = "[the run could not start: " + result.start_failure + "]\n";
  }
  if (result.timed_out) {
    result.standard_error += "[the run was killed at its time limit]\n";
  }
  result.standard_error += standard_error;
  return result;
}

}  // namespace insertquote::test
