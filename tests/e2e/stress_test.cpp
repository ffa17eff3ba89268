// The promise under load and hostile input: whatever happens (a kill at
// any moment, concurrent runs, a web server reading the page, odd names and
// contents), RESULTFILE is exactly the old file or exactly the new one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/expectations.h"
#include "support/child_process.h"
#include "support/constants.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/test_files.h"

namespace insertquote::test {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Runs the tool to its end (killed at the time limit); the wait status.
int RunToEnd(const std::vector<std::string>& arguments) {
  return SpawnTool(arguments)->WaitOrKill(RunTimeLimit());
}

// Each entry whose name contains ".insertquote-" is deleted and counted; the kill test reports
// this count, and the concurrency test requires it to be zero.
std::size_t RemoveTemporaryFiles(const TempDir& dir) {
  std::size_t removed = 0;
  for (const auto& name : dir.Entries()) {
    // The substring may appear anywhere in the name, so a hidden name beginning with it and a name
    // that extends another file's name are both caught.
    if (name.find(".insertquote-") != std::string::npos) {
      std::filesystem::remove(dir.path() / name);
      ++removed;
    }
  }
  return removed;
}

// ------------------------------------------------------------------- kill

TEST(KillTest, KillAtAnyMomentLeavesOldOrNewPage) {
  TempDir dir;
  std::string page = "<html>\n";
  for (int i = 0; i < 200000; ++i) page += "<p>paragraph number " + std::to_string(i) + "</p>\n";
  page += kMarker + "\n</html>\n";
  std::string expected;
  // Every line of page ends in '\n', so find never returns npos here, and the loop stops once at
  // passes the final newline.
  for (std::size_t at = 0; at < page.size();) {
    const std::size_t end = page.find('\n', at);
    const std::string line = page.substr(at, end - at);
    // The marker line becomes the quotation and every line ends in CRLF, so "<html>\n" is expected
    // as "<html>\r\n".
    expected += (line == kMarker ? "Q"s : line) + "\r\n";
    at = end + 1;
  }
  // The quotes file holds the single quotation "Q", so the drawn line is the same whatever the
  // seed. The page is both the template and the result, so each run rewrites it in place.
  const std::string quotes = dir / "q.txt", target = dir / "page.html";
  WriteFile(quotes, "Q");

  // How long one run takes here, so that kills land all through it.
  WriteFile(target, page);
  const auto start = Clock::now();
  // This uninterrupted run sets the time scale for the kills below, and it also checks that an
  // in-place rewrite produces exactly the expected page.
  ASSERT_EQ(RunToEnd({quotes, target, target}), 0);
  const auto run_time = Clock::now() - start;
  ASSERT_SAME_BYTES(ReadFile(target), expected);

  // The fixed seed makes the sequence of kill delays the same on every run of the test, though
  // where each kill lands still depends on timing.
  std::mt19937 random(2026);
  // Kill delays range up to twice the measured run time, so some kills land before the rename and
  // some after the run would have finished, giving both old and new pages.
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(run_time) * 2;
  int runs = 0, old_pages = 0, new_pages = 0, torn = 0;
  std::size_t leftovers = 0;
  for (; runs < 50; ++runs) {
    // The original page is restored before every run, so "old" always means this exact text.
    WriteFile(target, page);
    const auto run = SpawnTool({quotes, target, target});
    std::this_thread::sleep_for(
        std::chrono::microseconds(random() % static_cast<unsigned long>(longest.count() + 1)));
    run->Signal(SIGKILL);
    // The kill is followed by a wait, so each child is reaped before the file is examined.
    run->WaitOrKill(RunTimeLimit());
    const std::string now = ReadFile(target);
    if (now == page) {
      ++old_pages;
    } else if (now == expected) {
      ++new_pages;
    } else {
      ++torn;
    }
    // A kill may leave the tool's temporary file behind; removing it each round gives every run
    // the same directory, and the total is printed rather than asserted.
    leftovers += RemoveTemporaryFiles(dir);
  }
  std::cout << "[ kill ] " << runs << " runs killed: " << old_pages << " old pages, " << new_pages
            << " new pages, " << torn << " torn; " << leftovers
            << " temporary files left by the kills\n";
  // Only a page that is neither the old one nor the new one fails the test; the old/new split is
  // only reported.
  EXPECT_EQ(torn, 0);
}

// ------------------------------------------------------------ concurrency

TEST(ConcurrencyTest, EightRunsOnOneResultEndWithOneCompletePage) {
  TempDir dir;
  const std::string quotes = dir / "q.txt", basic = dir / "b.html", target = dir / "r.html";
  std::string basic_text = "<html>\n";
  for (int i = 0; i < 20000; ++i) basic_text += "<p>" + std::to_string(i) + "</p>\n";
  basic_text += kMarker + "\n</html>\n";
  WriteFile(basic, basic_text);
  WriteFile(quotes, "first\nsecond\nthird\n");
  // "old" matches none of the valid pages, so a result still holding it fails the check below.
  WriteFile(target, "old");
  constexpr int kRuns = 8;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  runs.reserve(kRuns);
  // All eight runs are started before any is waited on, so they overlap on the same result file.
  for (int i = 0; i < kRuns; ++i) runs.push_back(SpawnTool({quotes, basic, target}));
  for (const auto& run : runs) EXPECT_EQ(run->WaitOrKill(RunTimeLimit()), 0);
  const std::string result = ReadFile(target);
  std::set<std::string> valid;
  for (const char* quotation : {"first", "second", "third"}) {
    // Each valid page is the template with CRLF line ends and the marker line replaced by one of
    // the three quotations.
    std::string page = "<html>\r\n";
    for (int i = 0; i < 20000; ++i) page += "<p>" + std::to_string(i) + "</p>\r\n";
    valid.insert(page + quotation + "\r\n</html>\r\n");
  }
  EXPECT_TRUE(valid.count(result)) << "the page is not one complete result";
  // After runs that all ended normally, no temporary file may remain.
  EXPECT_EQ(RemoveTemporaryFiles(dir), 0u);
}

// ------------------------------------------------------- a real web server

// A port on 127.0.0.1 that the system just gave out, or 0 when none could
// be had.
int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // sin_port is left at 0 by the zeroing, so bind lets the system choose the port, and getsockname
  // reads the chosen port back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // The socket is closed before returning, so the port is released and is only reported as free at
  // that moment.
  close(s);
  return bound ? ntohs(address.sin_port) : 0;
}

// One HTTP/1.0 GET on 127.0.0.1; the whole response, or "" when the
// connection failed.
std::string Fetch(int port, const std::string& path) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // A server that stops answering fails the check instead of hanging it.
  const timeval limit = {5, 0};
  // Both timeouts apply to this socket only; when one expires, read returns -1 and the loop ends
  // with a partial response, which IsComplete rejects.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after one response, so the
    // read loop ends at end of file.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // A short write counts as a failed connection and leaves response empty.
    if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      ssize_t n;
      while ((n = read(s, buffer, sizeof buffer)) > 0) {
        response.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(s);
  return response;
}

// A complete response: status 200, a body as long as announced, the closing
// tag at its end and exactly one quotation in it.
bool IsComplete(const std::string& response, const std::set<std::string>& quotations) {
  const std::size_t head_end = response.find("\r\n\r\n");
  // rfind with position 0 only matches at the start, so this is a check that the response begins
  // with "HTTP/1.1 200".
  if (response.rfind("HTTP/1.1 200", 0) != 0 || head_end == std::string::npos) return false;
  const std::string head = response.substr(0, head_end);
  const std::string body = response.substr(head_end + 4);
  const std::size_t length_at = head.find("Content-Length: ");
  if (length_at == std::string::npos) return false;
  // 16 is the length of "Content-Length: "; stoul stops at the '\r' after the digits, so a header
  // "Content-Length: 120000" must match a body of exactly 120000 bytes.
  if (std::stoul(head.substr(length_at + 16)) != body.size()) return false;
  // 9 is the length of "</html>\r\n".
  if (body.size() < 9 || body.compare(body.size() - 9, 9, "</html>\r\n") != 0) return false;
  int found = 0;
  for (const auto& quotation : quotations)
    found += body.find("\r\n" + quotation + "\r\n") != std::string::npos;
  return found == 1;
}

TEST(WebServerTest, PageRegeneratedUnderLoadIsNeverServedTorn) {
  const char* nginx = "/usr/sbin/nginx";
  if (access(nginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "www");
  std::filesystem::create_directory(dir.path() / "logs");
  // The directories and, later, the page are opened to other users for reading, so the server can
  // serve the page whatever user it runs as.
  chmod(dir.path().c_str(), 0755);
  chmod((dir.path() / "www").c_str(), 0755);
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0) << "no free port on 127.0.0.1";
  // The server runs in the foreground as a single process, keeps its pid, logs and temporary paths
  // inside the test directory, and serves www on the port just found.
  WriteFile(dir / "nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid " +
                (dir / "nginx.pid") + ";\nerror_log " + (dir / "logs/error.log") +
                ";\n"
                "events { worker_connections 64; }\n"
                "http {\n  access_log off;\n"
                "  client_body_temp_path " +
                (dir / "logs") +
                ";\n"
                "  proxy_temp_path " +
                (dir / "logs") +
                ";\n"
                "  fastcgi_temp_path " +
                (dir / "logs") +
                ";\n"
                "  uwsgi_temp_path " +
                (dir / "logs") +
                ";\n"
                "  scgi_temp_path " +
                (dir / "logs") +
                ";\n"
                "  server {\n    listen 127.0.0.1:" +
                std::to_string(port) +
                ";\n"
                "    root " +
                (dir / "www") + ";\n  }\n}\n");

  std::set<std::string> quotations;
  std::string quotes;
  for (int i = 0; i < 20; ++i) {
    const std::string quotation =
        "quotation " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i) * 40, 'q');
    quotations.insert(quotation);
    quotes += quotation + "\n";
  }
  WriteFile(dir / "q.txt", quotes);
  std::string page = "<!DOCTYPE html>\n<html>\n";
  for (int i = 0; i < 3000; ++i)
    page += "<p>some text of the page, line " + std::to_string(i) + "</p>\n";
  page += "<blockquote>\n" + kMarker + "\n</blockquote>\n</html>\n";
  WriteFile(dir / "page.tmpl", page);
  const std::string served = dir / "www/index.html";
  // The page exists before the server starts, so any torn response counted later comes from a
  // regeneration.
  ASSERT_EQ(RunToEnd({dir / "q.txt", dir / "page.tmpl", served}), 0);
  chmod(served.c_str(), 0644);

  // Stopped by its guard however the test ends.
  ChildProcess server(
      {nginx, "-e", dir / "logs/error.log", "-p", dir.path().string(), "-c", dir / "nginx.conf"});
  bool up = false;
  // The server gets up to 200 tries 25 ms apart, about 5 s, to serve a complete page.
  for (int i = 0; i < 200 && !up; ++i) {
    up = IsComplete(Fetch(port, "/index.html"), quotations);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(up) << "nginx did not serve the page";

  std::atomic<bool> done{false};
  std::atomic<int> requests{0}, torn{0};
  std::thread client([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The client stops when the runs are done, after 60 s, or after 100000 requests, whichever
    // comes first.
    while (!done && Clock::now() < deadline && requests < 100000) {
      const std::string response = Fetch(port, "/index.html");
      ++requests;
      if (!IsComplete(response, quotations)) ++torn;
    }
  });
  // Under valgrind each run takes a good part of a second: fewer of them.
  const int planned_runs = UnderTestWrapper() ? 40 : 300;
  int runs = 0, failed_runs = 0;
  // The regenerations run back to back while the client thread keeps fetching the same page.
  for (; runs < planned_runs; ++runs) {
    failed_runs += RunToEnd({dir / "q.txt", dir / "page.tmpl", served}) != 0;
  }
  // The client is stopped and joined before the server is signalled, so no late fetch can fail
  // against a stopped server and be counted as torn.
  done = true;
  client.join();
  server.Signal(SIGTERM);
  server.WaitOrKill(std::chrono::seconds(10));
  std::cout << "[ web ] " << runs << " regenerations, " << requests << " requests, " << torn
            << " torn responses\n";
  EXPECT_EQ(failed_runs, 0);
  EXPECT_EQ(torn, 0);
  // A nonzero request count shows that the torn count actually measured something.
  EXPECT_GT(requests, 0);
}

// ------------------------------------------------------- hostile names

class HostileNameTest : public ::testing::TestWithParam<std::string> {};

// The name is QUOTESFILE exactly as given (relative, so a leading dash
// leads), and the name of BASICFILE and RESULTFILE in subdirectories.
TEST_P(HostileNameTest, NameWorksForEveryFile) {
  TempDir dir;
  const std::string& name = GetParam();
  std::filesystem::create_directory(dir.path() / "b");
  std::filesystem::create_directory(dir.path() / "r");
  WriteFile(dir / name, "Q");
  WriteFile(dir / ("b/" + name), kMarker);
  WriteFile(dir / ("r/" + name), "old");
  RunOptions in_dir;
  // The tool runs inside the test directory, so the first argument is the bare name, and a name
  // starting with a dash comes first on the command line.
  in_dir.working_directory = dir.path().string();
  const RunResult run = RunProgram({name, "b/" + name, "r/" + name}, in_dir);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  // The template is the marker alone with no line end, so the result is just the quotation line.
  EXPECT_EQ(ReadFile(dir / ("r/" + name)), "Q\r\n");
  // The directory must hold only the name, b and r; r holds the result alone, so no temporary file
  // is left.
  EXPECT_EQ(dir.Entries().size(), 3u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "r"),
                          std::filesystem::directory_iterator()),
            1);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest,
                         ::testing::Values(" with blanks ", "-leading-dash"s, "--help"s,
                                           "new\nline"s, "\x80\xA0\xFF high bytes"s,
                                           "\t\r tab and CR"s, std::string(255, 'n')),
                         [](const auto& test) { return std::to_string(test.index); });

TEST(HostileNames, MissingFileWithALeadingDashIsNamedAsGiven) {
  TempDir dir;
  RunOptions in_dir;
  in_dir.working_directory = dir.path().string();
  // The directory is empty, so the first argument fails first, and "-q" is reported as a file name
  // rather than taken as an option.
  ExpectFailure(RunProgram({"-q", "-b", "-r"}, in_dir), "EFOpenError", "Cannot open file -q.");
}

TEST(HostileNames, OverLongNamesFailWithTheirPath) {
  TempDir dir;
  WriteFile(dir / "q", "Q");
  WriteFile(dir / "b", "b");
  // This 300-byte component exceeds the 255-byte name limit of common Linux file systems, while
  // the 255-character case in the parameter list succeeds.
  const std::string long_component = dir / std::string(300, 'x');
  ExpectFailure(RunProgram({long_component, dir / "b", dir / "r"}), "EFOpenError",
                "Cannot open file " + long_component + ".");
  ExpectFailure(RunProgram({dir / "q", dir / "b", long_component}), "EFCreateError",
                "Cannot create file " + long_component + ".");
  // Longer than any path the system takes: the report is cut at 1024
  // characters, still naming the kind and the path's start.
  std::string long_path = dir.path().string();
  while (long_path.size() < 5000) long_path += "/" + std::string(200, 'd');
  const RunResult run = RunProgram({dir / "q", dir / "b", long_path});
  EXPECT_EQ(run.exit_status, 1);
  const std::string report = "Exception EFCreateError in module " + ToolFileName() +
                             " at XXXXXXXX.\nCannot create file " + long_path + ".";
  // The report is cut before the final newline is added, so the expected output is at most 1024
  // report characters plus "\n".
  EXPECT_EQ(MaskAddress(run.standard_error), "Application Error\n" + report.substr(0, 1024) + "\n");
  // A failed create leaves no result file and no temporary file.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"b", "q"}));
}

TEST(HostileNames, ResultInStickyWorldWritableDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  TempDir dir;
  // 01777 makes the directory writable by everyone and sets the sticky bit, so only a file's owner
  // (or the directory's owner) may rename or remove it.
  chmod(dir.path().c_str(), 01777);
  if (const std::string why = WhyUserCannotRunIn(65534, dir.path().string()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  WriteFile(dir / "q", "Q");
  WriteFile(dir / "b", "b");
  WriteFile(dir / "theirs", "old");
  // "theirs" belongs to the user running the test and can be written by anyone, yet the sticky bit
  // still forbids renaming over it.
  chmod((dir / "theirs").c_str(), 0666);
  RunOptions as_nobody;
  as_nobody.user_id = 65534;
  // A file of our own there is replaced as anywhere else ...
  RunResult run = RunProgram({dir / "q", dir / "b", dir / "mine"}, as_nobody);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile(dir / "mine"), "b\r\nQ\r\n");
  // The second run replaces a file this user now owns, which the sticky directory allows.
  run = RunProgram({dir / "q", dir / "b", dir / "mine"}, as_nobody);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  // ... but another user's file may not be renamed over, even when it may
  // be written: it stays as it was.
  run = RunProgram({dir / "q", dir / "b", dir / "theirs"}, as_nobody);
  ExpectFailure(run, "EFCreateError", "Cannot create file " + (dir / "theirs") + ".");
  EXPECT_EQ(ReadFile(dir / "theirs"), "old");
  // The failed run leaves no temporary file beside the four expected entries.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"b", "mine", "q", "theirs"}));
}

// ------------------------------------------------------ hostile contents

struct ContentCase {
  const char* name;
  std::string basic;
  std::string result;
};

std::string MarkerAcrossReadBoundary() {
  // The tool reads 256 KiB at a time: the marker starts 5 bytes before the
  // boundary and its line end is the first byte after it.
  const std::size_t boundary = 256 * 1024;
  // The 'a's fill bytes 0 to boundary-7, '\n' sits at boundary-6, and the first five marker bytes
  // occupy boundary-5 to boundary-1, so the read boundary falls inside the marker.
  std::string text(boundary - 5 - 1, 'a');
  text += "\n" + kMarker.substr(0, 5);
  text += kMarker.substr(5) + "\r\nend";
  return text;
}

std::string ExpectedForMarkerAcrossReadBoundary() {
  // The unterminated last line "end" still gets CRLF appended in the result.
  return std::string(256 * 1024 - 6, 'a') + "\r\nQ\r\nend\r\n";
}

TEST(HostileContentTest, OddTemplatesComeOutExact) {
  const ContentCase cases[] = {
      {"OnlyCarriageReturns", std::string(1000, '\r'),
       [] {
         std::string r;
         for (int i = 0; i < 1000; ++i) r += "\r\n";
         return r + "Q\r\n";
       }()},
      {"OnlyLineFeeds", std::string(1000, '\n'),
       [] {
         std::string r;
         for (int i = 0; i < 1000; ++i) r += "\r\n";
         return r + "Q\r\n";
       }()},
      {"LoneNuls", "\0\0\n\0"s, "\0\0\r\n\0\r\nQ\r\n"s},
      {"MarkerAcrossTheReadBoundary", MarkerAcrossReadBoundary(),
       ExpectedForMarkerAcrossReadBoundary()},
  };
  TempDir dir;
  WriteFile(dir / "q", "Q");
  for (const auto& c : cases) {
    // SCOPED_TRACE names the failing case in any failure message inside this loop.
    SCOPED_TRACE(c.name);
    WriteFile(dir / "b", c.basic);
    const RunResult run = RunProgram({dir / "q", dir / "b", dir / "r"});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_SAME_BYTES(ReadFile(dir / "r"), c.result);
  }
}

TEST(HostileContentTest, SixtyFourMegabyteLineWithoutEnd) {
  TempDir dir;
  WriteFile(dir / "q", "Q");
  // 64u << 20 is 67108864 bytes of 'x', followed by only the first 10 marker bytes with no line
  // end, so the template has a single line and no marker.
  WriteFile(dir / "b", std::string(64u << 20, 'x') + kMarker.substr(0, 10));
  const RunResult run = RunProgram({dir / "q", dir / "b", dir / "r"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  const std::string result = ReadFile(dir / "r");
  // The expected size is 64 MiB plus the 10 marker bytes, CRLF (2) and "Q\r\n" (3).
  EXPECT_EQ(result.size(), (64u << 20) + 10 + 2 + 3);
  EXPECT_EQ(result.substr(result.size() - 15), kMarker.substr(0, 10) + "\r\nQ\r\n");
  // The first byte that is not 'x' is at exactly 64 MiB, where the marker prefix starts, so
  // nothing in the long line was dropped or inserted.
  EXPECT_EQ(result.find_first_not_of('x'), 64u << 20);
}

}  // namespace
}  // namespace insertquote::test
