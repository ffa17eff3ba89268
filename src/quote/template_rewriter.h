#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>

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
  bool InChunk(std::string_view line) const;
  bool LineCarriesMarker(std::string_view line);
  void FlushRun();
  // Copies into the buffer; the common small case is inline.
  void Emit(std::string_view bytes) {
    if (bytes.size() < buffer_size_ - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      EmitLarge(bytes);
    }
  }
  // Emits a line and its CR LF.
  void EmitLine(std::string_view line) {
    if (line.size() + 2 < buffer_size_ - used_) {
      char* out = buffer_.get() + used_;
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      used_ += line.size() + 2;
    } else {
      EmitLarge(line);
      EmitLarge("\r\n");
    }
  }
  void EmitLarge(std::string_view bytes);
  void Flush();

  std::string quotation_;
  ByteSink& sink_;
  LineSplitter splitter_;
  // The chunk being fed, and the next marker in it at or after the current
  // line (null: not looked for yet).
  const char* chunk_begin_ = nullptr;
  const char* chunk_end_ = nullptr;
  const char* next_marker_ = nullptr;
  // Input bytes that go out unchanged: lines ended by CR LF in the chunk.
  const char* run_begin_ = nullptr;
  const char* run_end_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // left uninitialised
  std::size_t buffer_size_;
  std::size_t used_ = 0;
  bool found_marker_ = false;
};

// The whole pass over an in-memory template, for callers that have it all.
std::string RewriteTemplate(std::string_view template_bytes,
                            std::string_view quotation);

}  // namespace insertquote
