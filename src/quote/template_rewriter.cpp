#include "quote/template_rewriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quote/bits.h"
#include "quote/line_ends.h"
#include "quote/marker.h"

namespace insertquote {

namespace {

unsigned HighestBit(std::uint64_t bits) {
  return 63u - static_cast<unsigned>(__builtin_clzll(bits));
}

}  // namespace

TemplateRewriter::TemplateRewriter(std::string_view quotation, ByteSink& sink,
                                   const PassSizes& sizes)
    : quotation_(quotation),
      sink_(sink),
      buffer_(new char[sizes.Checked().output_buffer + kCopyPiece]),
      buffer_size_(sizes.Checked().output_buffer),
      window_size_(sizes.Checked().window_blocks * kScanBlock),
      direct_run_(sizes.direct_run) {}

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
  for (const char* window = p; window < chunk_end_; window += window_size_) {
    const char* window_end = chunk_end_ - window > static_cast<std::ptrdiff_t>(window_size_)
                                 ? window + window_size_
                                 : chunk_end_;
    RewriteWindow(window, window_end, masks, ScanBlocks(window, window_end, masks));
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

void TemplateRewriter::RewriteWindow(const char* window, const char* window_end,
                                     const BlockMasks* masks, std::size_t blocks) {
  if (line_start_ != nullptr && next_marker_ == markers_.size()) {
    // The whole window at once when its line ends are all of one kind and
    // it holds no anchor byte: no line of it needs to be looked at alone.
    std::uint64_t crs = 0, anchors = 0, unpaired = 0, cr_in = cr_before_;
    for (std::size_t b = 0; b < blocks; ++b) {
      crs |= masks[b].cr;
      anchors |= masks[b].anchor;
      unpaired |= masks[b].lf ^ ((masks[b].cr << 1) | cr_in);
      cr_in = masks[b].cr >> 63;
    }
    if (anchors == 0 && unpaired == 0 && cr_in == 0) {
      cr_before_ = 0;
      PassCrLfWindow(window, masks, blocks);
      return;
    }
    if (anchors == 0 && crs == 0 && cr_before_ == 0 &&
        chunk_end_ - window_end >= static_cast<std::ptrdiff_t>(kCopyPiece)) {
      // The pending run goes into the buffer before its room is measured:
      // it lies ahead of the window's lines, and their room must be free
      // after it.
      FlushRun();
      if (HasRoomFor(window_end)) {
        EndLfLines(window, masks, blocks);
        return;
      }
    }
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* block = window + b * kScanBlock;
    const BlockMasks& m = masks[b];
    if (m.anchor != 0) NoteMarkers(block, m.anchor);
    std::uint64_t ends = LineEndBits(m, cr_before_);
    for (; ends != 0; ends &= ends - 1) OnLine(block + LowestBit(ends));
  }
}

void TemplateRewriter::PassCrLfWindow(const char* window, const BlockMasks* masks,
                                      std::size_t blocks) {
  for (std::size_t b = blocks; b-- > 0;) {
    if (masks[b].lf == 0) continue;
    ExtendRun(window + b * kScanBlock + HighestBit(masks[b].lf) + 1);
    line_start_ = run_end_;
    return;
  }
}

bool TemplateRewriter::HasRoomFor(const char* window_end) {
  // At most two bytes out for each byte in (an empty line becomes CR LF).
  // The buffer is handed over a little short of full rather than have the
  // window's lines go one at a time; a buffer too small for a window never is.
  const auto most = 2 * static_cast<std::size_t>(window_end - line_start_);
  if (most > buffer_size_) return false;
  if (most > buffer_size_ - used_) Flush();
  return true;
}

void TemplateRewriter::EndLfLines(const char* window, const BlockMasks* masks, std::size_t blocks) {
  char* out = buffer_.get() + used_;
  const char* line = line_start_;
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* block = window + b * kScanBlock;
    for (std::uint64_t ends = masks[b].lf; ends != 0; ends &= ends - 1) {
      const char* line_end = block + LowestBit(ends);
      const auto length = static_cast<std::size_t>(line_end - line);
      // Whole pieces, reading and writing a little past the line: the
      // input has at least a piece after the window, the buffer a piece
      // of slack, and the bytes written past the line are written again.
      for (std::size_t i = 0; i < length; i += kCopyPiece) {
        std::memcpy(out + i, line + i, kCopyPiece);
      }
      out[length] = '\r';
      out[length + 1] = '\n';
      out += length + 2;
      line = line_end + 1;
    }
  }
  used_ = static_cast<std::size_t>(out - buffer_.get());
  line_start_ = line;
}

void TemplateRewriter::NoteMarkers(const char* block, std::uint64_t anchors) {
  for (; anchors != 0; anchors &= anchors - 1) {
    const char* anchor = block + LowestBit(anchors);
    // A marker that reaches outside the chunk belongs to a line that is
    // carried over; that line is searched whole when it is complete.
    if (anchor - chunk_begin_ < static_cast<std::ptrdiff_t>(kMarkerAnchor)) continue;
    const char* start = anchor - kMarkerAnchor;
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
  EmitCarriedLine();
}

// A line carried over from earlier chunks is whole now: it goes out as the
// quotation or as itself.
void TemplateRewriter::EmitCarriedLine() {
  if (CarriesMarker(carry_)) {
    found_marker_ = true;
    EmitLine(quotation_);
  } else {
    EmitLine(carry_);
  }
  carry_.clear();
}

void TemplateRewriter::Finish() {
  if (!carry_.empty()) EmitCarriedLine();
  cr_before_ = 0;
  if (!found_marker_) EmitLine(quotation_);
  Flush();
}

void TemplateRewriter::FlushRun() {
  if (run_begin_ == run_end_) return;
  const std::string_view run(run_begin_, static_cast<std::size_t>(run_end_ - run_begin_));
  run_begin_ = run_end_ = nullptr;
  if (run.size() >= direct_run_) {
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

std::string RewriteTemplate(std::string_view template_bytes, std::string_view quotation) {
  std::string result;
  StringSink sink(result);
  TemplateRewriter rewriter(quotation, sink);
  rewriter.Feed(template_bytes);
  rewriter.Finish();
  return result;
}

}  // namespace insertquote
