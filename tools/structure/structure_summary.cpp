// inspect --summary. A directory's line is made from its own entries; lines of one kind (the
// main chain's pages, each page's first SubIFD, ...) that are equal and follow one another are
// folded, so a file of thousands of like pages takes a few lines.
#include "tools/structure/structure_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "structure/tag_numbers.h"
#include "structure/values.h"
#include "structure/vocabulary.h"
#include "tools/text/number_text.h"

namespace morvane::tools {
namespace {

namespace st = morvane::structure;

// Builds the summary in one pass over the directories, then prints it in one of two shapes.
// AppendInspectSummary counts every directory as a page or by the tag that points at it, and turns
// each image directory into an Image with ImageOf and a line of text with LineOf. That text is
// also the key for folding: a directory joins the latest Run of its KindOf when the lines are
// equal, otherwise it starts a new Run. Both the JSON and the text branch then print from the same
// runs and counts, so any change to LineOf's wording also changes what gets folded.
constexpr std::uint16_t kNewSubfileType = 254;
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kPlanar = 284;
constexpr std::uint16_t kTileWidth = 322;
constexpr std::uint16_t kTileLength = 323;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kSampleFormat = 339;

// One directory's facts, as far as its entries give them.
struct Image {
  // Unset means the tag is absent or its values were not read. The defaults are filled in by
  // LineOf, so JSON can still print null for these.
  std::optional<std::uint64_t> width, height, samples, compression, photometric, planar, tileWidth,
      tileLength, subfileType;
  std::vector<std::uint64_t> bits, sampleFormats;
  std::optional<std::uint64_t> strips, tiles;  // offsets counted
  // Not set by ImageOf, since problems are held by the file and not by the directory. The caller
  // must fill it in before LineOf, which makes it part of the compared line.
  std::size_t problems = 0;
};

// The first entry wins when a tag occurs twice. The pointer leads into the directory's own
// entries, so it is good only while they stay unchanged.
const st::Entry* Find(const st::Directory& directory, std::uint16_t tag) {
  for (const st::Entry& entry : directory.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// The valuesRead test keeps an entry whose values were not read from being taken for one with a
// value.
std::optional<std::uint64_t> First(const st::Directory& directory, std::uint16_t tag) {
  const st::Entry* entry = Find(directory, tag);
  if (entry == nullptr || !entry->valuesRead) return std::nullopt;
  return st::UnsignedAt(entry->values, 0);
}

// All values or none: when UnsignedValues gives no list the result is empty, just as for an absent
// tag.
std::vector<std::uint64_t> All(const st::Directory& directory, std::uint16_t tag) {
  const st::Entry* entry = Find(directory, tag);
  if (entry == nullptr || !entry->valuesRead) return {};
  return st::UnsignedValues(entry->values).value_or(std::vector<std::uint64_t>{});
}

// Takes the entry's count and not its values, so it works without valuesRead and a long offset
// list costs nothing here.
std::optional<std::uint64_t> Counted(const st::Directory& directory, std::uint16_t tag) {
  const st::Entry* entry = Find(directory, tag);
  if (entry == nullptr) return std::nullopt;
  return entry->count;
}

Image ImageOf(const st::Directory& directory) {
  Image image;
  image.width = First(directory, kImageWidth);
  image.height = First(directory, kImageLength);
  image.samples = First(directory, kSamplesPerPixel);
  image.compression = First(directory, kCompression);
  image.photometric = First(directory, kPhotometric);
  image.planar = First(directory, kPlanar);
  image.tileWidth = First(directory, kTileWidth);
  image.tileLength = First(directory, kTileLength);
  image.subfileType = First(directory, kNewSubfileType);
  image.bits = All(directory, kBitsPerSample);
  image.sampleFormats = All(directory, kSampleFormat);
  image.strips = Counted(directory, kStripOffsets);
  image.tiles = Counted(directory, kTileOffsets);
  return image;
}

std::string Or(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "?";
}

// A value with a known name shows both, as "name (number)"; one without shows the bare number, and
// an unset one "?".
std::string Named(std::uint16_t tag, const std::optional<std::uint64_t>& value) {
  if (!value) return "?";
  const auto name = st::ValueName(st::TagSet::Tiff, tag, *value);
  return name ? fmt::format("{} ({})", *name, *value) : std::to_string(*value);
}

// "8" when every sample has it, else "8/8/16"; `fallback` for none given.
std::string PerSample(const std::vector<std::uint64_t>& values, std::string fallback) {
  // This test also guards the values[0] used just below.
  if (values.empty()) return fallback;
  if (std::all_of(values.begin(), values.end(), [&](std::uint64_t v) { return v == values[0]; })) {
    return std::to_string(values[0]);
  }
  std::string text;
  for (const std::uint64_t value : values) {
    if (!text.empty()) text.push_back('/');
    text += std::to_string(value);
  }
  return text;
}

// Fills in TIFF's defaults for unset facts: one sample, one bit, unsigned integer, compression 1,
// chunky. Size and photometric have no default and show "?". For example, 512 by 256 with 3
// samples, bits 8, 8, 8 and no sample format begins "512 x 256, 3 samples of 8 bits unsigned
// integer, chunky".
std::string LineOf(const Image& image) {
  std::string formats;
  if (image.sampleFormats.empty()) {
    formats = "unsigned integer";
  } else {
    for (const std::uint64_t format : image.sampleFormats) {
      const auto name = st::ValueName(st::TagSet::Tiff, kSampleFormat, format);
      const std::string text = name ? *name : std::to_string(format);
      if (formats.find(text) == std::string::npos) formats += (formats.empty() ? "" : "/") + text;
    }
  }
  const std::uint64_t samples = image.samples.value_or(1);
  const std::string bits = PerSample(image.bits, "1");
  std::string line =
      fmt::format("{} x {}, {} sample{} of {} bit{} {}", Or(image.width), Or(image.height), samples,
                  samples == 1 ? "" : "s", bits, bits == "1" ? "" : "s", formats);
  // The layout matters only with more than one sample, so it is left out for a single one.
  if (samples > 1) line += image.planar.value_or(1) == 2 ? ", planar" : ", chunky";
  line += fmt::format(", compression {}, {}", Named(kCompression, image.compression.value_or(1)),
                      Named(kPhotometric, image.photometric));
  // Tiles go first: a directory with both offset tags is described by its tiles alone, and the
  // JSON branch prints null for its strips to match.
  if (image.tiles) {
    line += fmt::format(", {} tile{} of {} x {}", *image.tiles, *image.tiles == 1 ? "" : "s",
                        Or(image.tileWidth), Or(image.tileLength));
  } else if (image.strips) {
    line += fmt::format(", {} strip{}", *image.strips, *image.strips == 1 ? "" : "s");
  } else {
    line += ", no strips or tiles";
  }
  // Zero is the tag's default and says nothing special, so it adds no text; neither does a value
  // without a name.
  if (image.subfileType.value_or(0) != 0) {
    if (const auto meaning = st::ValueName(st::TagSet::Tiff, kNewSubfileType, *image.subfileType)) {
      line += ", " + *meaning;
    }
  }
  // Being part of the line, the problem count splits runs: a page with a problem does not fold
  // into like pages that have none.
  if (image.problems > 0) {
    line += fmt::format("; {} problem{}", image.problems, image.problems == 1 ? "" : "s");
  }
  return line;
}

// The directory's kind: its path with the page number left out ("*", "*/sub0", "*/exif").
std::string KindOf(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? "*" : "*" + path.substr(slash);
}

// A main-chain directory counts even without a width, so a damaged page is still listed. One below
// another needs ImageWidth, which leaves out directories that hold only metadata; they still
// appear in the sub-IFD counts.
bool IsImage(const st::Directory& directory) {
  return !directory.parent || Find(directory, kImageWidth) != nullptr;
}

// Returns views of string literals, so the caller can keep them as map keys without owning a copy.
// The JSON branch writes them unescaped, so a new name must need no escaping.
std::string_view PointerName(const std::optional<std::uint16_t>& tag) {
  if (!tag) return "other";
  switch (*tag) {
    case 330:
      return "SubIFDs";
    case 34665:
      return "EXIF";
    case 34853:
      return "GPS";
    case 40965:
      return "Interoperability";
    default:
      return "IFD-typed";
  }
}

struct Run {
  std::string kind;
  // The two ends of the run, not a solid range: directories of other kinds may lie between them.
  // With directories 0, 0/sub0, 1, 1/sub0 all alike by kind, the "*" run has first 0, last 2 and
  // count 2.
  std::size_t first = 0;  // directory indices
  std::size_t last = 0;
  std::size_t count = 0;
  std::string line;
  Image image;
};

}  // namespace

void AppendInspectSummary(Buffer& out, std::string_view path, const st::TiffStructure& file,
                          bool json) {
  std::vector<std::size_t> problemsOf(file.ifds.size());
  for (const st::Problem& problem : file.problems) {
    // A problem tied to no directory, or to an index outside the list, is skipped here but still
    // counts in the file's total, so the lines' counts may add up to less.
    if (problem.ifd && *problem.ifd < problemsOf.size()) ++problemsOf[*problem.ifd];
  }
  std::size_t pages = 0;
  std::map<std::string_view, std::size_t> pointed;  // sub-IFDs by the tag that points at them
  // Runs in the order their kind first appears, each kind's runs in reading order.
  std::vector<std::string> kinds;
  std::map<std::string, std::vector<Run>> runs;
  for (std::size_t i = 0; i < file.ifds.size(); ++i) {
    const st::Directory& directory = file.ifds[i];
    if (directory.parent) {
      ++pointed[PointerName(directory.parentTag)];
    } else {
      ++pages;
    }
    // Comes after the page and sub-IFD counting, so directories without a line are still counted.
    if (!IsImage(directory)) continue;
    Image image = ImageOf(directory);
    image.problems = problemsOf[i];
    std::string line = LineOf(image);
    const std::string kind = KindOf(directory.path);
    // The map sorts its kinds by name, so kinds records each one once, on first insertion, to keep
    // reading order for the output.
    auto [at, added] = runs.try_emplace(kind);
    if (added) kinds.push_back(kind);
    // Only the latest run of the kind is compared, so lines A, A, B, A make three runs with counts
    // 2, 1 and 1.
    if (!at->second.empty() && at->second.back().line == line) {
      at->second.back().last = i;
      ++at->second.back().count;
    } else {
      // The line is moved only here, after the comparison. The image kept is that of the run's
      // first directory and supplies the JSON fields for the whole run.
      at->second.push_back({kind, i, i, 1, std::move(line), image});
    }
  }
  std::string subIfds;
  std::size_t subCount = 0;
  for (const auto& [name, count] : pointed) {
    subIfds += fmt::format("{}{} {}", subIfds.empty() ? "" : ", ", Thousands(count), name);
    subCount += count;
  }

  if (json) {
    out.append(std::string_view("{\"file\": "));
    AppendJsonName(out, path);
    fmt::format_to(std::back_inserter(out), ", \"fileSize\": {}", file.fileSize);
    if (file.header) {
      fmt::format_to(std::back_inserter(out), ", \"format\": \"{}\", \"byteOrder\": \"{}\"",
                     file.header->bigTiff ? "BigTIFF" : "TIFF",
                     file.header->byteOrder == st::ByteOrder::LittleEndian ? "II" : "MM");
    } else {
      out.append(std::string_view(", \"format\": null, \"byteOrder\": null"));
    }
    // Doubled braces are fmt's way to write a literal one; the object opened here is closed by the
    // "}}" after the loop.
    fmt::format_to(std::back_inserter(out), ", \"pages\": {}, \"subIfds\": {{", pages);
    bool firstName = true;
    for (const auto& [name, count] : pointed) {
      fmt::format_to(std::back_inserter(out), "{}\"{}\": {}", firstName ? "" : ", ", name, count);
      firstName = false;
    }
    fmt::format_to(std::back_inserter(out), "}}, \"problems\": {}, \"groups\": [",
                   file.problems.size());
    bool firstRun = true;
    const auto number = [](const std::optional<std::uint64_t>& value) {
      return value ? std::to_string(*value) : std::string("null");
    };
    const auto list = [](const std::vector<std::uint64_t>& values) {
      return fmt::format("[{}]", fmt::join(values, ", "));
    };
    for (const std::string& kind : kinds) {
      for (const Run& run : runs[kind]) {
        const Image& image = run.image;
        out.append(std::string_view(firstRun ? "{\"first\": " : ", {\"first\": "));
        firstRun = false;
        AppendJsonName(out, file.ifds[run.first].path);
        out.append(std::string_view(", \"last\": "));
        AppendJsonName(out, file.ifds[run.last].path);
        // These fields hold what the entries gave, null or an empty list where nothing was given,
        // while "summary" carries the line with defaults filled in.
        fmt::format_to(std::back_inserter(out),
                       ", \"count\": {}, \"width\": {}, \"height\": {}, \"samples\": {}, "
                       "\"bitsPerSample\": {}, \"sampleFormat\": {}, \"compression\": {}, "
                       "\"photometric\": {}, \"planar\": {}, \"strips\": {}, \"tiles\": {}, "
                       "\"problems\": {}, \"summary\": ",
                       run.count, number(image.width), number(image.height), number(image.samples),
                       list(image.bits), list(image.sampleFormats), number(image.compression),
                       number(image.photometric), number(image.planar),
                       image.tiles ? "null" : number(image.strips), number(image.tiles),
                       image.problems);
        AppendJsonName(out, run.line);
        out.push_back('}');
      }
    }
    out.append(std::string_view("]}\n"));
    return;
  }

  out.append(std::string_view("File "));
  AppendTerminalName(out, path);
  fmt::format_to(std::back_inserter(out), " ({} bytes)\n", file.fileSize);
  // Without a header there are no pages to describe, so the text form stops after the first
  // problem's message. JSON goes on with null format and byte order.
  if (!file.header) {
    out.append(std::string_view("  not TIFF"));
    if (!file.problems.empty()) {
      out.append(std::string_view(": "));
      AppendTerminalName(out, file.problems.front().message);
    }
    out.push_back('\n');
    return;
  }
  const bool little = file.header->byteOrder == st::ByteOrder::LittleEndian;
  fmt::format_to(std::back_inserter(out), "  {}, byte order {} ({}-endian), {} page{}",
                 file.header->bigTiff ? "BigTIFF" : "TIFF", little ? "II" : "MM",
                 little ? "little" : "big", Thousands(pages), pages == 1 ? "" : "s");
  if (subCount > 0) {
    fmt::format_to(std::back_inserter(out), ", {} sub-IFD{} ({})", Thousands(subCount),
                   subCount == 1 ? "" : "s", subIfds);
  }
  if (file.problems.empty()) {
    out.append(std::string_view(", no problems\n"));
  } else {
    fmt::format_to(std::back_inserter(out), ", {} problem{} (morvane inspect lists them)\n",
                   Thousands(file.problems.size()), file.problems.size() == 1 ? "" : "s");
  }
  // The paths column as wide as its widest entry.
  std::vector<std::pair<std::string, const Run*>> rows;
  for (const std::string& kind : kinds) {
    for (const Run& run : runs[kind]) {
      const std::string& first = file.ifds[run.first].path;
      const std::string& last = file.ifds[run.last].path;
      std::string where;
      // One directory shows as "3", a run of pages as "0-4", and a run of another kind as "0/sub0
      // .. 4/sub0". The last may pass over pages that have no such directory, so the count printed
      // beside it is what tells how many there are.
      if (run.count == 1) {
        where = first;
      } else if (kind == "*") {
        where = first + "-" + last;
      } else {
        where = first + " .. " + last;
      }
      // The pointer stays good because runs gets no new elements after the first loop; the lookups
      // by kind find only keys already there.
      rows.emplace_back(std::move(where), &run);
    }
  }
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [where, run] : rows) {
    out.append(std::string_view("  "));
    AppendTerminalName(out, where);
    // width is the largest of these sizes, so the subtraction cannot wrap below zero, and the 2
    // keeps a gap after the widest path.
    out.append(std::string(width - where.size() + 2, ' '));
    if (run->count > 1)
      fmt::format_to(std::back_inserter(out), "{} alike: ", Thousands(run->count));
    out.append(run->line);
    out.push_back('\n');
  }
}

}  // namespace morvane::tools
