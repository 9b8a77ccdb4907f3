/*
 * Converts between decimal text and 32-bit integers: ToLong comes here only for text values, while
 * AppendTo sends integers through AppendDecimal.
 */
#include "access/value_reader.h"

#include <charconv>
#include <system_error>

#include "access/failure.h"

namespace morvane::access {

std::int32_t ReaderValue::TextToLong() const {
  std::string_view text = text_;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars takes a minus sign but rejects a plus, so the plus goes first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    Fail(FailureKind::Overflow);
  }
  return number;
}

void ReaderValue::AppendTo(std::string& out) const {
  if (isLong_) {
    AppendDecimal(out, number_);
  } else {
    out += text_;
  }
}

void AppendDecimal(std::string& out, std::int32_t number) {
  // The longest value, -2147483648, needs 11 characters, so to_chars always fits.
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

}  // namespace morvane::access
