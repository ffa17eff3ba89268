// Writes deterministic benchmark inputs:
//   make_inputs template SIZE_MIB lf|crlf FILE   an HTML-like page, one marker line
//   make_inputs quotes SIZE_MIB FILE             one quotation per line
// Line lengths are drawn from a fixed-seed generator, so the same arguments
// always give the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Lcg {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return low + Next() % (high - low + 1);
  }

 private:
  std::uint64_t state_ = 20261212;
};

const char kWords[] =
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
    "tempor incididunt ut labore et dolore magna aliqua ";

// Text of exactly `length` bytes, words and blanks, starting at a random word.
void AppendText(std::string& out, std::size_t length, Lcg& random) {
  const std::size_t words = sizeof kWords - 1;
  std::size_t at = random.Next() % words;
  for (std::size_t i = 0; i < length; ++i) out += kWords[(at + i) % words];
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_inputs template SIZE_MIB lf|crlf FILE\n"
               "       make_inputs quotes SIZE_MIB FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  const bool is_template = kind == "template";
  if ((is_template && argc != 5) || (!is_template && (kind != "quotes" || argc != 4))) {
    return Usage();
  }
  const std::string line_end = is_template && std::strcmp(argv[3], "crlf") == 0 ? "\r\n" : "\n";
  std::FILE* out = std::fopen(argv[argc - 1], "wb");
  if (out == nullptr) return 1;

  Lcg random;
  std::string chunk;
  std::uint64_t written = 0;
  bool marker_written = false;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      if (is_template) {
        if (!marker_written && written + chunk.size() >= size / 2) {
          chunk += "<blockquote><!-- QUOTE HERE --></blockquote>" + line_end;
          marker_written = true;
          continue;
        }
        const std::size_t length = random.Between(20, 120);
        chunk += "<p>";
        AppendText(chunk, length - 7, random);
        chunk += "</p>" + line_end;
      } else {
        AppendText(chunk, random.Between(30, 200), random);
        chunk += line_end;
      }
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
    if (std::fwrite(chunk.data(), 1, n, out) != n) return 1;
    written += n;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
