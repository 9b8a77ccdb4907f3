// Parser for call statements. Strict: anything outside the forms is refused before anything runs.
#include "tools/component/call_statement.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "tools/component/component.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

// A one-pass parser whose only state is the position `at_`. Each method starts at `at_` and leaves
// it just behind what it took; those that look ahead put it back when the form does not fit. Any
// error leaves through Fail, so no partly filled statement is ever returned.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  CallStatement Statement() {
    CallStatement statement;
    SkipSpace();
    statement.name = Name();
    SkipSpace();
    if (Accept('=')) {
      statement.put = true;
      SkipSpace();
      // An empty position is a missing argument: "Name=" puts a missing value, which the
      // component refuses as it would from any caller.
      statement.arguments.push_back(AtEnd() ? CallArgument{} : Argument());
      SkipSpace();
    } else if (Accept('(')) {
      SkipSpace();
      // "Name()" has no arguments, but once anything else follows the bracket, each comma
      // separates two positions: "Name(,)" has two missing arguments and "Name(1,)" has 1 and a
      // missing one.
      if (!Accept(')')) {
        bool named = false;
        while (true) {
          SkipSpace();
          const std::size_t start = at_;
          CallArgument argument;  // an empty position: missing
          if (!Peek(',') && !Peek(')')) argument = NamedOrPlainArgument();
          // An empty position counts as positional, so "F(a:=1,)" is refused as well. Going back
          // to `start` makes the reported column that of the argument, not of what follows it.
          if (argument.parameter.empty() && named) {
            at_ = start;
            Fail("a positional argument after a named one");
          }
          named = named || !argument.parameter.empty();
          statement.arguments.push_back(std::move(argument));
          SkipSpace();
          if (Accept(')')) break;
          if (!Accept(',')) Fail("expected ',' or ')'");
        }
      }
      SkipSpace();
    }
    if (!AtEnd()) Fail("unexpected text after the statement");
    return statement;
  }

 private:
  [[noreturn]] void Fail(std::string_view why) const {
    // The column counts bytes of the statement as it was given, from 1. It can differ from the
    // place in the text shown, where characters may have been escaped.
    throw UsageError(fmt::format("bad statement '{}': {} at column {}", Shown(), why, at_ + 1));
  }
  std::string Shown() const {
    Buffer out;
    AppendTerminalName(out, text_);
    return fmt::to_string(out);
  }

  bool AtEnd() const { return at_ >= text_.size(); }
  // False at the end of the text, so callers can test for a character without checking AtEnd
  // first.
  bool Peek(char c) const { return !AtEnd() && text_[at_] == c; }
  bool Accept(char c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  static bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
  static std::optional<unsigned> HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
  }

  std::string Name() {
    const std::size_t start = at_;
    if (AtEnd() || !IsNameStart(text_[at_])) Fail("expected a member name");
    while (!AtEnd() && IsNameChar(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  // Param:=arg (arg may be left empty: missing), or a plain argument.
  CallArgument NamedOrPlainArgument() {
    // Only a ':' tells a parameter name from a plain word such as True, so the name is read first
    // and, if none follows, given back for Argument to read again. "True:=1" therefore names a
    // parameter called True.
    const std::size_t start = at_;
    if (!AtEnd() && IsNameStart(text_[at_])) {
      const std::string name = Name();
      SkipSpace();
      if (Accept(':')) {
        // No space is skipped between the two characters, so "a : = 1" is refused while "a := 1"
        // is accepted.
        if (!Accept('=')) Fail("expected ':=' after a parameter name");
        SkipSpace();
        CallArgument argument;
        if (!Peek(',') && !Peek(')')) argument = Argument();
        argument.parameter = name;
        return argument;
      }
      at_ = start;
    }
    return Argument();
  }

  // `word` must be given in lower case, as only `text` is folded. The folding covers ASCII letters
  // and does not depend on the locale.
  static bool EqualsIgnoringCase(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  }

  // Takes as many digits as there are and tells whether there was at least one, which is how "1."
  // and "1e" come to be refused.
  bool Digits() {
    const std::size_t start = at_;
    while (!AtEnd() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // The form decides the kind, not the value: "100" is an integer, while "100.0" and "1e2" are
  // doubles. A bare word other than true or false is an error, so strings need their quotes.
  CallArgument Argument() {
    if (Peek('"')) return String();
    const std::size_t start = at_;
    CallArgument argument;
    if (!AtEnd() && IsNameStart(text_[at_])) {
      const std::string word = Name();
      if (EqualsIgnoringCase(word, "true") || EqualsIgnoringCase(word, "false")) {
        argument.kind = CallArgument::Kind::Boolean;
        argument.boolean = EqualsIgnoringCase(word, "true");
        return argument;
      }
      at_ = start;
      Fail("expected a number, True, False, a quoted string or Param:=");
    }
    // -?digits, then an optional .digits and an optional exponent; with either it is a double.
    Accept('-');
    if (!Digits()) {
      at_ = start;
      Fail("expected a number, True, False, a quoted string or Param:=");
    }
    bool real = false;
    if (Accept('.')) {
      if (!Digits()) Fail("expected digits after the decimal point");
      real = true;
    }
    if (Accept('e') || Accept('E')) {
      // Takes one sign at most; after "1e+-5" has given up its '+', the '-' fails as a missing
      // digit.
      if (!Accept('+')) Accept('-');
      if (!Digits()) Fail("expected the exponent's digits");
      real = true;
    }
    const std::string_view literal = text_.substr(start, at_ - start);
    if (real) {
      argument.kind = CallArgument::Kind::Double;
      argument.number = Real(literal, start);
      return argument;
    }
    argument.kind = CallArgument::Kind::Integer;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), argument.integer);
    // The sign is part of the literal, so -2147483648 is accepted while 2147483648 is refused. An
    // integer out of range is never turned into a double.
    if (error != std::errc() || end != literal.data() + literal.size()) {
      at_ = start;
      Fail("integer does not fit in 32 bits");
    }
    return argument;
  }

  // The nearest double; one too small for any double is 0 (with its sign), one too large is
  // refused rather than turned into infinity.
  double Real(std::string_view literal, std::size_t start) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (error == std::errc() && end == literal.data() + literal.size()) return value;
    // from_chars reports the same error for both ends of the range. For 1e-400 strtod gives 0,
    // which is finite and returned; for 1e400 it gives infinity, and the number is refused.
    if (error == std::errc::result_out_of_range) {
      // Tell an underflow from an overflow by the C library's reading of the same literal.
      const std::string copy(literal);
      const double nearest = std::strtod(copy.c_str(), nullptr);
      if (std::isfinite(nearest)) return nearest;
    }
    at_ = start;
    Fail("number beyond the range of a double");
  }

  // Takes exactly `count` digits and leaves what follows: in \x414 the escape is 4 * 16 + 1 = 65,
  // the letter A, and the last 4 is plain text. The callers ask for at most four digits, so the
  // value fits a char16_t.
  unsigned HexDigits(std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto digit = AtEnd() ? std::nullopt : HexValue(text_[at_]);
      if (!digit) Fail(fmt::format("expected {} hex digits", count));
      value = value * 16 + *digit;
      ++at_;
    }
    return value;
  }

  CallArgument String() {
    ++at_;  // opening quote
    CallArgument argument;
    argument.kind = CallArgument::Kind::String;
    std::size_t plainStart = at_;
    // Converts the plain text since the last escape in one piece. A run ends only at a quote or
    // backslash, which are ASCII and never occur inside a multi-byte UTF-8 sequence, so no
    // character is cut in two.
    const auto flushPlain = [&] {
      const auto converted = Utf8ToUtf16(text_.substr(plainStart, at_ - plainStart));
      if (!converted) Fail("the string is not UTF-8");
      argument.text += *converted;
    };
    while (true) {
      if (AtEnd()) Fail("unterminated string");
      const char c = text_[at_];
      if (c == '"') {
        flushPlain();
        ++at_;
        return argument;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      // Must come before the escape is read, so that the text in front of it is added first.
      flushPlain();
      ++at_;
      if (AtEnd()) Fail("unterminated escape");
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
          argument.text.push_back(u'"');
          break;
        case '\\':
          argument.text.push_back(u'\\');
          break;
        case 'n':
          argument.text.push_back(u'\n');
          break;
        case 't':
          argument.text.push_back(u'\t');
          break;
        case '0':
          argument.text.push_back(u'\0');
          break;
        case 'x':
          argument.text.push_back(static_cast<char16_t>(HexDigits(2)));
          break;
        case 'u':
          argument.text.push_back(static_cast<char16_t>(HexDigits(4)));
          break;
        default:
          // Steps back so that the column is that of the unknown letter.
          --at_;
          Fail("unknown escape");
      }
      // The next plain run starts behind the escape, so its raw characters are not added to the
      // text as well.
      plainStart = at_;
    }
  }

  // Only a view, so the caller's text must outlive the parser. The statement returned holds its
  // own copies.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

CallStatement ParseStatement(std::string_view text) { return Parser(text).Statement(); }

}  // namespace morvane::tools
