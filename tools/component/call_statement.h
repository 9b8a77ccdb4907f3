// The statement language of `morvane call`: Name, Name(arg, ...), Name=arg, with 32-bit decimal
// integers, doubles (2.5, 1e3), True/False, quoted strings with escapes, Param:=arg by name
// after the positional arguments, and empty positions for missing arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::tools {

struct CallArgument {
  enum class Kind { Integer, Double, Boolean, String, Missing };
  Kind kind = Kind::Missing;
  std::int32_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::u16string text;
  std::string parameter;  // Param:=arg; empty for a positional argument
};

struct CallStatement {
  std::string name;
  bool put = false;                     // Name=arg; Name= puts a missing value
  std::vector<CallArgument> arguments;  // in call order, named ones after the positional ones
};

// Throws UsageError saying what is wrong and where.
[[nodiscard]] CallStatement ParseStatement(std::string_view text);

}  // namespace morvane::tools
