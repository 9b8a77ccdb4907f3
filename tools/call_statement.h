// The statement language of `morvane call`: Name, Name(arg, ...), Name=arg, with 32-bit decimal
// integers, quoted strings with escapes, and empty positions for missing arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::tools {

struct CallArgument {
  enum class Kind { Integer, String, Missing };
  Kind kind = Kind::Missing;
  std::int32_t integer = 0;
  std::u16string text;
};

struct CallStatement {
  std::string name;
  bool put = false;                  // Name=arg
  std::vector<CallArgument> arguments;  // in call order
};

// Throws UsageError saying what is wrong and where.
[[nodiscard]] CallStatement ParseStatement(std::string_view text);

}  // namespace morvane::tools
