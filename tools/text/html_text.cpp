// HTML escaping on top of the terminal escapes, so the page and the terminal show the same text.
#include "tools/text/html_text.h"

namespace morvane::tools {

void AppendHtml(Buffer& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append(std::string_view("&amp;"));
        break;
      case '<':
        out.append(std::string_view("&lt;"));
        break;
      case '>':
        out.append(std::string_view("&gt;"));
        break;
      case '"':
        out.append(std::string_view("&quot;"));
        break;
      case '\'':
        out.append(std::string_view("&#39;"));
        break;
      default:
        out.push_back(c);
    }
  }
}

void AppendHtmlBytes(Buffer& out, std::string_view bytes) {
  Buffer shown;
  AppendTerminal(shown, Widen(bytes));
  AppendHtml(out, std::string_view(shown.data(), shown.size()));
}

void AppendHtmlName(Buffer& out, std::string_view name) { AppendHtml(out, DisplayName(name)); }

}  // namespace morvane::tools
