// The structure reader: one walk over the header, the main chain and every sub-IFD tree, with
// every byte taken through one bounds-checked source. Nothing the file holds can make it read
// outside the file, loop, or hold more than the budget allows; each such fault is a Problem.
#include "structure/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "structure/byte_source.h"
#include "structure/values.h"

namespace morvane::structure {

struct StreamingScratch::Room {
  std::vector<Entry> entries;  // the last directory's, for the next one to fill in
  FileBlock block;
  std::vector<std::uint8_t> table;   // one directory's entries and next pointer
  std::vector<std::uint8_t> values;  // one entry's values (or a piece of them)
  std::unordered_map<std::uint64_t, std::size_t> visited;  // directory offset -> index
  // From Recycle: an emptied directory list and problem list with their capacity, and the
  // messages' strings, for the next read to write into.
  std::vector<Directory> ifds;
  std::vector<Problem> problems;
  std::vector<std::string> messages;
};

StreamingScratch::StreamingScratch() : room_(std::make_unique<Room>()) {}
StreamingScratch::~StreamingScratch() = default;

void StreamingScratch::Recycle(TiffStructure&& done) noexcept {
  // Bounded: a caller with a larger budget does not make every later read hold its worst file.
  constexpr std::size_t kKeptMessages = Budget{}.maxProblems + 1;
  constexpr std::size_t kKeptBytes = 16u << 20;  // for each list
  Room& room = *room_;
  try {
    for (Problem& problem : done.problems) {
      if (room.messages.size() >= kKeptMessages) break;
      // Only a message that outgrew the string's own room holds memory worth keeping.
      if (problem.message.capacity() > std::string().capacity()) {
        room.messages.push_back(std::move(problem.message));
      }
    }
  } catch (const std::bad_alloc&) {
    // Keeping is only a saving: what was not taken is freed with `done`.
  }
  const auto keep = [](auto& kept, auto& list) {
    list.clear();
    if (list.capacity() * sizeof(list[0]) <= kKeptBytes && list.capacity() > kept.capacity()) {
      kept = std::move(list);
    }
  };
  keep(room.problems, done.problems);
  keep(room.ifds, done.ifds);
}

namespace {

// True when [offset, offset + count) lies inside a file of `size` bytes; cannot overflow.
constexpr bool Inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size) noexcept {
  return offset <= size && count <= size - offset;
}

// a * b, or empty when it does not fit 64 bits.
constexpr std::optional<std::uint64_t> Multiply(std::uint64_t a, std::uint64_t b) noexcept {
  if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) return std::nullopt;
  return a * b;
}

constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The only place byte order is applied: a value built from `Width` bytes with shifts (the width
// known at compile time, so the loops over many values unroll).
template <unsigned Width, bool Big>
std::uint64_t LoadFixed(const std::uint8_t* at) noexcept {
  std::uint64_t value = 0;
  if constexpr (Big) {
    for (unsigned i = 0; i < Width; ++i) value = (value << 8) | at[i];
  } else {
    for (unsigned i = Width; i-- > 0;) value = (value << 8) | at[i];
  }
  return value;
}

template <bool Big>
std::uint64_t LoadOrdered(const std::uint8_t* at, unsigned width) noexcept {
  switch (width) {
    case 1:
      return LoadFixed<1, Big>(at);
    case 2:
      return LoadFixed<2, Big>(at);
    case 4:
      return LoadFixed<4, Big>(at);
    default:
      return LoadFixed<8, Big>(at);
  }
}

// `width` is 1, 2, 4 or 8.
std::uint64_t Load(const std::uint8_t* at, unsigned width, ByteOrder order) noexcept {
  return order == ByteOrder::BigEndian ? LoadOrdered<true>(at, width)
                                       : LoadOrdered<false>(at, width);
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

// One piece of a message: text, or an unsigned number written in place. Implicit, so that a
// message reads as the list of its pieces; not copyable, since a number's text points into it.
class Piece {
 public:
  Piece(std::string_view text) noexcept : text_(text) {}
  Piece(const std::string& text) noexcept : text_(text) {}
  Piece(const char* text) noexcept : text_(text) {}
  template <std::unsigned_integral Integer>
  Piece(Integer value) noexcept
      : text_(digits_, static_cast<std::size_t>(
                           std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_)) {
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  [[nodiscard]] std::string_view text() const noexcept { return text_; }

 private:
  char digits_[20];
  std::string_view text_;
};

// A message written into `message` (a recycled one keeps its room, so nothing is allocated):
// the faults of a hostile file can be thousands.
void Join(std::string& message, std::initializer_list<Piece> pieces) {
  std::size_t size = 0;
  for (const Piece& piece : pieces) size += piece.text().size();
  // Sized once and filled by copies: an append per piece tests the capacity each time.
  message.resize(size);
  char* at = message.data();
  for (const Piece& piece : pieces) {
    std::memcpy(at, piece.text().data(), piece.text().size());
    at += piece.text().size();
  }
}

// Memory one value takes once decoded, for the value budget. SHORT is charged 8 though held in
// 2: the budget was set in those terms, and where it cuts is part of what a file shows.
std::uint64_t HeldSize(FieldType type) noexcept {
  switch (type) {
    case FieldType::Byte:
    case FieldType::Undefined:
      return 1;
    case FieldType::Float:
      return 4;
    case FieldType::Rational:
    case FieldType::SRational:
    case FieldType::Double:
      return 8;
    case FieldType::Ascii:
      return 1;  // plus the per-string overhead, charged separately
    default:
      return 8;
  }
}

// Values of `Width` bytes read one after another as a forward range, for vector::assign.
template <typename T, unsigned Width, bool Big, typename Make>
struct Decoding {
  using iterator_category = std::forward_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  const std::uint8_t* at = nullptr;
  Make make;

  T operator*() const { return make(LoadFixed<Width, Big>(at)); }
  Decoding& operator++() noexcept {
    at += Width;
    return *this;
  }
  Decoding operator++(int) noexcept {
    Decoding before = *this;
    at += Width;
    return before;
  }
  friend difference_type operator-(const Decoding& a, const Decoding& b) noexcept {
    return (a.at - b.at) / static_cast<difference_type>(Width);
  }
  friend bool operator==(const Decoding& a, const Decoding& b) noexcept { return a.at == b.at; }
};

class Walker {
 public:
  // Values longer than this that are not in memory already are read in pieces of this size.
  static constexpr std::uint64_t kPieceBytes = 64 * 1024;

  Walker(ByteSource& source, const Budget& budget, TiffStructure& out, StreamingScratch::Room& room,
         const DirectoryVisitor* visit = nullptr)
      : source_(source),
        budget_(budget),
        out_(out),
        size_(source.size()),
        visit_(visit),
        spare_(room.entries),
        visited_(room.visited),
        table_(room.table),
        values_(room.values),
        messages_(room.messages) {
    visited_.clear();
    // Emptied by Recycle; their room serves this read.
    out_.ifds = std::move(room.ifds);
    out_.problems = std::move(room.problems);
  }

  void Run() {
    out_.fileSize = size_;
    if (!ReadHeader()) return;
    WalkMainChain();
  }

 private:
  struct Pointer {
    std::uint64_t target = 0;
    std::optional<std::size_t> from;   // directory holding the pointer; empty: the header
    std::optional<std::uint16_t> tag;  // sub-IFD pointer tag; empty: header or next pointer
    std::uint64_t at = 0;              // file offset of the pointer
  };

  // The message is the list of its pieces, written in place.
  void AddProblem(ProblemKind kind, std::initializer_list<Piece> message,
                  std::optional<std::size_t> ifd, std::optional<std::uint16_t> tag,
                  std::optional<std::uint64_t> offset,
                  std::optional<std::uint64_t> target = std::nullopt) {
    // A hostile file can fault in every entry; past the budget one problem says so.
    if (out_.problems.size() >= budget_.maxProblems) {
      if (out_.problems.size() == budget_.maxProblems) {
        out_.problems.push_back(Problem{
            ProblemKind::Budget,
            Message({"more than ", budget_.maxProblems, " problems: the rest are not listed"}),
            std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      }
      return;
    }
    out_.problems.push_back(Problem{kind, Message(message), ifd, tag, offset, target});
  }

  // A message in a string a recycled read left, when there is one.
  std::string Message(std::initializer_list<Piece> pieces) {
    std::string message;
    if (!messages_.empty()) {
      message = std::move(messages_.back());
      messages_.pop_back();
    }
    Join(message, pieces);
    return message;
  }

  // Room for one more problem (the one that says the list is full included): hot sites ask
  // first, so a file faulting in every entry does not build messages nobody keeps.
  bool Open() const noexcept { return out_.problems.size() <= budget_.maxProblems; }

  std::string FileSize() const { return "the file has " + Number(size_) + " bytes"; }

  std::uint64_t LoadAt(const std::uint8_t* at, unsigned width) const {
    return Load(at, width, order_);
  }

  bool ReadHeader() {
    std::uint8_t bytes[16] = {};
    if (size_ < 8) {
      AddProblem(ProblemKind::NotTiff,
                 {"not a TIFF file: ", FileSize(), ", fewer than a header's 8"}, std::nullopt,
                 std::nullopt, 0);
      return false;
    }
    source_.Read(0, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size_, 16)));
    if (bytes[0] == 'I' && bytes[1] == 'I') {
      order_ = ByteOrder::LittleEndian;
    } else if (bytes[0] == 'M' && bytes[1] == 'M') {
      order_ = ByteOrder::BigEndian;
    } else {
      AddProblem(ProblemKind::NotTiff,
                 {"not a TIFF file: no byte order mark (II or MM) at offset 0"}, std::nullopt,
                 std::nullopt, 0);
      return false;
    }
    Header header;
    header.byteOrder = order_;
    header.version = static_cast<std::uint16_t>(LoadAt(bytes + 2, 2));
    if (header.version == 42) {
      header.firstIfd = LoadAt(bytes + 4, 4);
      header.firstIfdPointerAt = 4;
      header.size = 8;
    } else if (header.version == 43) {
      const auto offsetSize = LoadAt(bytes + 4, 2);
      const auto reserved = LoadAt(bytes + 6, 2);
      if (size_ < 16 || offsetSize != 8 || reserved != 0) {
        if (size_ < 16) {
          AddProblem(ProblemKind::NotTiff,
                     {"not a BigTIFF file: ", FileSize(), ", fewer than a header's 16"},
                     std::nullopt, std::nullopt, 4);
        } else {
          AddProblem(ProblemKind::NotTiff,
                     {"not a BigTIFF file: offset size ", offsetSize, " and reserved field ",
                      reserved, " at offset 4 (8 and 0 expected)"},
                     std::nullopt, std::nullopt, 4);
        }
        return false;
      }
      header.bigTiff = true;
      header.firstIfd = LoadAt(bytes + 8, 8);
      header.firstIfdPointerAt = 8;
      header.size = 16;
    } else {
      AddProblem(ProblemKind::NotTiff,
                 {"not a TIFF file: version ", header.version, " at offset 2 (42 or 43 expected)"},
                 std::nullopt, std::nullopt, 2);
      return false;
    }
    big_ = header.bigTiff;
    countSize_ = big_ ? 8 : 2;
    entrySize_ = big_ ? 20 : 12;
    offsetSize_ = big_ ? 8 : 4;
    out_.header = header;
    return true;
  }

  std::string Describe(const Pointer& pointer) const {
    if (!pointer.from) return "the header's first-IFD pointer";
    const std::string& path = out_.ifds[*pointer.from].path;
    if (!pointer.tag) return "the next pointer of IFD " + path;
    return "tag " + Number(*pointer.tag) + " of IFD " + path;
  }

  // Whether `index` is `from` or one of its ancestors (for the main chain: any earlier one; in
  // a chain after a sub-IFD, any earlier one of that chain).
  bool OnPathTo(std::size_t index, std::optional<std::size_t> from) const {
    if (chain_ != nullptr && std::find(chain_->begin(), chain_->end(), index) != chain_->end()) {
      return true;
    }
    for (auto at = from; at; at = out_.ifds[*at].parent) {
      if (*at == index) return true;
      if (!out_.ifds[*at].parent && !out_.ifds[index].parent) return true;  // same main chain
    }
    return false;
  }

  // Checks a pointer before reading there; false (with a problem) when it must not be read.
  bool MayRead(const Pointer& pointer, const std::string& path, bool zeroIsNone = false) {
    if (pointer.target == 0) {
      if (zeroIsNone) return false;  // an IFD-typed 0 is a valid "no directory"
      if (Open())
        AddProblem(ProblemKind::BadPointer, {Describe(pointer), " is 0: no IFD ", path},
                   pointer.from, pointer.tag, pointer.at, pointer.target);
      return false;
    }
    if (const auto seen = visited_.find(pointer.target); seen != visited_.end()) {
      const std::string& earlier = out_.ifds[seen->second].path;
      if (OnPathTo(seen->second, pointer.from)) {
        if (Open())
          AddProblem(ProblemKind::Loop,
                     {Describe(pointer), " goes back to IFD ", earlier, " at offset ",
                      pointer.target, ": a loop, not followed"},
                     pointer.from, pointer.tag, pointer.at, pointer.target);
      } else {
        if (Open())
          AddProblem(ProblemKind::ReachedTwice,
                     {Describe(pointer), " points at offset ", pointer.target,
                      ", already read as IFD ", earlier, ": not read again"},
                     pointer.from, pointer.tag, pointer.at, pointer.target);
      }
      return false;
    }
    if (pointer.target >= size_) {
      if (Open())
        AddProblem(ProblemKind::IfdOutsideFile,
                   {Describe(pointer), " points at offset ", pointer.target, " for IFD ", path,
                    ", outside the file (", FileSize(), ")"},
                   pointer.from, pointer.tag, pointer.at, pointer.target);
      return false;
    }
    if (out_.ifds.size() >= budget_.maxDirectories) {
      if (!directoryBudgetSaid_) {
        if (Open())
          AddProblem(ProblemKind::Budget,
                     {"more than ", budget_.maxDirectories, " IFDs: the rest is not read (IFD ",
                      path, " at offset ", pointer.target, " onwards)"},
                     pointer.from, pointer.tag, pointer.at, pointer.target);
        directoryBudgetSaid_ = true;
      }
      return false;
    }
    return true;
  }

  void WalkMainChain() {
    Pointer pointer{out_.header->firstIfd, std::nullopt, std::nullopt,
                    out_.header->firstIfdPointerAt};
    for (std::uint64_t number = 0;; ++number) {
      const std::string path = Number(number);
      if (!MayRead(pointer, path)) return;
      const std::size_t index = ReadDirectory(pointer.target, path, std::nullopt, std::nullopt);
      ReadChildren(index, 0);
      const Directory& directory = out_.ifds[index];
      if (!directory.next || *directory.next == 0) return;
      pointer = Pointer{*directory.next, index, std::nullopt, *directory.nextPointerAt};
    }
  }

  // The sub-IFDs a directory points at, each read with its own subtree before the next.
  void ReadChildren(std::size_t index, std::uint32_t depth) {
    // Entries are copied out first: reading a child grows out_.ifds and may move this one.
    struct Child {
      std::uint16_t tag;
      std::uint64_t target;
      std::uint64_t at;
      std::string name;
      bool zeroIsNone;  // IFD or IFD8 typed
    };
    std::vector<Child> children;
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::uint64_t> repeats;
    const Directory& directory = out_.ifds[index];
    // At most as many pointers as directories are left: a SubIFDs entry of millions of values
    // must not cost millions of checks.
    const std::uint64_t room =
        budget_.maxDirectories - std::min<std::uint64_t>(budget_.maxDirectories, out_.ifds.size());
    for (const Entry& entry : directory.entries) {
      const bool pointerTag = entry.tag == tags::SubIFDs || entry.tag == tags::ExifIFD ||
                              entry.tag == tags::GPSIFD || entry.tag == tags::InteroperabilityIFD;
      const FieldType type = entry.fieldType();
      const bool pointerType = type == FieldType::Ifd || type == FieldType::Ifd8;
      if (!pointerTag && !pointerType) continue;
      if (!entry.valuesRead) continue;  // its problem is already said
      const bool offsetType = pointerType || type == FieldType::Long || type == FieldType::Long8;
      if (!offsetType) {
        if (Open())
          AddProblem(ProblemKind::BadPointer,
                     {"tag ", entry.tag, " should point at IFDs but has type ",
                      TypeName(entry.type).value_or("unknown"), ": not followed"},
                     index, entry.tag, entry.entryOffset);
        continue;
      }
      const std::size_t count = ValueCount(entry.values);
      const std::uint64_t width = TypeSize(entry.type);
      for (std::size_t i = 0; i < count; ++i) {
        if (children.size() >= room) {
          if (Open())
            AddProblem(ProblemKind::Budget,
                       {"tag ", entry.tag, " points at more IFDs than the budget of ",
                        budget_.maxDirectories, " leaves: ", count - i, " not followed"},
                       index, entry.tag, entry.entryOffset);
          break;
        }
        std::string name;
        switch (entry.tag) {
          case tags::SubIFDs:
            name = "sub" + Number(i);
            break;
          case tags::ExifIFD:
            name = "exif";
            break;
          case tags::GPSIFD:
            name = "gps";
            break;
          case tags::InteroperabilityIFD:
            name = "interop";
            break;
          default:
            name = "ifd" + Number(entry.tag);
            break;
        }
        if (entry.tag != tags::SubIFDs && count > 1) name += "." + Number(i);
        // A tag given twice would give two children one name: the later one is numbered on.
        // Each name counts its own repeats, so thousands of copies of one tag stay linear.
        if (!names.insert(name).second) {
          std::uint64_t& repeat = repeats[name];
          std::string numbered;
          do {
            numbered = name + "." + Number(++repeat);
          } while (!names.insert(numbered).second);
          name = std::move(numbered);
        }
        children.push_back(Child{entry.tag, *UnsignedAt(entry.values, i),
                                 entry.valueOffset + width * i, std::move(name), pointerType});
      }
    }
    if (visit_) {
      // Streaming: this directory was handed out; its entries (and the room their values
      // took) serve the next directory read.
      spare_ = std::exchange(out_.ifds[index].entries, {});
    }
    for (Child& child : children) {
      const std::string path = out_.ifds[index].path + "/" + child.name;
      if (depth + 1 > budget_.maxDepth) {
        if (Open())
          AddProblem(ProblemKind::Budget,
                     {"IFD ", path, " lies deeper than ", budget_.maxDepth,
                      " levels of sub-IFDs: not read"},
                     index, child.tag, child.at);
        continue;
      }
      const Pointer pointer{child.target, index, child.tag, child.at};
      if (!MayRead(pointer, path, child.zeroIsNone)) continue;
      const std::size_t childIndex = ReadDirectory(child.target, path, index, child.tag);
      ReadChildren(childIndex, depth + 1);
      ReadChainAfter(index, childIndex, child.tag, depth, names, repeats);
    }
  }

  // The directories chained by next pointers after a sub-IFD, children of the same parent:
  // after SubIFDs' sub0 .. subN-1 they are numbered on (sub1 for a chain after a single sub0,
  // as other readers number them), after other tags NAME.1, NAME.2, ...
  void ReadChainAfter(std::size_t parent, std::size_t first, std::uint16_t tag, std::uint32_t depth,
                      std::unordered_set<std::string>& names,
                      std::unordered_map<std::string, std::uint64_t>& repeats) {
    std::vector<std::size_t> chain{first};
    const std::string base = out_.ifds[first].path.substr(out_.ifds[parent].path.size() + 1);
    for (std::size_t at = first;;) {
      const Directory& directory = out_.ifds[at];
      if (!directory.next || *directory.next == 0) return;
      std::string name;
      if (tag == tags::SubIFDs) {
        std::uint64_t& number = repeats["sub"];
        do {
          name = "sub" + Number(number++);
        } while (!names.insert(name).second);
      } else {
        std::string stem = base.substr(0, base.find('.'));
        std::uint64_t& repeat = repeats[stem];
        do {
          name = stem + "." + Number(++repeat);
        } while (!names.insert(name).second);
      }
      const std::string path = out_.ifds[parent].path + "/" + name;
      const Pointer pointer{*directory.next, at, std::nullopt, *directory.nextPointerAt};
      chain_ = &chain;
      const bool may = MayRead(pointer, path);
      chain_ = nullptr;
      if (!may) return;
      const std::size_t index = ReadDirectory(pointer.target, path, parent, tag);
      ReadChildren(index, depth + 1);
      chain.push_back(index);
      at = index;
    }
  }

  std::size_t ReadDirectory(std::uint64_t offset, std::string path,
                            std::optional<std::size_t> parent, std::optional<std::uint16_t> tag) {
    const std::size_t index = ReadTable(offset, std::move(path), parent, tag);
    if (visit_) (*visit_)(out_, index);
    return index;
  }

  // The directory at `offset` as far as the file holds it: entry count, entries, next pointer.
  std::size_t ReadTable(std::uint64_t offset, std::string path, std::optional<std::size_t> parent,
                        std::optional<std::uint16_t> tag) {
    const std::size_t index = out_.ifds.size();
    visited_.emplace(offset, index);
    {
      Directory directory;
      directory.path = std::move(path);
      directory.offset = offset;
      directory.parent = parent;
      directory.parentTag = tag;
      out_.ifds.push_back(std::move(directory));
    }
    Directory& directory = out_.ifds[index];

    if (!Inside(offset, countSize_, size_)) {
      AddProblem(ProblemKind::TableCut,
                 {"the entry count of IFD ", directory.path, " at offset ", offset,
                  " is cut by the end of the file (", FileSize(), ")"},
                 index, std::nullopt, offset);
      directory.tableBytes = countSize_;
      return index;
    }
    std::uint8_t countBytes[8];
    source_.Read(offset, countBytes, countSize_);
    const std::uint64_t count = LoadAt(countBytes, countSize_);
    directory.entryCount = count;
    const std::uint64_t entriesStart = offset + countSize_;
    directory.tableBytes = SaturatingAdd(
        SaturatingAdd(
            countSize_,
            Multiply(count, entrySize_).value_or(std::numeric_limits<std::uint64_t>::max())),
        offsetSize_);

    const std::uint64_t fit = (size_ - entriesStart) / entrySize_;
    std::uint64_t readable = std::min(count, fit);
    const bool tableInside = readable == count;
    if (!tableInside) {
      AddProblem(
          ProblemKind::TableCut,
          {"the entry table of IFD ", directory.path, " (", count, " entries at offset ", offset,
           ") is cut by the end of the file (", FileSize(), ") after ", readable, " entries"},
          index, std::nullopt, entriesStart + readable * entrySize_);
    }
    const std::uint64_t entriesLeft = budget_.maxEntries - std::min(budget_.maxEntries, entries_);
    if (readable > entriesLeft) {
      if (!entryBudgetSaid_)
        AddProblem(ProblemKind::Budget,
                   {"more than ", budget_.maxEntries, " entries in all: IFD ", directory.path,
                    " shows ", entriesLeft, " of its ", count},
                   index, std::nullopt, entriesStart + entriesLeft * entrySize_);
      entryBudgetSaid_ = true;
      readable = entriesLeft;
    }
    entries_ += readable;

    // The next pointer is read even when the entry budget cut the table, so the chain goes on.
    const std::uint64_t nextAt = entriesStart + (tableInside ? count * entrySize_ : 0);
    const bool nextInside = tableInside && Inside(nextAt, offsetSize_, size_);
    const bool together = nextInside && readable == count;
    const std::uint8_t* table = source_.Bytes(
        entriesStart,
        static_cast<std::size_t>(readable * entrySize_ + (together ? offsetSize_ : 0)), table_,
        /*keep=*/true);  // entries' values are read while the table is in use
    if (nextInside) {
      std::uint8_t pointer[8];
      if (together) {
        std::memcpy(pointer, table + readable * entrySize_, offsetSize_);
      } else {
        source_.Read(nextAt, pointer, offsetSize_);
      }
      directory.nextPointerAt = nextAt;
      directory.next = LoadAt(pointer, offsetSize_);
    } else if (tableInside) {
      AddProblem(ProblemKind::TableCut,
                 {"the next pointer of IFD ", directory.path, " at offset ", nextAt,
                  " is cut by the end of the file (", FileSize(), ")"},
                 index, std::nullopt, nextAt);
    }

    // Entries are filled in place, so reused ones (streaming) keep the room of their values.
    if (visit_) directory.entries = std::exchange(spare_, {});
    directory.entries.resize(static_cast<std::size_t>(readable));
    for (std::uint64_t i = 0; i < readable; ++i) {
      ReadEntry(directory.entries[static_cast<std::size_t>(i)], index,
                entriesStart + i * entrySize_, table + i * entrySize_);
    }
    return index;
  }

  void ReadEntry(Entry& entry, std::size_t index, std::uint64_t entryOffset,
                 const std::uint8_t* bytes) {
    entry.valueInline = false;
    entry.valueBytes.reset();
    entry.valuesRead = false;
    if (!ReadValues(entry, index, entryOffset, bytes)) entry.values = std::monostate{};
  }

  // False when the values were not read (the problem is said).
  bool ReadValues(Entry& entry, std::size_t index, std::uint64_t entryOffset,
                  const std::uint8_t* bytes) {
    entry.entryOffset = entryOffset;
    entry.tag = static_cast<std::uint16_t>(LoadAt(bytes, 2));
    entry.type = static_cast<std::uint16_t>(LoadAt(bytes + 2, 2));
    entry.count = LoadAt(bytes + 4, offsetSize_);
    const std::uint64_t fieldAt = entryOffset + 4 + offsetSize_;
    const std::uint8_t* field = bytes + 4 + offsetSize_;
    const std::uint32_t width = TypeSize(entry.type);
    if (width == 0) {
      entry.valueOffset = LoadAt(field, offsetSize_);
      if (Open())
        AddProblem(ProblemKind::UnknownType,
                   {"tag ", entry.tag, " has unknown field type ", entry.type, ": its ",
                    entry.count, " values are not read"},
                   index, entry.tag, entryOffset);
      return false;
    }
    entry.valueBytes = Multiply(entry.count, width);
    entry.valueInline = entry.valueBytes && *entry.valueBytes <= offsetSize_;
    entry.valueOffset = entry.valueInline ? fieldAt : LoadAt(field, offsetSize_);
    if (!entry.valueBytes || *entry.valueBytes > size_) {
      if (Open())
        AddProblem(ProblemKind::CountTooLarge,
                   {"tag ", entry.tag, " counts ", entry.count, " ", *TypeName(entry.type),
                    " values, more than the file holds (the file has ", size_, " bytes)"},
                   index, entry.tag, entryOffset);
      return false;
    }
    const std::uint64_t byteCount = *entry.valueBytes;
    if (!entry.valueInline && !Inside(entry.valueOffset, byteCount, size_)) {
      if (Open())
        AddProblem(
            ProblemKind::ValuesOutsideFile,
            {"tag ", entry.tag, ": ", byteCount, " bytes of values at offset ", entry.valueOffset,
             " reach past the end of the file (the file has ", size_, " bytes)"},
            index, entry.tag, entryOffset);
      return false;
    }
    const std::uint64_t held = byteCount / width * HeldSize(entry.fieldType());
    if (held > budget_.maxValueBytes - std::min(budget_.maxValueBytes, valueBytes_)) {
      if (Open())
        AddProblem(
            ProblemKind::Budget,
            {"tag ", entry.tag, ": ", byteCount, " bytes of values would pass the budget of ",
             budget_.maxValueBytes, " bytes of values per file: not read"},
            index, entry.tag, entryOffset);
      return false;
    }
    valueBytes_ += held;
    const auto count = static_cast<std::size_t>(entry.count);
    if (!entry.valueInline && entry.fieldType() != FieldType::Ascii && byteCount > kPieceBytes &&
        source_.Peek(entry.valueOffset, static_cast<std::size_t>(byteCount)) == nullptr) {
      // Values past the source's block are read and decoded a piece at a time: a colormap of
      // 196,608 values then needs 64 KiB of scratch, not 384 KiB of fresh pages. (Strings
      // are read whole: one may cross a piece's end.)
      for (std::uint64_t done = 0; done < byteCount;) {
        const auto pieceBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, byteCount - done));
        const std::uint8_t* data = source_.Bytes(entry.valueOffset + done, pieceBytes, values_);
        static_cast<void>(Decode(entry, data, Part{pieceBytes / width, count, done == 0}));
        done += pieceBytes;
      }
      entry.valuesRead = true;
      return true;
    }
    const std::uint8_t* data = field;
    if (!entry.valueInline) {
      data = source_.Bytes(entry.valueOffset, static_cast<std::size_t>(byteCount), values_);
    }
    if (!Decode(entry, data, Part{count, count, true})) {
      if (Open())
        AddProblem(ProblemKind::Budget,
                   {"tag ", entry.tag, ": its strings would pass the budget of ",
                    budget_.maxValueBytes, " bytes of values per file: not read"},
                   index, entry.tag, entryOffset);
      return false;
    }
    entry.valuesRead = true;
    return true;
  }

  // Which of an entry's values one Decode takes: all of them, or the next piece of them.
  struct Part {
    std::size_t count = 0;  // values in this piece
    std::size_t total = 0;  // values in all
    bool first = true;      // the first piece: what the entry held before goes
  };

  // The values of `entry` as a vector of T to append `part` to: on the first piece cleared,
  // with room for all; the one it holds already keeps its room.
  template <typename T>
  static std::vector<T>& Fresh(Values& values, const Part& part) {
    auto* held = std::get_if<std::vector<T>>(&values);
    if (!part.first) return *held;
    if (held) {
      held->clear();
    } else {
      held = &values.emplace<std::vector<T>>();
    }
    held->reserve(part.total);
    return *held;
  }

  // `part.count` values of `Width` bytes each, made by `make` from each value's number.
  template <typename T, unsigned Width, typename Make>
  void Each(Values& values, const Part& part, const std::uint8_t* data, Make make) const {
    std::vector<T>& out = Fresh<T>(values, part);
    // Inserted from a counted range into room made once: each value stored once, no capacity
    // test per value (push_back) and no zero fill first (resize); a colormap is 196,608 of them.
    const std::uint8_t* end = data + part.count * Width;
    if (order_ == ByteOrder::BigEndian) {
      out.insert(out.end(), Decoding<T, Width, true, Make>{data, make},
                 Decoding<T, Width, true, Make>{end, make});
    } else {
      out.insert(out.end(), Decoding<T, Width, false, Make>{data, make},
                 Decoding<T, Width, false, Make>{end, make});
    }
  }

  template <unsigned Bits>
  static std::int64_t Sign(std::uint64_t value) noexcept {
    if constexpr (Bits == 64) {
      return static_cast<std::int64_t>(value);
    } else {
      constexpr std::uint64_t top = std::uint64_t{1} << (Bits - 1);
      return static_cast<std::int64_t>(value ^ top) - static_cast<std::int64_t>(top);
    }
  }

  // False when ASCII strings would pass the value budget (their per-string overhead).
  bool Decode(Entry& entry, const std::uint8_t* data, const Part& part) {
    const std::size_t count = part.count;
    const auto same = [](std::uint64_t value) { return value; };
    switch (entry.fieldType()) {
      case FieldType::Byte:
      case FieldType::Undefined: {
        std::vector<std::uint8_t>& out = Fresh<std::uint8_t>(entry.values, part);
        out.insert(out.end(), data, data + count);
        return true;
      }
      case FieldType::Ascii: {
        std::size_t strings = 0;
        for (std::size_t i = 0; i < count; ++i) strings += data[i] == 0 ? 1 : 0;
        if (count != 0 && data[count - 1] != 0) ++strings;
        const std::uint64_t overhead = strings * sizeof(std::string);
        if (overhead > budget_.maxValueBytes - std::min(budget_.maxValueBytes, valueBytes_)) {
          return false;
        }
        valueBytes_ += overhead;
        // The strings the entry held are assigned to, so they keep their room: most text tags
        // (dates, software) are longer than a string holds in place.
        auto* held = std::get_if<std::vector<std::string>>(&entry.values);
        std::vector<std::string>& texts =
            held ? *held : entry.values.emplace<std::vector<std::string>>();
        texts.resize(strings);
        const auto* text = reinterpret_cast<const char*>(data);
        std::size_t start = 0;
        std::size_t next = 0;
        for (std::size_t i = 0; i < count; ++i) {
          if (data[i] == 0) {
            texts[next++].assign(text + start, i - start);
            start = i + 1;
          }
        }
        if (start < count) texts[next].assign(text + start, count - start);
        return true;
      }
      case FieldType::Short:
        Each<std::uint16_t, 2>(entry.values, part, data, [](std::uint64_t value) {
          return static_cast<std::uint16_t>(value);
        });
        return true;
      case FieldType::Long:
      case FieldType::Ifd:
        Each<std::uint64_t, 4>(entry.values, part, data, same);
        return true;
      case FieldType::Long8:
      case FieldType::Ifd8:
        Each<std::uint64_t, 8>(entry.values, part, data, same);
        return true;
      case FieldType::SByte:
        Each<std::int64_t, 1>(entry.values, part, data, Sign<8>);
        return true;
      case FieldType::SShort:
        Each<std::int64_t, 2>(entry.values, part, data, Sign<16>);
        return true;
      case FieldType::SLong:
        Each<std::int64_t, 4>(entry.values, part, data, Sign<32>);
        return true;
      case FieldType::SLong8:
        Each<std::int64_t, 8>(entry.values, part, data, Sign<64>);
        return true;
      case FieldType::Rational:
        Each<Rational, 8>(entry.values, part, data, [this](std::uint64_t both) {
          // Numerator first in the file, in either byte order.
          return order_ == ByteOrder::BigEndian ? Rational{static_cast<std::uint32_t>(both >> 32),
                                                           static_cast<std::uint32_t>(both)}
                                                : Rational{static_cast<std::uint32_t>(both),
                                                           static_cast<std::uint32_t>(both >> 32)};
        });
        return true;
      case FieldType::SRational:
        Each<SRational, 8>(entry.values, part, data, [this](std::uint64_t both) {
          const auto first =
              static_cast<std::uint32_t>(order_ == ByteOrder::BigEndian ? both >> 32 : both);
          const auto second =
              static_cast<std::uint32_t>(order_ == ByteOrder::BigEndian ? both : both >> 32);
          return SRational{static_cast<std::int32_t>(Sign<32>(first)),
                           static_cast<std::int32_t>(Sign<32>(second))};
        });
        return true;
      case FieldType::Float:
        Each<float, 4>(entry.values, part, data, [](std::uint64_t bits) {
          return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        });
        return true;
      case FieldType::Double:
        Each<double, 8>(entry.values, part, data,
                        [](std::uint64_t bits) { return std::bit_cast<double>(bits); });
        return true;
      default:
        return true;
    }
  }

  ByteSource& source_;
  const Budget& budget_;
  TiffStructure& out_;
  const std::uint64_t size_;
  const DirectoryVisitor* visit_;
  std::vector<Entry>& spare_;  // streaming: the last directory's entries, for reuse
  ByteOrder order_ = ByteOrder::LittleEndian;
  bool big_ = false;
  unsigned countSize_ = 2;
  unsigned entrySize_ = 12;
  unsigned offsetSize_ = 4;
  std::unordered_map<std::uint64_t, std::size_t>& visited_;  // directory offset -> index
  std::uint64_t entries_ = 0;
  std::uint64_t valueBytes_ = 0;
  bool directoryBudgetSaid_ = false;
  // While a chain after a sub-IFD is followed: its directories so far, for telling a loop.
  const std::vector<std::size_t>* chain_ = nullptr;
  bool entryBudgetSaid_ = false;
  std::vector<std::uint8_t>& table_;    // scratch: one directory's entries and next pointer
  std::vector<std::uint8_t>& values_;   // scratch: one entry's values
  std::vector<std::string>& messages_;  // recycled strings for messages
};

TiffStructure Walk(ByteSource& source, const Budget& budget, StreamingScratch::Room& room,
                   const DirectoryVisitor* visit = nullptr) {
  TiffStructure out;
  Walker(source, budget, out, room, visit).Run();
  return out;
}

}  // namespace

TiffStructure Read(std::span<const std::uint8_t> bytes, const Budget& budget) {
  SpanSource source(bytes);
  return Read(source, budget);
}

TiffStructure Read(ByteSource& source, const Budget& budget) {
  StreamingScratch::Room room;
  return Walk(source, budget, room);
}

TiffStructure ReadFile(const std::filesystem::path& path, const Budget& budget) {
  const std::string name = path.string();
  StreamingScratch::Room room;
  FileSource source(name, room.block);
  return Walk(source, budget, room);
}

TiffStructure ReadStreaming(std::span<const std::uint8_t> bytes, const DirectoryVisitor& visit,
                            const Budget& budget) {
  SpanSource source(bytes);
  StreamingScratch::Room room;
  return Walk(source, budget, room, &visit);
}

TiffStructure ReadFileStreaming(const std::string& path, const DirectoryVisitor& visit,
                                const Budget& budget, StreamingScratch* scratch) {
  StreamingScratch::Room own;
  StreamingScratch::Room& room = scratch ? scratch->room() : own;
  FileSource source(path, room.block);
  return Walk(source, budget, room, &visit);
}

}  // namespace morvane::structure
