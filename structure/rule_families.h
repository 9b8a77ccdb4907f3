// The rule families beside lint.cpp's structural rules: fields (types, counts, values,
// directories), values (ASCII, dates, versions, ICC, XMP) and consistency between the fields
// of an image. Each looks at one directory's entries as read and adds findings; none reads a
// file byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structure/field_facts.h"
#include "structure/lint.h"
#include "structure/model.h"

namespace morvane::structure {

enum class DirectoryKind : std::uint8_t { Image, Exif, Gps, Interop, Other };

// By the tag that pointed at it: the main chain and SubIFDs are images.
[[nodiscard]] DirectoryKind KindOf(const Directory& directory) noexcept;
[[nodiscard]] std::uint8_t KindBit(DirectoryKind kind) noexcept;  // a DirectoryBit, or 0
[[nodiscard]] std::string_view KindName(DirectoryKind kind) noexcept;

// "IFD 0/exif: DateTimeOriginal (36867)", the tag named in the directory's own name space.
[[nodiscard]] std::string Label(const Directory& directory, std::uint16_t tag);

// The level of each rule under one set of settings, looked up once per rule and then found
// by the address of its id (every finding of a rule names it through the same constant).
class LevelCache {
 public:
  explicit LevelCache(const RuleSettings& settings) : settings_(settings) {}

  [[nodiscard]] Level Of(std::string_view rule) {
    for (const auto& [id, level] : seen_) {
      if (id == rule.data()) return level;
    }
    const Level level = settings_.LevelOf(rule);
    seen_.emplace_back(rule.data(), level);
    return level;
  }

 private:
  const RuleSettings& settings_;
  std::vector<std::pair<const char*, Level>> seen_;
};

// Where the families' findings go; those of rules switched off are not made.
class RuleSink {
 public:
  RuleSink(const TiffStructure& tiff, std::vector<Finding>& findings, LevelCache& levels)
      : tiff_(tiff), findings_(findings), levels_(levels) {}

  [[nodiscard]] bool On(std::string_view rule) { return levels_.Of(rule) != Level::Off; }

  [[nodiscard]] const TiffStructure& tiff() const noexcept { return tiff_; }
  [[nodiscard]] bool bigTiff() const noexcept { return tiff_.header && tiff_.header->bigTiff; }

  // A finding about one entry: its message after the entry's label, at the entry's offset
  // unless `offset` says where inside its values.
  void AtEntry(std::string_view rule, const Directory& directory, const Entry& entry,
               const std::string& text, std::optional<std::uint64_t> offset = {});
  // A finding about a directory as a whole: "IFD 0: " and the text, at the directory.
  void AtDirectory(std::string_view rule, const Directory& directory, const std::string& text,
                   std::optional<std::uint16_t> tag = {});
  // A finding about the file as a whole, at `offset`.
  void AtFile(std::string_view rule, std::uint64_t offset, const std::string& text);

 private:
  const TiffStructure& tiff_;
  std::vector<Finding>& findings_;
  LevelCache& levels_;
};

// The first value of a field, when it was read and is an unsigned number.
[[nodiscard]] std::optional<std::uint64_t> FirstValue(const Directory& directory,
                                                      std::uint16_t tag);

void FieldRules(RuleSink& sink, const Directory& directory);
void ValueRules(RuleSink& sink, const Directory& directory);
void ConsistencyRules(RuleSink& sink, const Directory& directory);
void BaselineRules(RuleSink& sink);  // the whole file

struct Policy;
void PolicyRules(RuleSink& sink, const Policy& policy);  // the whole file

}  // namespace morvane::structure
