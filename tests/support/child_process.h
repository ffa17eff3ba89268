#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace insertquote::test {

// A process the test started and owns. It runs in a process group of its
// own; whatever way the test leaves (an assertion included), the guard
// kills that group and reaps the child, so nothing outlives the test and
// no signal reaches a process the test did not start.
class ChildProcess {
 public:
  // Runs in the child after fork, before exec; returns what failed (the
  // run then cannot start), or nullptr.
  using Preparation = std::function<const char*()>;

  // Starts `command` (program first, found on PATH). A failed fork throws.
  explicit ChildProcess(const std::vector<std::string>& command,
                        const Preparation& prepare = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Why the child could not start (a failed chdir, setuid or exec, with
  // the system's reason), or "" when it did; known once it has exec'd or
  // exited.
  const std::string& start_failure() const { return start_failure_; }

  // Sends a signal to the child alone, while it has not been reaped.
  void Signal(int signal_number) const;
  // Waits at most `limit` for the child to end; its wait status, or
  // nothing when it still runs.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);
  // Waits at most `limit`; a child still running then is killed (with its
  // group) and reaped. The wait status, and whether the limit was hit.
  int WaitOrKill(std::chrono::milliseconds limit, bool* timed_out = nullptr);
  bool running() const { return !status_.has_value(); }

 private:
  void ReadStartFailure();
  void KillGroup();

  pid_t pid_ = -1;
  int start_failure_fd_ = -1;
  std::string start_failure_;
  std::optional<int> status_;
};

// A test's default time limit for one run of the tool: generous for the
// slowest wrapper (valgrind), yet a hung test fails long before ctest's
// own timeout.
std::chrono::milliseconds RunTimeLimit();

}  // namespace insertquote::test
