#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/result_posix.h"

namespace insertquote::platform {

namespace {

// The most symbolic links the system follows for one path.
constexpr int kMaxLinks = 40;

// The text of the symbolic link NAME in DIRECTORY; false when NAME is no
// symbolic link (errno EINVAL), is missing (ENOENT) or cannot be read.
bool ReadLinkAt(int directory, const std::string& name, std::string& text) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      text = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Splits "a/b/c" into "a/b" and "c"; "/c" into "/" and "c"; "c" into "."
// and "c".
void SplitLast(const std::string& path, std::string& directory, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory.assign(1, '.');
    name = path;
    return;
  }
  if (slash == 0) {
    directory.assign(1, '/');
  } else {
    directory = path.substr(0, slash);
  }
  name = path.substr(slash + 1);
}

}  // namespace

FinalTarget ResolveFinalTarget(const std::string& path) {
  FinalTarget target;
  std::string next = path;
  std::string directory;
  int base = AT_FDCWD;
  for (int links = 0;; ++links) {
    SplitLast(next, directory, target.name);
    // "dir/" names a directory, which cannot be replaced.
    if (target.name.empty()) FailCreate(path);
    Fd opened = OpenAt(base, directory.c_str(), O_PATH | O_DIRECTORY);
    if (!opened.valid()) FailCreate(path);
    target.directory = std::move(opened);
    base = target.directory.get();
    if (!ReadLinkAt(base, target.name, next)) {
      if (errno == EINVAL || errno == ENOENT) return target;
      FailCreate(path);
    }
    if (links == kMaxLinks) FailCreate(path);  // the system would say ELOOP
  }
}

}  // namespace insertquote::platform
