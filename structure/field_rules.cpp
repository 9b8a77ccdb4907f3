// The fields family: each entry's type, count and values against the field facts, and whether
// it belongs in the directory it is in.
#include <string>

#include "structure/rule_families.h"
#include "structure/rules.h"
#include "structure/values.h"
#include "structure/vocabulary.h"

namespace morvane::structure {
namespace {

// Judges each entry of a directory by the field facts and reports mismatches to the sink.
// FieldRules passes the entries one by one to Check, which drops unknown types, reports zero
// counts and 64-bit types in a classic file, has Placement judge the directory, then looks at
// type, count and values in that order. The order matters, since a type the field may not have
// ends the checks for that entry. Count rules may read SamplesPerPixel from the same directory, so
// one entry can be judged by another.
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kIfd = 13, kLong8 = 16, kSLong8 = 17, kIfd8 = 18;
constexpr std::uint16_t kExifPointer = 34665, kGpsPointer = 34853, kInteropPointer = 40965;
constexpr std::uint16_t kPrivateValues = 32768;

std::string TypeText(std::uint16_t type) { return std::string(TypeName(type).value_or("unknown")); }

// "SHORT or LONG", the allowed types in number order.
std::string TypesText(TypeSet types) {
  std::string names;
  std::size_t left = 0;
  // The set bits are counted first so the second loop knows which name is the last. Three types
  // read "A, B or C": `left` falls to 2, 1, then 0, and only 0 brings " or ".
  for (std::uint16_t type = 1; type < 32; ++type) left += (types >> type & 1u) != 0;
  for (std::uint16_t type = 1; type < 32; ++type) {
    if ((types >> type & 1u) == 0) continue;
    --left;
    if (!names.empty()) names += left == 0 ? " or " : ", ";
    names += TypeText(type);
  }
  return names;
}

// BigTIFF's 64-bit types stand wherever their 32-bit ones may.
TypeSet Allowed(const FieldFacts& facts, bool bigTiff) {
  TypeSet types = facts.types;
  // A classic file loses the 64-bit types even if the facts list them, so messages built from this
  // set do not offer them.
  if (!bigTiff) return types & ~(1u << kLong8 | 1u << kSLong8 | 1u << kIfd8);
  // LONG (4) brings LONG8 (16), SLONG (9) brings SLONG8 (17) and IFD (13) brings IFD8 (18).
  if (types & (1u << 4)) types |= 1u << kLong8;
  if (types & (1u << 9)) types |= 1u << kSLong8;
  if (types & (1u << 13)) types |= 1u << kIfd8;
  return types;
}

bool Defined(const FieldFacts& facts, std::uint64_t value) {
  switch (facts.values) {
    case ValueCheck::None:
      return true;
    case ValueCheck::NamedOrPrivate:
      // Values 32768 to 65535 pass without a name. 32767 or 70000 falls through and must be a
      // named value.
      if (value >= kPrivateValues && value <= 0xFFFF) return true;
      [[fallthrough]];
    case ValueCheck::Named:
      return ValueName(TagSet::Tiff, facts.tag, value).has_value();
    case ValueCheck::Ranges:
      // Both ends of a range count as inside, and an empty list refuses every value.
      for (const ValueRange& range : facts.ranges) {
        if (value >= range.first && value <= range.last) return true;
      }
      return false;
  }
  return true;
}

void Placement(RuleSink& sink, const Directory& directory, const Entry& entry,
               const FieldFacts* facts) {
  const DirectoryKind kind = KindOf(directory);
  // A directory of no known kind gives nothing to compare with, so it gets no placement report.
  if (kind == DirectoryKind::Other) return;
  if (facts != nullptr) {
    if ((facts->directories & KindBit(kind)) != 0) return;
    // Lists every directory kind the facts allow, joined by " or ", for the message.
    std::string home;
    for (const DirectoryKind other :
         {DirectoryKind::Image, DirectoryKind::Exif, DirectoryKind::Gps, DirectoryKind::Interop}) {
      if ((facts->directories & KindBit(other)) == 0) continue;
      home += (home.empty() ? "" : " or ") + std::string(KindName(other));
    }
    sink.AtEntry(rules::kWrongDirectory, directory, entry,
                 "belongs in " + home + ", not in " + std::string(KindName(kind)));
    return;
  }
  // An undescribed tag in an image directory passes without a report.
  if (kind == DirectoryKind::Image) return;
  // A number the GPS or Interoperability directory does not define that is a TIFF field.
  if (kind != DirectoryKind::Exif) {
    // This comes before the unknown-tag test so that a stray TIFF field is named, and the return
    // keeps it to one report.
    if (const auto name = TagName(TagSet::Tiff, entry.tag)) {
      sink.AtEntry(rules::kWrongDirectory, directory, entry,
                   "is no tag of " + std::string(KindName(kind)) + "; " +
                       std::to_string(entry.tag) + " is " + std::string(*name) +
                       " of an image directory");
      return;
    }
  }
  // The EXIF directory shares the TIFF name space; the GPS and Interoperability ones have
  // their own.
  if (!TagName(TagSetOf(directory), entry.tag)) {
    sink.AtEntry(rules::kUnknownTag, directory, entry, "unknown in " + std::string(KindName(kind)));
  }
}

// The EXIF, GPS and Interoperability pointers are LONG; the IFD type says the same offset, and
// the readers in wide use follow it.
bool IfdTypedPointer(const Directory& directory, const Entry& entry) {
  // The name space is tested too, because the same numbers in a GPS or Interoperability directory
  // are not these pointers.
  if (entry.type != kIfd || TagSetOf(directory) != TagSet::Tiff) return false;
  return entry.tag == kExifPointer || entry.tag == kGpsPointer || entry.tag == kInteropPointer;
}

void Check(RuleSink& sink, const Directory& directory, const Entry& entry) {
  if (TypeSize(entry.type) == 0) return;  // an unknown type: the reader's problem already
  // The checks go on after this report, but the count comparison below skips zero so that it is
  // not reported twice.
  if (entry.count == 0) {
    sink.AtEntry(rules::kFieldCount, directory, entry, "count 0: an entry has at least one value");
  }
  const bool bigTiff = sink.bigTiff();
  if (!bigTiff && (entry.type == kLong8 || entry.type == kSLong8 || entry.type == kIfd8)) {
    sink.AtEntry(rules::kFieldType, directory, entry,
                 "type " + TypeText(entry.type) + " is BigTIFF's; a classic TIFF has none");
  }
  const FieldFacts* facts = FactsOf(TagSetOf(directory), entry.tag);
  Placement(sink, directory, entry, facts);
  if (facts == nullptr) return;
  TypeSet allowed = Allowed(*facts, bigTiff);
  if (IfdTypedPointer(directory, entry)) {
    // The message is built before IFD joins `allowed`, so it lists only the proper types. Adding
    // the bit afterwards keeps the general type check from reporting the entry again.
    sink.AtEntry(rules::kPointerType, directory, entry,
                 "has type IFD; the pointer takes " + TypesText(allowed) +
                     " (readers follow it all the same)");
    allowed |= 1u << kIfd;
  }
  // In a classic file types 16 to 18 were reported above, so they get no second type report here,
  // and their count and values are still judged.
  if ((allowed >> entry.type & 1u) == 0 && (bigTiff || entry.type < kLong8)) {
    sink.AtEntry(rules::kFieldType, directory, entry,
                 "has type " + TypeText(entry.type) + "; the field takes " + TypesText(allowed));
    return;  // its count and values mean nothing in a type it may not have
  }
  if (entry.count != 0) {
    if (facts->count == CountKind::Fixed && entry.count != facts->fixed) {
      sink.AtEntry(rules::kFieldCount, directory, entry,
                   "has " + std::to_string(entry.count) + " values; the field takes " +
                       std::to_string(facts->fixed));
    } else if (facts->count == CountKind::PairOrPairPerSample) {
      // A missing SamplesPerPixel counts as 1. With 3 samples, 2 or 6 values pass and 4 are
      // reported.
      const std::uint64_t samples = FirstValue(directory, kSamplesPerPixel).value_or(1);
      if (entry.count != 2 && entry.count != 2 * samples) {
        sink.AtEntry(rules::kFieldCount, directory, entry,
                     "has " + std::to_string(entry.count) +
                         " values; the field takes 2, or 2 per sample (" +
                         std::to_string(2 * samples) + " for SamplesPerPixel " +
                         std::to_string(samples) + ")");
      }
    } else if (facts->count == CountKind::PerSample) {
      const std::uint64_t samples = FirstValue(directory, kSamplesPerPixel).value_or(1);
      if (entry.count != samples) {
        sink.AtEntry(rules::kFieldCount, directory, entry,
                     "has " + std::to_string(entry.count) +
                         " values; the field takes one per sample, SamplesPerPixel " +
                         std::to_string(samples));
      }
    }
  }
  if (facts->values == ValueCheck::None || !entry.valuesRead) return;
  const std::size_t count = ValueCount(entry.values);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> value = UnsignedAt(entry.values, i);
    // A value with no unsigned reading is skipped, not reported.
    if (!value || Defined(*facts, *value)) continue;
    std::string text = "value " + std::to_string(*value);
    // The position counts from 0 and is shown only when there are several values.
    if (count > 1) text += " (#" + std::to_string(i) + ")";
    text += " is not one the field defines";
    if (facts->values == ValueCheck::NamedOrPrivate) text += " (private values are 32768 and up)";
    sink.AtEntry(rules::kFieldValue, directory, entry, text);
    return;  // one per entry
  }
}

}  // namespace

void FieldRules(RuleSink& sink, const Directory& directory) {
  for (const Entry& entry : directory.entries) Check(sink, directory, entry);
}

}  // namespace morvane::structure
