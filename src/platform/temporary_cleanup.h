#pragma once

namespace insertquote::platform {

// Makes an interrupt (or a request to terminate) remove the temporary
// result file being written before the process dies of it.
void InstallTemporaryFileCleanup();

}  // namespace insertquote::platform
