#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace insertquote {

// Splits a byte stream into lines as it arrives, chunk by chunk.
//
// CR LF, a lone CR and a lone LF each end one line; every other byte, NUL
// included, belongs to its line. A line end at the very end of the stream
// adds no empty line; a last line without a line end is still a line.
//
// Lines that lie whole inside a chunk are handed out as views into that
// chunk, so the common case copies nothing. Only the unfinished line at the
// end of a chunk is carried over, which bounds memory by the longest line.
class LineSplitter {
 public:
  // Calls on_line(std::string_view) for every line that `chunk` completes.
  // A view is valid only during its call.
  template <typename OnLine>
  void Feed(std::string_view chunk, OnLine&& on_line);

  // Ends the stream: hands out the last line if it had no line end.
  template <typename OnLine>
  void Finish(OnLine&& on_line);

 private:
  static const char* Find(const char* p, const char* end, char byte) {
    const void* hit = std::memchr(p, byte, static_cast<size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
  }

  std::string carry_;     // the unfinished line so far
  bool skip_lf_ = false;  // a CR ended the last chunk: its LF may follow
};

template <typename OnLine>
void LineSplitter::Feed(std::string_view chunk, OnLine&& on_line) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  if (p == end) return;
  if (skip_lf_) {
    skip_lf_ = false;
    if (*p == '\n') ++p;
  }
  // The next CR and LF are remembered until the scan passes them, so each
  // byte is searched once for each of the two.
  const char* next_cr = Find(p, end, '\r');
  const char* next_lf = Find(p, end, '\n');
  while (true) {
    if (next_cr < p) next_cr = Find(p, end, '\r');
    if (next_lf < p) next_lf = Find(p, end, '\n');
    const char* line_end = next_cr < next_lf ? next_cr : next_lf;
    if (line_end == end) break;
    if (carry_.empty()) {
      on_line(std::string_view(p, static_cast<size_t>(line_end - p)));
    } else {
      carry_.append(p, line_end);
      on_line(std::string_view(carry_));
      carry_.clear();
    }
    p = line_end + 1;
    if (*line_end == '\r') {
      if (p == end) {
        skip_lf_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
  carry_.append(p, end);
}

template <typename OnLine>
void LineSplitter::Finish(OnLine&& on_line) {
  if (!carry_.empty()) on_line(std::string_view(carry_));
  carry_.clear();
  skip_lf_ = false;
}

}  // namespace insertquote
