#pragma once

#include <cstddef>

namespace insertquote::platform {

// The sizes that decide where the system layer cuts its reads and writes
// and when it starts a helper thread. The program runs with these
// defaults; tests set them to a few bytes, so that every boundary of every
// buffer is met by small inputs. Every size is at least 1 where it is used.
struct IoSizes {
  // A result gets a writing thread only past this many bytes: below it,
  // starting the thread and touching the memory of its ring cost more
  // than the overlap saves (an 8 MiB result was slower with it, a 64 MiB
  // one much faster).
  std::size_t write_thread_from = std::size_t{16} << 20;
  // Each buffer of the writing thread's ring: large enough that a write
  // call moves a lot at once, small enough that the ring stays in the
  // processor's outer cache.
  std::size_t write_slot = 256 * 1024;
  // When the writing thread falls behind without having begun on a full
  // ring (another program holds its processor), the calling thread writes
  // this many bytes itself before it hands slots to the thread again: long
  // enough that the copies into a ring given up now and then cost little,
  // short enough that a processor freed again is soon used.
  std::size_t write_alone_span = std::size_t{16} << 20;
  // A regular input file of at least this size is read ahead by a second
  // thread: for a smaller one, starting it and touching its buffers costs
  // more than the overlap saves.
  std::size_t read_ahead_from = std::size_t{8} << 20;
  // What the reading thread reads at a time: few calls, and the same size
  // as the pass's own reads of the template, so a piece is used whole.
  std::size_t read_ahead_piece = 256 * 1024;
  // When the reading thread is found idle again with nothing read since
  // the last time (another program holds its processor), the calling
  // thread reads this many bytes itself before it lets the thread read
  // again, twice as many each further time: the same trade as
  // `write_alone_span`, without a copy to save.
  std::size_t read_alone_span = std::size_t{16} << 20;
  // A result that waits for a target that cannot be replaced (a pipe, a
  // device) stays in memory up to this size, and goes to an unnamed
  // temporary file past it: a page fits, a large result costs no memory.
  std::size_t spool_memory_bound = std::size_t{1} << 20;
  // The piece in which a stored result is copied to its target: large
  // enough for few calls, small enough to sit on the heap unnoticed.
  std::size_t copy_piece = 256 * 1024;
};

}  // namespace insertquote::platform
