#include "driver/run.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "driver/arguments.h"
#include "driver/failure_report.h"
#include "driver/seed.h"
#include "driver/usage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "quote/failure.h"
#include "quote/insert_quote.h"

namespace insertquote {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

bool IsHelpRequest(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 && IsHelpArgument(arguments[0]);
}

// The report for exhausted memory, put together in static storage when
// the program starts, before anything is allocated: memory may be out from
// the very first allocation, and showing it then needs no memory at all.
class OutOfMemoryReport {
 public:
  void Prepare(const void* raise_address) noexcept {
    const platform::CodeLocation where = platform::LocateCode(raise_address);
    length_ = FormatFailureReport(text_, KindName(FailureKind::kOutOfMemory),
                                  where.module_file_name, where.offset, kOutOfMemoryMessage);
  }
  void Show() const noexcept {
    platform::ShowFailureReport(kFailureReportTitle, std::string_view(text_, length_));
  }

 private:
  char text_[kFailureReportMaxLength] = {};
  std::size_t length_ = 0;
};

OutOfMemoryReport g_out_of_memory_report;

// How the process ends when memory runs out where not even the exception
// that would say so can be made (the runtime then calls std::terminate):
// the usage path with its own status, a run with the prepared report.
int g_status_without_memory = kExitFailure;
bool g_report_without_memory = false;

[[noreturn]] void EndWithoutMemory() {
  if (g_report_without_memory) g_out_of_memory_report.Show();
  std::_Exit(g_status_without_memory);
}

void ReportFailure(const Failure& failure) noexcept {
  try {
    const platform::CodeLocation where = platform::LocateCode(failure.raise_address());
    platform::ShowFailureReport(kFailureReportTitle,
                                FailureReportText(KindName(failure.kind()), where.module_file_name,
                                                  where.offset, failure.message()));
  } catch (const std::bad_alloc&) {
    g_out_of_memory_report.Show();
  }
}

// Memory runs out deep in the library, where no Failure is raised; the
// report then names the place that started the pass.
[[gnu::noinline]] void RunInsertQuote(const std::vector<std::string>& arguments,
                                      const SeedSources& seed_sources) {
  try {
    platform::SystemFiles files;
    const std::uint32_t seed = SeedMilliseconds(seed_sources.source_date_epoch(),
                                                seed_sources.milliseconds_since_midnight_utc());
    InsertQuote(arguments[0], arguments[1], arguments[2], files, seed);
  } catch (const std::bad_alloc&) {
    Raise(FailureKind::kOutOfMemory, std::string(kOutOfMemoryMessage));
  }
}

int RunPass(const std::vector<std::string>& arguments, const SeedSources& seed_sources) {
  g_status_without_memory = kExitFailure;
  g_report_without_memory = true;
  try {
    RunInsertQuote(arguments, seed_sources);
  } catch (const Failure& failure) {
    ReportFailure(failure);
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    // Not even the failure could be made.
    g_out_of_memory_report.Show();
    return kExitFailure;
  }
  return kExitSuccess;
}

// Writes the usage text to standard output, ignoring any error, and
// dropping it when there is no memory to build it.
void PrintUsage() {
  try {
    platform::WriteStandardOutput(UsageText(platform::ProgramFileName()));
  } catch (const std::bad_alloc&) {
    // Best effort, as a failed write would be.
  }
}

// The arguments could not be built: their number and whether they ask for
// help still tell which way to go.
int RunWithoutArguments(const ArgumentShape& shape) {
  if (shape.count == 3) {
    g_out_of_memory_report.Show();
    return kExitFailure;
  }
  PrintUsage();
  return shape.help_request ? kExitSuccess : kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& arguments, const SeedSources& seed_sources) {
  if (arguments.size() != 3) {
    const int status = IsHelpRequest(arguments) ? kExitSuccess : kExitUsage;
    g_status_without_memory = status;
    g_report_without_memory = false;
    PrintUsage();
    return status;
  }
  return RunPass(arguments, seed_sources);
}

int Main(int argc, char** argv, const SeedSources& seed_sources) {
  std::set_terminate(EndWithoutMemory);
  platform::EndRuntimeAbortsWith(EndWithoutMemory);
  // Decided before anything is allocated: which way the process goes if
  // memory is out from the start, and what it then reports.
  g_out_of_memory_report.Prepare(reinterpret_cast<const void*>(&RunInsertQuote));
  const ArgumentShape shape = ShapeOfArguments(argc, argv);
  g_status_without_memory = shape.count == 3     ? kExitFailure
                            : shape.help_request ? kExitSuccess
                                                 : kExitUsage;
  g_report_without_memory = shape.count == 3;
  // The runtime keeps its record of exceptions in thread-local storage that
  // some systems make on first use: made now, a failure to make it ends the
  // process the way decided above, not later in the middle of a throw.
  static_cast<void>(std::uncaught_exceptions());
  std::vector<std::string> arguments;
  try {
    const std::optional<std::string> line = platform::WholeCommandLine();
    arguments = line ? SplitCommandLine(*line) : ArgumentsAfterProgramName(argc, argv);
  } catch (const std::bad_alloc&) {
    return RunWithoutArguments(shape);
  }
  return Run(arguments, seed_sources);
}

}  // namespace insertquote
