// The fields, values and consistency rules, each on a builder fixture that shows it and one
// beside it that must not: a table of cases, every one checked for its rule alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "tests/support/tiff_builder.h"

namespace {

using morvane::structure::Finding;
using morvane::structure::Profile;
using morvane::testing::Entry;
using morvane::testing::TiffBuilder;
namespace rules = morvane::structure::rules;

// A complete 8 x 5 grayscale image in two strips, each run with its own filler.
std::vector<Entry> Gray(TiffBuilder& tiff) {
  // The 40 bytes are both strips back to back: at 8 pixels a row and one byte each, 3 rows take 24
  // bytes and the last 2 rows take 16, hence the second offset at strips + 24 and the byte counts
  // {24, 16}.
  const std::uint32_t strips = tiff.AddFiller(40);
  // The entries stand in ascending tag order, as TIFF asks, because Build hands them to AddIfd in
  // the order given when it adds no pointer. MessagesNameTheFieldAndPointAtItsBytes expects a
  // single finding in a file built on this list, so a change here that raises a finding of its own
  // breaks that test.
  return {tiff.Long(256, {8}),           tiff.Long(257, {5}),
          tiff.Short(258, {8}),          tiff.Short(259, {1}),
          tiff.Short(262, {1}),          tiff.Long(273, {strips, strips + 24}),
          tiff.Short(277, {1}),          tiff.Long(278, {3}),
          tiff.Long(279, {24, 16}),      tiff.Rational(282, {{72, 1}}),
          tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2})};
}

// The same as RGB, three samples of 8 bits.
std::vector<Entry> Rgb(TiffBuilder& tiff) {
  std::vector<Entry> entries = Gray(tiff);
  // Each replacement keeps the tag of the entry it overwrites, so the list stays sorted without a
  // call to Set.
  for (Entry& entry : entries) {
    if (entry.tag == 258) entry = tiff.Short(258, {8, 8, 8});
    if (entry.tag == 262) entry = tiff.Short(262, {2});
    if (entry.tag == 277) entry = tiff.Short(277, {3});
  }
  return entries;
}

// A separated image: four 8-bit inks, CMYK (InkSet 1).
std::vector<Entry> Cmyk(TiffBuilder& tiff);

// `entries` with `tag` replaced by `with` (or `with` added), sorted by tag.
std::vector<Entry> Set(std::vector<Entry> entries, Entry with) {
  // Removes every entry with the tag, so the result holds exactly one. This has to come before
  // `with` is moved from, since the predicate reads its tag.
  std::erase_if(entries, [&](const Entry& e) { return e.tag == with.tag; });
  entries.push_back(std::move(with));
  // The new entry was put at the end and may belong anywhere: NewSubfileType (254) added to Gray
  // has to move in front of ImageWidth (256).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return entries;
}

// Starts from Rgb and overrides the three fields that depend on the number of samples, then adds
// tag 332. The four values of BitsPerSample and the 4 in SamplesPerPixel have to change together,
// or the DotRange cases would carry a second mismatch.
std::vector<Entry> Cmyk(TiffBuilder& tiff) {
  return Set(Set(Set(Set(Rgb(tiff), tiff.Short(258, {8, 8, 8, 8})), tiff.Short(262, {5})),
                 tiff.Short(277, {4})),
             tiff.Short(332, {1}));
}

// The tile cases use this to take the strip fields out of Gray. A tag that is not in the list
// leaves it unchanged.
std::vector<Entry> Drop(std::vector<Entry> entries, std::uint16_t tag) {
  std::erase_if(entries, [&](const Entry& e) { return e.tag == tag; });
  return entries;
}

// Takes the value bytes as they are, with no byte-order conversion. The count is the byte length
// divided by `size`, the width of one value of `type`, and the division drops a remainder. With
// the default of 1, "0230" as type 7 gets count 4. `size` must not be 0.
Entry Bytes(std::uint16_t tag, std::uint16_t type, std::string_view bytes, std::uint32_t size = 1) {
  return Entry{tag, type, static_cast<std::uint32_t>(bytes.size() / size),
               std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// Type 12 is DOUBLE, 8 bytes a value, so 6 values make 48 bytes. All of them are 0.0: the cases
// built on this differ in how many values there are, not in what they say.
Entry Doubles(std::uint16_t tag, std::size_t count) {
  return Entry{tag, 12, static_cast<std::uint32_t>(count), std::vector<std::uint8_t>(count * 8)};
}

// IFD 0 from `entries`; with `sub`, a directory that the entry `pointerTag` (of
// `pointerType`) points at, outside the chain.
void Build(TiffBuilder& tiff, std::vector<Entry> entries, std::vector<Entry> sub = {},
           std::uint16_t pointerTag = 34665, std::uint16_t pointerType = 4) {
  // The child's offset is not known until its directory is written, so the pointer goes in with 0
  // and is patched below. Going through Set keeps the tags in order and replaces a pointer that
  // `entries` already had.
  if (!sub.empty()) entries = Set(std::move(entries), tiff.Raw(pointerTag, pointerType, 1, 0));
  const std::uint32_t ifd = tiff.AddIfd(entries);
  if (sub.empty()) return;
  const std::uint32_t child = tiff.AddIfd(sub);
  // Clears the parent's link to a next directory, so that the child is reached through the pointer
  // tag alone and is not taken for a second image.
  tiff.SetNextOffset(ifd, 0);
  // The search has no bound check. It ends because Set has just put an entry with `pointerTag`
  // into the list.
  std::size_t index = 0;
  while (entries[index].tag != pointerTag) ++index;
  // A classic directory is a 2-byte entry count followed by 12-byte entries, and an entry's value
  // field starts 8 bytes in, after tag, type and count. Gray has 12 entries, so an EXIF pointer
  // after them has index 12 and its field is at ifd + 2 + 144 + 8 = ifd + 154. This holds only
  // while the directory is written in the order of `entries`.
  const std::uint32_t field = ifd + 2 + 12 * static_cast<std::uint32_t>(index) + 8;
  if (pointerType == 16 || pointerType == 18) {  // 8 bytes: the field holds their offset
    // A classic value field has room for 4 bytes, so an 8-byte pointer needs a place of its own.
    // The child's offset fills the first 4 bytes and the other 4 stay zero, which in little-endian
    // order is the same number in 8 bytes.
    const std::uint32_t at = tiff.Append(std::string(8, '\0'));
    tiff.Put32(at, child);
    tiff.Put32(field, at);
  } else {
    tiff.Put32(field, child);
  }
}

// Runs the whole path from bytes to findings: Read parses the file, LayoutOf derives the layout
// from the result, and Lint gets both. The profile is the only setting that differs between cases.
std::vector<Finding> LintOf(const TiffBuilder& tiff, Profile profile = Profile::Tiff) {
  const auto& bytes = tiff.bytes();
  // The span does not own the bytes. It views the builder's buffer, which must not change while
  // this runs.
  const auto structure = morvane::structure::Read(std::span(bytes.data(), bytes.size()));
  morvane::structure::RuleSettings settings;
  settings.profile = profile;
  morvane::structure::LintOptions options;
  // The options keep a pointer to `settings`, so that object has to live until Lint returns.
  options.settings = &settings;
  return morvane::structure::Lint(structure, morvane::structure::LayoutOf(structure), options);
}

// The path of directory `index` of the built file.
std::string PathOf(const TiffBuilder& tiff, std::size_t index) {
  // Reads the file again instead of taking the structure from LintOf, which returns only findings.
  // The index in a finding therefore has to follow the order of `ifds` that Read gives.
  const auto& bytes = tiff.bytes();
  const auto structure = morvane::structure::Read(std::span(bytes.data(), bytes.size()));
  // An index past the end gives "?", so the test fails on a comparison of messages instead of
  // reading outside the vector.
  return index < structure.ifds.size() ? structure.ifds[index].path : "?";
}

// One line for each finding, used as the text of a failed check so that it shows what the linter
// did report. With no findings the text is empty.
std::string Show(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings)
    text += fmt::format("{}: {} [{}]\n", f.offset, f.message, f.rule);
  return text;
}

// `size` is what the profile says about itself and `bytes` is how long it really is, so the two
// can disagree: Icc(200, "acsp") is 128 bytes long and claims 200. `bytes` has to be at least 40
// to hold the signature.
std::string Icc(std::uint32_t size, std::string_view signature, std::size_t bytes = 128) {
  std::string profile(bytes, '\0');
  // ICC numbers are big-endian whatever the byte order of the TIFF file, so the size is written by
  // hand, high byte first: 200 becomes 0, 0, 0, 200.
  profile[0] = static_cast<char>(size >> 24);
  profile[1] = static_cast<char>(size >> 16);
  profile[2] = static_cast<char>(size >> 8);
  profile[3] = static_cast<char>(size);
  // The signature sits at byte 36 of the header. It has to be 4 characters long, since any other
  // length would shift the rest and change the profile's length.
  profile.replace(36, 4, signature);
  return profile;
}

// GeoKeyDirectory: header {1, 1, 0, N} and keys {id, location, count, value}.
Entry GeoKeys(const TiffBuilder& tiff, std::vector<std::vector<std::uint16_t>> keys,
              std::uint16_t version = 1) {
  // The key count comes from `keys`, so header and content agree in every case. {{1024, 0, 1, 2}}
  // gives the eight values 1, 1, 0, 1, 1024, 0, 1, 2. Each inner list has to hold four numbers,
  // which is not checked here.
  std::vector<std::uint16_t> values{version, 1, 0, static_cast<std::uint16_t>(keys.size())};
  for (const auto& key : keys) values.insert(values.end(), key.begin(), key.end());
  return tiff.Short(34735, values);
}

// One row of the table: a file to build, a rule to look for in its findings, and whether it has to
// be there. Findings of other rules do not count either way.
struct Case {
  // Names the case in the output of a failure. This and `rule` do not own their text, so what they
  // refer to has to outlive the static table.
  const char* name;
  std::string_view rule;
  bool shows;
  // Gets an empty builder and writes the whole file into it.
  std::function<void(TiffBuilder&)> build;
  // Rows that leave this out run under the tiff profile; those for rules that depend on a profile
  // name theirs at the end.
  Profile profile = Profile::Tiff;
};

// A BigTIFF header and one empty directory.
void BigTiff(TiffBuilder& tiff) {
  // Overwrites the 8 bytes at the start of the file: little-endian mark, version 43, offset size 8
  // and a zero field. The explicit length is needed because the literal contains NULs, at which a
  // plain conversion to std::string would stop.
  tiff.PutBytes(0, std::string("II\x2B\0\x08\0\0\0", 8));
  // The second half of the 16-byte header, the 8-byte offset of the first directory. It is 16,
  // right behind the header, which is correct only if nothing was appended to the builder before.
  tiff.Append(std::string("\x10\0\0\0\0\0\0\0", 8));
  // The directory itself: an 8-byte entry count of 0 and an 8-byte next offset of 0, which ends
  // the chain.
  tiff.Append(std::string(16, '\0'));
}

// The table is built once, on the first call. Its builders capture nothing and share no state, so
// rows can be added, removed or moved freely. A new fixture should be at fault in one thing only,
// so that its row tests the rule it names.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // fields
      {"ImageWidth of type ASCII", rules::kFieldType, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(256, std::string("8\0", 2)))); }},
      {"ImageWidth of type LONG", rules::kFieldType, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Long(256, {8}))); }},
      {"an EXIF pointer of type IFD8 in a classic file", rules::kFieldType, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(41987, {0})}, 34665, 18); }},
      {"an EXIF pointer of type IFD, not an error", rules::kFieldType, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(41987, {0})}, 34665, 13); }},
      {"an EXIF pointer of type IFD", rules::kPointerType, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(41987, {0})}, 34665, 13); }},
      {"a GPS pointer of type IFD", rules::kPointerType, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Byte(0, {2, 3, 0, 0})}, 34853, 13); }},
      {"an EXIF pointer of type LONG", rules::kPointerType, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(41987, {0})}, 34665, 4); }},
      {"an EXIF pointer of type SHORT", rules::kFieldType, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(34665, {8}))); }},
      {"SubIFDs of type IFD, no EXIF pointer", rules::kPointerType, false,
       [](TiffBuilder& t) { Build(t, Gray(t), Gray(t), 330, 13); }},
      {"an EXIF pointer of type LONG", rules::kFieldType, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(41987, {0})}, 34665, 4); }},
      {"SubIFDs of type IFD", rules::kFieldType, false,
       [](TiffBuilder& t) { Build(t, Gray(t), Gray(t), 330, 13); }},
      {"count 0", rules::kFieldCount, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Raw(305, 2, 0, 0))); }},
      {"XResolution with two values", rules::kFieldCount, true,
       [](TiffBuilder& t) {
         // Type and values are what the field normally has; only the count of 2 is wrong.
         Build(t, Set(Gray(t), t.Rational(282, {{72, 1}, {72, 1}})));
       }},
      {"PageNumber with its two values", rules::kFieldCount, false,
       [](TiffBuilder& t) {
         Build(t, Set(Gray(t), t.Short(297, {0, 1})));
       }},
      {"MinSampleValue one short of the samples", rules::kFieldCount, true,
       [](TiffBuilder& t) {
         // The field needs one value per sample. Rgb has 3 samples and this gives 2.
         Build(t, Set(Rgb(t), t.Short(280, {0, 0})));
       }},
      {"Compression 12, undefined", rules::kFieldValue, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {12}))); }},
      {"Compression 40000, private", rules::kFieldValue, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {40000}))); }},
      {"Orientation 9", rules::kFieldValue, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(274, {9}))); }},
      {"ExposureProgram 8 in the EXIF directory", rules::kFieldValue, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(34850, {8})}); }},
      {"DateTimeOriginal in IFD 0", rules::kWrongDirectory, true,
       [](TiffBuilder& t) {
         // The value is a well-formed date, so the directory is the only thing wrong with it. The
         // length of 20 is 19 characters and the NUL.
         Build(t, Set(Gray(t), t.Ascii(36867, std::string("2010:03:04 09:59:17\0", 20))));
       }},
      {"DateTimeOriginal in the EXIF directory", rules::kWrongDirectory, false,
       [](TiffBuilder& t) {
         // The same field as in the case before, now in the child that the default pointer 34665
         // leads to.
         Build(t, Gray(t), {t.Ascii(36867, std::string("2010:03:04 09:59:17\0", 20))});
       }},
      {"ImageWidth in the GPS directory", rules::kWrongDirectory, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(256, {8})}, 34853); }},
      {"an Interoperability pointer in IFD 0", rules::kWrongDirectory, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Ascii(1, std::string("R98\0", 4))}, 40965); }},
      {"tag 60000 in the EXIF directory", rules::kUnknownTag, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(60000, {0})}); }, Profile::Exif},
      {"GPS tag 200", rules::kUnknownTag, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(200, {0})}, 34853); }},
      {"tag 3 in the Interoperability directory", rules::kUnknownTag, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(3, {0})}, 40965); }},
      {"ExposureProgram in the EXIF directory", rules::kUnknownTag, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(34850, {2})}); }, Profile::Exif},
      {"GPSAltitudeRef in the GPS directory", rules::kUnknownTag, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Byte(5, {0})}, 34853); }},
      {"ImageWidth in the GPS directory, wrong but not unknown", rules::kUnknownTag, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Short(256, {8})}, 34853); }},
      {"a private tag in IFD 0", rules::kUnknownTag, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(65000, {0}))); }},
      {"DotRange of 3 values", rules::kFieldCount, true,
       [](TiffBuilder& t) { Build(t, Set(Cmyk(t), t.Byte(336, {0, 255, 0}))); }},
      {"DotRange of a pair per ink", rules::kFieldCount, false,
       [](TiffBuilder& t) { Build(t, Set(Cmyk(t), t.Byte(336, {0, 255, 0, 255, 0, 255, 0, 255}))); }},
      // the EXIF, GPS and Interoperability directories cut short, said once
      {"an EXIF directory cut by the end of the file", rules::kExifBlock, true,
       [](TiffBuilder& t) {
         // Two entries make a directory of 2 + 2 * 12 + 4 = 30 bytes. Cutting 10 takes away the
         // next offset and the last 6 bytes of the second entry.
         Build(t, Gray(t), {t.Short(41986, {0}), t.Short(41987, {0})});
         // The cut has to come after Build, which still patches offsets into the file once the
         // child is written.
         t.Truncate(t.bytes().size() - 10);
       }},
      {"an EXIF directory cut by the end of the file, not a read finding too", rules::kRead,
       false,
       [](TiffBuilder& t) {
         Build(t, Gray(t), {t.Short(41986, {0}), t.Short(41987, {0})});
         t.Truncate(t.bytes().size() - 10);
       }},
      {"GPS values past the end of the file", rules::kExifBlock, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {t.Raw(27, 7, 64, 0xFFF0)}, 34853); }},
      {"an image directory's values past the end of the file", rules::kExifBlock, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Raw(270, 2, 64, 0xFFF0))); }},
      // values
      {"ASCII without its NUL", rules::kAscii, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(305, "editor"))); }},
      {"ASCII with its NUL", rules::kAscii, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(305, std::string("editor\0", 7)))); }},
      {"a NUL inside Make", rules::kAscii, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(271, std::string("Can\0on\0", 7)))); }},
      {"Make padded with NULs", rules::kAscii, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(271, std::string("Canon\0\0\0", 8)))); }},
      {"two strings in Artist", rules::kAscii, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(315, std::string("a\0b\0", 4)))); }},
      {"UTF-8 in ImageDescription", rules::kAscii8Bit, true,
       [](TiffBuilder& t) {
         // The accented letter is the two bytes C3 A9, both above 7F. The next case has it as the
         // single byte E9, so the rule has to show for either encoding.
         Build(t, Set(Gray(t), t.Ascii(270, std::string("caf\xC3\xA9\0", 6))));
       }},
      {"Latin-1 in ImageDescription", rules::kAscii8Bit, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(270, std::string("caf\xE9\0", 5)))); }},
      {"7-bit ImageDescription", rules::kAscii8Bit, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Ascii(270, std::string("cafe\0", 5)))); }},
      {"DateTime 04.03.2010 09:59:17", rules::kDateTime, true,
       [](TiffBuilder& t) {
         // As long as a correct date, with its NUL, so the arrangement of the digits is what the
         // rule has to notice.
         Build(t, Set(Gray(t), t.Ascii(306, std::string("04.03.2010 09:59:17\0", 20))));
       }},
      {"DateTime on February 30", rules::kDateTime, true,
       [](TiffBuilder& t) {
         // The form is right and each number is within its usual range, but no February has 30
         // days. The rule has to look at the calendar and not only at the pattern.
         Build(t, Set(Gray(t), t.Ascii(306, std::string("2010:02:30 09:59:17\0", 20))));
       }},
      {"DateTime in its form", rules::kDateTime, false,
       [](TiffBuilder& t) {
         // Sits on the upper edges of what is valid: February 29 exists because 2012 is a leap
         // year, and 23:59:59 is the last second of the day.
         Build(t, Set(Gray(t), t.Ascii(306, std::string("2012:02:29 23:59:59\0", 20))));
       }},
      {"DateTime unknown, all blanks", rules::kDateTime, false,
       [](TiffBuilder& t) {
         // Blanks in place of the digits, with the colons kept, is how Exif writes an unknown
         // date, and it must not be reported as a malformed one.
         Build(t, Set(Gray(t), t.Ascii(306, std::string("    :  :     :  :  \0", 20))));
       }},
      {"GPSDateStamp 2010-03-04", rules::kDateTime, true,
       [](TiffBuilder& t) {
         // This field holds a date without a time, 10 characters and the NUL. The separators have
         // to be colons, as in DateTime, so the hyphens are the fault.
         Build(t, Gray(t), {t.Ascii(29, std::string("2010-03-04\0", 11))}, 34853);
       }},
      {"ExifVersion of bytes", rules::kVersion, true,
       [](TiffBuilder& t) { Build(t, Gray(t), {Bytes(36864, 7, std::string("\2\3\0\0", 4))}); }},
      {"ExifVersion 0230", rules::kVersion, false,
       [](TiffBuilder& t) { Build(t, Gray(t), {Bytes(36864, 7, "0230")}); }},
      {"GPSVersionID 3.0.0.0", rules::kVersion, true,
       [](TiffBuilder& t) {
         // Type and count are as they should be, so the rule has to judge the version number
         // itself.
         Build(t, Gray(t), {t.Byte(0, {3, 0, 0, 0})}, 34853);
       }},
      {"ICC profile whose size is not its count", rules::kIcc, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), Bytes(34675, 7, Icc(200, "acsp")))); }},
      {"ICC profile without its signature", rules::kIcc, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), Bytes(34675, 7, Icc(128, "abcd")))); }},
      {"ICC profile with a sound header", rules::kIcc, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), Bytes(34675, 7, Icc(128, "acsp")))); }},
      {"XMP with crossed elements", rules::kXmp, true,
       [](TiffBuilder& t) {
         // The outer element is closed properly; inside it </b> arrives while <a> is the open one.
         Build(t, Set(Gray(t), Bytes(700, 1, "<x:xmpmeta><a></b></x:xmpmeta>")));
       }},
      {"XMP never closed", rules::kXmp, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), Bytes(700, 1, "<x:xmpmeta><a/>"))); }},
      {"XMP packet well-formed", rules::kXmp, false,
       [](TiffBuilder& t) {
         // Full of things that confuse a simple tag counter: processing instructions before and
         // after the root, a '>' inside an attribute value, something like a tag inside a comment,
         // and an element that closes itself. None of them may be counted as an opened or unclosed
         // element.
         Build(t, Set(Gray(t), Bytes(700, 1,
                                     "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                                     "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF a=\"1>2\">"
                                     "<!-- <no> --><rdf:Description/></rdf:RDF></x:xmpmeta>\n"
                                     "   <?xpacket end='w'?>")));
       }},
      // consistency
      {"RGB with one BitsPerSample", rules::kBitsPerSample, true,
       [](TiffBuilder& t) { Build(t, Set(Rgb(t), t.Short(258, {8}))); }},
      {"RGB with three BitsPerSample", rules::kBitsPerSample, false,
       [](TiffBuilder& t) { Build(t, Rgb(t)); }},
      {"RGB with a fourth sample not declared", rules::kPhotometricSamples, true,
       [](TiffBuilder& t) {
         // BitsPerSample gets a fourth value too, so that it agrees with SamplesPerPixel. What is
         // left is one sample more than the 3 of RGB, with no ExtraSamples to explain it.
         Build(t, Set(Set(Rgb(t), t.Short(277, {4})), t.Short(258, {8, 8, 8, 8})));
       }},
      {"RGBA with its ExtraSamples", rules::kPhotometricSamples, false,
       [](TiffBuilder& t) {
         // The one value in ExtraSamples accounts for the difference of 4 - 3 = 1.
         Build(t, Set(Set(Set(Rgb(t), t.Short(277, {4})), t.Short(258, {8, 8, 8, 8})),
                      t.Short(338, {2})));
       }},
      {"a transparency mask without its NewSubfileType bit", rules::kTransparencyMask, true,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(262, {4})), t.Short(258, {1}))); }},
      {"a transparency mask", rules::kTransparencyMask, false,
       [](TiffBuilder& t) {
         // The value 4 is bit 2 of NewSubfileType, the one that marks a mask. The case before is
         // the same file without this field.
         Build(t, Set(Set(Set(Gray(t), t.Short(262, {4})), t.Short(258, {1})), t.Long(254, {4})));
       }},
      {"a ColorMap on RGB", rules::kPalette, true,
       [](TiffBuilder& t) {
         // The map has the right size for 8 bits, so its presence in an RGB image is the only
         // fault.
         Build(t, Set(Rgb(t), t.Short(320, std::vector<std::uint16_t>(3 * 256))));
       }},
      {"palette with a short ColorMap", rules::kPalette, true,
       [](TiffBuilder& t) {
         // An 8-bit palette needs 2^8 = 256 entries for each of three colours, 768 values. This
         // has 3 * 16 = 48, which would fit 4 bits.
         Build(t, Set(Set(Gray(t), t.Short(262, {3})),
                      t.Short(320, std::vector<std::uint16_t>(3 * 16))));
       }},
      {"palette with 3 x 256 colours", rules::kPalette, false,
       [](TiffBuilder& t) {
         Build(t, Set(Set(Gray(t), t.Short(262, {3})),
                      t.Short(320, std::vector<std::uint16_t>(3 * 256))));
       }},
      {"strips and tile sizes", rules::kStripsTiles, true,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(322, {16})), t.Short(323, {16}))); }},
      {"two strip offsets, one byte count", rules::kOffsetsCounts, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Long(279, {40}))); }},
      {"Predictor with no compression", rules::kPredictor, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(317, {2}))); }},
      {"Predictor with LZW", rules::kPredictor, false,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(317, {2})), t.Short(259, {5}))); }},
      {"floating-point prediction of integers", rules::kPredictor, true,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(317, {3})), t.Short(259, {8}))); }},
      {"8-bit floating point", rules::kSampleFormat, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(339, {3}))); }},
      {"32-bit floating point", rules::kSampleFormat, false,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(339, {3})), t.Short(258, {32}))); }},
      {"tiles 20 wide", rules::kTileSize, true,
       [](TiffBuilder& t) {
         const std::uint32_t tile = t.AddFiller(160);
         // The strip fields go first, so that the file does not mix strips and tiles. Tile sizes
         // have to be multiples of 16: the length of 16 is one, the width of 20 is not.
         Build(t, Set(Set(Set(Set(Drop(Drop(Drop(Gray(t), 273), 279), 278), t.Short(322, {20})),
                              t.Short(323, {16})),
                          t.Long(324, {tile})),
                      t.Long(325, {160})));
       }},
      {"tiles 16 wide", rules::kTileSize, false,
       [](TiffBuilder& t) {
         const std::uint32_t tile = t.AddFiller(128);
         // Built like the case before with only the width changed to a multiple of 16.
         Build(t, Set(Set(Set(Set(Drop(Drop(Drop(Gray(t), 273), 279), 278), t.Short(322, {16})),
                              t.Short(323, {16})),
                          t.Long(324, {tile})),
                      t.Long(325, {128})));
       }},
      {"old-style JPEG", rules::kOldJpeg, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {6}))); }},
      {"a halftone cell without Threshholding 2", rules::kHalftoneCells, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(264, {4}))); }},
      {"a halftone cell with Threshholding 2", rules::kHalftoneCells, false,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(264, {4})), t.Short(263, {2}))); }},
      {"DotRange on RGB", rules::kDotRange, true,
       [](TiffBuilder& t) { Build(t, Set(Rgb(t), t.Byte(336, {0, 255}))); }},
      {"DotRange 0 to 300 for 8-bit inks", rules::kDotRange, true,
       [](TiffBuilder& t) { Build(t, Set(Cmyk(t), t.Short(336, {0, 300}))); }},
      {"DotRange 0 to 255 for 8-bit inks", rules::kDotRange, false,
       [](TiffBuilder& t) { Build(t, Set(Cmyk(t), t.Short(336, {0, 255}))); }},
      {"ClipPath alone", rules::kClipPath, true,
       [](TiffBuilder& t) {
         Build(t, Set(Gray(t), t.Byte(343, {0, 1, 2, 3, 4})));
       }},
      {"ClipPath with its units", rules::kClipPath, false,
       [](TiffBuilder& t) {
         // The same path as before; the added tag 344 is what makes it complete.
         Build(t, Set(Set(Gray(t), t.Byte(343, {0, 1, 2, 3, 4})), t.Long(344, {100})));
       }},
      {"YCbCr subsampled 1 by 2", rules::kYCbCrSubSampling, true,
       [](TiffBuilder& t) {
         // The values are horizontal, then vertical. The vertical factor must not be larger than
         // the horizontal one, and here it is 2 against 1.
         Build(t, Set(Set(Rgb(t), t.Short(262, {6})), t.Short(530, {1, 2})));
       }},
      {"YCbCr subsampled 2 by 2", rules::kYCbCrSubSampling, false,
       [](TiffBuilder& t) {
         // Equal factors are the limit that is still allowed.
         Build(t, Set(Set(Rgb(t), t.Short(262, {6})), t.Short(530, {2, 2})));
       }},
      {"old-style JPEG with its JPEGProc, still deprecated", rules::kOldJpeg, true,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), t.Short(259, {6})), t.Short(512, {1}))); }},
      {"new-style JPEG", rules::kOldJpeg, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {7}))); }},
      {"geokeys out of order", rules::kGeoKeys, true,
       [](TiffBuilder& t) {
         // Keys have to be sorted by their id, and 1025 stands before 1024. Location 0 means that
         // the last number is the value itself, so no other tag is needed.
         Build(t, Set(Gray(t), GeoKeys(t, {{1025, 0, 1, 1}, {1024, 0, 1, 2}})));
       }},
      {"a geokey past GeoDoubleParams", rules::kGeoKeys, true,
       [](TiffBuilder& t) {
         // The key asks for 1 value starting at index 2 of tag 34736, which holds 2 values with
         // the indexes 0 and 1.
         Build(t, Set(Set(Gray(t), GeoKeys(t, {{2057, 34736, 1, 2}})), Doubles(34736, 2)));
       }},
      {"geokey version 2", rules::kGeoKeys, true,
       [](TiffBuilder& t) {
         // The key is a good one; the 2 goes into the first number of the header.
         Build(t, Set(Gray(t), GeoKeys(t, {{1024, 0, 1, 2}}, 2)));
       }},
      {"geokeys in order and in bounds", rules::kGeoKeys, false,
       [](TiffBuilder& t) {
         // Reads the last double there is: index 1 plus count 1 makes 2, exactly the number of
         // values.
         Build(t, Set(Set(Gray(t), GeoKeys(t, {{1024, 0, 1, 2}, {2057, 34736, 1, 1}})),
                      Doubles(34736, 2)));
       }},
      {"a citation without its '|'", rules::kGeoAscii, true,
       [](TiffBuilder& t) {
         // The key covers 6 characters from index 0, "WGS 84", and the last of them is the 4.
         Build(t, Set(Set(Gray(t), GeoKeys(t, {{1024, 0, 1, 2}, {1026, 34737, 6, 0}})),
                      t.Ascii(34737, std::string("WGS 84\0", 7))));
       }},
      {"the second citation without its '|'", rules::kGeoAscii, true,
       [](TiffBuilder& t) {
         // The first key covers "UTM|" and is correct. The second starts at index 4 and covers
         // "WGS8", so the rule has to check each key's own range and not stop at the first.
         Build(t, Set(Set(Gray(t), GeoKeys(t, {{1026, 34737, 4, 0}, {2049, 34737, 4, 4}})),
                      t.Ascii(34737, std::string("UTM|WGS8\0", 9))));
       }},
      {"citations ending with '|'", rules::kGeoAscii, false,
       [](TiffBuilder& t) {
         // Index 4 and count 7 cover "WGS 84|", with the bar counted as part of the text. The NUL
         // after it belongs to the tag and to neither key.
         Build(t, Set(Set(Gray(t), GeoKeys(t, {{1026, 34737, 4, 0}, {2049, 34737, 7, 4}})),
                      t.Ascii(34737, std::string("UTM|WGS 84|\0", 12))));
       }},
      {"a tiepoint of 5 values", rules::kGeoModel, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), Doubles(33922, 5))); }},
      {"a transformation beside the pixel scale", rules::kGeoModel, true,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), Doubles(34264, 16)), Doubles(33550, 3))); }},
      {"one tiepoint and a pixel scale", rules::kGeoModel, false,
       [](TiffBuilder& t) { Build(t, Set(Set(Gray(t), Doubles(33922, 6)), Doubles(33550, 3))); }},
      {"no geokeys under the geotiff profile", rules::kGeoRequired, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), Doubles(33922, 6))); }, Profile::GeoTiff},
      {"geokeys and a tiepoint", rules::kGeoRequired, false,
       [](TiffBuilder& t) {
         Build(t, Set(Set(Gray(t), GeoKeys(t, {{1024, 0, 1, 2}})), Doubles(33922, 6)));
       },
       Profile::GeoTiff},
      {"no geokeys under the tiff profile", rules::kGeoRequired, false,
       [](TiffBuilder& t) { Build(t, Gray(t)); }},
      // baseline, under its profile
      {"a BigTIFF file", rules::kBaselineBigTiff, true, BigTiff, Profile::Baseline},
      {"a classic file", rules::kBaselineBigTiff, false, [](TiffBuilder& t) { Build(t, Gray(t)); },
       Profile::Baseline},
      {"LZW", rules::kBaselineCompression, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {5}))); }, Profile::Baseline},
      {"PackBits", rules::kBaselineCompression, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {32773}))); }, Profile::Baseline},
      {"YCbCr", rules::kBaselinePhotometric, true,
       [](TiffBuilder& t) { Build(t, Set(Rgb(t), t.Short(262, {6}))); }, Profile::Baseline},
      {"RGB", rules::kBaselinePhotometric, false, [](TiffBuilder& t) { Build(t, Rgb(t)); },
       Profile::Baseline},
      {"16-bit grayscale", rules::kBaselineBits, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(258, {16}))); }, Profile::Baseline},
      {"8-bit grayscale", rules::kBaselineBits, false, [](TiffBuilder& t) { Build(t, Gray(t)); },
       Profile::Baseline},
      {"signed samples", rules::kBaselineSampleFormat, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(339, {2}))); }, Profile::Baseline},
      {"unsigned samples said so", rules::kBaselineSampleFormat, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(339, {1}))); }, Profile::Baseline},
      {"tiles", rules::kBaselineTiles, true,
       [](TiffBuilder& t) {
         const std::uint32_t tile = t.AddFiller(128);
         // The same tiled layout that passes the tile size rule above, so what is reported here is
         // the use of tiles at all.
         Build(t, Set(Set(Set(Set(Drop(Drop(Drop(Gray(t), 273), 279), 278), t.Short(322, {16})),
                              t.Short(323, {16})),
                          t.Long(324, {tile})),
                      t.Long(325, {128})));
       },
       Profile::Baseline},
      {"a reduced image first", rules::kBaselineFirstImage, true,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Long(254, {1}))); }, Profile::Baseline},
      {"a reduced image second", rules::kBaselineFirstImage, false,
       [](TiffBuilder& t) {
         // Two calls of AddIfd without Build give a chain of two images. The full-size one has to
         // be written first, since the rule is about the first directory.
         t.AddIfd(Gray(t));
         t.AddIfd(Set(Gray(t), t.Long(254, {1})));
       },
       Profile::Baseline},
      {"LZW, not a baseline rule under tiff", rules::kBaselineCompression, false,
       [](TiffBuilder& t) { Build(t, Set(Gray(t), t.Short(259, {5}))); }},
  };
  return cases;
}

TEST(RuleCasesTest, EachRuleShowsOnItsFixtureAndNotBesideIt) {
  for (const Case& c : Cases()) {
    // Lasts for one pass of the loop and adds the case's name to a failure inside it, which would
    // otherwise show only the line of the check.
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    c.build(tiff);
    const auto findings = LintOf(tiff, c.profile);
    // Takes the first finding of the rule; if there are more, the checks below do not look at
    // them.
    const auto found = std::find_if(findings.begin(), findings.end(),
                                    [&](const Finding& f) { return f.rule == c.rule; });
    if (!c.shows) {
      EXPECT_EQ(found, findings.end()) << Show(findings);
      continue;
    }
    // Has to be an ASSERT, because `found` is dereferenced below. It also leaves the whole test,
    // so the cases after a missing finding are not run, while an unwanted finding lets the loop go
    // on.
    ASSERT_NE(found, findings.end()) << "no [" << c.rule << "] in\n" << Show(findings);
    // Located inside the file, in the directory and at the tag it names.
    EXPECT_LT(found->offset, tiff.bytes().size());
    if (c.rule == rules::kBaselineBigTiff) continue;  // about the file, not a directory
    // The optional is read in the next check, so it must have a value by then.
    ASSERT_TRUE(found->ifd.has_value());
    // The path is worked out from the file and not from the message, so this checks that the index
    // and the text name the same directory. For a finding in the EXIF directory the start is "IFD
    // 0/exif: ".
    EXPECT_TRUE(found->message.starts_with("IFD " + PathOf(tiff, *found->ifd) + ": "))
        << found->message;
  }
}

// The messages name directory and tag by name, and point at the bytes they are about.
TEST(RuleCasesTest, MessagesNameTheFieldAndPointAtItsBytes) {
  TiffBuilder tiff;
  Build(tiff, Gray(tiff), {tiff.Ascii(36867, std::string("04.03.2010 09:59:17\0", 20))});
  const auto findings = LintOf(tiff);
  // Requires exactly one finding, so the Gray image and the EXIF pointer must raise none. It also
  // guards the uses of findings[0] below.
  ASSERT_EQ(findings.size(), 1u) << Show(findings);
  EXPECT_EQ(findings[0].message,
            "IFD 0/exif: DateTimeOriginal (36867): \"04.03.2010 09:59:17\" is not in the form "
            "YYYY:MM:DD HH:MM:SS");
  // The text of 20 bytes does not fit the 4-byte value field, so it is stored elsewhere in the
  // file. Reading 10 bytes at the finding's offset shows that it points at the text and not at the
  // directory entry.
  EXPECT_EQ(
      std::string_view(reinterpret_cast<const char*>(tiff.bytes().data()) + findings[0].offset, 10),
      "04.03.2010");
  EXPECT_EQ(findings[0].severity, morvane::structure::Severity::Error);
}

}  // namespace
