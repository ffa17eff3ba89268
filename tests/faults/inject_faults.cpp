// Preloaded into the tool by the fault-injection tests. It makes the Nth
// call of one chosen operation fail with a chosen errno (and, on request,
// a number of calls from there, or every later one), counts the
// operations it wraps, records their order, and can pin the system clock:
//
//   INJECT_CALL=write INJECT_NTH=2 INJECT_ERRNO=28   2nd write fails, ENOSPC
//   INJECT_CALL=read INJECT_NTH=3 INJECT_REPEAT=1    reads fail from the 3rd on
//   INJECT_CALL=open-exclusive INJECT_TIMES=3        the first 3 creations of
//     INJECT_ERRNO=17                                a new file find its name
//                                                    taken (EEXIST)
//   INJECT_CALL=malloc INJECT_NTH=40                 the 40th allocation fails
//   INJECT_CALL=thread                               no thread can be started
//   INJECT_COUNT_FILE=path                           "name count" lines at exit
//   INJECT_TRACE_FILE=path                           the calls in order, below
//   INJECT_REALTIME=1773531000.250                   the clock shows this UTC
//                                                    instant (seconds.millis)
//
// Operations are named by what they do, not only by the function: opening
// a directory ("open-directory") is told apart from opening a file
// ("open") and from creating a new file that must not exist yet
// ("open-exclusive", O_CREAT | O_EXCL), and flushing a directory
// ("fsync-directory") from flushing a file ("fsync-file"), by fsync or
// fdatasync alike; looking at a file by its path ("stat") from looking at
// a name in an open directory ("stat-in-directory"). A change in the order
// of the calls thus cannot turn the failure of one into the failure of
// another.
//
// The trace has one call a line, three fields apart by tabs: the
// operation's name; the file it acted on as DEVICE:INODE (for a call on a
// descriptor, the descriptor's file; for an open, a rename or an unlink,
// the directory that holds the name), or "-"; and the name it was given,
// as given, or nothing. A rename names its new name and that one's
// directory. Calls that fail by injection are recorded too.
//
// Only calls on files count: descriptors 0, 1 and 2 are left alone, so
// that the failure report itself still reaches the test. The counts are
// atomic: a large result is written by a second thread of the tool.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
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
  kOpenExclusive,
  kOperations
};
const char* const kNames[kOperations] = {
    "open",       "open-directory",  "read",          "write",
    "fsync-file", "fsync-directory", "rename",        "fchmod",
    "fchown",     "close",           "mkostemp",      "unlink",
    "stat",       "fstat",           "malloc",        "stat-in-directory",
    "readlink",   "thread",          "open-exclusive"};

std::atomic<long> counts[kOperations];
int target = -1;
long target_nth;
long target_times;
int target_errno;
bool repeat;

// The order of the operations, for INJECT_TRACE_FILE (allocations left
// out: there are many, and their order says little). Mapped only for a
// run that asks for it, since the wrappers must not allocate.
struct TraceEntry {
  unsigned char operation;
  bool has_file;
  unsigned long long device, inode;
  char name[256];
};
constexpr int kTraceLength = 4096;
TraceEntry* trace;
std::atomic<int> trace_length;

bool clock_pinned;
timespec pinned_clock;

// The whole of a variable's value as a number; a value that is not one
// stops the program, so that a test that misspells it fails instead of
// injecting something else.
long EnvironmentNumber(const char* name, long fallback) {
  const char* value = getenv(name);
  if (value == nullptr) return fallback;
  char* end = nullptr;
  errno = 0;
  const long number = strtol(value, &end, 10);
  if (end == value || *end != '\0' || errno != 0) {
    // Descriptor 2 is left alone by the wrappers; nothing here allocates.
    for (const char* part : {"inject_faults: ", name, " is not a number\n"}) {
      (void)!write(2, part, strlen(part));
    }
    abort();
  }
  return number;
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
  if (getenv("INJECT_TRACE_FILE") != nullptr) {
    void* room = mmap(nullptr, kTraceLength * sizeof(TraceEntry), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room != MAP_FAILED) trace = static_cast<TraceEntry*>(room);
  }
  if (const char* instant = getenv("INJECT_REALTIME")) PinClock(instant);
  const char* call = getenv("INJECT_CALL");
  if (call == nullptr) return;
  for (int i = 0; i < kOperations; ++i) {
    if (strcmp(call, kNames[i]) == 0) target = i;
  }
  target_nth = EnvironmentNumber("INJECT_NTH", 1);
  target_times = EnvironmentNumber("INJECT_TIMES", 1);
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
  if (const char* path = getenv("INJECT_TRACE_FILE"); path != nullptr && trace != nullptr) {
    if (FILE* out = std::fopen(path, "w")) {
      const int length = std::min(trace_length.load(), kTraceLength);
      for (int i = 0; i < length; ++i) {
        const TraceEntry& entry = trace[i];
        fprintf(out, "%s\t", kNames[entry.operation]);
        if (entry.has_file) {
          fprintf(out, "%llu:%llu", entry.device, entry.inode);
        } else {
          fprintf(out, "-");
        }
        fprintf(out, "\t%s\n", entry.name);
      }
      fclose(out);
    }
  }
}

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// What a traced call acted on: a descriptor's file, or the directory that
// holds a name (looked up relative to `directory`, as the call does).
struct Subject {
  int fd = -1;
  int directory = AT_FDCWD;
  const char* name = nullptr;
};

Subject OnDescriptor(int fd) { return {fd, AT_FDCWD, nullptr}; }
Subject OnName(int directory, const char* name) { return {-1, directory, name}; }

void Identify(const Subject& subject, TraceEntry& entry) {
  struct stat info = {};
  const int saved = errno;
  if (subject.fd >= 0) {
    entry.has_file = Next<int(int, struct stat*)>("fstat")(subject.fd, &info) == 0;
  } else if (subject.name != nullptr) {
    // The directory part of the name: all up to its last slash.
    char directory[4096] = ".";
    if (const char* slash = strrchr(subject.name, '/')) {
      const auto length = static_cast<std::size_t>(slash - subject.name);
      if (length == 0) {
        strcpy(directory, "/");
      } else if (length < sizeof directory) {
        memcpy(directory, subject.name, length);
        directory[length] = '\0';
      }
    }
    auto* real = Next<int(int, const char*, struct stat*, int)>("fstatat");
    entry.has_file = real(subject.directory, directory, &info, 0) == 0;
  }
  if (entry.has_file) {
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
  }
  if (subject.name != nullptr) {
    strncpy(entry.name, subject.name, sizeof entry.name - 1);
    entry.name[sizeof entry.name - 1] = '\0';
  }
  errno = saved;
}

// Counts an operation, and records it with what it acted on; true when
// this one is to fail.
bool Fails(Operation operation, const Subject& subject = {}) {
  const long count = ++counts[operation];
  if (operation != kMalloc && trace != nullptr) {
    const int at = trace_length++;
    if (at < kTraceLength) {
      trace[at].operation = static_cast<unsigned char>(operation);
      Identify(subject, trace[at]);
    }
  }
  if (operation != target) return false;
  if (count < target_nth || (!repeat && count >= target_nth + target_times)) return false;
  errno = target_errno;
  return true;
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

Operation OpenKind(int directory_fd, const char* path, int flags) {
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return kOpenExclusive;
  return NamesDirectory(directory_fd, path, flags) ? kOpenDirectory : kOpen;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// The mode argument is there only when a file may be created.
#define INSERTQUOTE_OPEN_WRAPPER(name)                                             \
  int name(const char* path, int flags, ...) {                                     \
    va_list args;                                                                  \
    va_start(args, flags);                                                         \
    const mode_t mode = ModeArgument(flags, args);                                 \
    va_end(args);                                                                  \
    if (Fails(OpenKind(AT_FDCWD, path, flags), OnName(AT_FDCWD, path))) return -1; \
    return Next<int(const char*, int, ...)>(#name)(path, flags, mode);             \
  }

#define INSERTQUOTE_OPENAT_WRAPPER(name)                                                  \
  int name(int directory_fd, const char* path, int flags, ...) {                          \
    va_list args;                                                                         \
    va_start(args, flags);                                                                \
    const mode_t mode = ModeArgument(flags, args);                                        \
    va_end(args);                                                                         \
    if (Fails(OpenKind(directory_fd, path, flags), OnName(directory_fd, path))) {         \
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
  if (fd > 2 && Fails(kRead, OnDescriptor(fd))) return -1;
  auto* real = Next<ssize_t(int, void*, size_t)>("read");
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (fd > 2 && Fails(kWrite, OnDescriptor(fd))) return -1;
  auto* real = Next<ssize_t(int, const void*, size_t)>("write");
  return real(fd, buffer, size);
}

int fsync(int fd) {
  if (Fails(IsDirectory(fd) ? kFsyncDirectory : kFsyncFile, OnDescriptor(fd))) return -1;
  auto* real = Next<int(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (Fails(IsDirectory(fd) ? kFsyncDirectory : kFsyncFile, OnDescriptor(fd))) return -1;
  auto* real = Next<int(int)>("fdatasync");
  return real(fd);
}

int rename(const char* from, const char* to) {
  if (Fails(kRename, OnName(AT_FDCWD, to))) return -1;
  auto* real = Next<int(const char*, const char*)>("rename");
  return real(from, to);
}

int fchmod(int fd, mode_t mode) {
  if (Fails(kFchmod, OnDescriptor(fd))) return -1;
  auto* real = Next<int(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Fails(kFchown, OnDescriptor(fd))) return -1;
  auto* real = Next<int(int, uid_t, gid_t)>("fchown");
  return real(fd, owner, group);
}

int close(int fd) {
  if (fd > 2 && Fails(kClose, OnDescriptor(fd))) {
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
  if (Fails(kUnlink, OnName(AT_FDCWD, path))) return -1;
  auto* real = Next<int(const char*)>("unlink");
  return real(path);
}

int stat(const char* path, struct stat* info) {
  if (Fails(kStat)) return -1;
  auto* real = Next<int(const char*, struct stat*)>("stat");
  return real(path, info);
}

int fstat(int fd, struct stat* info) {
  if (fd > 2 && Fails(kFstat, OnDescriptor(fd))) return -1;
  auto* real = Next<int(int, struct stat*)>("fstat");
  return real(fd, info);
}

// The *at forms, relative to a directory descriptor, count as the
// operations they stand for.
int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  if (Fails(kRename, OnName(to_directory, to))) return -1;
  auto* real = Next<int(int, const char*, int, const char*)>("renameat");
  return real(from_directory, from, to_directory, to);
}

int unlinkat(int directory, const char* path, int flags) {
  if (Fails(kUnlink, OnName(directory, path))) return -1;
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
