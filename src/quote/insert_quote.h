#pragma once

#include <cstdint>
#include <string>

#include "quote/file_access.h"
#include "quote/pass_sizes.h"

namespace insertquote {

// The tool's one pass: draws a line of QUOTESFILE at random (with the
// generator seeded by `seed`) and writes BASICFILE to RESULTFILE with that
// quotation in place of every marker line (or added as the last line),
// each line ended by CR LF. `sizes` moves the pass's inner boundaries, never
// its result.
//
// Raises a Failure on any error, std::bad_alloc when memory runs out. When
// several things go wrong, the one reported is the first in this order:
// opening QUOTESFILE, reading it, opening BASICFILE, reading it, an empty
// QUOTESFILE, creating RESULTFILE, writing it. RESULTFILE is then exactly as
// it was.
void InsertQuote(const std::string& quotes_path, const std::string& basic_path,
                 const std::string& result_path, FileAccess& files, std::uint64_t seed,
                 const PassSizes& sizes = {});

}  // namespace insertquote
