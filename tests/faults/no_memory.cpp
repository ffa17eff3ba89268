// Preloaded into the tool by the tests of exhausted memory: every
// allocation fails, from the very first one the process makes (the C++
// runtime's own, before main, included). Nothing here allocates or reads
// the environment, so that it works before any library is set up.

#include <cerrno>
#include <cstddef>

extern "C" {

void* malloc(std::size_t) {
  errno = ENOMEM;
  return nullptr;
}

void* calloc(std::size_t, std::size_t) {
  errno = ENOMEM;
  return nullptr;
}

void* realloc(void*, std::size_t) {
  errno = ENOMEM;
  return nullptr;
}

void* aligned_alloc(std::size_t, std::size_t) {
  errno = ENOMEM;
  return nullptr;
}

void* memalign(std::size_t, std::size_t) {
  errno = ENOMEM;
  return nullptr;
}

int posix_memalign(void**, std::size_t, std::size_t) { return ENOMEM; }

}  // extern "C"
