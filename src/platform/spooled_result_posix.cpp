#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/result_posix.h"

namespace insertquote::platform {

namespace {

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
  SpooledResult(const std::string& path, int descriptor, const IoSizes& sizes)
      : path_(path), descriptor_(descriptor), sizes_(sizes) {}

  // Results up to IoSizes::spool_memory_bound wait in memory; larger ones
  // in a file.
  void Write(std::string_view bytes) override {
    if (!spill_.valid() && memory_.size() + bytes.size() <= sizes_.spool_memory_bound) {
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
    if (spill_.valid() && !CopyFromStart(spill_.get(), out, sizes_.copy_piece)) FailWrite();
  }

  std::string path_;  // as passed, for messages
  int descriptor_;
  IoSizes sizes_;
  std::string memory_;
  Fd spill_;
};

}  // namespace

std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path, const IoSizes& sizes) {
  // Nothing is opened yet; what can be told without opening is told now.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(path);
  return std::make_unique<SpooledResult>(path, -1, sizes);
}

std::unique_ptr<PendingResult> CreateDescriptorResult(const std::string& path, int descriptor,
                                                      const IoSizes& sizes) {
  // Every descriptor the program opens itself is close-on-exec, and none
  // is at start: the exec that started it closed all such. So one with the
  // flag (the template being read, say) was not there at start.
  const int descriptor_flags = descriptor >= 0 ? fcntl(descriptor, F_GETFD) : -1;
  if (descriptor_flags == -1 || (descriptor_flags & FD_CLOEXEC) != 0) FailCreate(path);
  // Open only for reading (a directory is never open otherwise), or only
  // as a path: it cannot take the result.
  const int status_flags = fcntl(descriptor, F_GETFL);
  if (status_flags == -1 || (status_flags & O_ACCMODE) == O_RDONLY) FailCreate(path);
  return std::make_unique<SpooledResult>(path, descriptor, sizes);
}

}  // namespace insertquote::platform
