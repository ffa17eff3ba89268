#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/background_writer_posix.h"
#include "platform/result_posix.h"
#include "platform/temporary_file_posix.h"

namespace insertquote::platform {

namespace {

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

}  // namespace insertquote::platform
