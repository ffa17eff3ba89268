// Runs the Windows program in a set of situations with each hooked call,
// and each allocation, failed in turn, and checks every run: it either
// ends well (exit 0, the exact page, an existing result replaced by a
// rename with its attributes kept) or fails cleanly (exit 1, one report on
// standard error and in the box, of a documented kind, and the result,
// its directory and the temporary directory as they were).
//
//   fault_harness [PROGRAM [HOOK_LIBRARY]]

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "faults/windows/fault_plan_windows.h"
#include "faults/windows/tool_process_windows.h"

namespace insertquote::test::faults {
namespace {

// The quotes file that SetUp writes holds only this quotation, three times over, so the expected
// page is the same whichever line the tool picks.
constexpr char kQuote[] = "Fortune favours the bold.";
constexpr char kMarker[] = "<!-- QUOTE HERE -->";

// Returns the absolute form of `path`, or `path` unchanged when GetFullPathNameA fails (returns 0)
// or reports a needed size at least as large as the buffer.
std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n == 0 || n >= sizeof full ? path : std::string(full, n);
}

// Returns the names in `directory` without "." and "..", sorted so that two listings of the same
// contents compare equal whatever order the search returns them in. A directory that cannot be
// searched gives an empty list.
std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes only the files directly in `directory`, ignoring any failures. Attributes are reset
// first because DeleteFileA refuses a read-only file, and SetUp may have marked an old result that
// way.
void EmptyDirectory(const std::string& directory) {
  for (const std::string& name : Listing(directory)) {
    const std::string path = directory + "\\" + name;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
}

// For example, {"a", "b"} becomes "[a b]" and an empty list becomes "[]", so the messages show an
// empty directory plainly.
std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return "[" + joined + "]";
}

// What the harness knows of a file without the tool's help.
struct FileState {
  bool exists = false;
  std::string bytes;
  DWORD attributes = 0;
  unsigned long long identity = 0;  // the file's number on its volume
};

// Opens the file with no access rights and full sharing, which is enough to read its metadata even
// when it is hidden or read-only. If the open fails, the default state comes back: not existing,
// empty bytes, attributes 0 and identity 0.
FileState StateOf(const std::string& path) {
  FileState state;
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return state;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    state.exists = true;
    state.attributes = info.dwFileAttributes;
    // The 64-bit file index is built from its two halves; for example, high 1 and low 2 give
    // 0x100000002. Comparing it before and after a run tells a replaced file from one rewritten in
    // place.
    state.identity =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(file);
  state.bytes = ReadWhole(path);
  return state;
}

// The attributes a replacement must carry over.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;

// The page the tool must make of `basic`: each line (LF or CR LF ended,
// the last one maybe unended) ended by CR LF, a line holding the marker
// replaced by the quotation, which is added at the end when none does.
std::string ExpectedPage(const std::string& basic) {
  std::string page;
  bool marked = false;
  std::size_t start = 0;
  // Each pass takes one line; `next` is the position just past its LF, or the end of the text for
  // a last line with no LF.
  while (start < basic.size()) {
    std::size_t end = basic.find('\n', start);
    const std::size_t next = end == std::string::npos ? basic.size() : end + 1;
    if (end == std::string::npos) end = basic.size();
    std::string line = basic.substr(start, end - start);
    // A CR is dropped only from a line ended by LF, so a last unended line "x\r" keeps its CR and
    // becomes "x\r\r\n".
    if (end < basic.size() && !line.empty() && line.back() == '\r') line.pop_back();
    // The whole line is replaced, not just the marker: "<p><!-- QUOTE HERE --></p>" becomes only
    // the quotation. Every line that holds the marker is replaced.
    if (line.find(kMarker) != std::string::npos) {
      line = kQuote;
      marked = true;
    }
    page += line + "\r\n";
    start = next;
  }
  if (!marked) page += std::string(kQuote) + "\r\n";
  return page;
}

// Mixes LF and CR LF endings, leaves the last line unended and wraps the marker in other text. Its
// expected page is "<html>", "<body>", the quotation, "</body>" and "</html>", each ended by CR
// LF.
std::string SmallBasic() {
  return "<html>\n<body>\r\n<p>" + std::string(kMarker) + "</p>\n</body>\r\n</html>";
}

// Over the 1 MiB the tool keeps in memory for a device, so that it is
// spilled to a temporary file.
std::string LargeBasic() {
  // The loop stops once the text reaches 1310720 bytes, that is 1 MiB plus 256 KiB; the closing
  // "</html>\n" is then added.
  std::string basic = "<html>\n" + std::string(kMarker) + "\n";
  while (basic.size() < (1u << 20) + (1u << 18))
    basic += "<p>Line of the page, of some length.</p>\r\n";
  return basic + "</html>\n";
}

// kMissingQuotes means the run without faults must exit 1 with an EFOpenError report rather than
// make the page.
enum class Expect { kPage, kMissingQuotes };

struct Situation {
  const char* name = "";
  std::string basic;  // the template's bytes
  bool quotes_exist = true;
  // The literal "NUL" is recognised by ResultPath and Problem and used as given; any other value
  // is placed in the run directory.
  const char* result = "r.html";  // a name in the run directory, or a device
  // When set, the tool is asked to overwrite its own template, t.html, instead of `result`.
  bool result_is_basic = false;
  std::optional<std::string> old_result;  // an existing result's bytes
  DWORD old_attributes = FILE_ATTRIBUTE_NORMAL;
  Expect expect = Expect::kPage;
};

// All six situations start from SmallBasic. Only the last one swaps in the large template, so that
// the output to NUL goes through the spill path.
std::vector<Situation> Situations() {
  std::vector<Situation> all(6);
  for (Situation& situation : all) situation.basic = SmallBasic();
  all[0].name = "new result";
  all[1].name = "hidden result replaced";
  all[1].old_result = "the old page\r\n";
  all[1].old_attributes = FILE_ATTRIBUTE_HIDDEN;
  all[2].name = "result is the template";
  all[2].result_is_basic = true;
  all[3].name = "missing quotes file";
  all[3].quotes_exist = false;
  all[3].expect = Expect::kMissingQuotes;
  all[4].name = "NUL as result";
  all[4].result = "NUL";
  all[5].name = "NUL, spilled result";
  all[5].basic = LargeBasic();
  all[5].result = "NUL";
  return all;
}

// Owns a root directory holding run, temp and scratch subdirectories. Each Run resets the run and
// temp directories and judges the tool by their contents afterwards; the destructor empties and
// removes all of them.
class Harness {
 public:
  Harness(std::string program, std::string library, std::string root)
      : program_(std::move(program)),
        library_(std::move(library)),
        root_(std::move(root)),
        run_dir_(root_ + "\\run"),
        temp_dir_(root_ + "\\temp"),
        scratch_(root_ + "\\scratch") {
    // Creation failures are ignored, for example when a directory already exists.
    for (const std::string& dir : {root_, run_dir_, temp_dir_, scratch_})
      CreateDirectoryA(dir.c_str(), nullptr);
    // The tool's temporary files go here, where the harness can see them.
    SetEnvironmentVariableA("TEMP", temp_dir_.c_str());
    SetEnvironmentVariableA("TMP", temp_dir_.c_str());
    main_offset_ = MainOffset(program_);
  }
  ~Harness() {
    for (const std::string& dir : {run_dir_, temp_dir_, scratch_}) {
      EmptyDirectory(dir);
      RemoveDirectoryA(dir.c_str());
    }
    RemoveDirectoryA(root_.c_str());
  }

  // A main_offset_ of 0 means MainOffset gave nothing usable, and main stops before any run.
  bool Ready() const { return main_offset_ != 0; }

  // Fails every call of every hooked function in `situation` in turn.
  // Returns the number of runs that went wrong, and prints them and a
  // table of the points.
  int Exercise(const Situation& situation, int& points) {
    // Passing Call::kCount with `at` 0 plans no fault. This run's call counts set how many points
    // each call gets in the loop below.
    const ToolRun clean = Run(situation, static_cast<std::uint32_t>(Call::kCount), 0);
    // Copied because every later Run overwrites clean_run_problem_.
    std::string clean_problem = clean_run_problem_;
    // Without a fault, the run ends as the situation says.
    const bool ends_well = clean.status == 0;
    const bool reports_missing_quotes =
        clean.status == 1 &&
        std::string(clean.plan.box_text).find("EFOpenError") != std::string::npos;
    if (clean_problem.empty() &&
        (situation.expect == Expect::kPage ? !ends_well : !reports_missing_quotes)) {
      clean_problem =
          "exit status " + std::to_string(clean.status) + ", report '" + clean.plan.box_text + "'";
    }
    if (!clean_problem.empty()) {
      std::printf("%s: the run without faults went wrong: %s\n", situation.name,
                  clean_problem.c_str());
      return 1;
    }
    int wrong = 0, cleanup_points = 0, cleanup_wrong = 0;
    std::printf("%s:\n", situation.name);
    for (std::uint32_t call = 0; call < static_cast<std::uint32_t>(Call::kCount); ++call) {
      // The number of points for `call` is the count under its CounterOf counter in the run
      // without faults. Each number from 1 to that count is failed in a run of its own.
      const std::uint32_t calls =
          clean.plan.calls[static_cast<std::size_t>(CounterOf(static_cast<Call>(call)))];
      int call_wrong = 0;
      for (std::uint32_t at = 1; at <= calls; ++at) {
        const ToolRun run = Run(situation, call, at);
        // A wrong run gets no cleanup rounds; `continue` skips straight to the next point.
        if (!clean_run_problem_.empty()) {
          ++call_wrong;
          std::printf("  WRONG: %s #%u: %s\n", kCallNames[call], at, clean_run_problem_.c_str());
          continue;
        }
        // A failed run cleans up; each of its deletions fails in turn too.
        const std::uint32_t deletions = run.plan.calls[static_cast<std::size_t>(Call::kDeleteFile)];
        // Only a failed run is given cleanup rounds, and their number comes from the DeleteFileA
        // count of that faulted run, not of the run without faults.
        for (std::uint32_t deletion = 1; run.status != 0 && deletion <= deletions; ++deletion) {
          Run(situation, call, at, deletion);
          ++cleanup_points;
          if (!clean_run_problem_.empty()) {
            ++cleanup_wrong;
            std::printf("  WRONG: %s #%u, then DeleteFileA #%u: %s\n", kCallNames[call], at,
                        deletion, clean_run_problem_.c_str());
          }
        }
      }
      if (calls > 0)
        std::printf("  %-32s %4u points, %d wrong\n", kCallNames[call], calls, call_wrong);
      // Points count every planned fault, including those that went wrong.
      points += static_cast<int>(calls);
      wrong += call_wrong;
    }
    if (cleanup_points > 0) {
      std::printf("  %-32s %4d points, %d wrong\n", "DeleteFileA after a failure", cleanup_points,
                  cleanup_wrong);
    }
    points += cleanup_points;
    // A wrong run without faults instead returns 1 above and adds no points.
    return wrong + cleanup_wrong;
  }

 private:
  std::string Path(const char* name) const { return run_dir_ + "\\" + name; }

  // The quotes file mixes a CR LF ending with LF endings. An old result is written first and only
  // then given its attributes.
  void SetUp(const Situation& situation) {
    EmptyDirectory(run_dir_);
    EmptyDirectory(temp_dir_);
    if (situation.quotes_exist) {
      WriteWhole(Path("q.txt"), std::string(kQuote) + "\r\n" + kQuote + "\n" + kQuote + "\n");
    }
    WriteWhole(Path("t.html"), situation.basic);
    if (situation.old_result) {
      WriteWhole(Path(situation.result), *situation.old_result);
      SetFileAttributesA(Path(situation.result).c_str(), situation.old_attributes);
    }
  }

  std::string ResultPath(const Situation& situation) const {
    if (situation.result_is_basic) return Path("t.html");
    return std::string(situation.result) == "NUL" ? "NUL" : Path(situation.result);
  }

  // Runs the tool once, failing call number `at` of `call`, and leaves in
  // clean_run_problem_ what went wrong ("" when nothing did).
  // With `deletion`, the run's DeleteFileA call of that number fails too.
  ToolRun Run(const Situation& situation, std::uint32_t call, std::uint32_t at,
              std::uint32_t deletion = 0) {
    SetUp(situation);
    const std::string result = ResultPath(situation);
    const bool result_is_file = result != "NUL";
    // Captured after SetUp and before the tool runs, so Problem compares the result against the
    // state the tool actually found.
    const FileState before = result_is_file ? StateOf(result) : FileState{};
    const std::vector<std::string> listing_before = Listing(run_dir_);
    const std::string quotes = Path("q.txt");
    const std::string command_line =
        "insertquote \"" + quotes + "\" \"" + Path("t.html") + "\" \"" + result + "\"";
    SharedPlan plan{};
    plan.main_offset = main_offset_;
    plan.fail_call = call;
    plan.fail_at = at;
    // Without `deletion`, Call::kCount plans no second fault.
    plan.also_fail_call = static_cast<std::uint32_t>(deletion ? Call::kDeleteFile : Call::kCount);
    plan.also_fail_at = deletion;
    const ToolRun run = RunWithPlan(program_, command_line, library_, scratch_, plan);
    clean_run_problem_ = Problem(situation, run, result, before, listing_before, quotes);
    // A planned fault that never fired leaves its point untested, so the run counts as wrong even
    // if its outcome looked right. The same holds for a planned deletion that never failed.
    if (clean_run_problem_.empty() && call != static_cast<std::uint32_t>(Call::kCount) &&
        (!run.plan.failed || (deletion && !run.plan.also_failed))) {
      clean_run_problem_ = "the planned call never came";
    }
    return run;
  }

  // The checks run in order and the first problem found is returned; "" means the run was judged
  // right.
  std::string Problem(const Situation& situation, const ToolRun& run, const std::string& result,
                      const FileState& before, const std::vector<std::string>& listing_before,
                      const std::string& quotes) {
    if (!run.started) return "the hook library could not be loaded";
    if (run.timed_out) return "the run did not end within its time limit";
    if (!run.plan.main_reached) return "main was never reached";
    // Any status other than 0 or 1 is shown in decimal and in hex, for example "exit status 5
    // (0x5)".
    if (run.status != 0 && run.status != 1) {
      char text[64];
      std::snprintf(text, sizeof text, "exit status %lu (0x%lX)", run.status, run.status);
      return text;
    }
    if (!run.standard_output.empty()) return "wrote to standard output";
    const std::vector<std::string> temp_after = Listing(temp_dir_);
    // The temporary directory must be empty after every run, whether it succeeded or failed.
    if (!temp_after.empty()) return "left in the temporary directory: " + Join(temp_after);
    const bool result_is_file = result != "NUL";
    const FileState after = result_is_file ? StateOf(result) : FileState{};
    std::vector<std::string> listing_after = Listing(run_dir_);

    if (run.status == 0) {
      if (situation.expect != Expect::kPage) return "exit 0 where the run must fail";
      if (run.plan.boxes != 0 || !run.standard_error.empty()) return "exit 0 with a report";
      if (result_is_file) {
        if (!after.exists) return "exit 0 without a result";
        if (after.bytes != ExpectedPage(situation.basic))
          return "exit 0 with wrong bytes in the result";
        // A replacement by rename brings a new file index, so an unchanged identity means the old
        // file was rewritten in place.
        if (before.exists && after.identity == before.identity)
          return "the result was written in place";
        // Only the hidden, read-only and system bits are compared. A new result is compared
        // against the 0 of a missing file, so it must carry none of them.
        if ((after.attributes & kKeptAttributes) != (before.attributes & kKeptAttributes)) {
          return "the result's attributes were not kept";
        }
      }
      // Success may add only the result's name to the directory; when the result already existed
      // (including t.html as result), the listing must not change at all.
      std::vector<std::string> expected = listing_before;
      if (result_is_file && !before.exists) {
        expected.push_back(situation.result);
        std::sort(expected.begin(), expected.end());
      }
      if (listing_after != expected)
        return "the directory holds " + Join(listing_after) + ", not " + Join(expected);
      return "";
    }
    if (run.plan.boxes != 1) return "exit 1 with " + std::to_string(run.plan.boxes) + " boxes";
    const std::string title = run.plan.box_title;
    const std::string text = run.plan.box_text;
    if (title != "Application Error") return "box title '" + title + "'";
    const std::string report = title + "\n" + text + "\n";
    // A failed write of the report itself leaves part of it, or none.
    const bool report_write_failed =
        run.plan.fail_call == static_cast<std::uint32_t>(Call::kWriteFile) && run.plan.failed &&
        report.compare(0, run.standard_error.size(), run.standard_error) == 0;
    if (run.standard_error != report && !report_write_failed) {
      return "standard error '" + run.standard_error + "' is not the box's text '" + text + "'";
    }
    const std::string problem = ReportProblem(text, result, quotes);
    if (!problem.empty()) return problem;
    if (result_is_file) {
      // The result must be untouched: same existence, bytes, attributes and file identity.
      if (after.exists != before.exists || after.bytes != before.bytes ||
          after.attributes != before.attributes || after.identity != before.identity) {
        return "the result changed in a failed run";
      }
    }
    if (listing_after != listing_before) {
      return "the directory holds " + Join(listing_after) + ", not " + Join(listing_before);
    }
    return "";
  }

  // The report's text: the kind, the program and place, and the message
  // the README gives for the kind.
  std::string ReportProblem(const std::string& text, const std::string& result,
                            const std::string& quotes) const {
    // The first line must read "Exception KIND in module insertquote.exe at ADDRESS."; the
    // documented message follows on the remaining text.
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos) return "a report of one line: '" + text + "'";
    const std::string first = text.substr(0, line_end);
    const std::string message = text.substr(line_end + 1);
    struct Kind {
      const char* name;
      std::vector<std::string> messages;
    };
    const Kind kinds[] = {
        {"EFOpenError",
         {"Cannot open file " + quotes + ".", "Cannot open file " + Path("t.html") + "."}},
        {"EFCreateError", {"Cannot create file " + result + "."}},
        {"EReadError", {"Stream read error."}},
        {"EWriteError", {"Stream write error."}},
        {"EOutOfMemory", {"Out of memory."}},
    };
    for (const Kind& kind : kinds) {
      const std::string head =
          std::string("Exception ") + kind.name + " in module insertquote.exe at ";
      // The head includes " in module", so one kind's name cannot match as a prefix of another's.
      if (first.compare(0, head.size(), head) != 0) continue;
      const std::string address = first.substr(head.size());
      // find_first_not_of returning 8 means the first eight characters are uppercase hex and the
      // ninth is not. With the size and the final '.', the address looks like "00401000.".
      if (address.size() != 9 || address.back() != '.' ||
          address.find_first_not_of("0123456789ABCDEF") != 8) {
        return "the report's address '" + address + "'";
      }
      // EFOpenError accepts the message for either the quotes file or the template.
      for (const std::string& documented : kind.messages) {
        if (message == documented) return "";
      }
      return "message '" + message + "' for " + kind.name;
    }
    return "report '" + first + "' of no documented kind";
  }

  std::string program_;
  std::string library_;
  std::string root_;
  std::string run_dir_;
  std::string temp_dir_;
  std::string scratch_;
  std::uint32_t main_offset_ = 0;
  // Set by each Run to what went wrong in that run, or "".
  std::string clean_run_problem_;
};

}  // namespace
}  // namespace insertquote::test::faults

int main(int argc, char** argv) {
  using namespace insertquote::test::faults;
  const std::string program = FullPath(argc > 1 ? argv[1] : INSERTQUOTE_BINARY);
  const std::string library = FullPath(argc > 2 ? argv[2] : INSERTQUOTE_FAULT_HOOKS);
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  char root[64];
  // The root is named after the process id so that harnesses running at once get separate
  // directories. GetTempPathA's result ends in a backslash, so the two parts join directly.
  std::snprintf(root, sizeof root, "iq-faults-%lu", GetCurrentProcessId());
  Harness harness(program, library, std::string(temp, n) + root);
  if (!harness.Ready()) {
    std::printf("no symbol main in %s: build it with its symbols\n", program.c_str());
    return 1;
  }
  int points = 0, wrong = 0;
  for (const Situation& situation : Situations()) wrong += harness.Exercise(situation, points);
  std::printf("fault points: %d, went wrong: %d\n", points, wrong);
  // The harness passes only if at least one fault point was exercised and none went wrong.
  return points > 0 && wrong == 0 ? 0 : 1;
}
