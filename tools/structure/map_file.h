// The map page of one file, as `morvane map` makes it, for the commands that make pages of
// many (check --maps).
#pragma once

#include <string>
#include <string_view>

#include "tools/structure/rule_options.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// The page of `input` into `out`, its findings under `rules` (check's own, so the page shows what
// the run reported). Throws FatalError ("FILE: cannot read: REASON", "FILE: not a TIFF file")
// when there is no page to make.
void MapFile(const std::string& input, const LoadedRules& rules, Buffer& out);

}  // namespace morvane::tools

namespace morvane::tools {

// A name for the map page of `path` among many in one directory: the file's own name with
// anything but letters, digits, '.', '-' and '_' as '_', then 12 hex digits of the SHA-256 of
// the whole path, so two files of one name in different directories get pages of their own.
[[nodiscard]] std::string MapPageName(const std::string& path);

// A relative path as the path part of a URL: letters, digits, "-._~/" kept, every other byte
// as %HH (so no scheme, query or fragment can start).
[[nodiscard]] std::string UrlPath(std::string_view path);

}  // namespace morvane::tools
