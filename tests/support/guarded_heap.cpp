// Every block that operator new hands out in the tests is followed by guard
// bytes, checked when the block is deleted: a write past the end of any
// buffer then stops the test program with a message, in every build, not
// only under AddressSanitizer (which checks more, and keeps its own
// operator new: there this file adds nothing).

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/build_under_test.h"

#if !INSERTQUOTE_ADDRESS_SANITIZER

namespace {

// The size is kept in front of the block, in a header that keeps the
// block's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;
constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

void* Allocate(std::size_t size) noexcept {
  if (size > static_cast<std::size_t>(-1) - kHeader - kGuard) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(kHeader + size + kGuard));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  std::memset(raw + kHeader + size, kGuardByte, kGuard);
  return raw + kHeader;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (raw[kHeader + size + i] != kGuardByte) {
      std::fprintf(stderr, "heap block of %zu bytes at %p overrun: guard byte %zu changed\n", size,
                   block, i);
      std::abort();
    }
  }
  std::free(raw);
}

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

#endif
