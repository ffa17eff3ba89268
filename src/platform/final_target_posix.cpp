#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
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

// Whether DIRECTORY is this process's own directory of descriptors
// (/proc/self/fd, which /dev/fd and /dev/stdout lead to; or the same for
// the calling thread). Told by identity, so any path to it counts.
bool IsOwnDescriptorDirectory(int directory) {
  struct stat seen;
  if (fstat(directory, &seen) != 0) return false;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat info;
    if (stat(own, &info) == 0 && info.st_dev == seen.st_dev && info.st_ino == seen.st_ino) {
      return true;
    }
  }
  return false;
}

// The descriptor number that NAME spells as the system spells it
// ("0", "7", never "07" or "+7"); -1 for any other name.
int DescriptorNumber(const std::string& name) {
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return -1;
  long long number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number <= INT_MAX ? static_cast<int>(number) : -1;
}

}  // namespace

std::optional<int> DescriptorNamedBy(const std::string& path) {
  std::string next = path;
  std::string directory;
  std::string name;
  Fd holder;
  int base = AT_FDCWD;
  for (int links = 0; links <= kMaxLinks; ++links) {
    SplitLast(next, directory, name);
    if (name.empty()) return std::nullopt;
    Fd opened = OpenAt(base, directory.c_str(), O_PATH | O_DIRECTORY);
    if (!opened.valid()) return std::nullopt;
    holder = std::move(opened);
    base = holder.get();
    // Each entry there is a link to the file behind a descriptor, which
    // must not be followed: the path means the descriptor itself.
    if (IsOwnDescriptorDirectory(base)) return DescriptorNumber(name);
    if (!ReadLinkAt(base, name, next)) return std::nullopt;
  }
  return std::nullopt;
}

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
