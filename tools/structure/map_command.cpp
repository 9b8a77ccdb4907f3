// map: one file's layout as a self-contained HTML page (tools/structure/map_page.h draws it).
// The page is built whole in memory and written once (tools/batch/output_file.h), so a failure
// leaves no half page behind a good name.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "structure/values.h"
#include "structure/vocabulary.h"
#include "tools/batch/failure.h"
#include "tools/batch/output_file.h"
#include "tools/structure/commands.h"
#include "tools/structure/map_file.h"
#include "tools/structure/map_page.h"
#include "tools/structure/read_failure.h"

namespace morvane::tools {
namespace {

using structure::Region;
using structure::RegionKind;

// Both are caps on reads through ReadAt: a shorter region, or one cut by the end of the file,
// gives fewer bytes.
constexpr std::size_t kFirstBytes = 16;
constexpr std::size_t kTextBytes = 240;

// The directory column's text: a path, or what stands for one.
std::string DirectoryName(const structure::TiffStructure& tiff, const Region& region) {
  // region.ifd is either an index into tiff.ifds or a marker past its end, so it is compared with
  // the size before it is used as an index.
  if (region.ifd < tiff.ifds.size()) return tiff.ifds[region.ifd].path;
  return region.ifd == structure::kOutsideFile ? "(outside the file)" : "";
}

// Tag names depend on the directory: GPS and Interoperability number their own.
std::string TagLabel(const structure::TiffStructure& tiff, const Region& region) {
  if (region.tag == structure::kNoTag) return {};
  // A region with a tag but no listed directory has no tag set of its own, so its number is looked
  // up among the ordinary TIFF tags.
  const auto set = region.ifd < tiff.ifds.size() ? structure::TagSetOf(tiff.ifds[region.ifd])
                                                 : structure::TagSet::Tiff;
  const auto name = structure::TagName(set, static_cast<std::uint16_t>(region.tag));
  return name ? std::string(*name) : fmt::format("tag {}", region.tag);
}

// The label of a region that may stand for several pieces in a row. With ifd "0", what "strip",
// count 3 and indexes 4 to 6 it is "IFD 0 strips #4–#6"; with count 1 only firstIndex is shown.
std::string Pieces(std::string_view what, const std::string& ifd, const Region& region) {
  if (region.count > 1) {
    return fmt::format("IFD {} {}s #{}\u2013#{}", ifd, what, region.firstIndex, region.lastIndex);
  }
  return fmt::format("IFD {} {} #{}", ifd, what, region.firstIndex);
}

std::string FieldLabel(const structure::TiffStructure& tiff, const std::string& ifd,
                       const Region& region) {
  switch (region.kind) {
    case RegionKind::Header:
      return "header";
    case RegionKind::EntryTable:
      return "IFD " + ifd;
    case RegionKind::ValueBlock:
      return TagLabel(tiff, region);
    case RegionKind::Strips:
      return Pieces("strip", ifd, region);
    case RegionKind::Tiles:
      return Pieces("tile", ifd, region);
    case RegionKind::JpegInterchange:
      return "IFD " + ifd + " JPEG stream";
    case RegionKind::FreeSpace:
      return Pieces("free", ifd, region);
    case RegionKind::Unreferenced:
      return "";
  }
  // Reached only by a value that is none of the enumerators; without a default case the compiler
  // can still warn about a kind that has no label.
  return "";
}

// Up to `most` bytes of [offset, offset + length) that lie inside the file, through the source
// the structure was read from.
std::string ReadAt(structure::ByteSource& source, std::uint64_t offset, std::uint64_t length,
                   std::size_t most) {
  // This test must come first: the sizes are unsigned, so size() - offset below would wrap to a
  // huge number for an offset past the end.
  if (offset >= source.size()) return {};
  // Comparing with what is left of the file avoids forming offset + length, which could overflow
  // on a damaged file. With size 100, offset 90, length 50 and most 16, room is 10.
  const std::uint64_t room = std::min<std::uint64_t>({length, source.size() - offset, most});
  std::string bytes(static_cast<std::size_t>(room), '\0');
  source.Read(offset, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

// Needs tiff.header to be set; MakePage throws for a file without one before it gets here.
std::string Format(const structure::TiffStructure& tiff) {
  const auto& header = *tiff.header;
  return fmt::format("{} {}, {}", header.bigTiff ? "BigTIFF" : "classic TIFF", header.version,
                     header.byteOrder == structure::ByteOrder::LittleEndian ? "little-endian (II)"
                                                                            : "big-endian (MM)");
}

// Inline values as text: the numbers of an integer field, the text of an ASCII one (raw bytes).
void InlineValue(const structure::Entry& entry, EntryLine& line) {
  constexpr std::size_t kMost = 4;
  if (const auto* text = std::get_if<std::vector<std::string>>(&entry.values)) {
    for (const auto& piece : *text)
      line.value += piece.substr(0, 64) + (text->size() > 1 ? " " : "");
    // Set for text alone, since those bytes are copied raw from the file; the numbers below are
    // formatted here.
    line.valueFromFile = true;
    return;
  }
  // Values that UnsignedValues does not turn into numbers leave line.value empty. Of six numbers 1
  // to 6 the line shows "1, 2, 3, 4, …".
  if (const auto numbers = structure::UnsignedValues(entry.values)) {
    for (std::size_t i = 0; i < std::min(numbers->size(), kMost); ++i) {
      line.value += fmt::format("{}{}", i == 0 ? "" : ", ", (*numbers)[i]);
    }
    if (numbers->size() > kMost) line.value += ", \u2026";
  }
}

// One line per entry of directory `ifd`, in file order and at most kMaxEntryLines; `leftOut`
// receives how many were dropped. `ifd` must be a valid index, which the caller checks.
std::vector<EntryLine> EntryLines(const structure::TiffStructure& tiff, std::size_t ifd,
                                  std::uint64_t& leftOut) {
  std::vector<EntryLine> lines;
  const auto& directory = tiff.ifds[ifd];
  const auto set = structure::TagSetOf(directory);
  const std::size_t shown = std::min(directory.entries.size(), kMaxEntryLines);
  leftOut = directory.entries.size() - shown;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& entry = directory.entries[i];
    EntryLine line;
    line.offset = entry.entryOffset;
    const auto name = structure::TagName(set, entry.tag);
    line.name = name ? fmt::format("{} ({})", *name, entry.tag) : fmt::format("tag {}", entry.tag);
    const auto type = structure::TypeName(entry.type);
    line.type = type ? std::string(*type) : fmt::format("type {}", entry.type);
    line.count = entry.count;
    if (entry.valueInline) {
      InlineValue(entry, line);
    } else {
      // The value lies elsewhere, so the line carries its offset as a target instead of text.
      line.pointer = true;
      line.target = entry.valueOffset;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The file's SHA-256 in hex, read through the source in blocks.
std::string FileHash(structure::ByteSource& source) {
  sha256_ctx context;
  sha256_init(&context);
  // One block of 1 MiB is reused, so memory does not grow with the file. The last read is cut to
  // what is left, and an empty file skips the loop and gets the hash of no bytes.
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t at = 0; at < source.size();) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), source.size() - at));
    source.Read(at, block.data(), n);
    sha256_update(&context, n, block.data());
    at += n;
  }
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::string hex;
  // Two digits per byte, leading zero included, so the 32 digest bytes always give 64 characters.
  for (const std::uint8_t byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// The time of the last change, or an empty string when the file system cannot tell; that alone
// does not stop the page. The cast to whole seconds keeps %S from printing a fraction.
std::string Modified(const std::string& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return {};
  const auto utc =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", utc);
}

// The region a finding lies in: the last one starting at or before its offset that holds it,
// else the last one starting before it.
std::size_t RegionAt(const structure::Layout& layout, std::uint64_t offset) {
  // The binary search relies on layout.regions being sorted by offset. It finds the first region
  // starting after `offset`, so the candidates are the ones before it; if there are none, the
  // result is the largest size_t, meaning no region.
  const auto after =
      std::upper_bound(layout.regions.begin(), layout.regions.end(), offset,
                       [](std::uint64_t at, const Region& region) { return at < region.offset; });
  if (after == layout.regions.begin()) return static_cast<std::size_t>(-1);
  // Regions can overlap, so the nearest start need not hold the offset. With regions [0, 100) and
  // [10, 20) and offset 50, the first step back misses and the second finds region 0. The limit
  // keeps a finding from scanning a long layout.
  constexpr int kLookBack = 64;
  auto it = after;
  for (int n = 0; n < kLookBack && it != layout.regions.begin(); ++n) {
    --it;
    // An empty region holds no byte, so it matches only at its own offset.
    if (offset < it->end() || (it->length == 0 && offset == it->offset)) {
      return static_cast<std::size_t>(it - layout.regions.begin());
    }
  }
  return static_cast<std::size_t>(after - 1 - layout.regions.begin());
}

// Only the file name is kept, so the page lands in the current directory, and only the last
// extension goes: "scans/a.b.tif" gives "a.b.map.html".
std::filesystem::path DefaultOutput(const std::string& input) {
  return std::filesystem::path(input).filename().replace_extension().string() + ".map.html";
}

// The page of `input` into `out`, with its size, hash and findings counted in `entry`.
void MakePage(const std::string& input, std::uint64_t bytes, const LoadedRules& rules, Buffer& out,
              MapIndexEntry& entry) {
  // One open of the file: the structure is read through `source`, and the first bytes of each
  // region come from the same source afterwards.
  structure::FileBlock block;
  // Optional so that opening happens inside the try below while the source lives on for the later
  // reads of hash and contents.
  std::optional<structure::FileSource> source;
  structure::TiffStructure tiff;
  try {
    source.emplace(input, block);
    tiff = structure::Read(*source);
  } catch (const std::system_error& error) {
    throw FatalError(DisplayName(input) + ": " + CannotRead(ReadFailure(error)));
  }
  // Reading may end without throwing and still find no header; the first recorded problem then
  // serves as the reason.
  if (!tiff.header) {
    const std::string why =
        tiff.problems.empty() ? "not a TIFF file" : tiff.problems.front().message;
    throw FatalError(DisplayName(input) + ": " + why);
  }
  const structure::Layout layout = structure::LayoutOf(tiff, {.directoriesOutside = true});

  // (directory index, tag) -> type
  std::map<std::pair<std::size_t, std::uint64_t>, structure::FieldType> typeOf;
  // emplace keeps the first entry when a directory repeats a tag, so a later duplicate does not
  // change the type.
  for (std::size_t index = 0; index < tiff.ifds.size(); ++index) {
    for (const auto& field : tiff.ifds[index].entries)
      typeOf.emplace(std::pair{index, field.tag}, field.fieldType());
  }

  MapPage page;
  page.fileName = input;
  page.format = Format(tiff);
  // The page only points at the layout, which therefore has to stay alive until WriteMapPage is
  // done.
  page.layout = &layout;
  page.bytesBound = bytes;
  page.details.reserve(layout.regions.size());
  // Contents are read while the page's bound has room: about 4/3 of a byte per byte (base64)
  // and 80 per entry line; the page writer keeps to the bound exactly.
  std::uint64_t weight = 0;
  try {
    page.provenance = {source->size(), FileHash(*source), Modified(input), MORVANE_VERSION};
    // Exactly one detail is added per region, in the same order, so an index into layout.regions,
    // such as RegionAt gives, also fits page.details.
    for (const Region& region : layout.regions) {
      RegionDetail detail;
      detail.directory = DirectoryName(tiff, region);
      detail.label = FieldLabel(tiff, detail.directory, region);
      detail.firstBytes = ReadAt(*source, region.offset, region.length, kFirstBytes);
      // Tested before the region is added, so the last one taken may pass the bound, and a bound
      // of 0 reads no contents. The first bytes above and the text below are read either way.
      if (weight < bytes) {
        detail.bytes = ReadAt(*source, region.offset, region.length, kRegionBytes);
        detail.bytesRead = true;
        if (region.kind == RegionKind::EntryTable && region.ifd < tiff.ifds.size()) {
          detail.entries = EntryLines(tiff, region.ifd, detail.entriesLeftOut);
        }
        // An entry table of 124 bytes with 10 entries adds 165 + 800 + 64 = 1029. The fixed 64
        // makes even empty regions use up the bound.
        weight += detail.bytes.size() * 4 / 3 + 80 * detail.entries.size() + 64;
      }
      if (region.kind == RegionKind::ValueBlock) {
        const auto type = typeOf.find({region.ifd, region.tag});
        if (type != typeOf.end() && type->second == structure::FieldType::Ascii) {
          detail.text = ReadAt(*source, region.offset, region.length, kTextBytes);
        }
      }
      page.details.push_back(std::move(detail));
    }
  } catch (const std::system_error& error) {
    throw FatalError(DisplayName(input) + ": " + CannotRead(ReadFailure(error)));
  }
  structure::LintOptions lint;
  rules.Apply(lint);
  // Lint gets the same layout the page draws, so the offsets of its findings can be placed among
  // these regions.
  for (const auto& finding : structure::Lint(tiff, layout, lint)) {
    PageFinding item;
    item.rule = finding.rule;
    item.severity = structure::SeverityName(finding.severity);
    item.message = finding.message;
    item.offset = finding.offset;
    item.region = RegionAt(layout, finding.offset);
    if (finding.ifd && *finding.ifd < tiff.ifds.size()) {
      item.where = "IFD " + tiff.ifds[*finding.ifd].path;
    }
    if (finding.tag) {
      const auto set = finding.ifd && *finding.ifd < tiff.ifds.size()
                           ? structure::TagSetOf(tiff.ifds[*finding.ifd])
                           : structure::TagSet::Tiff;
      const auto name = structure::TagName(set, *finding.tag);
      // The comma appears only when a directory was written before it: "IFD 0, tag 256
      // (ImageWidth)" with a directory, "tag 256 (ImageWidth)" without.
      item.where += fmt::format("{}tag {}{}", item.where.empty() ? "" : ", ", *finding.tag,
                                name ? fmt::format(" ({})", *name) : std::string());
    }
    page.findings.push_back(std::move(item));
  }

  page.folds = FoldAlike(tiff, layout);
  for (const structure::Problem& problem : tiff.problems) {
    using structure::ProblemKind;
    const bool pointer =
        problem.kind == ProblemKind::Loop || problem.kind == ProblemKind::ReachedTwice ||
        problem.kind == ProblemKind::IfdOutsideFile || problem.kind == ProblemKind::BadPointer;
    // A pointer needs both ends, so a problem of these kinds that lacks its offset or target is
    // not listed here.
    if (pointer && problem.offset && problem.target) {
      page.pointers.push_back(
          {*problem.offset, *problem.target, problem.message, RegionAt(layout, *problem.offset)});
    }
  }

  WriteMapPage(out, page);
  // Filled only once the page is written into `out`, so a failure leaves the caller's entry as it
  // was. The page name stays empty here because only RunMap knows it.
  entry = MapIndexEntry{input, {}, page.provenance.size, page.provenance.sha256, {}, {}};
  for (const PageFinding& finding : page.findings) {
    // Slot 0 counts errors, slot 1 warnings and slot 2 every other severity.
    ++entry.findings[finding.severity == "error" ? 0 : finding.severity == "warning" ? 1 : 2];
  }
}

// Maps `input` to `target` ("-": standard output); throws FatalError when it cannot.
MapIndexEntry MapOne(const std::string& input, const std::string& target, std::uint64_t bytes,
                     const LoadedRules& rules) {
  Buffer out;
  MapIndexEntry entry;
  MakePage(input, bytes, rules, out, entry);
  std::error_code same;
  // Compares the files themselves, not the spelling of their paths, so a link to the input is
  // caught too. It has to precede the write, which would replace the input; a target that does not
  // exist yet only sets `same` and passes.
  if (target != "-" && std::filesystem::equivalent(target, input, same)) {
    throw FatalError(DisplayName(target) + " is the file being mapped; name another with -o");
  }
  WriteOutputFile(target, {out.data(), out.size()});
  // Goes to standard error, and is left out for "-", where the page itself is the output.
  if (target != "-") std::fprintf(stderr, "wrote %s\n", DisplayName(target).c_str());
  return entry;
}

// The page's name in DIR for each input: BASENAME.map.html, and BASENAME-2.map.html and so on
// for a basename met before.
std::vector<std::string> PageNames(const std::vector<std::string>& inputs) {
  std::vector<std::string> names;
  std::set<std::string> used;
  for (const std::string& input : inputs) {
    const std::string base = std::filesystem::path(input).filename().replace_extension().string();
    std::string name = base + ".map.html";
    // Each candidate is tested again, so a made-up name cannot clash with a real one: a/x.tif,
    // x-2.tif and b/x.tif give x.map.html, x-2.map.html and x-3.map.html.
    for (int n = 2; used.contains(name) || name == "index.html"; ++n) {
      name = fmt::format("{}-{}.map.html", base, n);
    }
    used.insert(name);
    names.push_back(name);
  }
  return names;
}

}  // namespace

// Uses the default bound of MapOptions, 1 MiB of contents, and drops the index entry, as the
// caller wants the page alone.
void MapFile(const std::string& input, const LoadedRules& rules, Buffer& out) {
  const MapOptions defaults;
  MapIndexEntry entry;
  MakePage(input, defaults.bytes, rules, out, entry);
}

int RunMap(const MapOptions& options) {
  // Loaded once, before any page is made, so all pages of a run are judged by the same rules.
  const LoadedRules rules = LoadRules(options.rules);
  if (options.inputs.size() == 1) {
    const std::string& input = options.inputs.front();
    MapOne(input, options.output.empty() ? DefaultOutput(input).string() : options.output,
           options.bytes, rules);
    return 0;
  }
  // Several files: a page each and an index linking them, all in one directory.
  if (options.output == "-") {
    throw UsageError("map: several files give several pages: -o names their directory, not -");
  }
  const std::filesystem::path dir = options.output.empty() ? "." : options.output;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir)) {
    // create_directories may report no error although the path is no directory; ENOTDIR then
    // supplies the reason.
    FailOutputFile(dir.string(), error ? error.value() : ENOTDIR);
  }
  const std::vector<std::string> names = PageNames(options.inputs);
  std::vector<MapIndexEntry> entries;
  bool failed = false;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    // A FatalError costs only its own file: it is reported, kept for the index and the loop goes
    // on. With a single input, above, it leaves RunMap instead.
    try {
      entries.push_back(MapOne(options.inputs[i], (dir / names[i]).string(), options.bytes, rules));
      // The bare name is enough for a link, since index.html lies beside the pages.
      entries.back().page = names[i];
    } catch (const FatalError& failure) {
      // Flushed first so that earlier standard output does not appear after this message when both
      // go to one place.
      std::fflush(stdout);
      std::fprintf(stderr, "morvane: %s\n", failure.what());
      entries.push_back({options.inputs[i], {}, 0, {}, {}, failure.what()});
      failed = true;
    }
  }
  // The index is written even when files failed, with one entry per input in the order given; the
  // exit status 1 tells of the failures.
  Buffer out;
  WriteMapIndex(out, entries, MORVANE_VERSION);
  const std::string index = (dir / "index.html").string();
  WriteOutputFile(index, {out.data(), out.size()});
  std::fprintf(stderr, "wrote %s\n", DisplayName(index).c_str());
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
