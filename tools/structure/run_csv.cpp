// CSV records of check --csv.
#include "tools/structure/run_csv.h"

#include <string>

namespace morvane::tools {

// Writes a CSV header and then one record per file, each ended by CRLF. Text that may hold special
// characters goes through AppendCsvField, which copies a plain field as it is and otherwise wraps
// it in quotes and doubles those inside, so a,"b" becomes "a,""b""". PutCsvRecord has to put its
// values in the header's column order, as nothing but that order ties the two together.
void AppendCsvField(Buffer& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void PutCsvHeader(Buffer& out) {
  out.append(
      std::string_view("path,verdict,errors,warnings,infos,worst_severity,worst_rule,"
                       "worst_message,pages,size,format,byte_order,rules,map\r\n"));
}

void PutCsvRecord(Buffer& out, const FileRecord& file, std::string_view maps) {
  AppendCsvField(out, file.path);
  Put(out, ",{},{},{},{},{},", kVerdictNames[static_cast<int>(file.verdict)],
      file.counts[static_cast<std::size_t>(structure::Severity::Error)],
      file.counts[static_cast<std::size_t>(structure::Severity::Warning)],
      file.counts[static_cast<std::size_t>(structure::Severity::Info)],
      file.worstSeverity ? structure::SeverityName(*file.worstSeverity) : "");
  AppendCsvField(out, file.worstRule);
  out.push_back(',');
  AppendCsvField(out, file.worstMessage);
  Put(out, ",{},{},", file.pages, file.size);
  AppendCsvField(out, file.format);
  out.push_back(',');
  AppendCsvField(out, file.byteOrder);
  out.push_back(',');
  std::string rules;
  for (const FileRecord::RuleCount& hit : file.rules) {
    if (!rules.empty()) rules += ';';
    rules += hit.rule;
  }
  AppendCsvField(out, rules);
  out.push_back(',');
  // Without a map page the column stays empty, but its comma is already out, so the record keeps
  // the header's 14 columns.
  if (!file.map.empty()) {
    std::string map(maps);
    // Both "out" and "out/" give "out/name"; an empty `maps` gives the bare name.
    if (!map.empty() && map.back() != '/') map += '/';
    AppendCsvField(out, map + file.map);
  }
  out.append(std::string_view("\r\n"));
}

}  // namespace morvane::tools
