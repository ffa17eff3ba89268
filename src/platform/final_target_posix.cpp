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

// This process's own directories of descriptors (/proc/self/fd, which
// /dev/fd and /dev/stdout lead to, and the calling thread's), told by
// identity, so that any path to them counts. None without /proc: no path
// can lead there then.
class OwnDescriptorDirectories {
 public:
  OwnDescriptorDirectories() {
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
      if (stat(own, &known_[count_]) == 0) ++count_;
    }
  }
  bool Contains(const struct stat& directory) const {
    for (int i = 0; i < count_; ++i) {
      if (known_[i].st_dev == directory.st_dev && known_[i].st_ino == directory.st_ino) {
        return true;
      }
    }
    return false;
  }

 private:
  struct stat known_[2];
  int count_ = 0;
};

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
  const OwnDescriptorDirectories own;
  std::string next = path;
  std::string directory;
  std::string name;
  Fd holder;
  int base = AT_FDCWD;
  for (int links = 0; links <= kMaxLinks; ++links) {
    SplitLast(next, directory, name);
    if (name.empty()) return std::nullopt;
    // A missing directory is no descriptor's, and fails where the result
    // is put in place. Any other path that cannot be followed cannot be
    // told either: taken for a file's, it could lead to the file behind a
    // descriptor.
    Fd opened = OpenAt(base, directory.c_str(), O_PATH | O_DIRECTORY);
    if (!opened.valid() && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    struct stat seen;
    if (!opened.valid() || fstat(opened.get(), &seen) != 0) FailCreate(path);
    holder = std::move(opened);
    base = holder.get();
    // Each entry there is a link to the file behind a descriptor, which
    // must not be followed: the path means the descriptor itself.
    if (own.Contains(seen)) return DescriptorNumber(name);
    if (!ReadLinkAt(base, name, next)) {
      if (errno == EINVAL || errno == ENOENT) return std::nullopt;
      FailCreate(path);
    }
  }
  return std::nullopt;  // the chain is too long; that fails later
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
