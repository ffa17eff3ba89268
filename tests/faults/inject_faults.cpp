// Preloaded into the tool by the fault-injection tests. It makes the Nth
// call of one chosen operation fail with a chosen errno (and, on request,
// every later one too), counts the operations it wraps, records their
// order, and can pin the system clock:
//
//   INJECT_CALL=write INJECT_NTH=2 INJECT_ERRNO=28   2nd write fails, ENOSPC
//   INJECT_CALL=read INJECT_NTH=3 INJECT_REPEAT=1    reads fail from the 3rd on
//   INJECT_CALL=malloc INJECT_NTH=40                 the 40th allocation fails
//   INJECT_CALL=thread                               no thread can be started
//   INJECT_COUNT_FILE=path                           "name count" lines at exit
//   INJECT_TRACE_FILE=path                           one name a line, in order
//   INJECT_REALTIME=1773531000.250                   the clock shows this UTC
//                                                    instant (seconds.millis)
//
// Operations are named by what they do, not only by the function: opening
// a directory ("open-directory") is told apart from opening a file
// ("open"), and flushing a directory ("fsync-directory") from flushing a
// file ("fsync-file"); looking at a file by its path ("stat") from
// looking at a name in an open directory ("stat-in-directory"). A change in the order of the calls
// thus cannot turn the failure of one into the failure of another.
//
// Only calls on files count: descriptors 0, 1 and 2 are left alone, so
// that the failure report itself still reaches the test. The counts are
// atomic: a large result is written by a second thread of the tool.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(size_t size);

namespace {

enum Operation {
  kOpen,
  kOpenDirectory,
  kRead,
  kWrite,
  kFsyncFile,
  kFsyncDirectory,
  kRename,
  kFchmod,
  kFchown,
  kClose,
  kMkostemp,
  kUnlink,
  kStat,
  kFstat,
  kMalloc,
  kStatInDirectory,
  kReadlink,
  kThread,
  kOperations
};
const char* const kNames[kOperations] = {
    "open",       "open-directory",  "read",     "write",
    "fsync-file", "fsync-directory", "rename",   "fchmod",
    "fchown",     "close",           "mkostemp", "unlink",
    "stat",       "fstat",           "malloc",   "stat-in-directory",
    "readlink",   "thread"};

std::atomic<long> counts[kOperations];
int target = -1;
long target_nth;
int target_errno;
bool repeat;

// The order of the operations, for INJECT_TRACE_FILE (allocations left
// out: there are many, and their order says little).
constexpr int kTraceLength = 4096;
unsigned char trace[kTraceLength];
std::atomic<int> trace_length;

bool clock_pinned;
timespec pinned_clock;

long EnvironmentNumber(const char* name, long fallback) {
  const char* value = getenv(name);
  return value != nullptr ? atol(value) : fallback;
}

void PinClock(const char* value) {
  char* fraction = nullptr;
  pinned_clock.tv_sec = strtol(value, &fraction, 10);
  long nanoseconds = 0;
  if (fraction != nullptr && *fraction == '.') {
    long scale = 100000000;
    for (const char* digit = fraction + 1; *digit >= '0' && *digit <= '9' && scale > 0; ++digit) {
      nanoseconds += (*digit - '0') * scale;
      scale /= 10;
    }
  }
  pinned_clock.tv_nsec = nanoseconds;
  clock_pinned = true;
}

__attribute__((constructor)) void Setup() {
  if (const char* instant = getenv("INJECT_REALTIME")) PinClock(instant);
  const char* call = getenv("INJECT_CALL");
  if (call == nullptr) return;
  for (int i = 0; i < kOperations; ++i) {
    if (strcmp(call, kNames[i]) == 0) target = i;
  }
  target_nth = EnvironmentNumber("INJECT_NTH", 1);
  target_errno = static_cast<int>(EnvironmentNumber("INJECT_ERRNO", EIO));
  repeat = EnvironmentNumber("INJECT_REPEAT", 0) != 0;
}

__attribute__((destructor)) void Report() {
  // No failure while the reports are written.
  target = -1;
  if (const char* path = getenv("INJECT_COUNT_FILE")) {
    if (FILE* out = std::fopen(path, "w")) {
      for (int i = 0; i < kOperations; ++i) fprintf(out, "%s %ld\n", kNames[i], counts[i].load());
      fclose(out);
    }
  }
  if (const char* path = getenv("INJECT_TRACE_FILE")) {
    if (FILE* out = std::fopen(path, "w")) {
      const int length = std::min(trace_length.load(), kTraceLength);
      for (int i = 0; i < length; ++i) fprintf(out, "%s\n", kNames[trace[i]]);
      fclose(out);
    }
  }
}

// Counts an operation; true when this one is to fail.
bool Fails(Operation operation) {
  const long count = ++counts[operation];
  if (operation != kMalloc) {
    const int at = trace_length++;
    if (at < kTraceLength) trace[at] = static_cast<unsigned char>(operation);
  }
  if (operation != target) return false;
  if (count != target_nth && !(repeat && count > target_nth)) {
    return false;
  }
  errno = target_errno;
  return true;
}

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

bool IsDirectory(int fd) {
  struct stat info;
  auto* real = Next<int(int, struct stat*)>("fstat");
  return real(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

bool NamesDirectory(int directory_fd, const char* path, int flags) {
  if (flags & O_DIRECTORY) return true;
  if (flags & (O_CREAT | O_TMPFILE)) return false;
  struct stat info;
  auto* real = Next<int(int, const char*, struct stat*, int)>("fstatat");
  return real(directory_fd, path, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// The mode argument is there only when a file may be created.
#define INSERTQUOTE_OPEN_WRAPPER(name)                                                    \
  int name(const char* path, int flags, ...) {                                            \
    va_list args;                                                                         \
    va_start(args, flags);                                                                \
    const mode_t mode = ModeArgument(flags, args);                                        \
    va_end(args);                                                                         \
    if (Fails(NamesDirectory(AT_FDCWD, path, flags) ? kOpenDirectory : kOpen)) return -1; \
    return Next<int(const char*, int, ...)>(#name)(path, flags, mode);                    \
  }

#define INSERTQUOTE_OPENAT_WRAPPER(name)                                                  \
  int name(int directory_fd, const char* path, int flags, ...) {                          \
    va_list args;                                                                         \
    va_start(args, flags);                                                                \
    const mode_t mode = ModeArgument(flags, args);                                        \
    va_end(args);                                                                         \
    if (Fails(NamesDirectory(directory_fd, path, flags) ? kOpenDirectory : kOpen)) {      \
      return -1;                                                                          \
    }                                                                                     \
    return Next<int(int, const char*, int, ...)>(#name)(directory_fd, path, flags, mode); \
  }

INSERTQUOTE_OPEN_WRAPPER(open)
INSERTQUOTE_OPEN_WRAPPER(open64)
INSERTQUOTE_OPENAT_WRAPPER(openat)
INSERTQUOTE_OPENAT_WRAPPER(openat64)

void* malloc(size_t size) {
  if (Fails(kMalloc)) return nullptr;
  return __libc_malloc(size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  if (Fails(kThread)) return EAGAIN;
  auto* real =
      Next<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  return real(thread, attributes, start, argument);
}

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
  if (Fails(IsDirectory(fd) ? kFsyncDirectory : kFsyncFile)) return -1;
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
    const int error = errno;
    auto* real = Next<int(int)>("close");
    real(fd);
    errno = error;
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

// The *at forms, relative to a directory descriptor, count as the
// operations they stand for.
int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  if (Fails(kRename)) return -1;
  auto* real = Next<int(int, const char*, int, const char*)>("renameat");
  return real(from_directory, from, to_directory, to);
}

int unlinkat(int directory, const char* path, int flags) {
  if (Fails(kUnlink)) return -1;
  auto* real = Next<int(int, const char*, int)>("unlinkat");
  return real(directory, path, flags);
}

int fstatat(int directory, const char* path, struct stat* info, int flags) {
  if (Fails(kStatInDirectory)) return -1;
  auto* real = Next<int(int, const char*, struct stat*, int)>("fstatat");
  return real(directory, path, info, flags);
}

ssize_t readlinkat(int directory, const char* path, char* buffer, size_t size) {
  if (Fails(kReadlink)) return -1;
  auto* real = Next<ssize_t(int, const char*, char*, size_t)>("readlinkat");
  return real(directory, path, buffer, size);
}

// The pinned clock, for every way the time of day can be asked for.
int clock_gettime(clockid_t clock, timespec* now) {
  if (clock_pinned && clock == CLOCK_REALTIME) {
    *now = pinned_clock;
    return 0;
  }
  auto* real = Next<int(clockid_t, timespec*)>("clock_gettime");
  return real(clock, now);
}

int gettimeofday(timeval* now, void* zone) {
  if (clock_pinned) {
    now->tv_sec = pinned_clock.tv_sec;
    now->tv_usec = pinned_clock.tv_nsec / 1000;
    return 0;
  }
  auto* real = Next<int(timeval*, void*)>("gettimeofday");
  return real(now, zone);
}

time_t time(time_t* now) {
  if (clock_pinned) {
    if (now != nullptr) *now = pinned_clock.tv_sec;
    return pinned_clock.tv_sec;
  }
  auto* real = Next<time_t(time_t*)>("time");
  return real(now);
}

}  // extern "C"
