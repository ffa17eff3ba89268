/*
 * Names each failure kind after its exception class, builds the messages for open, create and
 * list-index failures, and throws a Failure carrying its kind and the address Raise was called
 * from.
 */
#include "quote/failure.h"

namespace insertquote {

std::string_view KindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kFOpenError: return "EFOpenError";
    case FailureKind::kFCreateError: return "EFCreateError";
    case FailureKind::kStringListError: return "EStringListError";
    case FailureKind::kReadError: return "EReadError";
    case FailureKind::kWriteError: return "EWriteError";
    case FailureKind::kOutOfMemory: return "EOutOfMemory";
  }
  // Reached only for a value that is none of the enumerators.
  return "Exception";
}

Failure::Failure(FailureKind kind, const std::string& message, const void* raise_address)
    : std::runtime_error(message), kind_(kind), raise_address_(raise_address) {}

// noinline keeps a frame of its own, so __builtin_return_address(0) is an address in the code that
// called Raise.
[[gnu::noinline]] void Raise(FailureKind kind, const std::string& message) {
  throw Failure(kind, message, __builtin_return_address(0));
}

std::string CannotOpenMessage(std::string_view path) {
  return "Cannot open file " + std::string(path);
}

std::string CannotCreateMessage(std::string_view path) {
  return "Cannot create file " + std::string(path);
}

std::string ListIndexMessage(long long index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}

}  // namespace insertquote
