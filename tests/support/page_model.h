#pragma once

// Inputs for comparing whole pages with the reference pass
// (support/reference_pass.h): templates of mixed line ends that meet every
// buffer boundary, and quotes files that draw a known quotation.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/constants.h"

namespace insertquote::test {

// A quotes file of about `size` bytes whose every line is `quotation`,
// ended in turn by LF, CR LF and CR: whichever line is drawn, the
// quotation is the same.
inline std::string QuotesOfOneText(const std::string& quotation, std::size_t size) {
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::string quotes;
  quotes.reserve(size + quotation.size() + 2);
  for (std::size_t i = 0; quotes.size() < size; ++i) quotes.append(quotation).append(kEnds[i % 3]);
  return quotes;
}

// How a mixed template is made: its size, the length its long lines reach,
// and the boundaries (buffer and window sizes) its segments are placed on.
struct TemplateShape {
  std::size_t size;
  std::size_t long_line;
  std::vector<std::size_t> boundaries;
};

// A template of runs of LF lines, CR LF lines and lone-CR lines, empty
// lines, marker lines (and near-misses), lines longer than every buffer,
// NUL and 0x80-0xFF bytes, with segments put on the given boundaries: a
// line end just before one, a CR just before and its LF just after, a
// marker across one.
inline std::string MixedTemplate(std::uint64_t seed, const TemplateShape& shape) {
  std::mt19937_64 random(seed);
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Line text is taken from a pool of bytes that holds no CR or LF, with
  // the marker's 'Q' and NUL and high bytes among them.
  std::string pool(65536, 'x');
  for (char& byte : pool) {
    const std::size_t pick = below(100);
    if (pick < 70) {
      byte = static_cast<char>('a' + below(26));
    } else if (pick < 80) {
      byte = ' ';
    } else if (pick < 84) {
      byte = 'Q';
    } else if (pick < 88) {
      byte = '<';
    } else if (pick < 92) {
      byte = '\0';
    } else {
      byte = static_cast<char>(0x80 + below(128));
    }
  }
  auto text = [&](std::size_t length) {
    std::string out;
    while (out.size() < length) {
      const std::size_t n = std::min(length - out.size(), pool.size());
      out.append(pool, below(pool.size() - n + 1), n);
    }
    return out;
  };
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::string basic;
  basic.reserve(shape.size + shape.long_line + 4096);
  // Pads with text up to `offset` bytes before the next multiple of
  // `boundary`.
  auto pad_to = [&](std::size_t boundary, std::size_t offset) {
    const std::size_t target =
        (basic.size() + offset + boundary - 1) / boundary * boundary - offset;
    basic.append(text(target - basic.size()));
  };
  while (basic.size() < shape.size) {
    switch (below(9)) {
      case 0:
      case 1:
      case 2: {  // a run of lines with one kind of end
        const char* end = kEnds[below(3)];
        for (std::size_t n = 1 + below(300); n > 0; --n) basic.append(text(below(90))).append(end);
        break;
      }
      case 3:  // lines with ends of every kind
        for (std::size_t n = 1 + below(100); n > 0; --n) {
          basic.append(text(below(40))).append(kEnds[below(3)]);
        }
        break;
      case 4:  // empty lines
        for (std::size_t n = 1 + below(20); n > 0; --n) basic.append(kEnds[below(3)]);
        break;
      case 5: {  // a marker line, or a near miss
        basic.append(text(below(30)));
        std::string marker = kMarker;
        if (below(4) == 0) marker.erase(below(marker.size()), 1);
        basic.append(marker).append(text(below(30))).append(kEnds[below(3)]);
        break;
      }
      case 6:  // now and then a long line, else a line or two
        basic
            .append(text(below(4) == 0 ? shape.long_line / 2 + below(shape.long_line) : below(200)))
            .append(kEnds[below(3)]);
        break;
      default: {  // something placed on a boundary
        const std::size_t boundary = shape.boundaries[below(shape.boundaries.size())];
        switch (below(4)) {
          case 0:  // a CR LF across it
            pad_to(boundary, 1);
            basic.append("\r\n");
            break;
          case 1: {  // a line end that ends just before it
            const std::string_view end = kEnds[below(3)];
            pad_to(boundary, end.size());
            basic.append(end);
            break;
          }
          case 2:  // a marker across it
            pad_to(boundary, 1 + below(std::string_view(kMarker).size() - 1));
            basic.append(std::string_view(kMarker)).append(kEnds[below(3)]);
            break;
          default:  // a CR alone just before it, a line after
            pad_to(boundary, 1);
            basic.append("\r").append(text(below(10))).append("\n");
            break;
        }
        break;
      }
    }
  }
  return basic;
}

}  // namespace insertquote::test
