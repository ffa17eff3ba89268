#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io_sizes.h"
#include "quote/file_access.h"

namespace insertquote::platform {

// The system's side of a spooled result: a spill file for what does not
// fit in memory, and the target, opened and written only at commit.
class SpoolTarget {
 public:
  virtual ~SpoolTarget() = default;

  // Opens an unnamed temporary file, gone however the process ends; false
  // when it cannot.
  virtual bool OpenSpill() = 0;
  virtual bool AppendToSpill(std::string_view bytes) = 0;

  // Opens the target for writing; raises EFCreateError when it cannot.
  virtual void Open() = 0;
  virtual bool Write(std::string_view bytes) = 0;
  // Appends the spill file, from its start, `piece` bytes at a time.
  virtual bool CopySpill(std::size_t piece) = 0;
  // False when closing reports lost data.
  virtual bool Close() = 0;
};

// A result for a target that cannot be replaced (a device, a pipe, a
// descriptor): it waits in memory up to IoSizes::spool_memory_bound and
// in the spill file past that, and reaches the target at commit, so a
// failed run writes nothing there.
class SpooledResult final : public PendingResult {
 public:
  SpooledResult(std::unique_ptr<SpoolTarget> target, const IoSizes& sizes)
      : target_(std::move(target)), sizes_(sizes) {}

  void Write(std::string_view bytes) override;
  void Commit() override;

 private:
  std::unique_ptr<SpoolTarget> target_;
  IoSizes sizes_;
  std::string memory_;
  bool spilled_ = false;
};

}  // namespace insertquote::platform
