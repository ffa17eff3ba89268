// Preloaded into the tool by the fault-injection tests. It makes the Nth
// call of one chosen function fail with a chosen errno, or counts the calls
// of every function it wraps:
//
//   INJECT_CALL=write INJECT_NTH=2 INJECT_ERRNO=28   2nd write fails, ENOSPC
//   INJECT_COUNT_FILE=path                           "name count" lines at exit
//
// Only calls on files count: descriptors 0, 1 and 2 are left alone, so
// that the failure report itself still reaches the test.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum { kOpen, kRead, kWrite, kFsync, kRename, kFchmod, kFchown, kClose, kMkostemp, kUnlink,
       kStat, kFstat, kOpenat, kReadlinkat, kFstatat, kRenameat, kUnlinkat, kFunctions };
const char* const kNames[kFunctions] = {"open",  "read",     "write",  "fsync", "rename",
                                        "fchmod", "fchown",  "close",  "mkostemp",
                                        "unlink", "stat",    "fstat",  "openat",
                                        "readlinkat", "fstatat", "renameat", "unlinkat"};
long counts[kFunctions];

int target = -1;
long target_nth;
int target_errno;

__attribute__((constructor)) void Setup() {
  const char* call = getenv("INJECT_CALL");
  if (call == nullptr) return;
  for (int i = 0; i < kFunctions; ++i) {
    if (strcmp(call, kNames[i]) == 0) target = i;
  }
  target_nth = atol(getenv("INJECT_NTH") ? getenv("INJECT_NTH") : "1");
  target_errno = atoi(getenv("INJECT_ERRNO") ? getenv("INJECT_ERRNO") : "5");
}

__attribute__((destructor)) void Report() {
  const char* path = getenv("INJECT_COUNT_FILE");
  if (path == nullptr) return;
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  for (int i = 0; i < kFunctions; ++i) fprintf(out, "%s %ld\n", kNames[i], counts[i]);
  fclose(out);
}

// Counts a call; true when this one is to fail.
bool Fails(int function) {
  ++counts[function];
  if (function != target || counts[function] != target_nth) return false;
  errno = target_errno;
  return true;
}

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// The mode argument is there only when a file may be created.
#define INSERTQUOTE_OPEN_WRAPPER(name)                                   \
  int name(const char* path, int flags, ...) {                          \
    mode_t mode = 0;                                                     \
    if (flags & (O_CREAT | O_TMPFILE)) {                                 \
      va_list args;                                                      \
      va_start(args, flags);                                             \
      mode = va_arg(args, mode_t);                                       \
      va_end(args);                                                      \
    }                                                                    \
    if (Fails(kOpen)) return -1;                                         \
    return Next<int(const char*, int, ...)>(#name)(path, flags, mode);   \
  }

INSERTQUOTE_OPEN_WRAPPER(open)
INSERTQUOTE_OPEN_WRAPPER(open64)

ssize_t read(int fd, void* buffer, size_t size) {
  if (fd > 2 && Fails(kRead)) return -1;
  auto* real = Next<ssize_t(int, void*, size_t)>("read");
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (fd > 2 && Fails(kWrite)) return -1;
  auto* real = Next<ssize_t(int, const void*, size_t)>("write");
  return real(fd, buffer, size);
}

int fsync(int fd) {
  if (Fails(kFsync)) return -1;
  auto* real = Next<int(int)>("fsync");
  return real(fd);
}

int rename(const char* from, const char* to) {
  if (Fails(kRename)) return -1;
  auto* real = Next<int(const char*, const char*)>("rename");
  return real(from, to);
}

int fchmod(int fd, mode_t mode) {
  if (Fails(kFchmod)) return -1;
  auto* real = Next<int(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Fails(kFchown)) return -1;
  auto* real = Next<int(int, uid_t, gid_t)>("fchown");
  return real(fd, owner, group);
}

int close(int fd) {
  if (fd > 2 && Fails(kClose)) {
    // A failed close still releases the descriptor on Linux.
    auto* real = Next<int(int)>("close");
    real(fd);
    errno = target_errno;
    return -1;
  }
  auto* real = Next<int(int)>("close");
  return real(fd);
}

int mkostemp(char* name, int flags) {
  if (Fails(kMkostemp)) return -1;
  auto* real = Next<int(char*, int)>("mkostemp");
  return real(name, flags);
}

int unlink(const char* path) {
  if (Fails(kUnlink)) return -1;
  auto* real = Next<int(const char*)>("unlink");
  return real(path);
}

int stat(const char* path, struct stat* info) {
  if (Fails(kStat)) return -1;
  auto* real = Next<int(const char*, struct stat*)>("stat");
  return real(path, info);
}

int fstat(int fd, struct stat* info) {
  if (fd > 2 && Fails(kFstat)) return -1;
  auto* real = Next<int(int, struct stat*)>("fstat");
  return real(fd, info);
}

int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (Fails(kOpenat)) return -1;
  return Next<int(int, const char*, int, ...)>("openat")(directory, path, flags, mode);
}

ssize_t readlinkat(int directory, const char* path, char* buffer, size_t size) {
  if (Fails(kReadlinkat)) return -1;
  auto* real = Next<ssize_t(int, const char*, char*, size_t)>("readlinkat");
  return real(directory, path, buffer, size);
}

int fstatat(int directory, const char* path, struct stat* info, int flags) {
  if (Fails(kFstatat)) return -1;
  auto* real = Next<int(int, const char*, struct stat*, int)>("fstatat");
  return real(directory, path, info, flags);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  if (Fails(kRenameat)) return -1;
  auto* real = Next<int(int, const char*, int, const char*)>("renameat");
  return real(from_directory, from, to_directory, to);
}

int unlinkat(int directory, const char* path, int flags) {
  if (Fails(kUnlinkat)) return -1;
  auto* real = Next<int(int, const char*, int)>("unlinkat");
  return real(directory, path, flags);
}

}  // extern "C"
