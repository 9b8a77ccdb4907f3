// Text from a TIFF file or a file name, made safe for an HTML page: it can only ever be shown,
// never read as markup, and never carries a raw control character.
#pragma once

#include <string_view>

#include "tools/text/text_encoding.h"

namespace morvane::tools {

// UTF-8 text for an HTML text node or a quoted attribute value (inline SVG is parsed the same
// way): & < > " ' become character references, so no tag, attribute or entity can start.
void AppendHtml(Buffer& out, std::string_view text);
// Bytes from the file (one Latin-1 character each), with the terminal escapes first: controls
// as \xHH, the backslash as \\.
void AppendHtmlBytes(Buffer& out, std::string_view bytes);
// A file-system name: UTF-8 kept, controls and bytes that are not UTF-8 as \xHH.
void AppendHtmlName(Buffer& out, std::string_view name);

}  // namespace morvane::tools
