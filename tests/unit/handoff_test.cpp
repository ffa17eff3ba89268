// The ring through which the main thread and a helper thread hand slots
// to each other: slots come out in the order they went in, whoever holds
// the turn does the producing, a failure is seen at the next hand-over,
// an empty slot ends the stream, and a stop wakes a waiting side. Slot
// sizes and counts are a few bytes and a few slots, checked against a
// model: the stream of bytes the producer was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "platform/helper_thread_posix.h"
#include "support/same_bytes.h"
#include "support/scratch_posix.h"

namespace insertquote::platform {
namespace {

using test::Pattern;

// The producer's source: `model` cut into pieces of random sizes up to the
// slot size, then an empty piece for the end. Only the holder of the
// ring's turn calls Produce().
class Source {
 public:
  Source(std::string_view model, std::uint64_t seed) : rest_(model), random_(seed) {}

  // Fills the next free slot, if any; false when there was none or the
  // end was already handed over.
  bool Produce(HandOff& ring) {
    HandOff::Slot* slot = ring.Fillable();
    if (slot == nullptr || ended_) return false;
    const std::size_t n = std::min<std::size_t>(rest_.size(), 1 + random_() % ring.slot_size());
    std::memcpy(slot->bytes.get(), rest_.data(), n);
    slot->size = n;
    slot->failed = false;
    rest_.remove_prefix(n);
    ended_ = n == 0;
    ring.HandFilled();
    return true;
  }
  bool ended() const { return ended_; }

 private:
  std::string_view rest_;
  std::mt19937_64 random_;
  bool ended_ = false;
};

// Takes slots until the empty one; when none is ready and the turn is
// free, produces the next one itself, as the main thread does for a
// helper without a processor.
std::string ConsumeAll(HandOff& ring, Source& source, bool take_turns) {
  std::string out;
  for (std::uint32_t seen;;) {
    seen = ring.Changes();
    if (HandOff::Slot* slot = ring.Filled()) {
      const std::size_t size = slot->size;
      out.append(slot->bytes.get(), size);
      ring.HandEmptied();
      if (size == 0) return out;
    } else if (take_turns && ring.TryTakeTurn()) {
      source.Produce(ring);
      ring.GiveTurn();
    } else {
      ring.AwaitChange(seen);
    }
  }
}

using RingCase = std::tuple<std::size_t /*slot size*/, std::uint32_t /*slots*/>;

class HandOffTest : public ::testing::TestWithParam<RingCase> {};

// One thread: fill as many as fit, then empty one, and so on. The ring
// holds exactly `slots` slots, and they come out in order.
TEST_P(HandOffTest, SlotsComeOutInOrderAndTheRingHoldsItsCount) {
  const auto [slot_size, slots] = GetParam();
  const std::string model = Pattern(50 * slot_size + 7);
  HandOff ring(slot_size, slots);
  Source source(model, slot_size * 131 + slots);
  std::string out;
  for (bool ended = false; !ended;) {
    std::uint32_t filled = 0;
    while (source.Produce(ring)) ++filled;
    // A full ring (every slot handed over) takes no more.
    if (!source.ended()) {
      EXPECT_EQ(ring.Fillable(), nullptr) << "more slots than the count";
      if (out.empty()) {
        EXPECT_EQ(filled, slots);
      }
    }
    HandOff::Slot* slot = ring.Filled();
    ASSERT_NE(slot, nullptr);
    ended = slot->size == 0;
    out.append(slot->bytes.get(), slot->size);
    ring.HandEmptied();
  }
  while (HandOff::Slot* slot = ring.Filled()) {
    out.append(slot->bytes.get(), slot->size);
    ring.HandEmptied();
  }
  EXPECT_TRUE(ring.AllEmptied());
  EXPECT_SAME_BYTES(out, model);
}

// Two threads: a helper that produces whenever it gets the turn, and a
// consumer that produces itself when nothing is ready and the turn is
// free. Whoever produced a slot, the bytes come out once and in order.
TEST_P(HandOffTest, EitherSideMayProduceUnderTheTurnAndTheOrderHolds) {
  const auto [slot_size, slots] = GetParam();
  for (const bool take_turns : {false, true}) {
    SCOPED_TRACE(take_turns ? "the consumer takes turns" : "the helper alone produces");
    const std::string model = Pattern(3000 + 37 * slot_size);
    HandOff ring(slot_size, slots);
    Source source(model, slot_size + 7 * slots);
    std::thread helper([&] {
      for (std::uint32_t seen;;) {
        seen = ring.Changes();
        if (ring.stopping()) return;
        if (ring.Fillable() != nullptr && ring.TryTakeTurn()) {
          source.Produce(ring);
          const bool ended = source.ended();
          ring.GiveTurn();
          if (ended) return;
          continue;
        }
        ring.AwaitChange(seen);
      }
    });
    const std::string out = ConsumeAll(ring, source, take_turns);
    ring.Stop();
    helper.join();
    EXPECT_SAME_BYTES(out, model);
  }
}

INSTANTIATE_TEST_SUITE_P(TinyRings, HandOffTest,
                         ::testing::Combine(::testing::Values(1, 2, 7, 64),
                                            ::testing::Values(1u, 2u, 4u)),
                         [](const auto& test_info) {
                           return "Slot" + std::to_string(std::get<0>(test_info.param)) + "Of" +
                                  std::to_string(std::get<1>(test_info.param));
                         });

// The turn is one: while one side holds it the other cannot take it.
TEST(HandOffTurnTest, OnlyOneSideHoldsTheTurn) {
  HandOff ring(4, 2);
  ASSERT_TRUE(ring.TryTakeTurn());
  EXPECT_FALSE(ring.TryTakeTurn());
  std::thread other([&] { EXPECT_FALSE(ring.TryTakeTurn()); });
  other.join();
  ring.GiveTurn();
  std::thread again([&] {
    EXPECT_TRUE(ring.TryTakeTurn());
    ring.GiveTurn();
  });
  again.join();
}

// A consumer that fails (a write refused) marks the ring; the producer
// sees it when it takes its next slot, not before.
TEST(HandOffFailureTest, FailureIsSeenAtTheNextHandOver) {
  for (std::uint32_t fail_at = 0; fail_at < 6; ++fail_at) {
    SCOPED_TRACE("failing slot " + std::to_string(fail_at));
    HandOff ring(3, 2);
    std::uint32_t seen_at = 99;
    for (std::uint32_t n = 0; n < 8 && seen_at == 99; ++n) {
      HandOff::Slot* slot = ring.Fillable();
      ASSERT_NE(slot, nullptr);
      if (ring.failed()) seen_at = n;
      slot->size = 1;
      ring.HandFilled();
      HandOff::Slot* taken = ring.Filled();
      ASSERT_NE(taken, nullptr);
      if (n == fail_at) ring.Fail();
      ring.HandEmptied();
    }
    EXPECT_EQ(seen_at, fail_at + 1) << "the failure was seen at the wrong hand-over";
  }
}

// A side waiting for its partner returns when the partner hands a slot
// over, gives the turn back or asks for the stop; and a wait that was
// begun after such a change returns at once.
void Fill(HandOff& ring) {
  HandOff::Slot* slot = ring.Fillable();
  ASSERT_NE(slot, nullptr);
  slot->size = 1;
  ring.HandFilled();
}

TEST(HandOffWaitTest, EveryChangeWakesAWaitingSide) {
  enum class Change { kFilled, kEmptied, kTurnGivenBack, kStop };
  for (const Change change :
       {Change::kFilled, Change::kEmptied, Change::kTurnGivenBack, Change::kStop}) {
    SCOPED_TRACE(static_cast<int>(change));
    HandOff ring(4, 2);
    if (change == Change::kEmptied) Fill(ring);
    if (change == Change::kTurnGivenBack) {
      ASSERT_TRUE(ring.TryTakeTurn());
    }
    const std::uint32_t seen = ring.Changes();
    auto waited = std::async(std::launch::async, [&] { ring.AwaitChange(seen); });
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "returned with nothing changed";
    switch (change) {
      case Change::kFilled: Fill(ring); break;
      case Change::kEmptied: ring.HandEmptied(); break;
      case Change::kTurnGivenBack: ring.GiveTurn(); break;
      case Change::kStop: ring.Stop(); break;
    }
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the change woke nobody";
    ring.AwaitChange(seen);  // returns at once
    EXPECT_EQ(ring.stopping(), change == Change::kStop);
  }
}

// The spans the main thread goes alone for, over a run of takeovers from
// a helper found behind, from an independent model: the first span,
// doubled while the helper has done nothing between two takeovers, back
// to the first once it has, and never wrapping around.
TEST(AloneSpanTest, SpanDoublesWhileTheThreadLagsAndResetsWhenItWrites) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* name;
    std::size_t first;
    std::vector<bool> thread_wrote;  // before each takeover
    std::vector<std::size_t> spans;
  };
  const Case cases[] = {
      {"FirstTakeoverGetsTheFirstSpan", 3, {false}, {3}},
      {"FirstTakeoverAfterTheThreadWrote", 3, {true}, {3}},
      {"LaggingThreadDoubles", 3, {false, false, false, false}, {3, 6, 12, 24}},
      {"WritingThreadResets", 5, {false, false, false, true, false}, {5, 10, 20, 5, 10}},
      {"ResetEveryTime", 1, {true, true, true}, {1, 1, 1}},
      {"NoWrapAtTheLargestSize",
       kMost / 2 + 1,
       {false, false, false},
       {kMost / 2 + 1, kMost, kMost}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> spans;
    std::size_t last = 0;
    for (const bool wrote : c.thread_wrote) {
      last = NextAloneSpan(last, c.first, wrote);
      spans.push_back(last);
    }
    EXPECT_EQ(spans, c.spans);
  }
}

}  // namespace
}  // namespace insertquote::platform
