// INSERTQUOTE_SCAN=plain|sse2|avx2 runs every unit test on that line
// scanner (CTest runs the suite once per scanner); unset, the fastest one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "quote/byte_scan.h"

namespace insertquote {
namespace {

class ScanPathEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* wanted = std::getenv("INSERTQUOTE_SCAN");
    if (wanted == nullptr || *wanted == '\0') return;
    for (ScanPath path : {ScanPath::kPlain, ScanPath::kSse2, ScanPath::kAvx2}) {
      if (std::strcmp(wanted, ScanPathName(path)) != 0) continue;
      if (!ScanPathAvailable(path)) GTEST_SKIP() << wanted << ": not on this processor";
      UseScanPath(path);
      return;
    }
    FAIL() << "INSERTQUOTE_SCAN=" << wanted << " names no scanner";
  }
};

[[maybe_unused]] testing::Environment* const kRegistered =
    testing::AddGlobalTestEnvironment(new ScanPathEnvironment);

}  // namespace
}  // namespace insertquote
