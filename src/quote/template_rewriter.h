#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quote/byte_scan.h"
#include "quote/byte_sink.h"
#include "quote/pass_sizes.h"

namespace insertquote {

// Turns template bytes into result bytes as they stream through: every line
// that carries the marker becomes the quotation, every line is followed by
// CR LF, and when no line carried the marker the quotation is added as the
// last line. Output is gathered in a fixed buffer and handed to the sink one
// full (or, before a window of LF lines that would not fit, nearly full)
// buffer at a time; long runs of lines that are already ended by CR LF
// go to the sink straight from the input instead.
//
// CR LF, a lone CR and a lone LF each end a line (line_ends.h); a last
// line without a line end is still a line. Each window of a chunk is
// scanned once for CR, LF and the marker's anchor byte. A window without an
// anchor byte whose line ends are all CR LF joins the run of unchanged
// input, and one whose line ends are all lone LF is copied in one pass,
// without looking at its lines one by one; other windows go line by line.
class TemplateRewriter {
 public:
  TemplateRewriter(std::string_view quotation, ByteSink& sink, const PassSizes& sizes = {});

  void Feed(std::string_view chunk);
  // Ends the template and hands every remaining byte to the sink.
  void Finish();

  bool found_marker() const { return found_marker_; }

 private:
  // Lines are copied in pieces of this many bytes.
  static constexpr std::size_t kCopyPiece = 16;

  void RewriteWindow(const char* window, const char* window_end, const BlockMasks* masks,
                     std::size_t blocks);
  // A window whose line ends are all CR LF: it joins the unchanged run.
  void PassCrLfWindow(const char* window, const BlockMasks* masks, std::size_t blocks);
  // A window whose line ends are all lone LF: its lines are copied into
  // the buffer, each followed by CR LF. Needs no pending run and
  // HasRoomFor the window, checked in that order.
  void EndLfLines(const char* window, const BlockMasks* masks, std::size_t blocks);
  // Whether the buffer, flushed if need be, holds the worst-case result of
  // the lines from the current one to `window_end`.
  bool HasRoomFor(const char* window_end);
  // Every marker whose anchor lies in the block and that lies whole inside
  // the chunk joins markers_, in order.
  void NoteMarkers(const char* block, std::uint64_t anchors);
  // Whether a marker starts before `line_end` (at or after the current
  // line's start); such markers are used up.
  bool TakeMarkersBefore(const char* line_end);
  void OnLine(const char* line_end);
  void OnCarriedLine(const char* line_end);
  void EmitCarriedLine();
  // Extends the run of unchanged input, starting a new one at the current
  // line when the run does not reach it.
  void ExtendRun(const char* run_end) {
    if (run_end_ != line_start_) {
      FlushRun();
      run_begin_ = line_start_;
    }
    run_end_ = run_end;
  }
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
  // The chunk being fed (past a leading LF that completed the last chunk's
  // CR LF), and where its current line starts: null while that line began
  // in an earlier chunk and its first part is held in carry_.
  const char* chunk_begin_ = nullptr;
  const char* chunk_end_ = nullptr;
  const char* line_start_ = nullptr;
  std::string carry_;
  std::uint64_t cr_before_ = 0;  // the byte before the current block is a CR
  // Starts of the markers found in the chunk; the first next_marker_ are
  // used up.
  std::vector<const char*> markers_;
  std::size_t next_marker_ = 0;
  // Input bytes that go out unchanged: lines ended by CR LF in the chunk.
  const char* run_begin_ = nullptr;
  const char* run_end_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // left uninitialised; kCopyPiece of slack
  std::size_t buffer_size_;         // never below used_
  std::size_t window_size_;
  std::size_t direct_run_;
  std::size_t used_ = 0;
  bool found_marker_ = false;
};

// The whole pass over an in-memory template, for callers that have it all.
std::string RewriteTemplate(std::string_view template_bytes, std::string_view quotation);

}  // namespace insertquote
