// The packed inspect document (c_api.h): header, then the record tables, then one data area of
// values and texts. Every record is a fixed-size struct copied whole, and every text
// of the vocabulary (meanings, kinds) is stored once, so a reader makes each such string once
// per document.
#include "capi/packed_document.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "capi/c_api.h"
#include "capi/problem_kind_name.h"
#include "structure/layout.h"
#include "structure/reader.h"
#include "structure/values.h"
#include "structure/vocabulary.h"

namespace morvane::capi {
namespace {

namespace st = morvane::structure;

struct HeaderRecord {
  std::uint32_t magic = MORVANE_PACKED_MAGIC;
  std::uint32_t version = MORVANE_PACKED_VERSION;
  std::uint64_t fileSize = 0;
  std::uint8_t hasHeader = 0, bigEndian = 0, bigTiff = 0, hasLayout = 0;
  std::uint16_t tiffVersion = 0, unused = 0;
  std::uint64_t firstIfd = 0, firstIfdAt = 0, headerSize = 0;
  std::uint64_t ifdCount = 0, entryCount = 0, problemCount = 0, regionCount = 0, overlapCount = 0,
                textCount = 0;
  std::uint64_t ifdsAt = 0, entriesAt = 0, problemsAt = 0, regionsAt = 0, overlapsAt = 0,
                textsAt = 0, dataAt = 0, dataSize = 0;
};
static_assert(sizeof(HeaderRecord) == 160);

struct TextRecord {
  std::uint64_t at, length;  // in the data area
};

struct EntryRecord {
  std::uint16_t tag, type;
  std::uint8_t valueInline, valuesRead, kind, hasMeanings;
  std::uint32_t valueCount, unused;
  std::uint64_t count, entryOffset, valueOffset, valuesAt, meaningsAt;
};
static_assert(sizeof(EntryRecord) == 56);

struct IfdRecord {
  std::uint64_t offset, entryCount, tableBytes, next, nextAt, parent, firstEntry;
  std::uint32_t entries, path;
  std::uint16_t parentTag;
  std::uint8_t set, flags;
  std::uint32_t unused;
};
static_assert(sizeof(IfdRecord) == 72);

struct ProblemRecord {
  std::uint64_t ifd, offset, target;
  std::uint32_t kind, message;
  std::uint16_t tag;
  std::uint8_t flags, unused[5];
};
static_assert(sizeof(ProblemRecord) == 40);

struct RegionRecord {
  std::uint64_t offset, length, count, ifd;
  std::uint32_t kind;
  std::uint16_t tag;
  std::uint8_t flags, unused;
};
static_assert(sizeof(RegionRecord) == 40);

struct OverlapRecord {
  std::uint64_t offset, length, first, second, count, bytes;
};
static_assert(sizeof(OverlapRecord) == 48);

constexpr std::uint32_t kNoText = 0xFFFFFFFFu;

// Bytes appended as they are: a resize would fill them with zeros first.
void AppendBytes(std::vector<std::byte>& area, const void* bytes, std::size_t size) {
  const auto* first = static_cast<const std::byte*>(bytes);
  area.insert(area.end(), first, first + size);
}

template <typename Record>
void Append(std::vector<std::byte>& area, const Record& record) {
  static_assert(std::is_trivially_copyable_v<Record>);
  AppendBytes(area, &record, sizeof(Record));
}

class Packer {
 public:
  Packer() { kindIds_.fill(kNoText); }

  // Ready for the next document: the areas keep their room (a call on a thread reuses the last
  // one's, sparing the page faults of fresh memory) unless it grew past kKeptBytes.
  void Reset() {
    const auto trim = [](auto& area) {
      if (area.capacity() * sizeof(area[0]) > kKeptBytes) {
        std::remove_reference_t<decltype(area)>().swap(area);
      } else {
        area.clear();
      }
    };
    trim(placed_);
    trim(ifds_);
    trim(entries_);
    trim(problems_);
    trim(regions_);
    trim(overlaps_);
    trim(texts_);
    trim(data_);
    wordIds_.clear();
    kindIds_.fill(kNoText);
    entryCount_ = 0;
  }

  // Entries are packed as each directory is handed over, so a streaming read can let them go.
  void TakeEntries(const st::TiffStructure& tiff, std::size_t index) {
    const st::Directory& directory = tiff.ifds[index];
    if (placed_.size() <= index) placed_.resize(index + 1);
    placed_[index] = {entryCount_, directory.entries.size()};
    const st::TagSet set = st::TagSetOf(directory);
    for (const st::Entry& entry : directory.entries) PackEntry(set, entry);
  }

  // The document, appended to `into`.
  void Finish(const st::TiffStructure& tiff, const st::Layout* layout, Packed& into) {
    HeaderRecord header;
    header.fileSize = tiff.fileSize;
    if (tiff.header) {
      header.hasHeader = 1;
      header.bigEndian = tiff.header->byteOrder == st::ByteOrder::BigEndian ? 1 : 0;
      header.bigTiff = tiff.header->bigTiff ? 1 : 0;
      header.tiffVersion = tiff.header->version;
      header.firstIfd = tiff.header->firstIfd;
      header.firstIfdAt = tiff.header->firstIfdPointerAt;
      header.headerSize = tiff.header->size;
    }
    // Room for every path and message at once: a file with thousands of problems would grow
    // the areas (and copy them) a dozen times.
    std::size_t textBytes = 0;
    for (const st::Directory& directory : tiff.ifds) textBytes += directory.path.size();
    for (const st::Problem& problem : tiff.problems) textBytes += problem.message.size();
    const std::size_t textCount = tiff.ifds.size() + tiff.problems.size();
    texts_.reserve(texts_.size() + textCount * sizeof(TextRecord));
    data_.reserve(data_.size() + textBytes);
    ifds_.reserve(tiff.ifds.size() * sizeof(IfdRecord));
    problems_.reserve(tiff.problems.size() * sizeof(ProblemRecord));
    for (std::size_t i = 0; i < tiff.ifds.size(); ++i) {
      const st::Directory& directory = tiff.ifds[i];
      IfdRecord record{};
      record.offset = directory.offset;
      record.entryCount = directory.entryCount;
      record.tableBytes = directory.tableBytes;
      record.next = directory.next.value_or(0);
      record.nextAt = directory.nextPointerAt.value_or(0);
      record.parent = directory.parent.value_or(0);
      record.parentTag = directory.parentTag.value_or(0);
      record.flags =
          static_cast<std::uint8_t>((directory.next ? 1 : 0) | (directory.nextPointerAt ? 2 : 0) |
                                    (directory.parent ? 4 : 0) | (directory.parentTag ? 8 : 0));
      record.set = static_cast<std::uint8_t>(st::TagSetOf(directory));
      if (i < placed_.size()) {
        record.firstEntry = placed_[i].first;
        record.entries = Narrow(placed_[i].count);
      }
      record.path = Text(directory.path);
      Append(ifds_, record);
    }
    for (const st::Problem& problem : tiff.problems) {
      ProblemRecord record{};
      record.ifd = problem.ifd.value_or(0);
      record.offset = problem.offset.value_or(0);
      record.target = problem.target.value_or(0);
      record.tag = problem.tag.value_or(0);
      record.flags = static_cast<std::uint8_t>((problem.ifd ? 1 : 0) | (problem.tag ? 2 : 0) |
                                               (problem.offset ? 4 : 0) | (problem.target ? 8 : 0));
      record.kind = KindWord(problem.kind);
      record.message = Text(problem.message);
      Append(problems_, record);
    }
    if (layout != nullptr) {
      header.hasLayout = 1;
      for (const st::Region& region : layout->regions) {
        RegionRecord record{};
        record.offset = region.offset;
        record.length = region.length;
        record.count = region.count;
        const bool hasIfd = region.ifd < tiff.ifds.size();
        record.ifd = hasIfd ? region.ifd : 0;
        record.tag =
            region.tag != st::kNoTag ? static_cast<std::uint16_t>(region.tag) : std::uint16_t{0};
        record.flags =
            static_cast<std::uint8_t>((hasIfd ? 1 : 0) | (region.tag != st::kNoTag ? 2 : 0));
        record.kind = Word(st::RegionKindName(region.kind));
        Append(regions_, record);
      }
      for (const st::Overlap& overlap : layout->overlaps) {
        Append(overlaps_, OverlapRecord{overlap.offset, overlap.length, overlap.first,
                                        overlap.second, overlap.count, overlap.bytes});
      }
    }
    header.ifdCount = tiff.ifds.size();
    header.entryCount = entryCount_;
    header.problemCount = tiff.problems.size();
    header.regionCount = regions_.size() / sizeof(RegionRecord);
    header.overlapCount = overlaps_.size() / sizeof(OverlapRecord);
    header.textCount = texts_.size() / sizeof(TextRecord);
    // The areas in order, each starting on 8 bytes as the records need.
    const std::vector<std::byte>* const areas[] = {&ifds_,     &entries_, &problems_, &regions_,
                                                   &overlaps_, &texts_,   &data_};
    std::uint64_t starts[std::size(areas)];
    std::uint64_t at = sizeof(HeaderRecord);
    for (std::size_t i = 0; i < std::size(areas); ++i) {
      starts[i] = at;
      at += (areas[i]->size() + 7) & ~std::uint64_t{7};
    }
    header.ifdsAt = starts[0];
    header.entriesAt = starts[1];
    header.problemsAt = starts[2];
    header.regionsAt = starts[3];
    header.overlapsAt = starts[4];
    header.textsAt = starts[5];
    header.dataAt = starts[6];
    header.dataSize = data_.size();
    const auto documentSize = static_cast<std::size_t>(at);
    // Every byte is written once: the areas, the zeros that pad each to 8 bytes, and the NUL
    // that follows the document, as after every document the C interface hands over. (Cleared
    // memory would have every byte written twice.)
    char* const base = Extend(into, documentSize + 1);
    std::memcpy(base, &header, sizeof header);
    for (std::size_t i = 0; i < std::size(areas); ++i) {
      const std::size_t size = areas[i]->size();
      if (size != 0) std::memcpy(base + starts[i], areas[i]->data(), size);
      const std::uint64_t end = i + 1 < std::size(areas) ? starts[i + 1] : at;
      std::memset(base + starts[i] + size, 0, static_cast<std::size_t>(end - starts[i] - size));
    }
    base[documentSize] = '\0';
    into.size += documentSize;
  }

 private:
  struct Placed {
    std::uint64_t first = 0;
    std::size_t count = 0;
  };

  static std::uint32_t Narrow(std::size_t value) {
    if (value > 0xFFFFFFFEu) throw std::length_error("packed document: too many items");
    return static_cast<std::uint32_t>(value);
  }

  // The id of a new text.
  std::uint32_t Text(std::string_view text) {
    const std::uint32_t id = Narrow(texts_.size() / sizeof(TextRecord));
    Append(texts_, TextRecord{data_.size(), text.size()});
    AppendBytes(data_, text.data(), text.size());
    return id;
  }

  // The id of a text of the vocabulary (a meaning, a kind), stored once however often it
  // comes: hashing every path and ASCII value as well cost more than their copies.
  std::uint32_t Word(std::string_view text) {
    const auto known = wordIds_.find(text);
    if (known != wordIds_.end()) return known->second;
    const std::uint32_t id = Text(text);
    wordIds_.emplace(std::string(text), id);
    return id;
  }

  // Word(ProblemKindName(kind)), remembered by kind: a hostile file has thousands of problems
  // of a few kinds, and hashing each kind's name again cost more than its record.
  std::uint32_t KindWord(st::ProblemKind kind) {
    std::uint32_t& id = kindIds_[static_cast<std::size_t>(kind)];
    if (id == kNoText) id = Word(ProblemKindName(kind));
    return id;
  }

  // Where the values start in the data area, 8-aligned (the padding zeros).
  template <typename Value>
  std::uint64_t Array(const std::vector<Value>& values) {
    const std::size_t at = (data_.size() + 7) & ~std::size_t{7};
    data_.resize(at);
    AppendBytes(data_, values.data(), values.size() * sizeof(Value));
    return at;
  }

  void PackValues(EntryRecord& record, const st::Values& values) {
    std::visit(
        [&](const auto& list) {
          using List = std::decay_t<decltype(list)>;
          if constexpr (std::is_same_v<List, std::monostate>) {
            record.kind = MORVANE_PACKED_NONE;
          } else {
            record.valueCount = Narrow(list.size());
            using Value = typename List::value_type;
            if constexpr (std::is_same_v<Value, std::string>) {
              record.kind = MORVANE_PACKED_TEXT;
              std::vector<std::uint32_t> ids;
              ids.reserve(list.size());
              for (const std::string& text : list) ids.push_back(Text(text));
              record.valuesAt = Array(ids);
            } else if constexpr (std::is_same_v<Value, st::Rational> ||
                                 std::is_same_v<Value, st::SRational>) {
              static_assert(sizeof(Value) == 8);
              record.kind = std::is_same_v<Value, st::Rational> ? MORVANE_PACKED_RATIONAL
                                                                : MORVANE_PACKED_SRATIONAL;
              record.valuesAt = Array(list);
            } else {
              record.kind = KindOf<Value>();
              record.valuesAt = Array(list);
            }
          }
        },
        values);
  }

  template <typename Value>
  static std::uint8_t KindOf() {
    if constexpr (std::is_same_v<Value, std::uint8_t>) return MORVANE_PACKED_U8;
    if constexpr (std::is_same_v<Value, std::uint16_t>) return MORVANE_PACKED_U16;
    if constexpr (std::is_same_v<Value, std::uint64_t>) return MORVANE_PACKED_U64;
    if constexpr (std::is_same_v<Value, std::int64_t>) return MORVANE_PACKED_I64;
    if constexpr (std::is_same_v<Value, float>) return MORVANE_PACKED_F32;
    if constexpr (std::is_same_v<Value, double>) return MORVANE_PACKED_F64;
  }

  void PackEntry(st::TagSet set, const st::Entry& entry) {
    EntryRecord record{};
    record.tag = entry.tag;
    record.type = entry.type;
    record.count = entry.count;
    record.entryOffset = entry.entryOffset;
    record.valueInline = entry.valueInline ? 1 : 0;
    record.valueOffset = entry.valueOffset;
    record.valuesRead = entry.valuesRead ? 1 : 0;
    PackValues(record, entry.values);
    if (entry.valuesRead && st::HasValueNames(set, entry.tag)) {
      const std::size_t count = st::ValueCount(entry.values);
      std::vector<std::uint32_t> meanings(count, kNoText);
      for (std::size_t i = 0; i < count; ++i) {
        const auto value = st::UnsignedAt(entry.values, i);
        const auto name = value ? st::ValueName(set, entry.tag, *value) : std::nullopt;
        if (name) meanings[i] = Word(*name);
      }
      record.hasMeanings = 1;
      record.meaningsAt = Array(meanings);
    }
    Append(entries_, record);
    ++entryCount_;
  }

  static constexpr std::size_t kKeptBytes = 16u << 20;

  std::vector<Placed> placed_;
  std::vector<std::byte> ifds_;
  std::vector<std::byte> entries_;
  std::vector<std::byte> problems_;
  std::vector<std::byte> regions_;
  std::vector<std::byte> overlaps_;
  std::vector<std::byte> texts_;
  std::vector<std::byte> data_;
  // Looked up by view: most texts are found, and a found one needs no copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> wordIds_;
  // One per problem kind (Budget is the last).
  std::array<std::uint32_t, static_cast<std::size_t>(st::ProblemKind::Budget) + 1> kindIds_;
  std::uint64_t entryCount_ = 0;
};

// The packer of this thread, reset: calls on other threads never share it.
Packer& ThreadPacker() {
  thread_local Packer packer;
  packer.Reset();
  return packer;
}

void Pack(const st::TiffStructure& tiff, unsigned flags, Packed& into) {
  Packer& packer = ThreadPacker();
  for (std::size_t i = 0; i < tiff.ifds.size(); ++i) packer.TakeEntries(tiff, i);
  if ((flags & MORVANE_INSPECT_LAYOUT) != 0) {
    const st::Layout layout = st::LayoutOf(tiff);
    packer.Finish(tiff, &layout, into);
  } else {
    packer.Finish(tiff, nullptr, into);
  }
}

}  // namespace

char* Extend(Packed& into, std::size_t bytes) {
  if (bytes > into.capacity - into.size) {
    if (!into.data) {
      // The first document gets a buffer of its size, or the kept one.
      std::size_t room = 0;
      into.data.reset(AllocateDocument(bytes, room));
      if (!into.data) throw std::bad_alloc();
      into.capacity = room;
    } else {
      // Doubling: realloc moves large blocks by remapping, so the documents are copied once.
      if (bytes > std::numeric_limits<std::size_t>::max() / 2 - into.size) throw std::bad_alloc();
      const std::size_t wanted = std::max(into.size + bytes, 2 * into.capacity);
      char* grown = static_cast<char*>(std::realloc(into.data.get(), wanted));
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(into.data.release());
      into.data.reset(grown);
      into.capacity = wanted;
    }
  }
  return into.data.get() + into.size;
}

void AppendPackedFile(Packed& into, const char* path, unsigned flags) {
  if ((flags & MORVANE_INSPECT_LAYOUT) != 0) {
    Pack(st::ReadFile(path), flags, into);
    return;
  }
  // The layout needs every entry at once; without it the entries are packed as they are read.
  thread_local st::StreamingScratch scratch;
  Packer& packer = ThreadPacker();
  const st::DirectoryVisitor visit = [&packer](const st::TiffStructure& tiff, std::size_t index) {
    packer.TakeEntries(tiff, index);
  };
  st::TiffStructure tiff = st::ReadFileStreaming(path, visit, {}, &scratch);
  packer.Finish(tiff, nullptr, into);
  scratch.Recycle(std::move(tiff));
}

Packed PackedFile(const char* path, unsigned flags) {
  Packed document;
  AppendPackedFile(document, path, flags);
  return document;
}

Packed PackedBytes(std::span<const std::uint8_t> bytes, unsigned flags) {
  Packed document;
  Pack(st::Read(bytes), flags, document);
  return document;
}

}  // namespace morvane::capi
