#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quote/byte_sink.h"
#include "quote/line_splitter.h"

namespace insertquote {

// Turns template bytes into result bytes as they stream through: every line
// that carries the marker becomes the quotation, every line is followed by
// CR LF, and when no line carried the marker the quotation is added as the
// last line. Output is gathered in a fixed buffer and handed to the sink one
// full buffer at a time.
class TemplateRewriter {
 public:
  static constexpr std::size_t kDefaultBufferSize = 256 * 1024;

  TemplateRewriter(std::string_view quotation, ByteSink& sink,
                   std::size_t buffer_size = kDefaultBufferSize);

  void Feed(std::string_view chunk);
  // Ends the template and hands every remaining byte to the sink.
  void Finish();

  bool found_marker() const { return found_marker_; }

 private:
  void OnLine(std::string_view line);
  void Emit(std::string_view bytes);
  void Flush();

  std::string quotation_;
  ByteSink& sink_;
  LineSplitter splitter_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool found_marker_ = false;
};

// The whole pass over an in-memory template, for callers that have it all.
std::string RewriteTemplate(std::string_view template_bytes,
                            std::string_view quotation);

}  // namespace insertquote
