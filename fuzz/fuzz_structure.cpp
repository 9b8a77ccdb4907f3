// Arbitrary bytes through the structure reader, with a small budget, held to a separate plain
// reading of the header and the main chain and to the promises of the model: nothing located
// outside the file, values only where they fit, the budget kept, every path unique; and the
// streaming walk to what Read returns.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "structure/reader.h"
#include "structure/values.h"

namespace {

namespace st = morvane::structure;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "fuzz_structure: %s\n", what);
  std::abort();
}

void Expect(bool holds, const char* what) {
  if (!holds) Broken(what);
}

// The plainest reading of the main chain: header, then each directory's offset, entry count
// and next pointer, until 0, a pointer at or past the end, a repeat or `limit` directories.
struct Chain {
  // Stays false for a header that is refused, though `little` may be set by then; the other fields
  // count only when this is true.
  bool tiff = false;
  bool big = false;
  bool little = false;
  std::uint64_t first = 0;
  std::vector<std::uint64_t> offsets;
  // Can be one shorter than `offsets`: a directory that starts too near the end for its count
  // still has its offset listed.
  std::vector<std::uint64_t> counts;
  std::uint64_t stoppedAt = 0;  // the pointer that ended the walk (0 at a clean end)
};

// Does no bounds check: the caller must know that `width` bytes, at most 8, lie at `at`. Bytes 2A
// 00 give 42 when little-endian, and 00 2A does when big-endian.
std::uint64_t Get(const std::uint8_t* data, std::size_t at, int width, bool little) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint64_t byte = data[at + static_cast<std::size_t>(i)];
    value |= little ? byte << (8 * i) : byte << (8 * (width - 1 - i));
  }
  return value;
}

// Shares no code with the reader under test, so a mistake there is not repeated here. It returns
// what it has as soon as the bytes no longer hold the next field.
Chain ReadChain(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  Chain chain;
  if (size < 8) return chain;
  if (data[0] == 'I' && data[1] == 'I') {
    chain.little = true;
  } else if (!(data[0] == 'M' && data[1] == 'M')) {
    return chain;
  }
  const auto version = Get(data, 2, 2, chain.little);
  if (version == 42) {
    chain.first = Get(data, 4, 4, chain.little);
  } else if (version == 43) {
    // A BigTIFF header takes 16 bytes and must give an offset size of 8 and a zero word after it.
    // Otherwise the file counts as not TIFF at all.
    if (size < 16 || Get(data, 4, 2, chain.little) != 8 || Get(data, 6, 2, chain.little) != 0) {
      return chain;
    }
    chain.big = true;
    chain.first = Get(data, 8, 8, chain.little);
  } else {
    return chain;
  }
  chain.tiff = true;
  const int countWidth = chain.big ? 8 : 2;
  const int offsetWidth = chain.big ? 8 : 4;
  const std::uint64_t entryWidth = chain.big ? 20 : 12;
  std::set<std::uint64_t> seen;
  std::uint64_t at = chain.first;
  // `at < size` is what keeps `size - at` below from wrapping, and `seen` ends a chain that loops
  // back.
  while (at != 0 && at < size && !seen.contains(at) && chain.offsets.size() < limit) {
    seen.insert(at);
    chain.offsets.push_back(at);
    if (size - at < static_cast<std::uint64_t>(countWidth)) return chain;
    const std::uint64_t count = Get(data, static_cast<std::size_t>(at), countWidth, chain.little);
    chain.counts.push_back(count);
    // Dividing the room avoids `count * entryWidth`, which a 64-bit count could overflow. In a
    // classic file of 100 bytes with a directory at 8, (100 - 8 - 2) / 12 = 7 entries fit; a count
    // of 8 ends the walk.
    const std::uint64_t room = (size - at - static_cast<std::uint64_t>(countWidth)) / entryWidth;
    if (count > room) return chain;
    const std::uint64_t nextAt = at + static_cast<std::uint64_t>(countWidth) + count * entryWidth;
    // The room check has put `nextAt` at or before the end, so this subtraction cannot wrap. A
    // cut-off next pointer ends the walk with the directory kept.
    if (size - nextAt < static_cast<std::uint64_t>(offsetWidth)) return chain;
    at = Get(data, static_cast<std::size_t>(nextAt), offsetWidth, chain.little);
  }
  chain.stoppedAt = at;
  return chain;
}

// Equal values, floats compared by their bits (a NaN is not equal to itself).
bool SameValues(const st::Values& a, const st::Values& b) {
  const auto bits = [](const auto& x, const auto& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Bits and not `==`: a NaN equals itself here, while 0.0 and -0.0 differ.
      if (std::memcmp(&x[i], &y[i], sizeof x[i]) != 0) return false;
    }
    return true;
  };
  if (const auto* x = std::get_if<std::vector<float>>(&a)) {
    const auto* y = std::get_if<std::vector<float>>(&b);
    // `y` is null when the other side holds another type, which makes the values unequal.
    return y && bits(*x, *y);
  }
  if (const auto* x = std::get_if<std::vector<double>>(&a)) {
    const auto* y = std::get_if<std::vector<double>>(&b);
    return y && bits(*x, *y);
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small limits keep each input quick and let modest inputs reach them, so the cut-off paths are
  // tested as well.
  st::Budget budget;
  budget.maxDirectories = 64;
  budget.maxEntries = 4096;
  budget.maxValueBytes = 1 << 20;
  budget.maxProblems = 256;
  const st::TiffStructure file = st::Read(std::span<const std::uint8_t>(data, size), budget);
  // The same directory limit as the reader's, so the two chains can be compared one by one.
  const Chain chain = ReadChain(data, size, budget.maxDirectories);

  Expect(file.fileSize == size, "file size");
  Expect(file.header.has_value() == chain.tiff, "header recognised differently");
  Expect(file.ifds.size() <= budget.maxDirectories, "directory budget");
  Expect(file.problems.size() <= budget.maxProblems + 1, "problem budget");
  for (const st::Problem& problem : file.problems) {
    // A problem need not name a directory, but one it names must be in the list, as a user of the
    // model would index with it.
    Expect(!problem.ifd || *problem.ifd < file.ifds.size(), "problem in a directory not read");
    Expect(problem.kind != st::ProblemKind::IfdOutsideFile ||
               (problem.target && *problem.target >= size),
           "pointer outside the file without its target");
  }
  if (!file.header) {
    // A file that is not TIFF must say so with at least one problem. There is nothing further to
    // compare, so the run ends here.
    Expect(file.ifds.empty() && !file.problems.empty(), "not TIFF, yet read or not said");
    return 0;
  }
  Expect(file.header->bigTiff == chain.big, "BigTIFF");
  Expect((file.header->byteOrder == st::ByteOrder::LittleEndian) == chain.little, "byte order");
  Expect(file.header->firstIfd == chain.first, "first IFD");

  // The main chain is the plain reading's, cut short only where a sub-IFD was already there.
  std::vector<const st::Directory*> main;
  std::set<std::string> paths;
  // Gathered over main and sub-IFDs alike. It proves that no directory is read twice, and later
  // explains a main chain that ends early.
  std::set<std::uint64_t> offsets;
  std::uint64_t entries = 0;
  const std::uint64_t entrySize = chain.big ? 20 : 12;
  for (const st::Directory& directory : file.ifds) {
    // A directory without a parent belongs to the main chain; their order in `ifds` must be the
    // chain's order.
    if (!directory.parent) main.push_back(&directory);
    Expect(paths.insert(directory.path).second, "path repeated");
    Expect(offsets.insert(directory.offset).second, "directory read twice");
    Expect(directory.offset < size, "directory outside the file");
    Expect(directory.entries.size() <= directory.entryCount, "more entries than counted");
    entries += directory.entries.size();
    if (directory.nextPointerAt) {
      // The position is compared with the size first, or the subtraction would wrap for one past
      // the end. The entry check below has the same order for the same reason.
      Expect(*directory.nextPointerAt <= size &&
                 size - *directory.nextPointerAt >= (chain.big ? 8u : 4u),
             "next pointer outside the file");
    }
    for (const st::Entry& entry : directory.entries) {
      Expect(entry.entryOffset <= size && size - entry.entryOffset >= entrySize,
             "entry outside the file");
      // An entry whose values were not read may point anywhere, so the promises below do not apply
      // to it.
      if (!entry.valuesRead) continue;
      Expect(entry.valueBytes.has_value(), "values read without a size");
      if (entry.valueInline) {
        Expect(*entry.valueBytes <= (chain.big ? 8u : 4u), "inline values too long");
      } else {
        // In a file of 100 bytes, values at 90 may take 10 bytes but not 11. Written as a
        // subtraction, the check cannot overflow on a huge size.
        Expect(entry.valueOffset <= size && *entry.valueBytes <= size - entry.valueOffset,
               "values read outside the file");
      }
      // Type 2 is ASCII, where the count is in bytes and not in strings, so it is left out.
      if (entry.type != 2) {
        Expect(st::ValueCount(entry.values) == entry.count, "value count");
      }
    }
  }
  Expect(entries <= budget.maxEntries, "entry budget");
  // Must come before the loop, which indexes the plain chain by the position in `main`.
  Expect(main.size() <= chain.offsets.size(), "main chain longer than the plain reading");
  for (std::size_t i = 0; i < main.size(); ++i) {
    Expect(main[i]->offset == chain.offsets[i], "main chain offset");
    Expect(main[i]->path == std::to_string(i), "main chain path");
    // The last offset may have no count in the plain reading, so the index is checked first.
    if (i < chain.counts.size()) Expect(main[i]->entryCount == chain.counts[i], "entry count");
  }
  if (main.size() < chain.offsets.size()) {
    // Only an IFD already read elsewhere (or the directory budget) ends it early.
    Expect(
        offsets.contains(chain.offsets[main.size()]) || file.ifds.size() == budget.maxDirectories,
        "main chain cut short");
  }

  // The streaming walk (inspect --json) reuses the entries of the directory before; it must
  // hand out what Read returns, directory for directory, entry for entry.
  std::size_t visited = 0;
  const st::TiffStructure streamed = st::ReadStreaming(
      std::span<const std::uint8_t>(data, size),
      [&](const st::TiffStructure& sofar, std::size_t index) {
        // Checks the order 0, 1, 2 and counts the calls in one go. The bound comes before
        // `file.ifds[index]` is used below.
        Expect(index == visited++ && index < file.ifds.size(), "streamed out of order");
        const st::Directory& got = sofar.ifds[index];
        const st::Directory& want = file.ifds[index];
        Expect(got.path == want.path && got.offset == want.offset && got.next == want.next,
               "streamed directory differs");
        // Equal sizes must be shown first, as the loop indexes both lists with one counter.
        Expect(got.entries.size() == want.entries.size(), "streamed entry count");
        for (std::size_t e = 0; e < want.entries.size(); ++e) {
          const st::Entry& a = got.entries[e];
          const st::Entry& b = want.entries[e];
          Expect(a.tag == b.tag && a.type == b.type && a.count == b.count &&
                     a.entryOffset == b.entryOffset && a.valueInline == b.valueInline &&
                     a.valueOffset == b.valueOffset && a.valueBytes == b.valueBytes &&
                     a.valuesRead == b.valuesRead && SameValues(a.values, b.values),
                 "streamed entry differs");
        }
      },
      budget);
  // The checks in the callback cover the directories handed out; this one shows that none was left
  // out.
  Expect(visited == file.ifds.size() && streamed.ifds.size() == file.ifds.size(),
         "streamed directories");
  // Has to hold before the loop, which indexes both lists up to the length of one.
  Expect(streamed.problems.size() == file.problems.size(), "streamed problems");
  for (std::size_t i = 0; i < file.problems.size(); ++i) {
    Expect(streamed.problems[i].message == file.problems[i].message, "streamed problem differs");
  }
  for (const st::Directory& directory : streamed.ifds) {
    // Entries are there during the callback only. The returned structure must have dropped them,
    // or the walk would use as much memory as Read.
    Expect(directory.entries.empty(), "streamed entries kept");
  }
  return 0;
}
