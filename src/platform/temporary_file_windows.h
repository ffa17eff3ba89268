#pragma once

#include <string>

#include "platform/fd_windows.h"

namespace insertquote::platform {

// A new file beside a target, named after it, that is removed on every
// way out unless it was put in place. Windows programs without a console
// get no interrupt to clean up after; a file left by a killed run is
// recognisable by its name.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }

  // Creates it in the target's directory, open for reading and writing
  // and shared with nobody; false when it cannot.
  bool Create(const std::string& target);

  HANDLE handle() const { return handle_.get(); }
  const std::string& path() const { return path_; }
  bool Close() { return handle_.Close(); }
  // It has been renamed into place: nothing is left to remove.
  void Keep() { path_.clear(); }

 private:
  void Remove();

  Handle handle_;
  std::string path_;  // empty once kept, or until created
};

}  // namespace insertquote::platform
