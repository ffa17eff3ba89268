#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/io_sizes.h"
#include "quote/file_access.h"

namespace insertquote::platform {

// The directory part of a path, with its separator; "" for a bare name.
std::string DirectoryPrefix(const std::string& path);
// The path without its directory part.
std::string BaseName(const std::string& path);

// Opens a path for its metadata only: no read or write access, so no
// other opener's sharing mode (our own open template's included) stands in
// the way. INVALID_HANDLE_VALUE when it cannot.
HANDLE OpenForMetadata(const std::string& path);

// The path of the file an open handle refers to, links resolved; the
// given path when the system cannot tell.
std::string FinalPath(HANDLE handle, const std::string& fallback);

// What a handle is open on. Only a character device (NUL, CON) or a pipe
// is written in place; a disk file is replaced; a handle whose kind the
// system cannot tell is neither.
enum class FileKind { kDisk, kDeviceOrPipe, kUnknown };
FileKind KindOf(HANDLE handle);

// A disk file (or a missing one), replaced by a rename at commit.
// `existing`: the target opened for its metadata, or INVALID_HANDLE_VALUE
// when there is no such file yet.
std::unique_ptr<PendingResult> CreateReplacingResult(const std::string& path, HANDLE existing);

// A device (NUL, CON) or a pipe: it cannot be replaced, so it is opened and
// written only at commit.
std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path, const IoSizes& sizes);

}  // namespace insertquote::platform
