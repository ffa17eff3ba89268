#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

namespace insertquote::test {

namespace {

using Clock = std::chrono::steady_clock;

// Only async-signal-safe calls between fork and exec: the reason is
// written as plain bytes.
[[noreturn]] void FailStart(int fd, const char* what, int error, int status) {
  const char* reason = strerror(error);
  [[maybe_unused]] ssize_t ignored = write(fd, what, strlen(what));
  ignored = write(fd, ": ", 2);
  ignored = write(fd, reason, strlen(reason));
  _exit(status);
}

}  // namespace

std::chrono::milliseconds RunTimeLimit() {
  return std::getenv("INSERTQUOTE_TEST_WRAPPER") != nullptr ? std::chrono::seconds(240)
                                                            : std::chrono::seconds(60);
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const Preparation& prepare) {
  if (command.empty()) throw std::invalid_argument("no command to run");
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string what_exec = "cannot execute " + command.front();

  int failure_pipe[2];
  if (pipe2(failure_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) {
    close(failure_pipe[0]);
    close(failure_pipe[1]);
    throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
  }
  if (pid == 0) {
    close(failure_pipe[0]);
    setpgid(0, 0);
    if (prepare) {
      if (const char* failed = prepare()) FailStart(failure_pipe[1], failed, errno, 126);
    }
    execvp(argv[0], argv.data());
    FailStart(failure_pipe[1], what_exec.c_str(), errno, 127);
  }
  pid_ = pid;
  // Also set here, so that the group exists before the first kill.
  setpgid(pid_, pid_);
  close(failure_pipe[1]);
  start_failure_fd_ = failure_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (running()) {
    KillGroup();
    try {
      WaitFor(std::chrono::seconds(10));
    } catch (const std::exception&) {
      // Reaped elsewhere already: nothing is left to wait for.
    }
  }
  if (start_failure_fd_ >= 0) close(start_failure_fd_);
}

void ChildProcess::KillGroup() {
  // pid_ is always a real child's id here (a failed fork threw), so this
  // can never become kill(-1, ...).
  if (pid_ > 1 && running()) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
  }
}

void ChildProcess::Signal(int signal_number) const {
  if (pid_ > 1 && running()) kill(pid_, signal_number);
}

void ChildProcess::ReadStartFailure() {
  if (start_failure_fd_ < 0) return;
  // The write end closes at exec (close-on-exec) or at the child's exit.
  pollfd ready = {start_failure_fd_, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return;
  char buffer[512];
  const ssize_t n = read(start_failure_fd_, buffer, sizeof buffer);
  if (n > 0) start_failure_.assign(buffer, static_cast<std::size_t>(n));
  if (n >= 0) {
    close(start_failure_fd_);
    start_failure_fd_ = -1;
  }
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  while (running()) {
    // Looked at without reaping first: while the child is a zombie its id
    // and its group's id cannot be reused, so killing what is left of the
    // group (a wrapper's helper) reaches only processes we started.
    siginfo_t info = {};
    const int looked = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == pid_) {
      kill(-pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    } else if (looked < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("waitpid failed: ") + strerror(errno));
    } else if (Clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
  }
  ReadStartFailure();
  return status_;
}

int ChildProcess::WaitOrKill(std::chrono::milliseconds limit, bool* timed_out) {
  const std::optional<int> status = WaitFor(limit);
  if (timed_out != nullptr) *timed_out = !status.has_value();
  if (status) return *status;
  KillGroup();
  const std::optional<int> killed = WaitFor(std::chrono::seconds(10));
  if (!killed) throw std::runtime_error("a killed child did not end");
  return *killed;
}

}  // namespace insertquote::test
