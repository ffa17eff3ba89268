#include "driver/run.h"

#include <new>

#include "driver/failure_report.h"
#include "driver/seed.h"
#include "driver/usage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "quote/failure.h"
#include "quote/insert_quote.h"

namespace insertquote {

namespace {

bool IsHelpRequest(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 &&
         (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "--version");
}

void ReportFailure(const Failure& failure) {
  const platform::CodeLocation where = platform::LocateCode(failure.raise_address());
  platform::ShowFailureReport(
      kFailureReportTitle,
      FailureReportText(KindName(failure.kind()), where.module_file_name, where.offset,
                        failure.message()));
}

// Memory runs out deep in the library, where no Failure is raised; the
// report then names the place that started the pass.
[[gnu::noinline]] void RunInsertQuote(const std::vector<std::string>& arguments) {
  try {
    platform::SystemFiles files;
    const std::uint32_t seed = SeedMilliseconds(platform::EnvironmentVariable("SOURCE_DATE_EPOCH"),
                                                 platform::MillisecondsSinceMidnightUtc());
    InsertQuote(arguments[0], arguments[1], arguments[2], files, seed);
  } catch (const std::bad_alloc&) {
    Raise(FailureKind::kOutOfMemory, std::string(kOutOfMemoryMessage));
  }
}

}  // namespace

void PrintUsage() { platform::WriteStandardOutput(UsageText(platform::ProgramFileName())); }

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) {
    PrintUsage();
    return IsHelpRequest(arguments) ? kExitSuccess : kExitUsage;
  }
  try {
    RunInsertQuote(arguments);
  } catch (const Failure& failure) {
    ReportFailure(failure);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace insertquote
