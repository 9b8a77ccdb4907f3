// The whole structure of one TIFF file as read by structure::Read: header, every directory of
// the main chain and of the sub-IFD trees, every entry with typed values, and each problem met
// with its location. Plain data: nothing here reads the file, and a damaged file still fills
// in everything that could be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "structure/tag_numbers.h"

namespace morvane::structure {

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };  // "II", "MM"

struct Header {
  ByteOrder byteOrder = ByteOrder::LittleEndian;
  std::uint16_t version = 42;  // 42 classic, 43 BigTIFF
  bool bigTiff = false;
  std::uint64_t firstIfd = 0;           // as stored
  std::uint64_t firstIfdPointerAt = 4;  // file offset of that pointer (4, or 8 in BigTIFF)
  std::uint64_t size = 8;               // header bytes: 8, or 16 in BigTIFF
};

struct Rational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  friend bool operator==(const Rational&, const Rational&) = default;
};
struct SRational {
  std::int32_t numerator = 0;
  std::int32_t denominator = 0;
  friend bool operator==(const SRational&, const SRational&) = default;
};

// Typed values, one alternative per family of field types:
//   std::monostate           not read (unknown type, values outside the file, budget spent)
//   bytes                    BYTE, UNDEFINED
//   unsigned 16-bit          SHORT (colormaps and the like run to hundreds of thousands)
//   unsigned 64-bit          LONG, LONG8, IFD, IFD8
//   signed 64-bit            SBYTE, SSHORT, SLONG, SLONG8
//   float / double           FLOAT / DOUBLE (bit patterns kept, NaN payloads included)
//   Rational / SRational     RATIONAL / SRATIONAL
//   strings                  ASCII, split at each NUL; an unterminated tail is a string too
using Values = std::variant<std::monostate, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                            std::vector<std::uint64_t>, std::vector<std::int64_t>,
                            std::vector<float>, std::vector<double>, std::vector<Rational>,
                            std::vector<SRational>, std::vector<std::string>>;

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;         // field type number as stored (see FieldType)
  std::uint64_t count = 0;        // as stored
  std::uint64_t entryOffset = 0;  // file offset of the entry itself (12 or 20 bytes)
  // Where the values lie: inside the entry (valueInline, valueOffset is then the file offset of
  // the entry's value field) or at the offset stored in the entry.
  bool valueInline = false;
  std::uint64_t valueOffset = 0;
  // count x type size; empty for an unknown type or when the product does not fit 64 bits.
  std::optional<std::uint64_t> valueBytes;
  Values values;            // std::monostate when not read; see `valuesRead`
  bool valuesRead = false;  // all `count` values were read into `values`

  [[nodiscard]] FieldType fieldType() const noexcept { return static_cast<FieldType>(type); }
};

struct Directory {
  std::string path;          // "0", "1", "0/sub0", "0/exif", "0/exif/interop", "0/gps", ...
  std::uint64_t offset = 0;  // file offset of the entry count
  std::optional<std::size_t> parent;       // index in TiffStructure::ifds; empty on the main chain
  std::optional<std::uint16_t> parentTag;  // the tag that pointed here (330, 34665, ...)
  std::uint64_t entryCount = 0;            // as stored
  // The entry table as declared: count field, entries, next pointer, from `offset`. It may
  // reach past the end of the file; `entries` holds the ones that were inside.
  std::uint64_t tableBytes = 0;
  std::vector<Entry> entries;
  // The next pointer (0: end of the chain) and its file offset; both empty when the table was
  // cut before it.
  std::optional<std::uint64_t> next;
  std::optional<std::uint64_t> nextPointerAt;
};

enum class ProblemKind : std::uint8_t {
  NotTiff,            // too short, or no TIFF byte order mark and version
  IfdOutsideFile,     // a pointer to a directory at or past the end of the file
  TableCut,           // an entry table cut by the end of the file
  ValuesOutsideFile,  // an entry's values start or end past the end of the file
  CountTooLarge,      // count x type size exceeds the file size
  UnknownType,        // a field type this reader does not know
  Loop,               // a chain back to a directory it already passed
  ReachedTwice,       // a directory pointed at from a second place
  BadPointer,         // a sub-IFD pointer of a type that cannot hold an offset, or zero
  Budget,             // a fixed budget (directories, entries, value bytes, depth) cut the reading
};

struct Problem {
  ProblemKind kind = ProblemKind::NotTiff;
  std::string message;             // one line for people, the numbers included
  std::optional<std::size_t> ifd;  // the directory's index in TiffStructure::ifds
  std::optional<std::uint16_t> tag;
  std::optional<std::uint64_t> offset;  // file offset where it lies
  // A directory pointer not followed (outside the file, 0, a loop, a repeat, past the budget):
  // the offset it holds, so nothing needs to read it from the file again.
  std::optional<std::uint64_t> target;
};

struct TiffStructure {
  std::uint64_t fileSize = 0;
  std::optional<Header> header;   // empty when the file is not TIFF at all
  std::vector<Directory> ifds;    // flat, in reading order: each directory, then its subtree
  std::vector<Problem> problems;  // in the order they were met
};

// Bounds on what one file can make the reader do; each cut is a Budget problem.
struct Budget {
  std::uint64_t maxDirectories = 65'536;
  std::uint64_t maxEntries = 1'048'576;     // over all directories
  std::uint64_t maxValueBytes = 64u << 20;  // memory held for values, over all entries
  std::uint32_t maxDepth = 8;               // sub-IFD nesting below a main-chain directory
  std::uint64_t maxProblems = 10'000;       // listed; one more problem says the rest were cut
};

}  // namespace morvane::structure
