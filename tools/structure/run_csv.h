// The per-file table of `check --csv`: RFC 4180 (fields with a comma, a quote, CR or LF quoted,
// quotes doubled, CRLF between records), one header record, then one record per file in input
// order, every file of the run. Names and messages are the bytes as they are, so a spreadsheet
// gets back the very path.
#pragma once

#include <string_view>

#include "tools/structure/run_record.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// path,verdict,errors,warnings,infos,worst_severity,worst_rule,worst_message,pages,size,format,
// byte_order,rules,map
void PutCsvHeader(Buffer& out);
// `maps`: --maps as given, which the map column's names are in.
void PutCsvRecord(Buffer& out, const FileRecord& file, std::string_view maps);

// One field, quoted when it needs to be.
void AppendCsvField(Buffer& out, std::string_view field);

}  // namespace morvane::tools
