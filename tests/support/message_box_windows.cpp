/*
 * Helps the tests drive a message box shown by another process. Its top-level windows are found by
 * enumerating every window and keeping the visible ones that process owns. Title, text, icon and
 * OK button are read from the box's child controls. The icon is checked by drawing the system icon
 * on the same background at the same size and taking both sets of pixels, and the button is
 * pressed by message. ShownWindowWatch polls the process's visible windows, keeping each distinct
 * title once, until a window shows, the process exits or time runs out.
 */
#include "support/message_box_windows.h"

#include <algorithm>

namespace insertquote::test {

namespace {

std::string WindowText(HWND window) {
  char text[2048] = {};
  const int length = GetWindowTextA(window, text, sizeof text);
  // A failed read gives 0, so the result is then empty; text beyond the buffer is cut off.
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

std::string ClassName(HWND window) {
  char name[256] = {};
  const int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, static_cast<std::size_t>(std::max(length, 0)));
}

struct WindowSearch {
  DWORD process_id;
  const std::string* title;  // null: any visible window
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<WindowSearch*>(search_address);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.process_id && IsWindowVisible(window) &&
      (search.title == nullptr || WindowText(window) == *search.title)) {
    search.found.push_back(window);
  }
  // Returning TRUE keeps the enumeration going, so `found` gets every match, in enumeration order.
  return TRUE;
}

std::vector<HWND> VisibleWindows(DWORD process_id, const std::string* title) {
  WindowSearch search{process_id, title, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK ReadControl(HWND control, LPARAM view_address) {
  auto& view = *reinterpret_cast<MessageBoxView*>(view_address);
  const std::string kind = ClassName(control);
  const LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
  // A Static control styled as an icon is the icon control; has_icon records whether it holds an
  // icon at all.
  if (kind == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
    view.icon = control;
    view.has_icon = SendMessageA(control, STM_GETICON, 0, 0) != 0;
  } else if (kind == "Static") {
    // With several text controls, the last one enumerated wins.
    view.text = WindowText(control);
  } else if (kind == "Button" && GetDlgCtrlID(control) == IDOK) {
    view.ok_button = control;
  }
  return TRUE;
}

std::vector<COLORREF> ReadPixels(HDC dc, int width, int height) {
  std::vector<COLORREF> pixels;
  for (int y = 0; y < height; ++y) {
    // Row after row, one GetPixel each: a 32 by 32 icon gives 1024 values.
    for (int x = 0; x < width; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  return pixels;
}

}  // namespace

HWND WaitForWindow(DWORD process_id, const std::string& title, DWORD limit_ms) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  // The do-while searches at least once, even with a limit of 0, and then tries again every 50 ms.
  do {
    const std::vector<HWND> found = VisibleWindows(process_id, &title);
    if (!found.empty()) return found.front();
    Sleep(50);
  } while (GetTickCount64() < end);
  return nullptr;
}

MessageBoxView ReadMessageBox(HWND box) {
  MessageBoxView view;
  view.window = box;
  view.title = WindowText(box);
  EnumChildWindows(box, ReadControl, reinterpret_cast<LPARAM>(&view));
  return view;
}

IconPixels CompareIcon(HWND icon_control, LPCSTR which) {
  IconPixels pixels;
  RECT area;
  // Screen coordinates; when they cannot be read, both pixel lists stay empty.
  if (!GetWindowRect(icon_control, &area)) return pixels;
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP copy_bits = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old_copy = SelectObject(copy, copy_bits);
  // Copies whatever the screen shows at the control's place, so a window covering the icon changes
  // these pixels.
  if (BitBlt(copy, 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
    pixels.on_screen = ReadPixels(copy, width, height);
    // The same background, then the system icon over it at the same size.
    HDC drawn = CreateCompatibleDC(screen);
    HBITMAP drawn_bits = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old_drawn = SelectObject(drawn, drawn_bits);
    // The copy's top-left pixel serves as the background colour.
    HBRUSH background = CreateSolidBrush(GetPixel(copy, 0, 0));
    const RECT whole = {0, 0, width, height};
    FillRect(drawn, &whole, background);
    DeleteObject(background);
    DrawIconEx(drawn, 0, 0, LoadIconA(nullptr, which), width, height, 0, nullptr, DI_NORMAL);
    pixels.drawn = ReadPixels(drawn, width, height);
    SelectObject(drawn, old_drawn);
    DeleteObject(drawn_bits);
    DeleteDC(drawn);
  }
  // The old bitmap is selected back before the new one is deleted, and the DCs go last.
  SelectObject(copy, old_copy);
  DeleteObject(copy_bits);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  return pixels;
}

bool PressButton(HWND button, DWORD limit_ms) {
  DWORD_PTR ignored = 0;
  // SMTO_ABORTIFHUNG makes a hung box return at once; a timeout or failure gives false.
  return SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, limit_ms, &ignored) != 0;
}

ShownWindowWatch::ShownWindowWatch(DWORD process_id) : process_id_(process_id) {}

void ShownWindowWatch::Look() {
  for (HWND window : VisibleWindows(process_id_, nullptr)) {
    const std::string title = WindowText(window);
    if (std::find(shown_.begin(), shown_.end(), title) == shown_.end()) shown_.push_back(title);
  }
}

ShownWindowWatch::Outcome ShownWindowWatch::Run(HANDLE process, DWORD limit_ms,
                                                bool stop_at_first_window) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  for (;;) {
    // Looking comes before the time check, so even an expired limit gets one look, and a window
    // seen then counts before an exit.
    Look();
    if (stop_at_first_window && !shown_.empty()) return Outcome::kWindowShown;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return Outcome::kTimedOut;
    // Waits at most 10 ms, so the windows are looked at again soon even while the process runs.
    const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10));
    if (WaitForSingleObject(process, wait) == WAIT_OBJECT_0) return Outcome::kExited;
  }
}

}  // namespace insertquote::test
