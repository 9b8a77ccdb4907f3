// The report page of `check --report`: one self-contained HTML document for a whole run. It
// loads nothing; its Content-Security-Policy allows only its own inline script and style, by
// hash. The file table's rows travel as JSON in a <script type="application/json"> element,
// written first as the files come, that the page's script renders a page of rows at a time,
// sorted and filtered in the page.
#pragma once

#include <string_view>

#include "tools/structure/run_record.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// Rows the table shows at once.
inline constexpr std::size_t kRowsPerPage = 200;

// The page in three parts, so a run writes each row as it comes and holds none: the head (up
// to the rows' JSON), one row, and the rest (all that the sums say, and the script).
void WriteReportHead(Buffer& out);
void AppendReportRow(Buffer& out, const RunRecord::Row& row, bool first);
void WriteReportTail(Buffer& out, const RunRecord& run);
// The three with the rows the record kept.
void WriteReportPage(Buffer& out, const RunRecord& run);

// A JSON string literal that may stand inside a <script> element: the text with the terminal
// escapes (DisplayName), then JSON, with < > & as \u escapes so no "</script>" or "<!--" can
// form.
void AppendScriptJson(Buffer& out, std::string_view text);

// "2026-12-25T20:50:24Z".
[[nodiscard]] std::string UtcTime(std::chrono::system_clock::time_point at);

}  // namespace morvane::tools
