// The policy file, parsed with toml++; every fault is named with its line and column.
#include "structure/policy.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "structure/vocabulary.h"

namespace morvane::structure {
namespace {

// toml++ 3.3's whitespace test runs into an unreachable branch (undefined behaviour) for the code
// points U+FCE6 to U+FEFE, Arabic presentation forms no policy needs: such a file is refused
// before the parser sees it (found by fuzzing).
void RefuseUnparsable(std::string_view text, const std::string& name) {
  // Both count from 1, so a fault on the first character is reported at 1:1.
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
      continue;
    }
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the same column
    // A UTF-8 lead byte of 0xEF starts the points U+F000 to U+FFFF, which hold the whole refused
    // range, so no other lead byte needs a look. The test on i + 2 keeps both reads below inside
    // the text.
    if (byte == 0xEF && i + 2 < text.size()) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const auto third = static_cast<unsigned char>(text[i + 2]);
      // EF B3 A6 gives 0xF000 + 0xCC0 + 0x26 = 0xFCE6, the first refused point. A byte order mark,
      // EF BB BF, gives 0xFEFF, one past the last, and passes.
      const char32_t point =
          (char32_t{0xF} << 12) | (char32_t{second & 0x3Fu} << 6) | char32_t{third & 0x3Fu};
      // The masks above would make a point out of any two bytes, so both must really be
      // continuation bytes before the point counts.
      if ((second & 0xC0) == 0x80 && (third & 0xC0) == 0x80 && point >= 0xFCE6 && point <= 0xFEFE) {
        throw PolicyError(name + ":" + std::to_string(line) + ":" + std::to_string(column) +
                          ": a character from U+FCE6 to U+FEFE, which no policy uses");
      }
    }
    ++column;
  }
}

// Turns the TOML tree into a Policy in one pass: Parse picks a method for each section, and these
// share the converters for tags and numbers. The first fault throws, so a caller never receives a
// half-filled Policy.
class Parser {
 public:
  explicit Parser(const std::string& name) : name_(name) {}

  Policy Parse(std::string_view text) {
    RefuseUnparsable(text, name_);
    // Declared outside the try because the loop below walks it, and the key views taken there
    // point into it.
    toml::table root;
    try {
      root = toml::parse(text, name_);
    } catch (const toml::parse_error& error) {
      // The parser's own error becomes a PolicyError in the same form as the faults found here, so
      // callers have one type to catch.
      throw PolicyError(Where(error.source()) + std::string(error.description()));
    }
    Policy policy;
    for (const auto& [key, node] : root) {
      const std::string_view section = key.str();
      const toml::table* table = node.as_table();
      // A key written above the first section, such as a bare max-images = 3, ends here.
      if (table == nullptr) Fail(node, "'" + std::string(section) + "' is not a section");
      if (section == "rules") {
        Rules(*table, policy);
      } else if (section == "file") {
        File(*table, policy);
      } else {
        // The search leaves the section's index in kPolicyKinds: "gps" stops at 2, and an unknown
        // name runs on to 4, the size, and is refused.
        std::size_t kind = 0;
        while (kind < kPolicyKinds.size() && kPolicyKinds[kind] != section) ++kind;
        if (kind == kPolicyKinds.size()) {
          Fail(node, "no section [" + std::string(section) +
                         "]; a policy has [rules], [file], [image], [exif], [gps], [interop]");
        }
        // The literals 2 and 3 are positions in kPolicyKinds, so reordering that array would look
        // tag names up in the wrong set. A section that is present but empty still fills its slot.
        policy.kinds[kind] = Kind(*table, kind == 2   ? TagSet::Gps
                                          : kind == 3 ? TagSet::Interop
                                                      : TagSet::Tiff);
      }
    }
    return policy;
  }

 private:
  std::string Where(const toml::source_region& region) const {
    return name_ + ":" + std::to_string(region.begin.line) + ":" +
           std::to_string(region.begin.column) + ": ";
  }

  // Being noreturn, it lets callers dereference a pointer or an optional straight after the check
  // that calls it.
  [[noreturn]] void Fail(const toml::node& node, const std::string& what) const {
    throw PolicyError(Where(node.source()) + what);
  }

  void Rules(const toml::table& table, Policy& policy) const {
    for (const auto& [key, node] : table) {
      const std::string id(key.str());
      // An unknown id is a fault, so a misspelt rule cannot pass as a setting without effect.
      if (FindRule(id) == nullptr) Fail(node, "no rule '" + id + "' (check --rules lists them)");
      const auto* text = node.as_string();
      // A value that is not a string gives no level either, and so gets the same message as an
      // unknown word.
      const std::optional<Level> level = text ? ParseLevel(text->get()) : std::nullopt;
      if (!level)
        Fail(node, "rule '" + id + "': a level is \"error\", \"warning\", \"info\" or \"off\"");
      policy.levels[id] = *level;
    }
  }

  void File(const toml::table& table, Policy& policy) const {
    for (const auto& [key, node] : table) {
      if (key.str() != "max-images")
        Fail(node, "no key '" + std::string(key.str()) + "' in [file]");
      const auto* count = node.as_integer();
      // Checked while still signed: -1 cast to unsigned would become an enormous limit. A value of
      // 2.0 is refused too, since it is not an integer node.
      if (count == nullptr || count->get() < 1) Fail(node, "max-images is a whole number from 1");
      policy.maxImages = static_cast<std::uint64_t>(count->get());
    }
  }

  // Tries the name first, then reads it as a decimal number. Keys under values need this, because
  // a TOML key is text even when it is written as 259. The node serves only to place the fault.
  std::uint16_t Tag(const toml::node& node, std::string_view name, TagSet set) const {
    if (const auto tag = TagNumber(set, name)) return *tag;
    unsigned number = 0;
    // Five digits reach at most 99999, so the sum cannot overflow; 70000 passes here and is caught
    // by the range test below.
    bool digits = !name.empty() && name.size() <= 5;
    for (const char c : name) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits || number > 0xFFFF) Fail(node, "no tag named '" + std::string(name) + "'");
    return static_cast<std::uint16_t>(number);
  }

  // Keeps the list's order and its duplicates. With a null privateToo the word "private" has no
  // special meaning and is looked up like any other name.
  std::vector<std::uint16_t> Tags(const toml::node& node, TagSet set, bool* privateToo) const {
    const toml::array* list = node.as_array();
    if (list == nullptr) Fail(node, "a list of tags, by name or number, is expected");
    std::vector<std::uint16_t> tags;
    for (const toml::node& item : *list) {
      if (const auto* number = item.as_integer()) {
        // Tested before the cast, which would otherwise turn 65536 into tag 0.
        if (number->get() < 0 || number->get() > 0xFFFF) Fail(item, "a tag is 0 to 65535");
        tags.push_back(static_cast<std::uint16_t>(number->get()));
      } else if (const auto* name = item.as_string()) {
        if (privateToo != nullptr && name->get() == "private") {
          *privateToo = true;
          continue;
        }
        tags.push_back(Tag(item, name->get(), set));
      } else {
        Fail(item, "a tag is a name or a number");
      }
    }
    return tags;
  }

  // TOML keeps integers and floats apart, so both are tried: 1 and 1.0 mean the same allowed
  // value.
  static std::optional<double> Number(const toml::node& node) {
    if (const auto* integer = node.as_integer()) return static_cast<double>(integer->get());
    if (const auto* real = node.as_floating_point()) return real->get();
    return std::nullopt;
  }

  Allowance OneAllowance(const toml::node& node) const {
    // A single number is a range with equal ends, 2 becoming {2, 2}, so checking a value needs no
    // separate case for it.
    if (const auto value = Number(node)) return {value, value};
    const toml::table* range = node.as_table();
    if (range == nullptr)
      Fail(node, "an allowed value is a number or a range {min = ..., max = ...}");
    Allowance allowance;
    for (const auto& [key, bound] : *range) {
      const auto value = Number(bound);
      if (!value) Fail(bound, "a range's ends are numbers");
      if (key.str() == "min") {
        allowance.min = value;
      } else if (key.str() == "max") {
        allowance.max = value;
      } else {
        Fail(bound, "a range has min and max, not '" + std::string(key.str()) + "'");
      }
    }
    // An allowance with neither end would accept every number, so {} is refused.
    if (!allowance.min && !allowance.max) Fail(node, "a range needs min, max or both");
    if (allowance.min && allowance.max && *allowance.min > *allowance.max) {
      Fail(node, "a range's min is above its max");
    }
    return allowance;
  }

  // Stream output gives 2 rather than the 2.000000 of std::to_string, at six significant digits.
  static std::string Shown(const Allowance& allowance) {
    const auto text = [](double value) {
      std::ostringstream out;
      out << value;
      return out.str();
    };
    if (allowance.min && allowance.max && *allowance.min == *allowance.max) {
      return text(*allowance.min);
    }
    if (allowance.min && allowance.max) return text(*allowance.min) + " to " + text(*allowance.max);
    if (allowance.min) return "at least " + text(*allowance.min);
    // Only max can be set here, since OneAllowance refuses a range without ends.
    return "at most " + text(*allowance.max);
  }

  KindPolicy Kind(const toml::table& table, TagSet set) const {
    KindPolicy kind;
    for (const auto& [key, node] : table) {
      const std::string_view name = key.str();
      if (name == "required") {
        kind.required = Tags(node, set, nullptr);
      } else if (name == "forbidden") {
        // The word "private" in this list sets forbidPrivate instead of adding a tag.
        kind.forbidden = Tags(node, set, &kind.forbidPrivate);
      } else if (name == "values") {
        const toml::table* values = node.as_table();
        if (values == nullptr) Fail(node, "values is a table: TAG = [allowed, ...]");
        for (const auto& [tagName, allowed] : *values) {
          AllowedValues entry;
          entry.tag = Tag(allowed, tagName.str(), set);
          // A lone value or range is taken as a list of one: 259 = 1 means the same as 259 = [1].
          if (const toml::array* list = allowed.as_array()) {
            if (list->empty()) Fail(allowed, "an empty list allows nothing");
            for (const toml::node& item : *list) entry.allowed.push_back(OneAllowance(item));
          } else {
            entry.allowed.push_back(OneAllowance(allowed));
          }
          // Joined once here for the findings to quote: [1, {min = 5, max = 7}] is shown as "1, 5
          // to 7".
          for (const Allowance& allowance : entry.allowed) {
            entry.shown += (entry.shown.empty() ? "" : ", ") + Shown(allowance);
          }
          kind.values.push_back(std::move(entry));
        }
      } else {
        Fail(node, "no key '" + std::string(name) +
                       "'; a directory kind has required, "
                       "forbidden and values");
      }
    }
    return kind;
  }

  // A reference, so the string must outlive the parser; ParsePolicy's temporary Parser lasts only
  // for its one call.
  const std::string& name_;
};

}  // namespace

Policy ParsePolicy(std::string_view text, const std::string& name) {
  return Parser(name).Parse(text);
}

Policy LoadPolicy(const std::string& path) {
  std::error_code error;
  // Asked first because some platforms open a directory as a stream without complaint. The
  // error_code form does not throw; on an error it answers false, and the open below reports the
  // fault.
  if (std::filesystem::is_directory(path, error)) {
    throw PolicyError("cannot read the policy " + path + ": it is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PolicyError("cannot read the policy " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file sets failbit on text, which is harmless: the string stays empty and parses to a
  // policy that asks nothing.
  text << in.rdbuf();
  if (in.bad()) throw PolicyError("cannot read the policy " + path);
  return ParsePolicy(text.str(), path);
}

}  // namespace morvane::structure
