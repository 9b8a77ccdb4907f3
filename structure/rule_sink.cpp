// What the rule families share: directory kinds, labels, and adding a finding.
#include <utility>

#include "structure/layout.h"
#include "structure/rule_families.h"
#include "structure/values.h"
#include "structure/vocabulary.h"

namespace morvane::structure {
namespace {

// The tags that point at directories of a kind of their own.
constexpr std::uint16_t kSubIfds = 330;
constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;
constexpr std::uint16_t kInteropPointer = 40965;

}  // namespace

// Goes by the tag of the entry that pointed here, not by the directory's contents. No parent tag
// means the main chain; a pointer tag without a case of its own gives Other, so a private
// directory is not taken for an image.
DirectoryKind KindOf(const Directory& directory) noexcept {
  if (!directory.parentTag || *directory.parentTag == kSubIfds) return DirectoryKind::Image;
  switch (*directory.parentTag) {
    case kExifPointer:
      return DirectoryKind::Exif;
    case kGpsPointer:
      return DirectoryKind::Gps;
    case kInteropPointer:
      return DirectoryKind::Interop;
    default:
      return DirectoryKind::Other;
  }
}

// Gives one bit, to be tested against a mask of directories. Other gives 0, so mask & bit is 0 for
// a private directory whatever the mask holds.
std::uint8_t KindBit(DirectoryKind kind) noexcept {
  switch (kind) {
    case DirectoryKind::Image:
      return kImageDirectory;
    case DirectoryKind::Exif:
      return kExifDirectory;
    case DirectoryKind::Gps:
      return kGpsDirectory;
    case DirectoryKind::Interop:
      return kInteropDirectory;
    case DirectoryKind::Other:
      break;
  }
  return 0;
}

std::string_view KindName(DirectoryKind kind) noexcept {
  switch (kind) {
    case DirectoryKind::Image:
      return "an image directory";
    case DirectoryKind::Exif:
      return "the EXIF directory";
    case DirectoryKind::Gps:
      return "the GPS directory";
    case DirectoryKind::Interop:
      return "the Interoperability directory";
    case DirectoryKind::Other:
      break;
  }
  return "a private directory";
}

// The name is looked up in the directory's own tag set because the same number means different
// fields in different sets. A tag without a name shows its number alone: "IFD 0: tag 60000".
std::string Label(const Directory& directory, std::uint16_t tag) {
  std::string label = "IFD " + directory.path + ": ";
  if (const auto name = TagName(TagSetOf(directory), tag)) {
    label += std::string(*name) + " (" + std::to_string(tag) + ")";
  } else {
    label += "tag " + std::to_string(tag);
  }
  return label;
}

// The directory's index in the model (every directory a rule is given is one of its own).
static std::optional<std::size_t> IndexOf(const TiffStructure& tiff, const Directory& directory) {
  // Found by address, so a rule has to pass the element of tiff.ifds itself. A copy lies outside
  // the array, and its finding would carry no index.
  const Directory* const first = tiff.ifds.data();
  if (&directory < first || &directory >= first + tiff.ifds.size()) return std::nullopt;
  return static_cast<std::size_t>(&directory - first);
}

void RuleSink::AtEntry(std::string_view rule, const Directory& directory, const Entry& entry,
                       const std::string& text, std::optional<std::uint64_t> offset) {
  if (!On(rule)) return;
  Finding finding;
  finding.rule = rule;
  finding.offset = offset.value_or(entry.entryOffset);
  finding.message = Label(directory, entry.tag) + ": " + text;
  finding.ifd = IndexOf(tiff_, directory);
  finding.tag = entry.tag;
  findings_.push_back(std::move(finding));
}

void RuleSink::AtDirectory(std::string_view rule, const Directory& directory,
                           const std::string& text, std::optional<std::uint16_t> tag) {
  if (!On(rule)) return;
  Finding finding;
  finding.rule = rule;
  finding.offset = directory.offset;
  // With a tag that is present the finding moves to that entry. For one that is missing it stays
  // at the directory's offset, while finding.tag still names the tag.
  if (tag) {
    if (const Entry* entry = FindEntry(directory, *tag)) finding.offset = entry->entryOffset;
  }
  finding.message = "IFD " + directory.path + ": " + text;
  finding.ifd = IndexOf(tiff_, directory);
  finding.tag = tag;
  findings_.push_back(std::move(finding));
}

void RuleSink::AtFile(std::string_view rule, std::uint64_t offset, const std::string& text) {
  if (!On(rule)) return;
  Finding finding;
  finding.rule = rule;
  finding.offset = offset;
  finding.message = text;
  findings_.push_back(std::move(finding));
}

std::optional<std::uint64_t> FirstValue(const Directory& directory, std::uint16_t tag) {
  const Entry* entry = FindEntry(directory, tag);
  // A missing entry and one whose values were not read give the same empty result; a caller that
  // has to tell them apart must look the entry up itself.
  if (entry == nullptr || !entry->valuesRead) return std::nullopt;
  return UnsignedAt(entry->values, 0);
}

}  // namespace morvane::structure
