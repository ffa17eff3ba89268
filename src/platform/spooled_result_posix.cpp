#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/result_posix.h"
#include "platform/spooled_result.h"
#include "quote/failure.h"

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

// A path opened at commit, or a descriptor the process was started with.
class SystemSpoolTarget final : public SpoolTarget {
 public:
  // DESCRIPTOR: written through; -1: PATH is opened at commit.
  SystemSpoolTarget(const std::string& path, int descriptor)
      : path_(path), descriptor_(descriptor) {}

  bool OpenSpill() override {
    spill_ = OpenUnnamedTemporary();
    return spill_.valid();
  }
  bool AppendToSpill(std::string_view bytes) override { return WriteAll(spill_.get(), bytes); }

  void Open() override {
    if (descriptor_ >= 0) {
      out_ = descriptor_;
      return;
    }
    opened_ = OpenAt(AT_FDCWD, path_.c_str(), O_WRONLY);
    if (!opened_.valid()) FailCreate(path_);
    out_ = opened_.get();
  }
  bool Write(std::string_view bytes) override { return WriteAll(out_, bytes); }
  bool CopySpill(std::size_t piece) override { return CopyFromStart(spill_.get(), out_, piece); }
  // The caller's descriptor is not closed: it stays open.
  bool Close() override { return opened_.Close(); }

 private:
  std::string path_;  // as passed, for messages
  int descriptor_;
  Fd spill_;
  Fd opened_;
  int out_ = -1;
};

}  // namespace

std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path, const IoSizes& sizes) {
  // Nothing is opened yet; what can be told without opening is told now.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(path);
  return std::make_unique<SpooledResult>(std::make_unique<SystemSpoolTarget>(path, -1), sizes);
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
  return std::make_unique<SpooledResult>(std::make_unique<SystemSpoolTarget>(path, descriptor),
                                         sizes);
}

}  // namespace insertquote::platform
