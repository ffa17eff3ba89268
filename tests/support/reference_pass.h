#pragma once

// The pass as the README describes it, written for reading rather than
// speed: one byte at a time, whole strings, no chunks, no buffers. Tests
// and fuzzers compare the program's pass with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace insertquote::test {

// CR LF, a lone CR and a lone LF each end one line; a line end at the very
// end adds no empty line; a last line without a line end is still a line.
std::vector<std::string> ReferenceLines(std::string_view text);

// The line the draw picks from `lines` with the generator seeded by `seed`:
// line n (counting from 1) takes the place of the choice so far when a draw
// below n gives 0. Nothing for no lines.
std::optional<std::string> ReferenceChoice(const std::vector<std::string>& lines,
                                           std::uint64_t seed);

// Every line of the template that contains the marker becomes the
// quotation, every line is followed by CR LF, and the quotation is added as
// the last line when no line contained the marker.
std::string ReferenceRewrite(std::string_view template_bytes, std::string_view quotation);

// The whole page for these inputs, or nothing when QUOTESFILE has no line.
std::optional<std::string> ReferencePage(std::string_view quotes, std::string_view template_bytes,
                                         std::uint64_t seed);

}  // namespace insertquote::test
