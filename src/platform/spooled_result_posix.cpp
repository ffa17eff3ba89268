#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/result_posix.h"

namespace insertquote::platform {

namespace {

// Results up to this size wait in memory; larger ones in a file.
constexpr std::size_t kMemoryBound = 1024 * 1024;

// An unnamed file in the temporary directory, gone when it is closed.
Fd OpenUnnamedTemporary() {
  const char* tmpdir = getenv("TMPDIR");
  const std::string directory = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  Fd fd = OpenAt(AT_FDCWD, directory.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = directory + "/.insertquote-XXXXXX";
  fd = Fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.valid()) unlink(name.c_str());
  return fd;
}

class SpooledResult final : public PendingResult {
 public:
  // DESCRIPTOR: written through at commit; -1: PATH is opened then.
  SpooledResult(const std::string& path, int descriptor) : path_(path), descriptor_(descriptor) {}

  void Write(std::string_view bytes) override {
    if (!spill_.valid() && memory_.size() + bytes.size() <= kMemoryBound) {
      memory_.append(bytes);
      return;
    }
    if (!spill_.valid()) {
      spill_ = OpenUnnamedTemporary();
      if (!spill_.valid()) FailWrite();
    }
    if (!WriteAll(spill_.get(), bytes)) FailWrite();
  }

  void Commit() override {
    if (descriptor_ >= 0) {
      // Not closed: the descriptor is the caller's, and stays open.
      WriteOut(descriptor_);
      return;
    }
    Fd out = OpenAt(AT_FDCWD, path_.c_str(), O_WRONLY);
    if (!out.valid()) FailCreate(path_);
    WriteOut(out.get());
    if (!out.Close()) FailWrite();
  }

 private:
  void WriteOut(int out) {
    if (!WriteAll(out, memory_)) FailWrite();
    if (spill_.valid() && !CopyFromStart(spill_.get(), out)) FailWrite();
  }

  std::string path_;  // as passed, for messages
  int descriptor_;
  std::string memory_;
  Fd spill_;
};

}  // namespace

std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path) {
  // Nothing is opened yet; what can be told without opening is told now.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(path);
  return std::make_unique<SpooledResult>(path, -1);
}

std::unique_ptr<PendingResult> CreateDescriptorResult(const std::string& path, int descriptor) {
  // Every descriptor the program opens itself is close-on-exec, and none
  // is at start: the exec that started it closed all such. So one with the
  // flag (the template being read, say) was not there at start.
  const int descriptor_flags = descriptor >= 0 ? fcntl(descriptor, F_GETFD) : -1;
  if (descriptor_flags == -1 || (descriptor_flags & FD_CLOEXEC) != 0) FailCreate(path);
  // Open only for reading (a directory is never open otherwise), or only
  // as a path: it cannot take the result.
  const int status_flags = fcntl(descriptor, F_GETFL);
  if (status_flags == -1 || (status_flags & O_ACCMODE) == O_RDONLY) FailCreate(path);
  return std::make_unique<SpooledResult>(path, descriptor);
}

}  // namespace insertquote::platform
