#pragma once

#include <string>

#include "platform/fd_posix.h"

namespace insertquote::platform {

// A new file beside the target, hidden and recognisably ours: removed by
// its destructor, or by an interrupt, from the moment it exists, unless
// Keep() was called after it was renamed into place. A process has at
// most one at a time.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // False (errno set) when no such file can be created in the directory.
  bool Create(int directory, const std::string& target_name);

  int fd() const { return fd_.get(); }
  const char* name() const;
  void Keep();

 private:
  int directory_ = -1;
  Fd fd_;
};

// Makes an interrupt (or a request to terminate) remove the temporary
// file being written before the process dies of it.
void InstallTemporaryFileCleanup();

}  // namespace insertquote::platform
