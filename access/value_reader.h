// What the positioned reader hands back: text or a 32-bit integer, tagged with which.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::access {

enum class eReturnType : std::int32_t { etString = 1, etHex = 2, etLong = 3 };

class ReaderValue {
 public:
  ReaderValue() = default;  // the empty text
  explicit ReaderValue(std::int32_t number) noexcept : number_(number), isLong_(true) {}
  explicit ReaderValue(std::string text) noexcept : text_(std::move(text)) {}

  [[nodiscard]] bool IsLong() const noexcept { return isLong_; }
  [[nodiscard]] bool IsText() const noexcept { return !isLong_; }
  // The text; empty for an integer.
  [[nodiscard]] const std::string& Text() const noexcept { return text_; }

  // The value as a 32-bit integer. A text must be a decimal number in range (optional sign,
  // surrounding spaces allowed); anything else cannot be converted and fails with Overflow.
  [[nodiscard]] std::int32_t ToLong() const { return isLong_ ? number_ : TextToLong(); }

  // Appends the text, or the integer in decimal: minus sign when negative, no leading zeros,
  // no grouping.
  void AppendTo(std::string& out) const;

  friend bool operator==(const ReaderValue&, const ReaderValue&) = default;

 private:
  [[nodiscard]] std::int32_t TextToLong() const;

  // A tag and both members rather than a variant: the integer case must stay as cheap as
  // the number itself, and the text is empty then.
  std::string text_;
  std::int32_t number_ = 0;
  bool isLong_ = false;
};

// Decimal form of a 32-bit integer, appended without allocating beyond the target's growth.
void AppendDecimal(std::string& out, std::int32_t number);

}  // namespace morvane::access
