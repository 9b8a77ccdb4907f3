// map: one file's layout as a self-contained HTML page (tools/structure/map_page.h draws it).
// The page is built whole in memory and written once (tools/batch/output_file.h), so a failure
// leaves no half page behind a good name.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "structure/layout.h"
#include "structure/reader.h"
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

constexpr std::size_t kFirstBytes = 16;
constexpr std::size_t kTextBytes = 240;

// The directory column's text: a path, or what stands for one.
std::string DirectoryName(const structure::TiffStructure& tiff, const Region& region) {
  if (region.ifd < tiff.ifds.size()) return tiff.ifds[region.ifd].path;
  return region.ifd == structure::kOutsideFile ? "(outside the file)" : "";
}

// Tag names depend on the directory: GPS and Interoperability number their own.
std::string TagLabel(const structure::TiffStructure& tiff, const Region& region) {
  if (region.tag == structure::kNoTag) return {};
  const auto set = region.ifd < tiff.ifds.size() ? structure::TagSetOf(tiff.ifds[region.ifd])
                                                 : structure::TagSet::Tiff;
  const auto name = structure::TagName(set, static_cast<std::uint16_t>(region.tag));
  return name ? std::string(*name) : fmt::format("tag {}", region.tag);
}

std::string Pieces(std::string_view what, const std::string& ifd, const Region& region) {
  if (region.count > 1) {
    return fmt::format("IFD {} {}s #{}\u2013#{}", ifd, what, region.firstIndex,
                       region.lastIndex);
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
  return "";
}

// Up to `most` bytes of [offset, offset + length) that lie inside the file, through the source
// the structure was read from.
std::string ReadAt(structure::ByteSource& source, std::uint64_t offset, std::uint64_t length,
                   std::size_t most) {
  if (offset >= source.size()) return {};
  const std::uint64_t room = std::min<std::uint64_t>({length, source.size() - offset, most});
  std::string bytes(static_cast<std::size_t>(room), '\0');
  source.Read(offset, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

std::string Format(const structure::TiffStructure& tiff) {
  const auto& header = *tiff.header;
  return fmt::format("{} {}, {}", header.bigTiff ? "BigTIFF" : "classic TIFF", header.version,
                     header.byteOrder == structure::ByteOrder::LittleEndian ? "little-endian (II)"
                                                                            : "big-endian (MM)");
}

std::filesystem::path DefaultOutput(const std::string& input) {
  return std::filesystem::path(input).filename().replace_extension().string() + ".map.html";
}

}  // namespace

void MapFile(const std::string& input, Buffer& out) {
  const MapOptions options{input, {}};
  // One open of the file: the structure is read through `source`, and the first bytes of each
  // region come from the same source afterwards.
  structure::FileBlock block;
  std::optional<structure::FileSource> source;
  structure::TiffStructure tiff;
  try {
    source.emplace(options.input, block);
    tiff = structure::Read(*source);
  } catch (const std::system_error& error) {
    throw FatalError(DisplayName(options.input) + ": " + CannotRead(ReadFailure(error)));
  }
  if (!tiff.header) {
    const std::string why =
        tiff.problems.empty() ? "not a TIFF file" : tiff.problems.front().message;
    throw FatalError(DisplayName(options.input) + ": " + why);
  }
  const structure::Layout layout = structure::LayoutOf(tiff, {.directoriesOutside = true});

  // (directory index, tag) -> type
  std::map<std::pair<std::size_t, std::uint64_t>, structure::FieldType> typeOf;
  for (std::size_t index = 0; index < tiff.ifds.size(); ++index) {
    for (const auto& entry : tiff.ifds[index].entries)
      typeOf.emplace(std::pair{index, entry.tag}, entry.fieldType());
  }

  MapPage page;
  page.fileName = options.input;
  page.format = Format(tiff);
  page.layout = &layout;
  page.details.reserve(layout.regions.size());
  try {
    for (const Region& region : layout.regions) {
      RegionDetail detail;
      detail.directory = DirectoryName(tiff, region);
      detail.label = FieldLabel(tiff, detail.directory, region);
      detail.firstBytes = ReadAt(*source, region.offset, region.length, kFirstBytes);
      if (region.kind == RegionKind::ValueBlock) {
        const auto type = typeOf.find({region.ifd, region.tag});
        if (type != typeOf.end() && type->second == structure::FieldType::Ascii) {
          detail.text = ReadAt(*source, region.offset, region.length, kTextBytes);
        }
      }
      page.details.push_back(std::move(detail));
    }
  } catch (const std::system_error& error) {
    throw FatalError(DisplayName(options.input) + ": " + CannotRead(ReadFailure(error)));
  }
  for (const auto& problem : tiff.problems) page.problems.push_back(problem.message);

  WriteMapPage(out, page);
}

int RunMap(const MapOptions& options) {
  Buffer out;
  MapFile(options.input, out);
  const std::string target =
      options.output.empty() ? DefaultOutput(options.input).string() : options.output;
  std::error_code same;
  if (target != "-" && std::filesystem::equivalent(target, options.input, same)) {
    throw FatalError(DisplayName(target) + " is the file being mapped; name another with -o");
  }
  WriteOutputFile(target, {out.data(), out.size()});
  if (target != "-") std::fprintf(stderr, "wrote %s\n", DisplayName(target).c_str());
  return 0;
}

}  // namespace morvane::tools
