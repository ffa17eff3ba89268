#include "driver/arguments.h"
#include "driver/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  insertquote::platform::InitProcess();
  const std::optional<std::string> line = insertquote::platform::WholeCommandLine();
  return insertquote::Run(line ? insertquote::SplitCommandLine(*line)
                               : insertquote::ArgumentsAfterProgramName(argc, argv));
}
