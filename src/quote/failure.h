#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace insertquote {

// The kinds of failure a run can end with. Their names are part of the
// failure report, which scripts and users read.
enum class FailureKind {
  kFOpenError,
  kFCreateError,
  kStringListError,
  kReadError,
  kWriteError,
  kOutOfMemory,
};

std::string_view KindName(FailureKind kind);

// A failure that ends the run: its kind, its message and the code address
// of the place that raised it, all three shown in the failure report.
class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message, const void* raise_address);

  FailureKind kind() const { return kind_; }
  std::string_view message() const { return what(); }
  const void* raise_address() const { return raise_address_; }

 private:
  FailureKind kind_;
  const void* raise_address_;
};

// Throws a Failure whose raise address is the caller's call site. Never
// inlined, so that the return address names the raising function.
[[noreturn]] void Raise(FailureKind kind, const std::string& message);

// The messages that go with the kinds; paths are inserted as passed.
std::string CannotOpenMessage(std::string_view path);
std::string CannotCreateMessage(std::string_view path);
std::string ListIndexMessage(long long index);
inline constexpr std::string_view kReadErrorMessage = "Stream read error";
inline constexpr std::string_view kWriteErrorMessage = "Stream write error";
inline constexpr std::string_view kOutOfMemoryMessage = "Out of memory";

// The failures of the system's files, for the layer that reaches them.
// Always inlined, so that the raise address in the failure report is the
// place that called them.
[[noreturn, gnu::always_inline]] inline void FailCreate(const std::string& path) {
  Raise(FailureKind::kFCreateError, CannotCreateMessage(path));
}
[[noreturn, gnu::always_inline]] inline void FailRead() {
  Raise(FailureKind::kReadError, std::string(kReadErrorMessage));
}
[[noreturn, gnu::always_inline]] inline void FailWrite() {
  Raise(FailureKind::kWriteError, std::string(kWriteErrorMessage));
}

}  // namespace insertquote
