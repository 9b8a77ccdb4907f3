// map: one file's layout as a self-contained HTML page (tools/structure/map_page.h draws it).
// The page is built whole in memory and written once (tools/batch/output_file.h), so a failure
// leaves no half page behind a good name.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "tools/structure/map_page.h"
#include "tools/structure/read_failure.h"

namespace morvane::tools {
namespace {

using structure::Region;
using structure::RegionKind;

constexpr std::size_t kFirstBytes = 16;
constexpr std::size_t kTextBytes = 240;

// Tag names depend on the directory: GPS and Interoperability number their own.
using TagSets = std::map<std::string, structure::TagSet>;

std::string TagLabel(const TagSets& sets, const Region& region) {
  if (region.tag == structure::kNoTag) return {};
  const auto set = sets.find(region.ifd);
  const auto name = structure::TagName(set == sets.end() ? structure::TagSet::Tiff : set->second,
                                       static_cast<std::uint16_t>(region.tag));
  return name ? std::string(*name) : fmt::format("tag {}", region.tag);
}

std::string Pieces(std::string_view what, const Region& region) {
  if (region.count > 1) {
    return fmt::format("IFD {} {}s #{}\u2013#{}", region.ifd, what, region.firstIndex,
                       region.lastIndex);
  }
  return fmt::format("IFD {} {} #{}", region.ifd, what, region.firstIndex);
}

std::string FieldLabel(const TagSets& sets, const Region& region) {
  switch (region.kind) {
    case RegionKind::Header:
      return "header";
    case RegionKind::EntryTable:
      return "IFD " + region.ifd;
    case RegionKind::ValueBlock:
      return TagLabel(sets, region);
    case RegionKind::Strips:
      return Pieces("strip", region);
    case RegionKind::Tiles:
      return Pieces("tile", region);
    case RegionKind::JpegInterchange:
      return "IFD " + region.ifd + " JPEG stream";
    case RegionKind::FreeSpace:
      return Pieces("free", region);
    case RegionKind::Unreferenced:
      return "";
  }
  return "";
}

std::string ReadAt(std::ifstream& in, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t fileSize, std::size_t most) {
  if (offset >= fileSize) return {};
  const std::uint64_t room = std::min<std::uint64_t>({length, fileSize - offset, most});
  std::string bytes(static_cast<std::size_t>(room), '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// Directories pointed at outside the file: the model keeps where the pointer lies, so its value
// is read here, to draw the entry count it promises past the end-of-file line.
std::vector<Region> DirectoriesOutside(const structure::TiffStructure& tiff, std::ifstream& in) {
  std::vector<Region> regions;
  const auto& header = *tiff.header;
  const std::size_t width = header.bigTiff ? 8 : 4;
  for (const auto& problem : tiff.problems) {
    if (problem.kind != structure::ProblemKind::IfdOutsideFile || !problem.offset) continue;
    const std::string bytes = ReadAt(in, *problem.offset, width, tiff.fileSize, width);
    if (bytes.size() != width) continue;
    std::uint64_t target = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t at =
          header.byteOrder == structure::ByteOrder::LittleEndian ? width - 1 - i : i;
      target = target << 8 | static_cast<unsigned char>(bytes[at]);
    }
    Region region;
    region.kind = RegionKind::EntryTable;
    region.offset = target;
    region.length = header.bigTiff ? 8 : 2;
    region.ifd = "(outside the file)";
    regions.push_back(std::move(region));
  }
  return regions;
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

int RunMap(const MapOptions& options) {
  structure::TiffStructure tiff;
  try {
    tiff = structure::ReadFile(options.input);
  } catch (const std::system_error& error) {
    throw FatalError(DisplayName(options.input) + ": " + CannotRead(ReadFailure(error)));
  }
  if (!tiff.header) {
    const std::string why =
        tiff.problems.empty() ? "not a TIFF file" : tiff.problems.front().message;
    throw FatalError(DisplayName(options.input) + ": " + why);
  }
  std::ifstream in(options.input, std::ios::binary);
  const structure::Layout layout = structure::LayoutOf(tiff, DirectoriesOutside(tiff, in));

  std::map<std::pair<std::string, std::uint64_t>, std::uint16_t> typeOf;  // (ifd, tag) -> type
  TagSets sets;
  for (const auto& directory : tiff.ifds) {
    sets.emplace(directory.path, structure::TagSetOf(directory));
    for (const auto& entry : directory.entries)
      typeOf.emplace(std::pair{directory.path, entry.tag}, entry.type);
  }

  MapPage page;
  page.fileName = options.input;
  page.format = Format(tiff);
  page.layout = &layout;
  page.details.reserve(layout.regions.size());
  for (const Region& region : layout.regions) {
    RegionDetail detail;
    detail.label = FieldLabel(sets, region);
    detail.firstBytes = ReadAt(in, region.offset, region.length, layout.fileSize, kFirstBytes);
    if (region.kind == RegionKind::ValueBlock) {
      const auto type = typeOf.find({region.ifd, region.tag});
      if (type != typeOf.end() && type->second == 2) {
        detail.text = ReadAt(in, region.offset, region.length, layout.fileSize, kTextBytes);
      }
    }
    page.details.push_back(std::move(detail));
  }
  for (const auto& problem : tiff.problems) page.problems.push_back(problem.message);

  Buffer out;
  WriteMapPage(out, page);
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
