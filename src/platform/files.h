#pragma once

#include <memory>
#include <string>

#include "platform/io_sizes.h"
#include "quote/file_access.h"

namespace insertquote::platform {

// The system's files, as the pass reaches them.
//
// A result for a regular file (or a missing one) is written to a new
// temporary file beside the target and renamed over it at commit, so a
// reader sees the old file or the new one, never a part. A target that is
// not a regular file (a pipe, a FIFO, a device) cannot be replaced: its
// result waits in memory, and past a small bound in an unnamed temporary
// file, and the target is opened and written only at commit. A path that
// names one of the descriptors the process was started with (/dev/stdout,
// /dev/fd/N) is that descriptor: its result waits the same way and is
// written through it, never to the file behind it.
//
// The sizes that cut its reads and writes are the program's tuned ones
// unless a test gives smaller ones.
class SystemFiles final : public FileAccess {
 public:
  explicit SystemFiles(const IoSizes& sizes = {}) : sizes_(sizes) {}

  std::unique_ptr<InputStream> OpenInput(const std::string& path, InputReading reading) override;
  std::unique_ptr<PendingResult> CreateResult(const std::string& path) override;

 private:
  IoSizes sizes_;
};

}  // namespace insertquote::platform
