/*
 * Runs one input file through open, header, counting, locating, listing, text lookups, raw reads
 * and close, and holds the answers against a reference reader working from the same bytes. File
 * reads go through Attempt, which turns a Failure into a count and a false; results go to Expect,
 * which aborts the process when one does not hold. The file at the path must hold exactly the
 * bytes given to the reference, or the two sides disagree without cause.
 */
#include "fuzz/file_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "access/failure.h"
#include "access/open_close.h"
#include "access/tiff_object.h"
#include "directory/header_summary.h"
#include "directory/ifd_chain.h"
#include "directory/open_file.h"
#include "fuzz/reference_reader.h"
#include "tags/tag_listing.h"
#include "texts/names.h"

namespace morvane::fuzzing {

namespace {

using access::Failure;
using access::TiffObject;

// A broken promise is a finding: stop at once, so the fuzzer keeps the input.
void Expect(bool holds, const char* what) {
  // A plain test rather than assert, so it stays in builds that define NDEBUG.
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Widens each byte to the character of the same value. Without the step through unsigned char,
// byte 0xE9 would become 0xFFE9 instead of 0x00E9 where char is signed.
std::u16string Latin1(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char byte : bytes)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return text;
}

// Runs one public call; a Failure is a legitimate answer for a hostile file.
template <typename Call>
bool Attempt(FileRunSummary& summary, Call&& call) {
  // Only Failure counts as an answer; an exception of another type passes on to the caller
  // uncounted.
  try {
    call();
    return true;
  } catch (const Failure&) {
    ++summary.failures;
    return false;
  }
}

// Field by field, as the two records are of different types; a field added to them is compared
// only once it is named here.
bool Same(const tags::TIFFTagInfo& got, const ReferenceRecord& want) {
  return got.TagsOffSet == want.TagsOffSet && got.NumberOfTags == want.NumberOfTags &&
         got.TagNumber == want.TagNumber && got.TagType == want.TagType &&
         got.TagLength == want.TagLength && got.TagOffSet == want.TagOffSet &&
         got.TagData == want.TagData;
}

void CheckRecords(const std::vector<tags::TIFFTagInfo>& records, std::int32_t entryCount,
                  std::int32_t ifdOffset) {
  // Comes first because back() below needs a record: an entry count of 3 must give 4 records, and
  // a count of 0 still gives 1. The count passed in must not be negative.
  Expect(records.size() == static_cast<std::size_t>(entryCount) + 1,
         "TIFFGetTag gives entry count + 1 records");
  const tags::TIFFTagInfo& blank = records.back();
  Expect(blank == tags::TIFFTagInfo{}, "the last record stays blank");
  for (std::size_t index = 0; index + 1 < records.size(); ++index) {
    Expect(records[index].TagsOffSet == ifdOffset, "every record names its IFD");
    Expect(records[index].NumberOfTags == entryCount, "every record holds the entry count");
  }
}

void LookUp(const tags::TIFFTagInfo& record) {
  const std::string_view name = texts::TIFFTagName(record.TagNumber);
  Expect(!name.empty(), "a tag always has a name");
  static_cast<void>(texts::TIFFTagType(static_cast<std::int16_t>(record.TagType)));
  const std::u16string data = Latin1(record.TagData);
  const std::u16string described = texts::TIFFDataInfo(record.TagNumber, data);
  // Compares only as many characters as the data has: for data 7, a description of 7 or of 7 with
  // more text after it passes, an empty one does not.
  Expect(described.compare(0, data.size(), data) == 0, "a description starts with the data");
}

}  // namespace

FileRunSummary ExerciseTiffFile(const std::string& path, std::int32_t ifdLimit) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty string here, not an error.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ExerciseTiffFile(path, std::move(bytes), ifdLimit);
}

FileRunSummary ExerciseTiffFile(const std::string& path, std::string bytes, std::int32_t ifdLimit) {
  FileRunSummary summary;
  const ReferenceReader reference(std::move(bytes));
  TiffObject object;
  const std::u16string name = Latin1(path);
  // The open can end in a Failure, handled in this block, in a plain false, handled in the next,
  // or in true, which the rest of the function requires.
  if (!Attempt(summary, [&] { summary.opened = directory::TIFFOpen(object, name); })) {
    Expect(!reference.Opens(), "the open fails only where the bytes say it must");
    // A failed open keeps the file; reads still answer or fail cleanly.
    static_cast<void>(
        Attempt(summary, [&] { static_cast<void>(directory::TIFFCountIFD(object)); }));
    access::TIFFClose(object);
    return summary;
  }
  if (!summary.opened) {
    Expect(object.mFileNumber == -1, "a refused open leaves no file");
    return summary;
  }
  Expect(reference.Opens(), "the open succeeds only where the bytes say it may");
  Expect(object.mIFDCount >= 1, "an open file has at least one IFD");
  Expect(object.mIFDCount == reference.IfdCount(), "the IFD count is the chain's");
  Expect(object.mByteOrder == reference.Mark(), "the mark is the first two bytes");
  Expect(object.mFirstOffset == reference.FirstOffset(), "the first offset is bytes 4 to 7");
  // Copied while the file is open, since the close at the end sets the object's count to -1.
  summary.ifdCount = object.mIFDCount;

  // The file does not change, so nothing that succeeded at open may fail now.
  directory::TIFFHeaderInfo header;
  Expect(Attempt(summary, [&] { header = directory::TIFFGetHeader(object); }),
         "the header of an open file reads");
  Expect(header.ByteOrder == reference.Mark(), "the header gives the mark");
  Expect(header.Version == reference.Version(), "the header gives bytes 2 and 3");
  Expect(header.FirstOffSet == object.mFirstOffset, "the header gives the first offset");
  Expect(header.NumberOfTags == reference.EntryCount(0), "the header gives IFD 0's entries");
  Expect(header.IFDEntryCount == object.mIFDCount, "an unchanged file counts the same");
  // Starts at a value that cannot equal an IFD count of at least 1.
  std::int32_t counted = -1;
  Expect(Attempt(summary, [&] { counted = directory::TIFFCountIFD(object); }),
         "an open file's chain walks again");
  Expect(counted == object.mIFDCount, "counting twice gives the same number");

  // The first IFDs, the last one, one past it and a negative number.
  std::vector<std::int32_t> numbers;
  // With 5 IFDs and a limit of 3 the numbers become 0, 1, 2, 4, 5, -1. With 2 IFDs they are 0, 1,
  // 1, 2, -1: the last IFD is listed twice and its records are counted twice.
  for (std::int32_t number = 0; number < object.mIFDCount && number < ifdLimit; ++number) {
    numbers.push_back(number);
  }
  numbers.push_back(object.mIFDCount - 1);
  numbers.push_back(object.mIFDCount);
  numbers.push_back(-1);
  for (const std::int32_t number : numbers) {
    std::int32_t ifdOffset = -1;
    std::int32_t entryCount = -1;
    // Holds for the out-of-range numbers too: with a file open, both calls answer those with -1
    // instead of throwing.
    Expect(Attempt(summary, [&] { ifdOffset = directory::TIFFNextOffset(object, number); }),
           "an IFD of the chain is located again");
    Expect(Attempt(summary, [&] { entryCount = directory::TIFFTagCount(object, number); }),
           "an IFD of the chain has its entry count");
    Expect(ifdOffset == reference.IfdOffset(number), "the n-th IFD is where the chain says");
    Expect(entryCount == reference.EntryCount(number), "the entry count is the IFD's");
    const std::optional<std::vector<ReferenceRecord>> expected = reference.Listing(number);
    std::vector<tags::TIFFTagInfo> records;
    const bool listed = Attempt(summary, [&] { records = tags::TIFFGetTag(object, number); });
    Expect(listed == expected.has_value(), "a listing fails exactly where the bytes say");
    // Past this line expected holds a value, because the check above made it agree with listed;
    // the dereferences below rely on that.
    if (!listed) continue;
    Expect(records.size() == expected->size(), "a listing has the expected records");
    for (std::size_t index = 0; index < records.size(); ++index) {
      Expect(Same(records[index], (*expected)[index]), "each record is the entry's");
    }
    // Must leave before CheckRecords: an entry count of -1 would match an empty list there, as -1
    // + 1 is 0, and back() would then have no record.
    if (number < 0 || number >= object.mIFDCount) {
      Expect(records.empty(), "an IFD number out of range gives the empty array");
      continue;
    }
    CheckRecords(records, entryCount, ifdOffset);
    summary.recordsListed += static_cast<std::int64_t>(records.size());
    for (const tags::TIFFTagInfo& record : records) LookUp(record);
  }

  // The positioned reader in every return type, at the header and past it.
  for (const auto type :
       {access::eReturnType::etString, access::eReturnType::etHex, access::eReturnType::etLong}) {
    // The three reads share one Attempt, so a Failure in one skips those after it and counts once
    // for the type. Their values are not compared.
    static_cast<void>(Attempt(summary, [&] {
      auto call = object.BeginCall();
      static_cast<void>(object.ReadValue(4, 0, type));
      static_cast<void>(object.ReadValue(4, -1, type));
      static_cast<void>(object.ReadValue(2, object.mFirstOffset, type));
    }));
  }

  access::TIFFClose(object);
  Expect(object.mFileNumber == -1 && object.mIFDCount == -1, "TIFFClose leaves no file");
  return summary;
}

}  // namespace morvane::fuzzing
