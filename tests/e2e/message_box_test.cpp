// The failure report's message box on a real (virtual) display: what it
// shows, that the run waits for it, that OK ends the run with status 1, and
// that runs without a failure show no window at all. Needs an X display for
// wine: tests/gui/with-virtual-display starts one.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "support/message_box_windows.h"
#include "support/run_program.h"
#include "support/run_program_windows.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

constexpr DWORD kAppearLimitMs = 60000;
constexpr DWORD kExitLimitMs = 30000;

// The tool started with no standard handles, as the Task Scheduler starts
// it. The guard ends and reaps a run the test did not see to its end.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& arguments) {
    std::wstring line = L"\"" + WideFromUtf8(ToolPath()) + L"\"";
    for (const auto& argument : arguments) line += L" \"" + WideFromUtf8(argument) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                              nullptr, nullptr, &startup, &process_) != 0;
  }
  ~ToolProcess() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 255);
      WaitForSingleObject(process_.hProcess, kExitLimitMs);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }
  HANDLE handle() const { return process_.hProcess; }
  void Resume() const { ResumeThread(process_.hThread); }
  bool Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD ExitStatus() const {
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_ = {};
};

class MessageBoxTest : public ToolTest {
 protected:
  void SetUp() override {
    char display[256] = {};
    if (GetEnvironmentVariableA("DISPLAY", display, sizeof display) == 0) {
      GTEST_SKIP() << "no X display for wine (DISPLAY is not set): run this test through "
                      "tests/gui/with-virtual-display, which starts Xvfb";
    }
  }
};

// ------------------------------------------------------------ a failing run

TEST_F(MessageBoxTest, MissingQuotesFileShowsTheReportAndWaitsForOk) {
  const std::string quotes = Path("missing.txt");
  ToolProcess tool({quotes, Write("b.html", "b"), Path("r.html")});
  ASSERT_TRUE(tool.started());
  ShownWindowWatch watch(tool.id());
  tool.Resume();
  ASSERT_EQ(watch.Run(tool.handle(), kAppearLimitMs, true), ShownWindowWatch::Outcome::kWindowShown)
      << "no window appeared";
  const HWND box = WaitForWindow(tool.id(), "Application Error", kAppearLimitMs);
  ASSERT_NE(box, nullptr) << "no window titled \"Application Error\"";

  const MessageBoxView view = ReadMessageBox(box);
  EXPECT_EQ(view.title, "Application Error");
  // Exactly the two report lines, parted by a line feed alone.
  EXPECT_EQ(MaskAddress(view.text), "Exception EFOpenError in module " + ToolFileName() +
                                        " at XXXXXXXX.\nCannot open file " + quotes + ".");
  EXPECT_TRUE(view.has_icon) << "the box shows no icon";
  ASSERT_NE(view.ok_button, nullptr) << "the box has no OK button";
  // The same watch that sees no window for the quiet runs below.
  EXPECT_EQ(watch.shown(), std::vector<std::string>{"Application Error"});

  // The run holds while the box is open: nothing written, not ended.
  Sleep(2000);
  EXPECT_TRUE(tool.Running());
  EXPECT_TRUE(IsWindowVisible(box));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"b.html"});

  ASSERT_TRUE(PressButton(view.ok_button, 5000));
  ASSERT_EQ(WaitForSingleObject(tool.handle(), kExitLimitMs), WAIT_OBJECT_0)
      << "the run did not end after OK";
  EXPECT_EQ(tool.ExitStatus(), 1u);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"b.html"});
}

// The box's icon is the system's stop icon: the screen under it matches
// that icon drawn on the same background, and not the other box icons.
TEST_F(MessageBoxTest, TheBoxShowsTheStopIcon) {
  ToolProcess tool({Path("missing.txt"), Write("b.html", "b"), Path("r.html")});
  ASSERT_TRUE(tool.started());
  tool.Resume();
  const HWND box = WaitForWindow(tool.id(), "Application Error", kAppearLimitMs);
  ASSERT_NE(box, nullptr);
  Sleep(500);  // drawn by now
  const MessageBoxView view = ReadMessageBox(box);
  ASSERT_TRUE(view.has_icon) << "the box shows no icon";
  const HWND icon = view.icon;
  const IconPixels stop = CompareIcon(icon, IDI_ERROR);
  if (stop.on_screen.empty()) GTEST_SKIP() << "the screen cannot be read back here";
  EXPECT_EQ(stop.on_screen, stop.drawn) << "the icon is not the stop icon";
  EXPECT_NE(stop.on_screen, CompareIcon(icon, IDI_WARNING).drawn);
  EXPECT_NE(stop.on_screen, CompareIcon(icon, IDI_INFORMATION).drawn);
  ASSERT_TRUE(PressButton(view.ok_button, 5000));
  ASSERT_EQ(WaitForSingleObject(tool.handle(), kExitLimitMs), WAIT_OBJECT_0);
  EXPECT_EQ(tool.ExitStatus(), 1u);
}

// ---------------------------------------------------- runs without a window

struct QuietRun {
  const char* name;
  std::vector<std::string> arguments;  // file names inside the test directory
  DWORD exit_status;
};

void PrintTo(const QuietRun& run, std::ostream* out) { *out << run.name; }

std::string Listed(const std::vector<std::string>& titles) {
  std::string list;
  for (const auto& title : titles) list.append(" \"").append(title).append("\"");
  return list.empty() ? " none" : list;
}

class QuietRunTest : public MessageBoxTest, public ::testing::WithParamInterface<QuietRun> {};

TEST_P(QuietRunTest, MapsNoWindow) {
  Write("q.txt", "Q");
  Write("b.html", "b");
  std::vector<std::string> arguments;
  for (const auto& name : GetParam().arguments) arguments.push_back(Path(name));
  ToolProcess tool(arguments);
  ASSERT_TRUE(tool.started());
  ShownWindowWatch watch(tool.id());
  tool.Resume();
  ASSERT_EQ(watch.Run(tool.handle(), kExitLimitMs, false), ShownWindowWatch::Outcome::kExited)
      << "the run did not end; windows seen:" << Listed(watch.shown());
  EXPECT_EQ(tool.ExitStatus(), GetParam().exit_status);
  EXPECT_EQ(watch.shown(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuietRunTest,
    ::testing::Values(QuietRun{"FinishedRun", {"q.txt", "b.html", "r.html"}, 0},
                      QuietRun{"UsageWithoutArguments", {}, 2},
                      QuietRun{"UsageWithTwoArguments", {"q.txt", "b.html"}, 2}),
    [](const ::testing::TestParamInfo<QuietRun>& run_info) {
      return std::string(run_info.param.name);
    });

}  // namespace
}  // namespace insertquote::test
