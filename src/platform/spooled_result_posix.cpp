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
  SpooledResult(const std::string& path, const IoSizes& sizes) : path_(path), sizes_(sizes) {}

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
    Fd out = OpenAt(AT_FDCWD, path_.c_str(), O_WRONLY);
    if (!out.valid()) FailCreate(path_);
    if (!WriteAll(out.get(), memory_)) FailWrite();
    if (spill_.valid() && !CopyFromStart(spill_.get(), out.get(), sizes_.copy_piece)) FailWrite();
    if (!out.Close()) FailWrite();
  }

 private:
  std::string path_;  // as passed, for messages
  IoSizes sizes_;
  std::string memory_;
  Fd spill_;
};

}  // namespace

std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path, const IoSizes& sizes) {
  // Nothing is opened yet; what can be told without opening is told now.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(path);
  return std::make_unique<SpooledResult>(path, sizes);
}

}  // namespace insertquote::platform
