// The whole pass, in memory: which failure is reported when several things
// go wrong, and that the result is never touched before the end.

#include "quote/insert_quote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "support/constants.h"
#include "support/memory_files.h"

namespace insertquote::test {
namespace {

// This is the result file's contents before a pass; every failing pass must leave it unchanged.
const std::string kOldPage = "the old page\r\n";

// The kind name a pass ends with; "" when it finished.
std::string RunPass(MemoryFiles& files, const std::string& result = "r") {
  try {
    InsertQuote("q", "b", result, files, 12345);
  } catch (const Failure& failure) {
    // The name is compared with the reported names in TroublesInOrder.
    return std::string(KindName(failure.kind()));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported under the same name as the table's faults that have no
    // kind.
    return "EOutOfMemory";
  }
  return "";
}

std::size_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
  // Returns events.size() when the event is absent, so an ordering check against a missing event
  // fails.
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

class PassTest : public ::testing::Test {
 protected:
  PassTest() {
    // The marker has a line of its own between LF-ended lines, and the quotes file holds three
    // lines.
    files_.files = {
        {"q", "first\nsecond\nthird\n"}, {"b", "<p>\n" + kMarker + "\n</p>\n"}, {"r", kOldPage}};
  }
  MemoryFiles files_;
};

TEST_F(PassTest, WritesTheResultOnlyAfterBothInputsAreReadAndClosed) {
  ASSERT_EQ(RunPass(files_), "");
  // The expected quotation is rebuilt by feeding the whole quotes file to a chooser with the
  // pass's seed, 12345.
  RandomSource random(12345);
  QuoteChooser chooser(random);
  chooser.Feed(files_.files["q"]);
  chooser.Finish();
  // The LF line ends of the template come out as CR LF.
  EXPECT_EQ(files_.files["r"], "<p>\r\n" + chooser.quotation() + "\r\n</p>\r\n");
  const auto& events = files_.events;
  EXPECT_LT(IndexOf(events, "end q"), IndexOf(events, "open b"));
  EXPECT_LT(IndexOf(events, "end b"), IndexOf(events, "close b"));
  EXPECT_LT(IndexOf(events, "close b"), IndexOf(events, "commit r"));
  EXPECT_EQ(files_.open_inputs, 0);
  EXPECT_EQ(files_.pending_results, 0);
}

TEST_F(PassTest, UpdatesTheTemplateInPlace) {
  // The result path is the template's own path. This works because the template is closed before
  // the commit, as the previous test checks. The line holding the marker is replaced whole by the
  // quotation.
  files_.files["b"] = "<p>" + kMarker + "</p>";
  files_.files["q"] = "only";
  ASSERT_EQ(RunPass(files_, "b"), "");
  EXPECT_EQ(files_.files["b"], "only\r\n");
}

TEST_F(PassTest, EmptyQuotesReportTheFirstIndexAfterTheTemplateIsRead) {
  files_.files["q"] = "";
  try {
    InsertQuote("q", "b", "r", files_, 1);
    FAIL() << "the pass finished";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::kStringListError);
    // The index 0 is the first index of a list with no lines.
    EXPECT_EQ(failure.message(), "List index out of bounds (0)");
  }
  // "end b" is logged, so the template was read to its end before the empty quotes were reported.
  EXPECT_LT(IndexOf(files_.events, "end b"), files_.events.size());
  EXPECT_EQ(IndexOf(files_.events, "create r"), files_.events.size()) << "RESULTFILE was created";
  EXPECT_EQ(files_.files["r"], kOldPage);
}

// One thing that goes wrong, in the order in which a pass reports them.
struct Trouble {
  const char* name;
  std::vector<Fault> faults;  // none: the quotes file is empty
  const char* reported;
};

std::vector<Trouble> TroublesInOrder() {
  using K = FailureKind;
  using O = Operation;
  return {
      {"QuotesCannotBeOpened", {{O::kOpen, "q", 1, K::kFOpenError}}, "EFOpenError"},
      {"QuotesCannotBeRead", {{O::kRead, "q", 1, K::kReadError}}, "EReadError"},
      {"MemoryRunsOutReadingQuotes", {{O::kRead, "q", 1, std::nullopt}}, "EOutOfMemory"},
      {"TemplateCannotBeOpened", {{O::kOpen, "b", 1, K::kFOpenError}}, "EFOpenError"},
      {"TemplateCannotBeRead", {{O::kRead, "b", 3, K::kReadError}}, "EReadError"},
      {"MemoryRunsOutReadingTemplate", {{O::kRead, "b", 4, std::nullopt}}, "EOutOfMemory"},
      {"QuotesAreEmpty", {}, "EStringListError"},
      {"ResultCannotBeCreated", {{O::kCreate, "", 1, K::kFCreateError}}, "EFCreateError"},
      {"MemoryRunsOutCreatingResult", {{O::kCreate, "", 1, std::nullopt}}, "EOutOfMemory"},
      {"ResultCannotBeWritten", {{O::kWrite, "", 1, K::kWriteError}}, "EWriteError"},
      {"ResultCannotBeFlushed", {{O::kCommit, "", 1, K::kWriteError}}, "EWriteError"},
      {"ResultCannotBePutInPlace", {{O::kCommit, "", 1, K::kFCreateError}}, "EFCreateError"},
  };
}

// Two troubles at the same operation on the same file cannot both happen.
bool Compatible(const Trouble& a, const Trouble& b) {
  for (const Fault& x : a.faults) {
    for (const Fault& y : b.faults) {
      if (x.operation == y.operation && x.path == y.path) return false;
    }
  }
  return true;
}

void Apply(const Trouble& trouble, MemoryFiles& files) {
  // A trouble with no faults stands for empty quotes; otherwise its faults are appended, so two
  // troubles add up.
  if (trouble.faults.empty()) files.files["q"] = "";
  files.faults.insert(files.faults.end(), trouble.faults.begin(), trouble.faults.end());
}

TEST_F(PassTest, EachTroubleAloneIsReportedAndLeavesTheResultAlone) {
  for (const Trouble& trouble : TroublesInOrder()) {
    SCOPED_TRACE(trouble.name);
    // A copy, so each trouble starts from the fixture's untouched files.
    MemoryFiles files = files_;
    Apply(trouble, files);
    EXPECT_EQ(RunPass(files), trouble.reported);
    EXPECT_EQ(files.files["r"], kOldPage);
    EXPECT_EQ(files.open_inputs, 0);
    EXPECT_EQ(files.pending_results, 0) << "a result was left behind";
  }
}

TEST_F(PassTest, OfTwoTroublesTheEarlierIsReported) {
  const std::vector<Trouble> troubles = TroublesInOrder();
  int pairs = 0;
  for (std::size_t first = 0; first < troubles.size(); ++first) {
    for (std::size_t later = first + 1; later < troubles.size(); ++later) {
      if (!Compatible(troubles[first], troubles[later])) continue;
      SCOPED_TRACE(std::string(troubles[first].name) + " then " + troubles[later].name);
      ++pairs;
      MemoryFiles files = files_;
      // The later one is set up first: the order of setting up is no hint.
      Apply(troubles[later], files);
      Apply(troubles[first], files);
      EXPECT_EQ(RunPass(files), troubles[first].reported);
      EXPECT_EQ(files.files["r"], kOldPage) << "RESULTFILE was touched";
      EXPECT_EQ(files.open_inputs, 0);
      EXPECT_EQ(files.pending_results, 0) << "a result was left behind";
    }
  }
  // Of the 66 pairs among 12 troubles, 4 share an operation and path: reading q, reading b,
  // creating the result and committing it. That leaves 62 pairs, so this check fails if Compatible
  // skips too many.
  EXPECT_GT(pairs, 50);
}

// A failure met while writing still lets a read failure later in the
// template win, whatever the write met.
TEST_F(PassTest, ReadFailureAfterAFailedWriteWins) {
  std::string many_lines;
  // 60000 lines of 7 bytes make 420000 bytes, more than six reads of 64 KiB (393216 bytes), so the
  // template needs a seventh read.
  for (int i = 0; i < 60000; ++i) many_lines += "a line\n";
  files_.files["b"] = many_lines + kMarker + "\n";
  files_.read_size = 64 * 1024;
  files_.faults = {{Operation::kWrite, "", 1, FailureKind::kWriteError},
                   {Operation::kRead, "b", 6, FailureKind::kReadError}};
  EXPECT_EQ(RunPass(files_), "EReadError");
  EXPECT_EQ(files_.files["r"], kOldPage);
  EXPECT_EQ(files_.pending_results, 0);
}

}  // namespace
}  // namespace insertquote::test
