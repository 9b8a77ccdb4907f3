// The run's counts of `check --summary-json`: one JSON document (its shape in the README).
#pragma once

#include "tools/structure/run_record.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// The document's shape; a change that drops or renames a key makes it 2.
inline constexpr int kSummaryJsonVersion = 1;

void WriteSummaryJson(Buffer& out, const RunRecord& run);

}  // namespace morvane::tools
