#include "quote/template_rewriter.h"

#include <algorithm>
#include <cstring>

#include "quote/marker.h"

namespace insertquote {

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

TemplateRewriter::TemplateRewriter(std::string_view quotation, ByteSink& sink,
                                   std::size_t buffer_size)
    : quotation_(quotation), sink_(sink), buffer_(buffer_size) {}

void TemplateRewriter::Feed(std::string_view chunk) {
  splitter_.Feed(chunk, [this](std::string_view line) { OnLine(line); });
}

void TemplateRewriter::Finish() {
  splitter_.Finish([this](std::string_view line) { OnLine(line); });
  if (!found_marker_) {
    Emit(quotation_);
    Emit(kLineEnd);
  }
  Flush();
}

void TemplateRewriter::OnLine(std::string_view line) {
  if (CarriesMarker(line)) {
    found_marker_ = true;
    Emit(quotation_);
  } else {
    Emit(line);
  }
  Emit(kLineEnd);
}

void TemplateRewriter::Emit(std::string_view bytes) {
  while (!bytes.empty()) {
    // A piece at least a buffer long goes straight to the sink rather than
    // being copied through the buffer.
    if (used_ == 0 && bytes.size() >= buffer_.size()) {
      sink_.Write(bytes);
      return;
    }
    const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == buffer_.size()) Flush();
  }
}

void TemplateRewriter::Flush() {
  if (used_ == 0) return;
  sink_.Write(std::string_view(buffer_.data(), used_));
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
