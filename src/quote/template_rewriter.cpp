#include "quote/template_rewriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quote/marker.h"

namespace insertquote {

TemplateRewriter::TemplateRewriter(std::string_view quotation, ByteSink& sink,
                                   std::size_t buffer_size)
    : quotation_(quotation),
      sink_(sink),
      buffer_(new char[buffer_size]),
      buffer_size_(buffer_size) {}

void TemplateRewriter::Feed(std::string_view chunk) {
  chunk_begin_ = chunk.data();
  chunk_end_ = chunk.data() + chunk.size();
  next_marker_ = nullptr;
  splitter_.Feed(chunk, [this](std::string_view line) { OnLine(line); });
  FlushRun();
  chunk_begin_ = chunk_end_ = nullptr;
}

void TemplateRewriter::Finish() {
  splitter_.Finish([this](std::string_view line) { OnLine(line); });
  if (!found_marker_) EmitLine(quotation_);
  Flush();
}

bool TemplateRewriter::InChunk(std::string_view line) const {
  const auto at = reinterpret_cast<std::uintptr_t>(line.data());
  return at >= reinterpret_cast<std::uintptr_t>(chunk_begin_) &&
         at < reinterpret_cast<std::uintptr_t>(chunk_end_);
}

bool TemplateRewriter::LineCarriesMarker(std::string_view line) {
  if (!InChunk(line)) return CarriesMarker(line);  // carried over from the last chunk
  // One search over the rest of the chunk serves every line up to the
  // marker it finds; a marker holds no line end, so it lies within a line.
  if (next_marker_ == nullptr || next_marker_ < line.data()) {
    next_marker_ = FindMarker(line.data(), chunk_end_);
  }
  return next_marker_ < line.data() + line.size();
}

void TemplateRewriter::OnLine(std::string_view line) {
  if (LineCarriesMarker(line)) {
    found_marker_ = true;
    FlushRun();
    EmitLine(quotation_);
    return;
  }
  const char* line_end = line.data() + line.size();
  // A line ended by CR LF inside the chunk is its own result: such lines
  // in a row go out as one piece, straight from the input.
  if (InChunk(line) && chunk_end_ - line_end >= 2 && line_end[0] == '\r' &&
      line_end[1] == '\n') {
    if (run_end_ != line.data()) {
      FlushRun();
      run_begin_ = line.data();
    }
    run_end_ = line_end + 2;
    return;
  }
  FlushRun();
  EmitLine(line);
}

void TemplateRewriter::FlushRun() {
  if (run_begin_ != run_end_) Emit(std::string_view(run_begin_, static_cast<std::size_t>(run_end_ - run_begin_)));
  run_begin_ = run_end_ = nullptr;
}

void TemplateRewriter::EmitLarge(std::string_view bytes) {
  while (!bytes.empty()) {
    // A piece at least a buffer long goes straight to the sink rather than
    // being copied through the buffer.
    if (used_ == 0 && bytes.size() >= buffer_size_) {
      sink_.Write(bytes);
      return;
    }
    const std::size_t n = std::min(bytes.size(), buffer_size_ - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == buffer_size_) Flush();
  }
}

void TemplateRewriter::Flush() {
  if (used_ == 0) return;
  sink_.Write(std::string_view(buffer_.get(), used_));
  used_ = 0;
}

namespace {
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void Write(std::string_view bytes) override { out_.append(bytes); }

 private:
  std::string& out_;
};
}  // namespace

std::string RewriteTemplate(std::string_view template_bytes,
                            std::string_view quotation) {
  std::string result;
  StringSink sink(result);
  TemplateRewriter rewriter(quotation, sink);
  rewriter.Feed(template_bytes);
  rewriter.Finish();
  return result;
}

}  // namespace insertquote
