#pragma once

#include <string>

namespace insertquote {

// The tool's one pass: draws a line of QUOTESFILE at random and writes
// BASICFILE to RESULTFILE with that quotation in place of every marker line
// (or added as the last line), each line ended by CR LF. Raises a Failure
// on any error; RESULTFILE is then exactly as it was.
void InsertQuote(const std::string& quotes_path, const std::string& basic_path,
                 const std::string& result_path);

}  // namespace insertquote
