#pragma once

#include <memory>
#include <string>

#include "platform/fd_posix.h"
#include "platform/io_sizes.h"
#include "quote/failure.h"
#include "quote/file_access.h"

namespace insertquote::platform {

// Raise helpers that are always inlined, so that the raise address in the
// failure report is the place that called them.
[[noreturn, gnu::always_inline]] inline void FailCreate(const std::string& path) {
  Raise(FailureKind::kFCreateError, CannotCreateMessage(path));
}
[[noreturn, gnu::always_inline]] inline void FailWrite() {
  Raise(FailureKind::kWriteError, std::string(kWriteErrorMessage));
}

// Where a result goes once symbolic links are followed: a directory and a
// name in it that is not itself a symbolic link (and may not exist yet).
struct FinalTarget {
  Fd directory;
  std::string name;
};

// Follows symbolic links from PATH as the system does when it opens it:
// relative links against the directory that holds them, at most 40 links.
// Works relative to directory descriptors, so no path grows with the
// chain. Raises EFCreateError when a directory on the way cannot be
// opened or the chain is too long.
FinalTarget ResolveFinalTarget(const std::string& path);

// A regular (or missing) target, replaced by rename at commit.
std::unique_ptr<PendingResult> CreateReplacingResult(const std::string& path,
                                                     const IoSizes& sizes = {});

// A target that is not a regular file, written only at commit.
std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path,
                                                   const IoSizes& sizes = {});

}  // namespace insertquote::platform
