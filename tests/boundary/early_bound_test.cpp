// Every member called through the member table, as a compiled client calls them.
#include <gtest/gtest.h>

#include "platform/safe_array.h"
#include "tests/boundary/module_client.h"
#include "tests/boundary/sample_file.h"

namespace morvane::boundary_testing {
namespace {

// The codes a client sees for FileNotOpen, ReadPastEnd and MalformedName.
constexpr HRESULT kFileNotOpen = pf::MakeHResult(0x800A0034u);
constexpr HRESULT kReadPastEnd = pf::MakeHResult(0x800A003Eu);
constexpr HRESULT kBadFileName = pf::MakeHResult(0x800A0040u);

using ClientEarlyBound = ClientTest;

// Without a file the members differ: next offset, tag listing, open and close succeed with a
// neutral answer, while the counts and the header fail. Clients can rely on either, so a change
// from one to the other breaks them.
TEST_F(ClientEarlyBound, NewObjectHasNoFile) {
  auto object = Create();
  ASSERT_TRUE(object);
  BSTR name = nullptr;
  ASSERT_EQ(object->get_TIFFFileName(&name), pf::S_OK);
  EXPECT_EQ(Take(name), u"");

  // Seeded with 7 so that the -1 must have been written by the call.
  std::int32_t number = 7;
  EXPECT_EQ(object->TIFFNextOffset(0, &number), pf::S_OK);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(object->TIFFNextOffset(5, &number), pf::S_OK);
  EXPECT_EQ(number, -1);

  number = 7;
  EXPECT_EQ(object->get_TIFFCountIFD(&number), kFileNotOpen);
  EXPECT_EQ(number, 7) << "a failed call leaves its result alone";
  EXPECT_EQ(object->get_TIFFTagCount(0, &number), kFileNotOpen);
  // Odd starting values make a partly filled record visible after the failure.
  TIFFHeaderInfo header{nullptr, 11, 11, 11, 11};
  EXPECT_EQ(object->TIFFGetHeader(&header), kFileNotOpen);
  EXPECT_EQ(header.ByteOrder, nullptr);
  EXPECT_EQ(header.Version, 11);

  pf::SafeArray tags;
  ASSERT_EQ(object->TIFFGetTag(0, tags.out()), pf::S_OK);
  ASSERT_NE(tags.get(), nullptr);
  EXPECT_EQ(pf::SafeArrayGetDim(tags.get()), 0u) << "no file: the empty array, no bounds";

  EXPECT_EQ(object->TIFFClose(), pf::S_OK);
  EXPECT_EQ(object->TIFFClose(), pf::S_OK);
  // 7 is neither of the two boolean values, so the slot must have been written. With no name
  // passed and none set, open answers false rather than failing.
  VARIANT_BOOL opened = 7;
  EXPECT_EQ(object->TIFFOpen(nullptr, &opened), pf::S_OK);
  EXPECT_EQ(opened, pf::VARIANT_FALSE);
}

// Follows one object through its life: set the name, open, read everything, close. The order
// matters, since the open passes no name and relies on the one set just before.
TEST_F(ClientEarlyBound, EveryMemberOnAFile) {
  const Sample sample;
  const testing::TempFile file(sample.builder);
  auto object = Create();
  ASSERT_TRUE(object);

  const pf::Bstr path(Utf16(file.path()));
  ASSERT_EQ(object->put_TIFFFileName(path.get()), pf::S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(object->get_TIFFFileName(&name), pf::S_OK);
  EXPECT_EQ(Take(name), Utf16(file.path()));

  VARIANT_BOOL opened = 0;
  ASSERT_EQ(object->TIFFOpen(nullptr, &opened), pf::S_OK) << "omitted: the name set before";
  EXPECT_EQ(opened, pf::VARIANT_TRUE);

  TIFFHeaderInfo header{};
  ASSERT_EQ(object->TIFFGetHeader(&header), pf::S_OK);
  EXPECT_EQ(Take(header.ByteOrder), u"II");
  EXPECT_EQ(header.Version, 42);
  EXPECT_EQ(header.FirstOffSet, static_cast<std::int32_t>(sample.ifd0));
  // NumberOfTags counts the entries of the first IFD, IFDEntryCount the IFDs in the file; the
  // calls below give the same 2 for the file.
  EXPECT_EQ(header.NumberOfTags, 4);
  EXPECT_EQ(header.IFDEntryCount, 2);

  std::int32_t number = 0;
  ASSERT_EQ(object->get_TIFFCountIFD(&number), pf::S_OK);
  EXPECT_EQ(number, 2);
  ASSERT_EQ(object->get_TIFFTagCount(1, &number), pf::S_OK);
  EXPECT_EQ(number, 1);
  // Index 1 yields the offset of the second IFD itself, not of one after it.
  ASSERT_EQ(object->TIFFNextOffset(1, &number), pf::S_OK);
  EXPECT_EQ(number, static_cast<std::int32_t>(sample.ifd1));

  pf::SafeArray tags;
  ASSERT_EQ(object->TIFFGetTag(0, tags.out()), pf::S_OK);
  std::int32_t lower = -1;
  std::int32_t upper = -1;
  ASSERT_EQ(pf::SafeArrayGetLBound(tags.get(), 1, &lower), pf::S_OK);
  ASSERT_EQ(pf::SafeArrayGetUBound(tags.get(), 1, &upper), pf::S_OK);
  EXPECT_EQ(lower, 0);
  // Bounds are inclusive, so 0 to 4 makes five elements for four tags.
  EXPECT_EQ(upper, 4) << "upper bound is the entry count: one blank element at the end";
  // The loop below casts raw element memory to TIFFTagInfo, which works only if the element size
  // agrees.
  EXPECT_EQ(pf::SafeArrayGetElemsize(tags.get()), sizeof(TIFFTagInfo));

  struct Expected {
    std::int32_t tag, type, length, offset;
    std::u16string data;
  };
  // A value that fits the entry's four bytes has offset 0, as 640 does; three shorts take six
  // bytes and a rational eight, so these report where their data lies. The text has length 8 and
  // yields eight characters, with bytes 0xE9, 0x80 and 0xFF becoming the characters of the same
  // number.
  const Expected expected[] = {
      {256, 3, 1, 0, u"640"},
      {258, 3, 3, sample.Field(1), u"8,8,8"},
      {270, 2, 8, sample.Field(2), u"Caf\u00E9 \u0080\u00FF!"},
      {282, 5, 1, sample.Field(3), u"72/1"},
      {0, 0, 0, 0, u""},
  };
  for (std::uint32_t index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    const auto& record = *static_cast<const TIFFTagInfo*>(tags.element(index));
    // The fifth element belongs to no tag, and even the two fields that repeat the IFD's offset
    // and entry count are zero there.
    const bool blank = index == 4;
    EXPECT_EQ(record.TagsOffSet, blank ? 0 : static_cast<std::int32_t>(sample.ifd0));
    EXPECT_EQ(record.NumberOfTags, blank ? 0 : 4);
    EXPECT_EQ(record.TagNumber, expected[index].tag);
    EXPECT_EQ(record.TagType, expected[index].type);
    EXPECT_EQ(record.TagLength, expected[index].length);
    EXPECT_EQ(record.TagOffSet, expected[index].offset);
    EXPECT_EQ(View(record.TagData), expected[index].data);
  }

  ASSERT_EQ(object->TIFFGetTag(2, tags.out()), pf::S_OK);
  EXPECT_EQ(pf::SafeArrayGetDim(tags.get()), 0u) << "past the last IFD: the empty array";

  // Lambdas without captures convert to plain function pointers, so members with different
  // arguments fit one table.
  struct Lookup {
    const char* name;
    HRESULT (*call)(_cMorvane&, BSTR*);
    std::u16string expected;
  };
  // TIFFTagType answers from two ranges: 3 gives a field type, 256 a tag name, and 12 empty text.
  // TIFFTagName never comes back empty here: 33432 and 260 get different placeholders.
  const Lookup lookups[] = {
      {"type 3", [](_cMorvane& o, BSTR* r) { return o.TIFFTagType(3, r); }, u"{3} - SHORT"},
      {"type 12", [](_cMorvane& o, BSTR* r) { return o.TIFFTagType(12, r); }, u""},
      {"type 256", [](_cMorvane& o, BSTR* r) { return o.TIFFTagType(256, r); }, u"ImageWidth"},
      {"name 256", [](_cMorvane& o, BSTR* r) { return o.TIFFTagName(256, r); }, u"ImageWidth"},
      {"name 33432", [](_cMorvane& o, BSTR* r) { return o.TIFFTagName(33432, r); },
       u"*****Private*****"},
      {"name 260", [](_cMorvane& o, BSTR* r) { return o.TIFFTagName(260, r); },
       u"*****Unknown*****"},
      {"info 259 5",
       [](_cMorvane& o, BSTR* r) {
         const pf::Bstr data(u"5");
         return o.TIFFDataInfo(259, data.get(), r);
       },
       u"5 - LZW"},
      {"info null data", [](_cMorvane& o, BSTR* r) { return o.TIFFDataInfo(259, nullptr, r); },
       u""},
      {"info keeps any character",
       [](_cMorvane& o, BSTR* r) {
         const pf::Bstr data(u"8,\u00FF\u4E2D");
         return o.TIFFDataInfo(258, data.get(), r);
       },
       u"8,\u00FF\u4E2D"},
  };
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.name);
    BSTR text = nullptr;
    ASSERT_EQ(lookup.call(*object.get(), &text), pf::S_OK);
    // A null BSTR also counts as an empty string, so comparing text alone would not show that an
    // empty answer is still an allocated one.
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(Take(text), lookup.expected);
  }

  EXPECT_EQ(object->TIFFClose(), pf::S_OK);
  EXPECT_EQ(object->get_TIFFCountIFD(&number), kFileNotOpen);
  ASSERT_EQ(object->get_TIFFFileName(&name), pf::S_OK);
  EXPECT_EQ(Take(name), Utf16(file.path())) << "closing keeps the name";
}

// The builder writes big-endian, then the mark is overwritten with two bytes that are neither II
// nor MM. Version 42 proves the fallback order: 00 2A read little-endian would be 10752. The mark
// itself comes back byte for character, not decoded as UTF-8.
TEST_F(ClientEarlyBound, MarkAndTextBytesBecomeLatin1Characters) {
  testing::TiffBuilder builder(testing::Order::Big);
  builder.AddIfd({builder.Short(256, {1})});
  builder.PutBytes(0, "\xE9\xFF");  // not "II": read big-endian, as written
  const testing::TempFile file(builder);
  auto object = Create();
  const pf::Bstr path(Utf16(file.path()));
  VARIANT_BOOL opened = 0;
  ASSERT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);
  ASSERT_EQ(opened, pf::VARIANT_TRUE);
  TIFFHeaderInfo header{};
  ASSERT_EQ(object->TIFFGetHeader(&header), pf::S_OK);
  EXPECT_EQ(Take(header.ByteOrder), u"\u00E9\u00FF");
  EXPECT_EQ(header.Version, 42);
  EXPECT_EQ(header.NumberOfTags, 1);
}

// The name is kept as counted UTF-16 units, without checking or conversion. The first one has
// seven units with a NUL in second place, so code that stops at a terminator would return just
// "a". Conversion to a path, and its failure, waits until the open.
TEST_F(ClientEarlyBound, FileNamesRoundTripExactly) {
  auto object = Create();
  const std::u16string names[] = {
      std::u16string(u"a\0b.tif", 7),  // embedded NUL
      u"\xD800 lone surrogate",        // no UTF-8 form
      u"\U0001F600 \u00E9.tif",        // a pair and Latin-1
      u"",
  };
  for (const std::u16string& name : names) {
    const pf::Bstr text(name);
    ASSERT_EQ(object->put_TIFFFileName(text.get()), pf::S_OK);
    BSTR back = nullptr;
    ASSERT_EQ(object->get_TIFFFileName(&back), pf::S_OK);
    EXPECT_EQ(Take(back), name);
  }
  // The first two cannot name a file: the open says so rather than guessing.
  for (const std::u16string& name : {names[0], names[1]}) {
    const pf::Bstr text(name);
    // Still 7 after the failed open: the result slot is not touched.
    VARIANT_BOOL opened = 7;
    EXPECT_EQ(object->TIFFOpen(text.get(), &opened), kBadFileName);
    EXPECT_EQ(opened, 7);
  }
}

// The entry claims ten bytes of text at offset 100000 in a tiny file. Opening still succeeds,
// because the bad offset only matters once the listing fetches the text.
TEST_F(ClientEarlyBound, FailedListingHandsBackNoArrayAndDescribesTheFailure) {
  testing::TiffBuilder builder;
  builder.AddIfd({builder.Raw(270, 2, 10, 100000)});  // text far past the end
  const testing::TempFile file(builder);
  auto object = Create();
  const pf::Bstr path(Utf16(file.path()));
  VARIANT_BOOL opened = 0;
  ASSERT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);

  // The slot starts with a non-null address, so both a stored null and a stored array would show
  // up as a change.
  SAFEARRAY sentinel{};
  SAFEARRAY* slot = &sentinel;
  EXPECT_EQ(object->TIFFGetTag(0, &slot), kReadPastEnd);
  EXPECT_EQ(slot, &sentinel) << "no array, not even a null one, is handed out";
  const auto error = pf::GetErrorInfo();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, kReadPastEnd);
  EXPECT_EQ(error->description, u"Input past end of file");
  EXPECT_EQ(error->source, u"pMorvane");

  // A success afterwards leaves no stale description behind.
  std::int32_t count = 0;
  // The same object still answers, so a failed listing does not close the file.
  ASSERT_EQ(object->get_TIFFCountIFD(&count), pf::S_OK);
  EXPECT_FALSE(pf::GetErrorInfo().has_value());
}

// No file is open here, yet TIFFGetHeader returns E_POINTER and not the not-open status, so the
// slot is checked first. For TIFFOpen only the second null is at fault; a null name means omitted.
TEST_F(ClientEarlyBound, NullResultSlotsAreRefused) {
  auto object = Create();
  EXPECT_EQ(object->get_TIFFFileName(nullptr), pf::E_POINTER);
  EXPECT_EQ(object->TIFFOpen(nullptr, nullptr), pf::E_POINTER);
  EXPECT_EQ(object->TIFFGetTag(0, nullptr), pf::E_POINTER);
  EXPECT_EQ(object->TIFFGetHeader(nullptr), pf::E_POINTER);
  EXPECT_EQ(object->TIFFTagName(1, nullptr), pf::E_POINTER);
}

}  // namespace
}  // namespace morvane::boundary_testing
