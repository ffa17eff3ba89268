// A program with a heap overrun on request, to prove that the heap checks
// under which the Windows tests run see one: `heap_overrun_probe overrun`
// writes one byte past the end of a block allocated as the tool allocates
// its buffers (operator new[], through the C runtime's malloc), then frees
// it; with no argument it stays within bounds. It prints "done" at its end.

#include <cstddef>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const bool overrun = argc > 1 && std::string(argv[1]) == "overrun";
  constexpr std::size_t kSize = 4096;
  char* const block = new char[kSize];
  // Volatile writes: the compiler would drop writes to a block that is
  // freed right after them.
  volatile char* const bytes = block;
  for (std::size_t i = 0; i < kSize + (overrun ? 1 : 0); ++i) bytes[i] = 'x';
  delete[] block;
  std::puts("done");
  return 0;
}
