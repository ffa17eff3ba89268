#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace insertquote::test {

// What a message box shows, read from its controls.
struct MessageBoxView {
  HWND window = nullptr;
  std::string title;
  std::string text;       // the text of its static control
  HWND icon = nullptr;    // a static control for an icon
  bool has_icon = false;  // that control shows one
  HWND ok_button = nullptr;
};

// Waits up to `limit_ms` for a visible top-level window of process
// `process_id` with this exact title; null when none appeared.
HWND WaitForWindow(DWORD process_id, const std::string& title, DWORD limit_ms);

MessageBoxView ReadMessageBox(HWND box);

// The screen's pixels under the box's icon, and those of the system icon
// `which` (such as IDI_ERROR) drawn on the same background; empty when the
// screen cannot be read.
struct IconPixels {
  std::vector<COLORREF> on_screen;
  std::vector<COLORREF> drawn;
};
IconPixels CompareIcon(HWND icon_control, LPCSTR which);

// Presses the button as a click would (BM_CLICK); false when the box did
// not take the message within `limit_ms`.
bool PressButton(HWND button, DWORD limit_ms);

// Records the visible windows of one process while it runs, looking every
// 10 ms. (Wine passes no window-event notes between processes, so looking
// is the way that works there too.) A failure box holds the process until
// it is closed, so it cannot come and go unseen.
class ShownWindowWatch {
 public:
  explicit ShownWindowWatch(DWORD process_id);

  enum class Outcome { kExited, kWindowShown, kTimedOut };
  // Looks at the process's windows until `process` ends, `limit_ms`
  // passes, or (when asked) a window shows.
  Outcome Run(HANDLE process, DWORD limit_ms, bool stop_at_first_window);
  // Titles of the windows seen, each once.
  const std::vector<std::string>& shown() const { return shown_; }

 private:
  void Look();

  DWORD process_id_;
  std::vector<std::string> shown_;
};

}  // namespace insertquote::test
