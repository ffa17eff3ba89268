// A run takes the seed of its draw from the sources it is given: the
// clock's millisecond of the day, unless SOURCE_DATE_EPOCH holds a valid
// value. The run is the program's own, on real files, in this process.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "support/constants.h"
#include "support/reference_pass.h"

namespace insertquote::test {
namespace {

// What the sources answer.
std::uint32_t g_clock = 0;
std::optional<std::string> g_source_date_epoch;

std::uint32_t FakeClock() { return g_clock; }
std::optional<std::string> FakeSourceDateEpoch() { return g_source_date_epoch; }

constexpr SeedSources kFakeSources = {FakeClock, FakeSourceDateEpoch};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class RunSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "run-seed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (int i = 0; i < 1000; ++i) quotes_ += "quotation " + std::to_string(i) + "\n";
    WriteWhole(dir_ / "q.txt", quotes_);
    WriteWhole(dir_ / "b.html", "<p>\n" + kMarker + "\n</p>\n");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The page a run writes with the sources answering these values.
  std::string RunWith(std::uint32_t clock, std::optional<std::string> source_date_epoch) {
    g_clock = clock;
    g_source_date_epoch = std::move(source_date_epoch);
    const std::filesystem::path result = dir_ / "r.html";
    std::filesystem::remove(result);
    EXPECT_EQ(
        insertquote::Run({(dir_ / "q.txt").string(), (dir_ / "b.html").string(), result.string()},
                         kFakeSources),
        0);
    return ReadWhole(result);
  }

  std::string PageFor(std::uint64_t seed) const {
    return *ReferencePage(quotes_, "<p>\n" + kMarker + "\n</p>\n", seed);
  }

  std::filesystem::path dir_;
  std::string quotes_;
};

struct SourceCase {
  const char* name;
  std::uint32_t clock;
  std::optional<std::string> source_date_epoch;
  std::uint64_t seed;
};

void PrintTo(const SourceCase& source_case, std::ostream* out) { *out << source_case.name; }

// Two clock readings, so that a run that reads the system's clock, or
// none, draws another line.
const SourceCase kSourceCases[] = {
    {"ClockWhenUnset", 1234567, std::nullopt, 1234567},
    {"OtherClockWhenUnset", 76543210, std::nullopt, 76543210},
    {"TimeOfDayOfTheEpochValue", 1234567, "1700000000", 80000000},
    {"EpochValueWhateverTheClock", 76543210, "1700000000", 80000000},
    {"ClockWhenEmpty", 1234567, "", 1234567},
    {"ClockWhenMalformed", 76543210, "17e8", 76543210},
};

class RunSeedSourcesTest : public RunSeedTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(RunSeedSourcesTest, DrawsWithTheSeedOfItsSources) {
  const SourceCase& c = GetParam();
  EXPECT_EQ(RunWith(c.clock, c.source_date_epoch), PageFor(c.seed));
}

INSTANTIATE_TEST_SUITE_P(Sources, RunSeedSourcesTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The cases above tell the seeds apart only if their draws differ.
TEST_F(RunSeedTest, SeedsOfTheCasesDrawDifferentLines) {
  EXPECT_NE(PageFor(1234567), PageFor(76543210));
  EXPECT_NE(PageFor(1234567), PageFor(80000000));
  EXPECT_NE(PageFor(76543210), PageFor(80000000));
}

}  // namespace
}  // namespace insertquote::test
