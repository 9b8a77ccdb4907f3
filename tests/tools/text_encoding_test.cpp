// JSON string literals from UTF-16 texts, above all where plain runs meet characters that need
// escaping: plain characters are copied eight at a time, so every position in such a run counts.
#include "tools/text/text_encoding.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morvane::tools {
namespace {

std::string Json(std::u16string_view text) {
  std::string out(JsonRoom(text), '\0');
  const char* const end = WriteJsonString(out.data(), text);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

TEST(WriteJsonString, EscapesWhatJsonRequiresAndCopiesTheRest) {
  const struct {
    std::u16string text;
    std::string json;
  } cases[] = {
      {u"", R"("")"},
      {u"1, 2, 3", R"("1, 2, 3")"},
      {u"12345678", R"("12345678")"},
      {u"123456789", R"("123456789")"},
      {u"say \"hi\"\\now", R"("say \"hi\"\\now")"},
      {u"tab\there\nline\r\b\f", R"("tab\there\nline\r\b\f")"},
      {std::u16string(u"nul\0x\x1f\x7f", 7), R"("nul\u0000x\u001f\u007f")"},
      {u"caf\u00e9 \u8000\u4e2d", "\"caf\xc3\xa9 \xe8\x80\x80\xe4\xb8\xad\""},
      {u"emoji \U0001F600 end", "\"emoji \xf0\x9f\x98\x80 end\""},
      {u"lone \xd800 high", R"("lone \ud800 high")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.text), c.json) << c.json;
}

// A character that needs care at every position of a 17-character run, and a plain run cut
// short at every length: the eight-at-a-time copy must stop on it, neither before nor after.
TEST(WriteJsonString, EveryPositionOfARun) {
  const struct {
    char16_t unit;
    std::string_view written;
  } specials[] = {{u'"', "\\\""},
                  {u'\\', "\\\\"},
                  {u'\n', "\\n"},
                  {u'\x01', "\\u0001"},
                  {u'\x7f', "\\u007f"},
                  {u'\xe9', "\xc3\xa9"},
                  {u'\uffff', "\xef\xbf\xbf"},
                  {u' ', " "},
                  {u'~', "~"}};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::u16string text(17, u'a');
      text[at] = special.unit;
      std::string expected(1, '"');
      expected.append(at, 'a').append(special.written).append(16 - at, 'a').push_back('"');
      EXPECT_EQ(Json(text), expected) << "unit " << int(special.unit) << " at " << at;
    }
  }
  for (std::size_t length = 0; length < 20; ++length) {
    std::string expected(1, '"');
    expected.append(length, '7').push_back('"');
    EXPECT_EQ(Json(std::u16string(length, u'7')), expected);
  }
}

std::string TerminalName(std::string_view name) {
  Buffer out;
  AppendTerminalName(out, name);
  return fmt::to_string(out);
}

// Names and messages as a terminal shows them: plain runs copied whole, and each character a
// terminal would act on (or a byte that is no UTF-8) escaped wherever it stands in the run.
TEST(AppendTerminalName, EscapesAtEveryPositionOfARun) {
  const struct {
    std::string_view bytes;
    std::string_view shown;
  } specials[] = {{"\\", "\\\\"},           {"\x1b", "\\x1b"}, {"\x7f", "\\x7f"},
                  {"\xc2\x85", "\\x85"},  // U+0085, a C1 control
                  {"\xff", "\\xff"},      // no UTF-8
                  {"\xc3\xa9", "\xc3\xa9"}, {" ", " "},        {"~", "~"}};
  EXPECT_EQ(TerminalName(""), "");
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 9; ++at) {
      std::string name(at, 'a');
      name.append(special.bytes).append(8 - at, 'a');
      std::string expected(at, 'a');
      expected.append(special.shown).append(8 - at, 'a');
      EXPECT_EQ(TerminalName(name), expected) << special.shown << " at " << at;
    }
  }
}

}  // namespace
}  // namespace morvane::tools
