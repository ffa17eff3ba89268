#pragma once

// Device nodes made in a test's own directory. A test that hands the tool
// a device hands it one of these, never one of the machine's own: a
// faulty build that replaces or removes its target then harms only the
// test's directory, and the test sees it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace insertquote::test {

struct DeviceKind {
  const char* name;
  unsigned major;
  unsigned minor;
};

// The same devices as the system's /dev/null, /dev/zero and /dev/full.
inline constexpr DeviceKind kNullDevice = {"null", 1, 3};
inline constexpr DeviceKind kZeroDevice = {"zero", 1, 5};
inline constexpr DeviceKind kFullDevice = {"full", 1, 7};

// Makes the device at PATH. "" when it is there and can be opened, or
// why not, for the test's skip message: only root may make device nodes,
// and a file system mounted nodev refuses to open them.
inline std::string MakeDeviceNode(const std::string& path, const DeviceKind& kind) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(kind.major, kind.minor)) != 0) {
    return std::string("cannot make a device node in the test's directory (") +
           std::strerror(errno) +
           "); only root can, and no test hands the tool the machine's /dev/" + kind.name;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::string("the test's device node cannot be opened (") + std::strerror(errno) +
           "): its file system may be mounted nodev";
  }
  close(fd);
  return "";
}

// Whether PATH is still that device, itself and not a link to one: the run
// did not replace it.
inline bool IsDeviceNode(const std::string& path, const DeviceKind& kind) {
  struct stat info = {};
  return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == makedev(kind.major, kind.minor);
}

}  // namespace insertquote::test
