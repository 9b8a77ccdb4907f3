// What the positioned reader hands back: text or a 32-bit integer, tagged with which.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace morvane::access {

enum class eReturnType : std::int32_t { etString = 1, etHex = 2, etLong = 3 };

class ReaderValue {
 public:
  ReaderValue() = default;  // the empty text
  explicit ReaderValue(std::int32_t number) noexcept : value_(number) {}
  explicit ReaderValue(std::string text) noexcept : value_(std::move(text)) {}

  [[nodiscard]] bool IsLong() const noexcept {
    return std::holds_alternative<std::int32_t>(value_);
  }
  [[nodiscard]] bool IsText() const noexcept { return !IsLong(); }
  // Precondition: IsText().
  [[nodiscard]] const std::string& Text() const { return std::get<std::string>(value_); }

  // The value as a 32-bit integer. A text must be a decimal number in range (optional sign,
  // surrounding spaces allowed); anything else cannot be converted and fails with Overflow.
  [[nodiscard]] std::int32_t ToLong() const;

  // Appends the text, or the integer in decimal: minus sign when negative, no leading zeros,
  // no grouping.
  void AppendTo(std::string& out) const;

  friend bool operator==(const ReaderValue&, const ReaderValue&) = default;

 private:
  std::variant<std::string, std::int32_t> value_;
};

// Decimal form of a 32-bit integer, appended without allocating beyond the target's growth.
void AppendDecimal(std::string& out, std::int32_t number);

}  // namespace morvane::access
