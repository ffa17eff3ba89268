#include "platform/temporary_file_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace insertquote::platform {

namespace {

// The temporary result file that an interrupt must remove. A process has
// at most one; its name is kept in fixed storage that the signal handler
// can read without allocating.
struct PendingTemporary {
  std::atomic<bool> armed{false};
  int directory = -1;
  char name[256] = {};
};
PendingTemporary g_pending;

extern "C" void RemoveTemporaryAndDie(int signal_number) {
  if (g_pending.armed.load()) unlinkat(g_pending.directory, g_pending.name, 0);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Holds back the interrupt signals while a temporary file comes into being
// and is registered, so that none can slip in between.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Six letters that differ from run to run and from process to process.
std::string UniqueSuffix(unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  auto bits = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
              static_cast<unsigned long long>(getpid()) << 20 ^ attempt * 0xBF58476D1CE4E5B9ull;
  std::string suffix;
  for (int i = 0; i < 6; ++i, bits /= 62) suffix += kLetters[bits % 62];
  return suffix;
}

}  // namespace

bool TemporaryFile::Create(int directory, const std::string& target_name) {
  std::string base = target_name.substr(0, 200);  // the whole stays within NAME_MAX
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + base + ".insertquote-" + UniqueSuffix(attempt);
    InterruptsBlocked blocked;
    Fd fd = OpenAt(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd.valid()) {
      std::memcpy(g_pending.name, name.c_str(), name.size() + 1);
      g_pending.directory = directory;
      g_pending.armed.store(true);
      directory_ = directory;
      fd_ = std::move(fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

TemporaryFile::~TemporaryFile() {
  fd_.Close();
  if (g_pending.armed.exchange(false)) unlinkat(directory_, g_pending.name, 0);
}

const char* TemporaryFile::name() const { return g_pending.name; }

void TemporaryFile::Keep() { g_pending.armed.store(false); }

void InstallTemporaryFileCleanup() {
  struct sigaction action = {};
  action.sa_handler = RemoveTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old = {};
    // A signal that the caller asked us to ignore stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace insertquote::platform
