/*
 * Serves the pass files held in memory: opening an input or creating a result first counts the
 * call against the planned faults, then logs an event and returns a stream that keeps a reference
 * to the owning MemoryFiles and updates its counters when made and destroyed. Inputs copy the
 * file's bytes and serve them in pieces of at most read_size; results gather their writes and
 * reach `files` only at Commit. So the MemoryFiles must outlive every stream it hands out.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace insertquote::test {

namespace {

class MemoryInput final : public InputStream {
 public:
  MemoryInput(MemoryFiles& files, std::string path, std::string bytes)
      : files_(files), path_(std::move(path)), bytes_(std::move(bytes)) {
    ++files_.open_inputs;
  }
  ~MemoryInput() override {
    --files_.open_inputs;
    files_.events.push_back("close " + path_);
  }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  std::string_view Read(std::size_t most) override {
    files_.Count(Operation::kRead, path_);
    // The smallest of the request, read_size and what is left: 12 bytes with read_size 5 give
    // reads of 5, 5 and 2, then 0, and each read at the end logs another "end".
    const std::size_t n = std::min({most, files_.read_size, bytes_.size() - position_});
    // A copy in a block of exactly its size, as a stream's own buffer would
    // hold it: a read past the piece's end shows under a sanitizer.
    piece_.reset(n == 0 ? nullptr : new char[n]);
    if (n != 0) std::memcpy(piece_.get(), bytes_.data() + position_, n);
    position_ += n;
    if (n == 0) files_.events.push_back("end " + path_);
    return std::string_view(piece_.get(), n);
  }

 private:
  MemoryFiles& files_;
  std::string path_;
  std::string bytes_;
  std::size_t position_ = 0;
  std::unique_ptr<char[]> piece_;
};

class MemoryResult final : public PendingResult {
 public:
  MemoryResult(MemoryFiles& files, std::string path) : files_(files), path_(std::move(path)) {
    ++files_.pending_results;
  }
  ~MemoryResult() override {
    --files_.pending_results;
    // A result destroyed without a successful Commit, including one whose Commit raised, logs
    // "discard", and `files` keeps its old contents.
    if (!committed_) files_.events.push_back("discard " + path_);
  }
  MemoryResult(const MemoryResult&) = delete;
  MemoryResult& operator=(const MemoryResult&) = delete;

  void Write(std::string_view bytes) override {
    files_.Count(Operation::kWrite, path_);
    bytes_.append(bytes);
  }
  void Commit() override {
    // Counted before the open check, so a fault planned for this commit fires first.
    files_.Count(Operation::kCommit, path_);
    // Like a system without shared access: a file still open for reading
    // cannot be replaced.
    if (files_.IsOpen(path_)) Raise(FailureKind::kFCreateError, CannotCreateMessage(path_));
    // Replaces any earlier contents of the path.
    files_.files[path_] = bytes_;
    committed_ = true;
    files_.events.push_back("commit " + path_);
  }

 private:
  MemoryFiles& files_;
  std::string path_;
  std::string bytes_;
  bool committed_ = false;
};

}  // namespace

void MemoryFiles::Count(Operation operation, const std::string& path) {
  // Calls are counted per pair of operation and path, from 1. A fault with an empty path compares
  // nth with that per-path count: {kRead, "", 2} fires on the second read of each path.
  const int call = ++calls_[{operation, path}];
  for (const Fault& fault : faults) {
    if (fault.operation != operation || fault.nth != call) continue;
    if (!fault.path.empty() && fault.path != path) continue;
    // A fault with no kind acts as running out of memory.
    if (!fault.kind) throw std::bad_alloc();
    switch (*fault.kind) {
      case FailureKind::kFOpenError: Raise(*fault.kind, CannotOpenMessage(path));
      case FailureKind::kFCreateError: Raise(*fault.kind, CannotCreateMessage(path));
      case FailureKind::kReadError: Raise(*fault.kind, std::string(kReadErrorMessage));
      case FailureKind::kWriteError: Raise(*fault.kind, std::string(kWriteErrorMessage));
      // Kinds without a message of their own are raised with an empty one.
      default: Raise(*fault.kind, "");
    }
  }
}

bool MemoryFiles::IsOpen(const std::string& path) const {
  // Counts opens minus closes in the event log: a path opened twice and closed once is still open.
  int opened = 0;
  for (const std::string& event : events) {
    if (event == "open " + path) ++opened;
    if (event == "close " + path) --opened;
  }
  return opened > 0;
}

std::unique_ptr<InputStream> MemoryFiles::OpenInput(const std::string& path,
                                                    InputReading /*reading*/) {
  Count(Operation::kOpen, path);
  const auto file = files.find(path);
  // The call has been counted already, so a fault on opening fires even for a path that is absent;
  // "open" is logged only on success.
  if (file == files.end()) Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  events.push_back("open " + path);
  return std::make_unique<MemoryInput>(*this, path, file->second);
}

std::unique_ptr<PendingResult> MemoryFiles::CreateResult(const std::string& path) {
  // Only a planned fault makes creating fail; `files` is left untouched until the commit.
  Count(Operation::kCreate, path);
  events.push_back("create " + path);
  return std::make_unique<MemoryResult>(*this, path);
}

}  // namespace insertquote::test
