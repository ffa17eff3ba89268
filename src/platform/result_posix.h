#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/fd_posix.h"
#include "platform/io_sizes.h"
#include "quote/failure.h"
#include "quote/file_access.h"

namespace insertquote::platform {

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

// When PATH, its symbolic links followed, names an entry of this
// process's own directory of descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N): the descriptor's number, or -1 when the name can be
// no descriptor's; nothing for any other path, one through a missing
// directory included. Raises EFCreateError when a directory on the way
// cannot be opened for another reason or a link cannot be read. The
// entry itself is never followed: it would lead to the file behind the
// descriptor, or to a name such as "log (deleted)".
std::optional<int> DescriptorNamedBy(const std::string& path);

// A regular (or missing) target, replaced by rename at commit.
std::unique_ptr<PendingResult> CreateReplacingResult(const std::string& path,
                                                     const IoSizes& sizes = {});

// A target that is not a regular file, written only at commit.
std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path,
                                                   const IoSizes& sizes = {});

// A descriptor the process was started with, written through at commit
// at its own offset and with its own flags, whatever it is open on.
// Raises EFCreateError for a descriptor that was not open at start or is
// not open for writing (a directory is never).
std::unique_ptr<PendingResult> CreateDescriptorResult(const std::string& path, int descriptor,
                                                      const IoSizes& sizes);

}  // namespace insertquote::platform
