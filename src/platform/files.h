#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quote/byte_sink.h"

namespace insertquote::platform {

// An input file (or pipe, or device) read from start to end of stream.
class InputFile {
 public:
  // Raises EFOpenError "Cannot open file PATH" when the path cannot be
  // opened for reading or names a directory.
  static InputFile Open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Reads up to `size` bytes; returns 0 at the end of the stream. Raises
  // EReadError "Stream read error" when the system reports a read error.
  std::size_t Read(char* buffer, std::size_t size);
  void Close();

 private:
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// The result file, replaced as a whole or not at all.
//
// Bytes go to a new temporary file beside the target; Commit() flushes it
// to disk and renames it over the target, so a reader sees either the old
// file or the new one. A target that is not a regular file (a device, a
// pipe) is written directly. Destroying an uncommitted ResultFile removes
// the temporary file and leaves the target as it was.
class ResultFile : public ByteSink {
 public:
  // Raises EFCreateError "Cannot create file PATH" when the result cannot
  // be created, or the existing target may not be written.
  static std::unique_ptr<ResultFile> Create(const std::string& path);

  ~ResultFile() override;

  // Raises EWriteError "Stream write error".
  void Write(std::string_view bytes) override;

  // Puts the result in place. Raises EWriteError when the data cannot be
  // flushed, EFCreateError when the rename is refused.
  void Commit();

  struct State;
  explicit ResultFile(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace insertquote::platform
