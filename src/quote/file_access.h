#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quote/byte_sink.h"

namespace insertquote {

// An input opened for the pass, read once from start to end.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // The next bytes of the stream, at most `most` of them, in memory the
  // stream owns: they stay valid until the next call. Empty at the end of
  // the stream. Raises EReadError "Stream read error" when the system
  // reports a read error.
  virtual std::string_view Read(std::size_t most) = 0;
};

// The result while it is being written: nothing of it is visible at the
// target until Commit() succeeds. Destroying an uncommitted result leaves
// the target exactly as it was and nothing behind.
class PendingResult : public ByteSink {
 public:
  // Raises EWriteError "Stream write error" (possibly only at Commit()).
  void Write(std::string_view bytes) override = 0;
  // Puts the whole result at the target. Raises EFCreateError when the
  // target refuses it, EWriteError when the bytes cannot be stored.
  virtual void Commit() = 0;
};

// What the pass does besides reading an input while it reads it.
enum class InputReading {
  // Nothing else is read or written meanwhile: the system may read it
  // ahead from a second thread.
  kAlone,
  // The result is written meanwhile, and may have a thread of its own.
  kWhileWritingResult,
};

// How the pass reaches files: the system's own in the program, memory in
// tests.
class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // Raises EFOpenError "Cannot open file PATH".
  virtual std::unique_ptr<InputStream> OpenInput(const std::string& path, InputReading reading) = 0;
  // Prepares the result for PATH without changing anything there yet.
  // Raises EFCreateError "Cannot create file PATH" when it can already tell
  // that the target cannot receive the result.
  virtual std::unique_ptr<PendingResult> CreateResult(const std::string& path) = 0;
};

}  // namespace insertquote
