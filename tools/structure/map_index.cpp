// The index of several maps: one table row per file, linking its page. Self-contained as the
// pages are: no script, its style named by hash.
#include <fmt/format.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tools/structure/map_page.h"
#include "tools/structure/page_hash.h"
#include "tools/text/html_text.h"

namespace morvane::tools {
namespace {

// The browser applies this text only if its hash matches the one in the page's policy, so
// WriteMapIndex must append it between the style tags byte for byte, the leading newline included.
constexpr std::string_view kIndexStyle = R"(
body{font:13px/1.4 sans-serif;margin:16px;color:#222;background:#fff}
h1{font-size:18px}
table{border-collapse:collapse}
th,td{border:1px solid #ccc;padding:1px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
code{font-size:12px}
.bad{color:#a30000}
)";

// A page's name as a relative URL: everything but unreserved characters percent-encoded, so no
// name can leave the directory or start a scheme.
std::string UrlPath(std::string_view name) {
  std::string url;
  for (const char c : name) {
    // Taken as unsigned because isalnum is undefined for negative values, and so that a byte of
    // 0xC3 prints as C3 and not as a negative number.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += fmt::format("%{:02X}", byte);
    }
  }
  // The leading "./" keeps the name a relative path whatever it begins with: "a b.html" becomes
  // "./a%20b.html".
  return "./" + url;
}

}  // namespace

void WriteMapIndex(Buffer& out, const std::vector<MapIndexEntry>& entries,
                   std::string_view version) {
  Put(out,
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'sha256-{}'; img-src 'none'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>Maps of {} files "
      "\u2014 morvane map</title>\n<style>",
      CspHash(kIndexStyle), entries.size());
  out.append(kIndexStyle);
  Put(out,
      "</style></head>\n<body>\n<h1>Maps of {} files</h1>\n<p>Drawn by morvane {}. Findings are "
      "those of <code>morvane check</code>.</p>\n<table id=\"maps\"><thead><tr>"
      "<th scope=\"col\">file</th><th scope=\"col\">bytes</th><th scope=\"col\">SHA-256</th>"
      "<th scope=\"col\">errors</th><th scope=\"col\">warnings</th><th scope=\"col\">info</th>"
      "</tr></thead><tbody>\n",
      entries.size(), version);
  for (const MapIndexEntry& entry : entries) {
    out.append(std::string_view("<tr><td>"));
    // An empty page name marks a file that got no map. Its row is the name plus one cell across
    // the other five columns, so the row still spans the six of the head.
    if (entry.page.empty()) {
      AppendHtmlName(out, entry.input);
      out.append(std::string_view("</td><td colspan=\"5\" class=\"bad\">no map: "));
      AppendHtmlName(out, entry.failure);
      out.append(std::string_view("</td></tr>\n"));
      continue;
    }
    out.append(std::string_view("<a href=\""));
    // Two layers of escaping: UrlPath for the URL, then AppendHtml for the attribute that holds
    // it.
    AppendHtml(out, UrlPath(entry.page));
    out.append(std::string_view("\">"));
    AppendHtmlName(out, entry.input);
    // The three counts go by position, findings[0] errors, [1] warnings and [2] info, which is the
    // order of the column heads.
    Put(out,
        "</a></td><td class=\"n\">{}</td><td><code>{}</code></td><td class=\"n\">{}</td>"
        "<td class=\"n\">{}</td><td class=\"n\">{}</td></tr>\n",
        entry.size, entry.sha256, entry.findings[0], entry.findings[1], entry.findings[2]);
  }
  out.append(std::string_view("</tbody></table>\n</body></html>\n"));
}

}  // namespace morvane::tools
