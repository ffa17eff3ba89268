#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace insertquote {

// The seed of the draw: milliseconds since midnight UTC. A build that sets
// SOURCE_DATE_EPOCH (seconds since 1970-01-01 00:00 UTC, the convention of
// reproducible builds) gets the seed the clock would give at that second,
// so the same sources give the same page. A value that is not a decimal
// integer of 0 or more, or that does not fit 64 bits, is ignored and the
// clock's own reading is used.
std::uint32_t SeedMilliseconds(std::optional<std::string_view> source_date_epoch,
                               std::uint32_t clock_milliseconds);

}  // namespace insertquote
