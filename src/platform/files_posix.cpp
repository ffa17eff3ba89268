#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/temporary_cleanup.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// The temporary result file that an interrupt must remove, if any.
std::atomic<const char*> g_pending_temporary{nullptr};

extern "C" void RemoveTemporaryAndDie(int signal_number) {
  if (const char* path = g_pending_temporary.load()) unlink(path);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Holds back the interrupt signals while a temporary file comes into being
// and is registered, so that none can slip in between.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// "" for a path without a slash (the working directory).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool ReadLink(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Follows symbolic links from `path` to the final target, which need not
// exist (a dangling link is followed to where its target would be).
// Returns false on a loop.
bool FollowSymlinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::string link;
    if (!ReadLink(target, link)) return true;  // not a link (or unreadable)
    target = link.front() == '/' ? link : JoinPath(DirectoryOf(target), link);
  }
  return false;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Writes all of `bytes`, resuming after interruptions and short writes.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void FlushDirectory(const std::string& directory) {
  const int fd = RetryOpen(directory.empty() ? "." : directory.c_str(),
                           O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);  // best effort: not every file system can
  close(fd);
}

}  // namespace

void InstallTemporaryFileCleanup() {
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old = {};
    // A signal that the caller asked us to ignore stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// ---------------------------------------------------------------- input

InputFile InputFile::Open(const std::string& path) {
  const int fd = RetryOpen(path.c_str(), O_RDONLY);
  if (fd < 0) Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  }
  if (S_ISREG(info.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(fd);
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) Raise(FailureKind::kReadError, std::string(kReadErrorMessage));
  }
}

// ---------------------------------------------------------------- result

struct ResultFile::State {
  std::string path;       // as passed, for messages
  std::string target;     // the file that receives the result
  std::string temporary;  // empty when the target is written directly
  int fd = -1;
  bool committed = false;

  [[noreturn]] void FailCreate() const {
    Raise(FailureKind::kFCreateError, CannotCreateMessage(path));
  }
  [[noreturn]] void FailWrite() const {
    Raise(FailureKind::kWriteError, std::string(kWriteErrorMessage));
  }
  void CopyTemporaryIntoTarget();
};

namespace {

// The temporary file's name: hidden, beside the target, recognisably ours.
// The target's name is cut so that the whole stays within NAME_MAX.
std::string TemporaryTemplate(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);
  return JoinPath(DirectoryOf(target), "." + base + ".insertquote-XXXXXX");
}

std::unique_ptr<ResultFile::State> OpenDirectly(const std::string& path) {
  auto state = std::make_unique<ResultFile::State>();
  state->path = path;
  state->target = path;
  state->fd = RetryOpen(path.c_str(), O_WRONLY | O_TRUNC);
  if (state->fd < 0) state->FailCreate();
  return state;
}

}  // namespace

std::unique_ptr<ResultFile> ResultFile::Create(const std::string& path) {
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  auto state = std::make_unique<State>();
  state->path = path;
  // Only a missing file may be created; a path that cannot be looked at
  // cannot be replaced safely either.
  if (!exists && errno != ENOENT) state->FailCreate();
  if (exists && S_ISDIR(existing.st_mode)) state->FailCreate();
  // Devices, pipes and sockets cannot be replaced: they are written.
  if (exists && !S_ISREG(existing.st_mode)) {
    return std::make_unique<ResultFile>(OpenDirectly(path));
  }
  if (!FollowSymlinks(path, state->target)) state->FailCreate();

  mode_t mode = 0666 & ~CurrentUmask();
  if (exists) {
    // The user must be allowed to write the file being replaced, just as
    // for writing it in place; this open changes nothing.
    const int probe = RetryOpen(state->target.c_str(), O_WRONLY | O_NONBLOCK);
    if (probe < 0) {
      // A link the system resolves but that names no file (such as
      // /proc/self/fd/N on a pipe): write through it directly.
      if (errno == ENOENT) return std::make_unique<ResultFile>(OpenDirectly(path));
      state->FailCreate();
    }
    struct stat info;
    const bool known = fstat(probe, &info) == 0;
    close(probe);
    if (!known) state->FailCreate();
    existing = info;
    mode = info.st_mode & 0777;
  }

  std::string name = TemporaryTemplate(state->target);
  {
    InterruptsBlocked blocked;
    state->fd = mkostemp(name.data(), O_CLOEXEC);
    if (state->fd < 0) state->FailCreate();
    state->temporary = name;
    g_pending_temporary.store(state->temporary.c_str());
  }
  auto result = std::make_unique<ResultFile>(std::move(state));
  State& s = *result->state_;
  if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
    // Keeping owner and group takes privileges we may not have; the file
    // then belongs to whoever ran the tool, as a new file would.
    [[maybe_unused]] const int ignored = fchown(s.fd, existing.st_uid, existing.st_gid);
  }
  if (fchmod(s.fd, mode) != 0) s.FailCreate();
  return result;
}

ResultFile::ResultFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

ResultFile::~ResultFile() {
  if (state_->fd >= 0) close(state_->fd);
  if (!state_->committed && !state_->temporary.empty()) {
    unlink(state_->temporary.c_str());
    g_pending_temporary.store(nullptr);
  }
}

void ResultFile::Write(std::string_view bytes) {
  if (!WriteAll(state_->fd, bytes)) state_->FailWrite();
}

void ResultFile::State::CopyTemporaryIntoTarget() {
  const int out = RetryOpen(target.c_str(), O_WRONLY | O_TRUNC);
  if (out < 0) FailCreate();
  std::vector<char> buffer(64 * 1024);
  bool ok = lseek(fd, 0, SEEK_SET) == 0;
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ok = (fsync(out) == 0 || errno == EINVAL) && ok;
  ok = close(out) == 0 && ok;
  if (!ok) FailWrite();
}

void ResultFile::Commit() {
  State& s = *state_;
  if (s.temporary.empty()) {
    const int fd = s.fd;
    s.fd = -1;
    if (close(fd) != 0 && errno != EINTR) s.FailWrite();
    s.committed = true;
    return;
  }
  // EINVAL: a file system without fsync; there is nothing more to flush.
  if (fsync(s.fd) != 0 && errno != EINVAL) s.FailWrite();
  if (rename(s.temporary.c_str(), s.target.c_str()) != 0) {
    // A target mounted on its own (a file bind-mounted into a container)
    // cannot be renamed over: it gets the bytes written into it instead.
    if (errno != EBUSY && errno != EXDEV) s.FailCreate();
    s.CopyTemporaryIntoTarget();
    unlink(s.temporary.c_str());
  }
  s.committed = true;
  g_pending_temporary.store(nullptr);
  close(s.fd);
  s.fd = -1;
  FlushDirectory(DirectoryOf(s.target));
}

}  // namespace insertquote::platform
