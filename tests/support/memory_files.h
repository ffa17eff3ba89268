#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quote/failure.h"
#include "quote/file_access.h"

namespace insertquote::test {

// The operations of the pass on its files, as the memory file system
// counts them.
enum class Operation { kOpen, kRead, kCreate, kWrite, kCommit };

// Makes the nth call of one operation (on one path, for opening and
// reading) fail: with a Failure of the given kind, or, without a kind, as
// if memory had run out.
struct Fault {
  Operation operation;
  std::string path;  // empty: any path
  int nth = 1;
  std::optional<FailureKind> kind;  // none: std::bad_alloc
};

// Files in memory for the pass, with faults on demand. Results reach
// `files` only at a successful commit; inputs hand out at most
// `read_size` bytes a call, so that even small files take several reads.
class MemoryFiles final : public FileAccess {
 public:
  std::unique_ptr<InputStream> OpenInput(const std::string& path, InputReading reading) override;
  std::unique_ptr<PendingResult> CreateResult(const std::string& path) override;

  std::map<std::string, std::string> files;
  std::vector<Fault> faults;
  std::size_t read_size = 5;

  // What happened, in order: "open P", "end P" (the end of stream was
  // read), "close P", "create P", "commit P", "discard P".
  std::vector<std::string> events;
  int open_inputs = 0;
  int pending_results = 0;

  // Raises (or throws std::bad_alloc) when a fault is due for this call.
  void Count(Operation operation, const std::string& path);
  bool IsOpen(const std::string& path) const;

 private:
  std::map<std::pair<Operation, std::string>, int> calls_;
};

}  // namespace insertquote::test
