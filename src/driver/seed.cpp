#include "driver/seed.h"

#include <charconv>

namespace insertquote {

namespace {

constexpr std::uint64_t kSecondsPerDay = 86400;

// The whole text must be decimal digits: into an unsigned type from_chars
// takes no sign and no blanks, and it reports a value too large to hold.
std::optional<std::uint64_t> ParseSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end) return std::nullopt;
  return seconds;
}

}  // namespace

std::uint32_t SeedMilliseconds(std::optional<std::string_view> source_date_epoch,
                               std::uint32_t clock_milliseconds) {
  if (!source_date_epoch) return clock_milliseconds;
  const std::optional<std::uint64_t> seconds = ParseSeconds(*source_date_epoch);
  if (!seconds) return clock_milliseconds;
  return static_cast<std::uint32_t>(*seconds % kSecondsPerDay) * 1000u;
}

}  // namespace insertquote
