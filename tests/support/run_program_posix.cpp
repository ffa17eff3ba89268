#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace insertquote::test {

std::string ToolPath() { return INSERTQUOTE_BINARY; }

namespace {

void ReadBoth(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

int SpawnTool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = ToolCommand(arguments);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  // The feeder must see a closed pipe as an error, not die of it.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> command = options.wrapper;
  if (options.program) {
    command.push_back(*options.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
  } else {
    const auto tool = ToolCommand(arguments);
    command.insert(command.end(), tool.begin(), tool.end());
  }
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.standard_input && pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.standard_input) {
      dup2(in_pipe[0], 0);
    } else {
      const int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (options.close_standard_output) close(1);
    signal(SIGPIPE, SIG_DFL);
    for (const auto& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    if (options.working_directory && chdir(options.working_directory->c_str()) != 0) _exit(126);
    if (options.file_size_limit) {
      const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit) {
      const rlimit limit = {*options.address_space_limit, *options.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.user_id && (setgid(*options.user_id) != 0 || setuid(*options.user_id) != 0)) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::thread feeder;
  if (options.standard_input) {
    close(in_pipe[0]);
    feeder = std::thread([fd = in_pipe[1], bytes = *options.standard_input] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      close(fd);
    });
  }
  RunResult result;
  ReadBoth(out_pipe[0], err_pipe[0], result.standard_output, result.standard_error);
  if (feeder.joinable()) feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace insertquote::test
