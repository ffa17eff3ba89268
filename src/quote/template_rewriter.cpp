#include "quote/template_rewriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quote/line_ends.h"
#include "quote/marker.h"

namespace insertquote {

namespace {

// A run at least this long goes to the sink by itself rather than through
// the buffer: the copy it saves costs more than the extra write.
constexpr std::size_t kDirectRun = 16 * 1024;

// The marker's rare byte, where the scan looks for it.
constexpr std::size_t kAnchor = 5;
static_assert(kQuoteMarker[kAnchor] == 'Q');

unsigned HighestBit(std::uint64_t bits) {
  return 63u - static_cast<unsigned>(__builtin_clzll(bits));
}

}  // namespace

TemplateRewriter::TemplateRewriter(std::string_view quotation, ByteSink& sink,
                                   std::size_t buffer_size)
    : quotation_(quotation),
      sink_(sink),
      buffer_(new char[buffer_size]),
      buffer_size_(buffer_size) {}

void TemplateRewriter::Feed(std::string_view chunk) {
  if (chunk.empty()) return;
  const char* p = chunk.data();
  chunk_end_ = p + chunk.size();
  // The LF of a CR LF split between chunks belongs to no line.
  if (cr_before_ != 0 && *p == '\n') ++p;
  cr_before_ = 0;
  chunk_begin_ = p;
  line_start_ = carry_.empty() ? p : nullptr;
  markers_.clear();
  next_marker_ = 0;
  BlockMasks masks[kWindowBlocks];
  for (const char* window = p; window < chunk_end_; window += kWindowSize) {
    const char* window_end = chunk_end_ - window > static_cast<std::ptrdiff_t>(kWindowSize)
                                 ? window + kWindowSize
                                 : chunk_end_;
    RewriteWindow(window, masks, ScanBlocks(window, window_end, masks));
  }
  FlushRun();
  if (line_start_ == nullptr) {
    carry_.append(chunk_begin_, chunk_end_);
  } else {
    carry_.assign(line_start_, chunk_end_);
  }
  cr_before_ = chunk_end_[-1] == '\r' ? 1 : 0;
  chunk_begin_ = chunk_end_ = line_start_ = nullptr;
}

void TemplateRewriter::RewriteWindow(const char* window, const BlockMasks* masks,
                                     std::size_t blocks) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* block = window + b * kScanBlock;
    const BlockMasks& m = masks[b];
    if (m.anchor != 0) NoteMarkers(block, m.anchor);
    const std::uint64_t cr_in = cr_before_;
    std::uint64_t ends = LineEndBits(m, cr_before_);
    if (ends == 0) continue;
    // Every CR followed by its LF inside the block, every LF after a CR,
    // no marker waiting: all of the block's lines go out as they came in.
    const bool all_crlf = m.lf == ((m.cr << 1) | cr_in) && (m.cr >> 63) == 0;
    if (all_crlf && line_start_ != nullptr && next_marker_ == markers_.size()) {
      ExtendRun(block + HighestBit(m.lf) + 1);
      line_start_ = run_end_;
      continue;
    }
    for (; ends != 0; ends &= ends - 1) OnLine(block + LowestBit(ends));
  }
}

void TemplateRewriter::NoteMarkers(const char* block, std::uint64_t anchors) {
  for (; anchors != 0; anchors &= anchors - 1) {
    const char* anchor = block + LowestBit(anchors);
    // A marker that reaches outside the chunk belongs to a line that is
    // carried over; that line is searched whole when it is complete.
    if (anchor - chunk_begin_ < static_cast<std::ptrdiff_t>(kAnchor)) continue;
    const char* start = anchor - kAnchor;
    if (chunk_end_ - start < static_cast<std::ptrdiff_t>(kQuoteMarker.size())) continue;
    if (std::memcmp(start, kQuoteMarker.data(), kQuoteMarker.size()) == 0) {
      markers_.push_back(start);
    }
  }
}

bool TemplateRewriter::TakeMarkersBefore(const char* line_end) {
  bool taken = false;
  // A marker holds no line end, so one that starts before the end of the
  // line lies whole within it.
  while (next_marker_ < markers_.size() && markers_[next_marker_] < line_end) {
    ++next_marker_;
    taken = true;
  }
  return taken;
}

void TemplateRewriter::OnLine(const char* line_end) {
  const bool carries_marker = TakeMarkersBefore(line_end);
  if (line_start_ == nullptr) {
    OnCarriedLine(line_end);
  } else if (carries_marker) {
    found_marker_ = true;
    FlushRun();
    EmitLine(quotation_);
  } else if (line_end[0] == '\r' && chunk_end_ - line_end >= 2 && line_end[1] == '\n') {
    // Already its own result: it joins the run of unchanged input.
    ExtendRun(line_end + 2);
  } else {
    FlushRun();
    EmitLine(std::string_view(line_start_, static_cast<std::size_t>(line_end - line_start_)));
  }
  line_start_ = AfterLineEnd(line_end, chunk_end_);
}

void TemplateRewriter::OnCarriedLine(const char* line_end) {
  carry_.append(chunk_begin_, line_end);
  if (CarriesMarker(carry_)) {
    found_marker_ = true;
    EmitLine(quotation_);
  } else {
    EmitLine(carry_);
  }
  carry_.clear();
}

void TemplateRewriter::Finish() {
  if (!carry_.empty()) {
    if (CarriesMarker(carry_)) {
      found_marker_ = true;
      EmitLine(quotation_);
    } else {
      EmitLine(carry_);
    }
  }
  carry_.clear();
  cr_before_ = 0;
  if (!found_marker_) EmitLine(quotation_);
  Flush();
}

void TemplateRewriter::FlushRun() {
  if (run_begin_ == run_end_) return;
  const std::string_view run(run_begin_, static_cast<std::size_t>(run_end_ - run_begin_));
  run_begin_ = run_end_ = nullptr;
  if (run.size() >= kDirectRun) {
    Flush();
    sink_.Write(run);
  } else {
    Emit(run);
  }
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
