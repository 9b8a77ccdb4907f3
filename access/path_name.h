// A client's UTF-16 file name as the UTF-8 path the file system takes; never guesses at a bad name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "access/failure.h"

namespace morvane::access {

// An embedded NUL would cut the path short and an unpaired surrogate has no UTF-8 form:
// both are malformed names, except U+DC80..U+DCFF, which stand for the bytes 0x80..0xFF of a
// name that is not UTF-8 (the surrogate-escape convention), so every file a client can list
// can be opened. The name is taken literally: no wildcards, no trimming.
[[nodiscard]] inline std::string PathFromName(std::u16string_view name) {
  std::string path;
  path.reserve(name.size() * 3);
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint32_t unit = name[i];
    if (unit == 0) Fail(FailureKind::MalformedName);
    std::uint32_t codePoint = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= name.size()) Fail(FailureKind::MalformedName);
      const std::uint32_t low = name[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) Fail(FailureKind::MalformedName);
      codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      path.push_back(static_cast<char>(unit - 0xDC00));
      continue;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      Fail(FailureKind::MalformedName);
    }
    if (codePoint < 0x80) {
      path.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
      path.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
      path.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      path.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
      path.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      path.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
      path.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      path.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      path.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      path.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
  }
  return path;
}

}  // namespace morvane::access
