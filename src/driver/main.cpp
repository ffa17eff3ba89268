/*
 * Sets up the process, then runs Main with the system clock and SOURCE_DATE_EPOCH as the seed
 * sources.
 */
#include "driver/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  insertquote::platform::InitProcess();
  const insertquote::SeedSources system_sources = {
      insertquote::platform::MillisecondsSinceMidnightUtc,
      [] { return insertquote::platform::EnvironmentVariable("SOURCE_DATE_EPOCH"); }};
  return insertquote::Main(argc, argv, system_sources);
}
