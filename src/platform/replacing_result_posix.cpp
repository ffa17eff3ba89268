#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/background_writer_posix.h"
#include "platform/result_posix.h"
#include "platform/temporary_cleanup.h"

namespace insertquote::platform {

namespace {

// The temporary result file that an interrupt must remove. A process has
// at most one; its name is kept in fixed storage that the signal handler
// can read without allocating.
struct PendingTemporary {
  std::atomic<bool> armed{false};
  int directory = -1;
  char name[256] = {};
};
PendingTemporary g_pending;

extern "C" void RemoveTemporaryAndDie(int signal_number) {
  if (g_pending.armed.load()) unlinkat(g_pending.directory, g_pending.name, 0);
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
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Six letters that differ from run to run and from process to process.
std::string UniqueSuffix(unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  auto bits = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
              static_cast<unsigned long long>(getpid()) << 20 ^ attempt * 0xBF58476D1CE4E5B9ull;
  std::string suffix;
  for (int i = 0; i < 6; ++i, bits /= 62) suffix += kLetters[bits % 62];
  return suffix;
}

// A new file beside the target, hidden and recognisably ours: removed by
// its destructor, or by an interrupt, from the moment it exists, unless
// Keep() was called after it was renamed into place.
class TemporaryFile {
 public:
  // False (errno set) when no such file can be created in the directory.
  bool Create(int directory, const std::string& target_name) {
    std::string base = target_name.substr(0, 200);  // the whole stays within NAME_MAX
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "." + base + ".insertquote-" + UniqueSuffix(attempt);
      InterruptsBlocked blocked;
      Fd fd = OpenAt(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd.valid()) {
        std::memcpy(g_pending.name, name.c_str(), name.size() + 1);
        g_pending.directory = directory;
        g_pending.armed.store(true);
        directory_ = directory;
        fd_ = std::move(fd);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.Close();
    if (g_pending.armed.exchange(false)) unlinkat(directory_, g_pending.name, 0);
  }

  int fd() const { return fd_.get(); }
  const char* name() const { return g_pending.name; }
  void Keep() { g_pending.armed.store(false); }

 private:
  int directory_ = -1;
  Fd fd_;
};

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class ReplacingResult final : public PendingResult {
 public:
  ReplacingResult(const std::string& path, const IoSizes& sizes) : path_(path), sizes_(sizes) {}
  void Prepare();
  void Write(std::string_view bytes) override {
    if (!writer_->Write(bytes)) FailWrite();
    size_ += bytes.size();
  }
  void Commit() override;

 private:
  void KeepOwner(const struct stat& existing);
  void WriteIntoTarget();

  std::string path_;  // as passed, for messages
  IoSizes sizes_;
  FinalTarget target_;
  TemporaryFile temporary_;
  // Declared after the file: stopped before the file is closed.
  std::optional<BackgroundWriter> writer_;
  std::size_t size_ = 0;
};

void ReplacingResult::Prepare() {
  target_ = ResolveFinalTarget(path_);
  const int directory = target_.directory.get();
  struct stat existing;
  const bool exists = fstatat(directory, target_.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  // Only a missing file may be created; one that cannot be looked at
  // cannot be replaced safely either.
  if (!exists && errno != ENOENT) FailCreate(path_);
  if (exists && !S_ISREG(existing.st_mode)) FailCreate(path_);
  mode_t mode = 0666 & ~CurrentUmask();
  if (exists) {
    // The user must be allowed to write the file being replaced, just as
    // for writing it in place; this open changes nothing.
    Fd probe = OpenAt(directory, target_.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!probe.valid() || fstat(probe.get(), &existing) != 0) FailCreate(path_);
    mode = existing.st_mode & 0777;
  }
  if (!temporary_.Create(directory, target_.name)) FailCreate(path_);
  if (exists) KeepOwner(existing);
  if (fchmod(temporary_.fd(), mode) != 0) FailCreate(path_);
  writer_.emplace(temporary_.fd(), sizes_);
}

// Owner and group are kept each where the system lets us: a user who may
// not give the file away may still keep a group they belong to.
void ReplacingResult::KeepOwner(const struct stat& existing) {
  if (existing.st_uid == geteuid() && existing.st_gid == getegid()) return;
  if (fchown(temporary_.fd(), existing.st_uid, existing.st_gid) == 0) return;
  [[maybe_unused]] const int ignored =
      fchown(temporary_.fd(), static_cast<uid_t>(-1), existing.st_gid);
}

void ReplacingResult::Commit() {
  const int directory = target_.directory.get();
  if (!writer_->Finish()) FailWrite();
  if (!FlushToDisk(temporary_.fd())) FailWrite();
  if (renameat(directory, temporary_.name(), directory, target_.name.c_str()) == 0) {
    temporary_.Keep();
  } else {
    // A target mounted on its own (a file bind-mounted into a container)
    // cannot be renamed over: it gets the bytes written into it instead.
    if (errno != EBUSY && errno != EXDEV) FailCreate(path_);
    WriteIntoTarget();
  }
  // Best effort: the rename is on disk once the directory is.
  Fd flush = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY);
  if (flush.valid()) fsync(flush.get());
}

// Not atomic, but never loses the old content to a full disk: the space
// for the whole new content is reserved before the first byte is written,
// and the file is cut to its new length only after the last.
void ReplacingResult::WriteIntoTarget() {
  Fd out = OpenAt(target_.directory.get(), target_.name.c_str(), O_WRONLY);
  if (!out.valid()) FailCreate(path_);
  const auto size = static_cast<off_t>(size_);
  if (size > 0 && fallocate(out.get(), 0, 0, size) != 0) {
    // A file system that cannot reserve space is written as it is.
    if (errno != EOPNOTSUPP && errno != ENOSYS) FailWrite();
  }
  if (!CopyFromStart(temporary_.fd(), out.get(), sizes_.copy_piece)) FailWrite();
  if (ftruncate(out.get(), size) != 0) FailWrite();
  if (!FlushToDisk(out.get()) || !out.Close()) FailWrite();
}

}  // namespace

std::unique_ptr<PendingResult> CreateReplacingResult(const std::string& path,
                                                     const IoSizes& sizes) {
  auto result = std::make_unique<ReplacingResult>(path, sizes);
  result->Prepare();
  return result;
}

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

}  // namespace insertquote::platform
