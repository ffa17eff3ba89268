// Hosts other than x86 have only the portable scanner.
#include "quote/byte_scan.h"

namespace insertquote {

const BlockScanner kScanBlocksSse2 = nullptr;
const BlockScanner kScanBlocksAvx2 = nullptr;
const LineEndCounter kCountLineEndsSse2 = nullptr;
const LineEndCounter kCountLineEndsAvx2 = nullptr;

bool CpuHasSse2() { return false; }
bool CpuHasAvx2() { return false; }

}  // namespace insertquote
