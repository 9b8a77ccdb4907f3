// The run's sums for check --report, --csv and --summary-json.
#include "tools/structure/run_record.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <utility>

#include "structure/tag_numbers.h"
#include "structure/values.h"
#include "structure/vocabulary.h"
#include "tools/structure/map_file.h"
#include "tools/structure/report_page.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

// Boils each checked file down to a flat record, then adds the records up into run totals and page
// rows. FillRecord counts a file's findings by severity and rule, and its images by the named
// values of a few tags. Sum may take files in any order, but List needs them in input order, as
// row numbers, rule indices, first hits and message numbers all follow from it. Merge then brings
// in totals summed elsewhere. The naming helpers return views that may point into thread-local
// text, so CountFacet copies each value before the next helper runs.
constexpr std::uint16_t kSampleFormat = 339;

// The first entry with the tag wins if a directory repeats it. The pointer leads into `ifd` and is
// null when the tag is absent.
const structure::Entry* TagEntry(const structure::Directory& ifd, std::uint16_t tag) {
  for (const structure::Entry& entry : ifd.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// "LZW (5)", "7" for a value no standard names, "(absent)" without the tag; several distinct
// values joined by commas.
std::string NameOf(std::uint16_t tag, std::uint64_t value) {
  const auto name = structure::ValueName(structure::TagSet::Tiff, tag, value);
  return name ? fmt::format("{} ({})", *name, value) : fmt::format("{}", value);
}

// NameOf for one value, from a cache of this thread's (the same few values come file after
// file); bounded, as a hostile batch may hold any number of values. Valid until the next call.
const std::string& CachedName(std::uint16_t tag, std::uint64_t value) {
  constexpr std::size_t kMostNames = 4096;
  thread_local std::map<std::pair<std::uint16_t, std::uint64_t>, std::string> names;
  thread_local std::string uncached;
  const auto key = std::pair{tag, value};
  if (const auto known = names.find(key); known != names.end()) return known->second;
  // A std::map never moves its strings, so a cached name stays put as others are added. Once the
  // map is full, known values are still found there, and only new ones go through `uncached`,
  // which the next such value overwrites.
  if (names.size() < kMostNames) return names.emplace(key, NameOf(tag, value)).first->second;
  uncached = NameOf(tag, value);
  return uncached;
}

// The tag's value named, valid until the next call on this thread.
std::string_view Named(const structure::Directory& ifd, std::uint16_t tag,
                       std::string_view absent) {
  const structure::Entry* entry = TagEntry(ifd, tag);
  if (entry == nullptr) return absent;
  // The usual single value skips building a vector. One that does not read as unsigned falls
  // through to the list below, which decides whether it is "(unreadable)".
  if (structure::ValueCount(entry->values) == 1) {
    const auto value = structure::UnsignedAt(entry->values, 0);
    if (value) return CachedName(tag, *value);
  }
  const auto values = structure::UnsignedValues(entry->values);
  if (!values || values->empty()) return "(unreadable)";
  // Order and repeats must not split the counts: values 5, 1, 5 and 1, 5 both come out as the
  // names of 1 and 5, in that order.
  std::vector<std::uint64_t> distinct = *values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  thread_local std::string text;
  text.clear();
  for (const std::uint64_t value : distinct) {
    if (!text.empty()) text += ", ";
    text += CachedName(tag, value);
    // Checked after a name is added, so the text ends with a whole name and may run a little past
    // 80 bytes.
    if (text.size() > 80) break;
  }
  return text;
}

// "8,8,8": every sample's depth as stored (a long list cut); valid until the next call on this
// thread.
std::string_view Bits(const structure::Directory& ifd) {
  const structure::Entry* entry = TagEntry(ifd, structure::tags::BitsPerSample);
  // TIFF's default depth is 1 bit; the wording keeps images that rely on it apart from those that
  // store a 1.
  if (entry == nullptr) return "1 (absent)";
  if (structure::ValueCount(entry->values) == 1) {
    // One sample (most bilevel and grey images): its depth, without a list.
    thread_local char digits[24];
    const auto value = structure::UnsignedAt(entry->values, 0);
    if (value) {
      // A 64-bit number has at most 20 digits, so it fits the buffer uncut and end.size is the
      // length written.
      const auto end = fmt::format_to_n(digits, sizeof digits, "{}", *value);
      return {digits, end.size};
    }
  }
  const auto values = structure::UnsignedValues(entry->values);
  if (!values || values->empty()) return "(unreadable)";
  thread_local std::string text;
  text.clear();
  for (std::size_t i = 0; i < values->size(); ++i) {
    // Unlike Named, this keeps order and repeats, since each place is a sample. Ten samples of 16
    // bits give eight times "16" and then the ellipsis.
    if (i == 8) {
      text += ",\u2026";
      break;
    }
    fmt::format_to(std::back_inserter(text), "{}{}", i == 0 ? "" : ",", (*values)[i]);
  }
  return text;
}

// Goes by which offset tags are present, not by their values. Exactly one of the four texts comes
// back for an image, and RunRecord::Sum relies on that to count images.
std::string_view Organisation(const structure::Directory& ifd) {
  const bool tiled = TagEntry(ifd, structure::tags::TileOffsets) != nullptr;
  const bool stripped = TagEntry(ifd, structure::tags::StripOffsets) != nullptr;
  if (tiled && stripped) return "tiled and stripped";
  if (tiled) return "tiled";
  return stripped ? "stripped" : "neither";
}

// An image: a directory of the main chain or one a SubIFDs entry points at.
bool IsImage(const structure::TiffStructure& tiff, const structure::Directory& ifd) {
  if (!ifd.parent) return true;
  // The parent must also be a directory that was read: an index past the end of `ifds` does not
  // count as an image.
  return ifd.parentTag == structure::tags::SubIFDs && *ifd.parent < tiff.ifds.size();
}

// The bin of a histogram whose bins double: 0 for `value` < 1 (in units), then b for
// [2^(b-1), 2^b).
int DoublingBin(std::uint64_t value) {
  // The bit width is the bin: 5 needs three bits, so it lands in bin 3, which holds 4 to 7.
  return value == 0 ? 0 : static_cast<int>(std::bit_width(value));
}

}  // namespace

// A linear search will do for the few distinct values of one file. Facet and text must both match,
// as two facets can share a text such as "(unreadable)".
void FileRecord::CountFacet(Facet facet, std::string_view value, std::size_t images) {
  for (FacetCount& known : facets) {
    if (known.facet == facet && ValueOf(known) == value) {
      known.count += images;
      return;
    }
  }
  // The value is kept as an offset, not a view, because appending to facetTexts may move the text.
  // The offset is taken before the append, so it marks where the value starts.
  facets.push_back({facet, static_cast<std::uint32_t>(facetTexts.size()),
                    static_cast<std::uint32_t>(value.size()), images});
  facetTexts.append(value);
}

FileRecord RecordOf(const std::string& path, const structure::TiffStructure& tiff,
                    const std::vector<structure::Finding>& findings, Verdict verdict) {
  FileRecord file;
  FillRecord(file, path, tiff, findings, verdict);
  return file;
}

void FillRecord(FileRecord& file, const std::string& path, const structure::TiffStructure& tiff,
                const std::vector<structure::Finding>& findings, Verdict verdict) {
  file.path = path;
  file.verdict = verdict;
  file.counts = {};
  file.size = tiff.fileSize;
  file.pages = 0;
  file.worstSeverity.reset();
  file.worstRule = {};
  file.worstMessage.clear();
  file.rules.clear();
  file.facets.clear();
  file.facetTexts.clear();
  file.format = {};
  file.byteOrder = {};
  file.map.clear();
  // List takes a non-empty rowText as made for this very file, so text left from the file before
  // would put the wrong path and map link in the row.
  file.rowText.clear();
  file.rowMap.clear();
  if (!tiff.header) {
    struct stat status {};
    // If stat fails too, the size taken from `tiff` above stays.
    if (::stat(path.c_str(), &status) == 0) file.size = static_cast<std::uint64_t>(status.st_size);
  }
  // A damaged file gives thousands of findings of a few rules, mostly one rule after another:
  // the rule of the finding before is tried first, by its text's address (a rule id is one
  // text of the catalogue's or the policy's), then by value.
  const auto same = [](std::string_view a, std::string_view b) {
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
  };
  std::size_t last = 0;
  for (const structure::Finding& finding : findings) {
    const auto severity = static_cast<std::size_t>(finding.severity);
    ++file.counts[severity];
    // The strict comparison keeps the first finding among equals: after a warning A, an error B
    // and an error C, the worst is B.
    if (!file.worstSeverity || finding.severity > *file.worstSeverity) {
      file.worstSeverity = finding.severity;
      file.worstRule = finding.rule;
      file.worstMessage.assign(finding.message, 0, kMessageBytes);
    }
    // For rules X, X, Y, X the second X matches at once, Y is searched for and added at index 1,
    // and the last X is found again at index 0. The size check covers the first finding, when
    // `rules` is still empty.
    if (last >= file.rules.size() || !same(file.rules[last].rule, finding.rule)) {
      last = 0;
      while (last < file.rules.size() && !same(file.rules[last].rule, finding.rule)) ++last;
      if (last == file.rules.size()) file.rules.push_back({finding.rule, {}});
    }
    ++file.rules[last].counts[severity];
  }
  // Sorting waits until the counting is done, since `last` is an index into the unsorted list.
  std::sort(file.rules.begin(), file.rules.end(),
            [](const auto& a, const auto& b) { return a.rule < b.rule; });
  // Without a header only the format is counted: pages stay 0, the byte order stays empty and no
  // image facet is touched.
  if (!tiff.header) {
    file.format = "not TIFF or unreadable";
    file.CountFacet(Facet::Format, file.format);
    return;
  }
  file.format = tiff.header->bigTiff ? "BigTIFF" : "classic TIFF";
  file.byteOrder = tiff.header->byteOrder == structure::ByteOrder::LittleEndian
                       ? "little-endian (II)"
                       : "big-endian (MM)";
  file.CountFacet(Facet::Format, file.format);
  file.CountFacet(Facet::ByteOrder, file.byteOrder);
  for (const structure::Directory& ifd : tiff.ifds) {
    // Pages and images differ: a main chain of one directory with two SubIFDs gives 1 page and 3
    // images.
    if (!ifd.parent) ++file.pages;
    if (!IsImage(tiff, ifd)) continue;
    // A missing tag is counted under a text of its own rather than skipped, so the counts of each
    // facet below add up to the file's images.
    file.CountFacet(Facet::Compression, Named(ifd, structure::tags::Compression, "none given (1)"));
    file.CountFacet(Facet::Photometric,
                    Named(ifd, structure::tags::PhotometricInterpretation, "none given"));
    file.CountFacet(Facet::BitsPerSample, Bits(ifd));
    file.CountFacet(Facet::SampleFormat,
                    Named(ifd, kSampleFormat, "unsigned integer (none given)"));
    file.CountFacet(Facet::Organisation, Organisation(ifd));
  }
}

void FillRowText(std::string& path, std::string& map, const FileRecord& file,
                 std::string_view mapsHref) {
  Buffer text;
  AppendScriptJson(text, file.path);
  path.assign(text.data(), text.size());
  if (file.map.empty()) {
    // The row needs a literal in this place even without a map, so it gets an empty string.
    map.assign("\"\"");
    return;
  }
  text.clear();
  // Only the file name is escaped as a URL path here; `mapsHref` is one already.
  AppendScriptJson(text, std::string(mapsHref) + UrlPath(file.map));
  map.assign(text.data(), text.size());
}

std::string OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    // The kernel ends each argument with a NUL. If the last one is missing, the rest of the text
    // is taken as the last argument.
    if (end == std::string::npos) end = raw.size();
    const std::string argument = DisplayName(std::string_view(raw).substr(start, end - start));
    if (!line.empty()) line += ' ';
    // An empty argument is quoted as well, or it would vanish from the line.
    const bool plain = !argument.empty() &&
                       argument.find_first_of(" \t'\"\\$`!*?[]{}()<>|&;#~") == std::string::npos;
    if (plain) {
      line += argument;
    } else {  // quoted as a shell would take it back
      line += '\'';
      // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
      // and opens them again: it's becomes 'it'\''s'.
      for (const char c : argument) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += '\'';
    }
    start = end + 1;
  }
  return line;
}

void RunRecord::Sum(const FileRecord& file) {
  ++files_;
  ++verdicts_[static_cast<int>(file.verdict)];
  for (std::size_t i = 0; i < 3; ++i) counts_[i] += file.counts[i];
  bytes_ += file.size;
  // Bins count whole KiB: 3000 bytes is 2 KiB, which goes to bin 2, for 2 up to but not including
  // 4 KiB.
  sizeBins_[DoublingBin(file.size / 1024)] += 1;
  // Taking 1 off first puts a power of two at the top of its bin: 3 and 4 pages both give bin 3,
  // while 5 to 8 give bin 4. PageBinLabel undoes this same shift, so the two must change together.
  pageBins_[file.pages == 0 ? 0 : DoublingBin(file.pages - 1) + 1] += 1;
  for (const FileRecord::FacetCount& facet : file.facets) {
    Distribution& values = distributions_[static_cast<int>(facet.facet)];
    const std::string_view value = file.ValueOf(facet);
    auto known = values.find(value);
    // The lookup works on the view, so a string is built only for a value not seen before.
    if (known == values.end()) known = values.emplace(value, 0).first;
    known->second += facet.count;
    // Each image has one Organisation value, so this facet's counts add up to the number of
    // images.
    if (facet.facet == Facet::Organisation) images_ += facet.count;
  }
  for (const FileRecord::RuleCount& hit : file.rules) {
    // The key is a view, so the rule's text must outlive this record. A file holds each rule once,
    // which makes `files` a count of files, not of findings.
    RuleTotal& total = rules_[hit.rule];
    for (std::size_t i = 0; i < 3; ++i) total.findings[i] += hit.counts[i];
    ++total.files;
  }
}

void RunRecord::List(const FileRecord& file) {
  // The number is used up even when the file is left out below, so it remains the file's place in
  // the run.
  const std::size_t number = placed_++;
  // Every file that is not valid is listed; a valid one while there is room, or when it is
  // among the first a rule hit (so each of those links has its row).
  bool firstHit = false;
  for (const FileRecord::RuleCount& hit : file.rules) {
    const auto known = rules_.find(hit.rule);
    if (known == rules_.end() || known->second.first.size() < kFirstHits) firstHit = true;
  }
  const bool listed = file.verdict != Verdict::Valid || validRows_ < validRowLimit_ || firstHit;
  if (!listed) {
    ++validLeftOut_;
    return;
  }
  if (file.verdict == Verdict::Valid) ++validRows_;
  // Given to a sink, the row is refilled file after file; kept, each is a row of its own.
  Row own;
  Row& row = rowSink_ ? sunk_ : own;
  row.rules.clear();
  for (const FileRecord::RuleCount& hit : file.rules) {
    RuleTotal& total = rules_[hit.rule];
    if (total.first.size() < kFirstHits) total.first.push_back({number, file.path});
    // A rule's index is the length of ruleOrder_ when it is first met, so map and list must grow
    // together: the first rule listed gets 0, the next new one 1.
    auto [index, added] =
        ruleIndex_.try_emplace(hit.rule, static_cast<std::uint16_t>(ruleOrder_.size()));
    if (added) ruleOrder_.push_back(hit.rule);
    row.rules.push_back(index->second);
  }
  row.number = number;
  row.verdict = file.verdict;
  row.counts = file.counts;
  row.size = file.size;
  row.pages = file.pages;
  row.worstSeverity = file.worstSeverity;
  row.worstRule = -1;
  if (file.worstSeverity) {
    const auto known = ruleIndex_.find(file.worstRule);
    if (known != ruleIndex_.end()) row.worstRule = known->second;
  }
  // Even an empty path would give a literal with its quotes, so empty text can only mean that no
  // worker made it.
  if (file.rowText.empty()) {
    FillRowText(row.path, row.map, file, info.mapsHref);
  } else {
    row.path = file.rowText;
    row.map = file.rowMap;
  }
  PutMessage(row.message, file.worstMessage);
  if (rowSink_) {
    // `row` is overwritten by the next listed file, so the sink has to use or copy it before it
    // returns.
    rowSink_(row);
  } else {
    rows_.push_back(std::move(own));
  }
}

void RunRecord::PutMessage(std::string& into, std::string_view message) {
  into.clear();
  auto known = messageIndex_.find(message);
  if (known == messageIndex_.end() && messageIndex_.size() < kTableMessages) {
    // Nothing is ever removed from the index, so its size before the insertion is the message's
    // position in the table.
    const auto number = static_cast<std::uint32_t>(messageIndex_.size());
    known = messageIndex_.emplace(std::string(message), number).first;
    Buffer text;
    if (number > 0) text.push_back(',');
    AppendScriptJson(text, message);
    messageTable_.append(text.data(), text.size());
  }
  // A row holds either a bare number, for a message in the table, or a quoted string. Messages
  // already numbered keep using their number after the table is full.
  if (known != messageIndex_.end()) {
    fmt::format_to(std::back_inserter(into), "{}", known->second);
    return;
  }
  Buffer text;
  AppendScriptJson(text, message);
  into.assign(text.data(), text.size());
}

// Rows, first hits, rule indices and messages are not carried over, since they come from List and
// depend on input order. Rules that List has already entered here without totals simply gain them.
void RunRecord::Merge(const RunRecord& sums) {
  files_ += sums.files_;
  for (std::size_t i = 0; i < 3; ++i) {
    verdicts_[i] += sums.verdicts_[i];
    counts_[i] += sums.counts_[i];
  }
  bytes_ += sums.bytes_;
  images_ += sums.images_;
  for (const auto& [bin, n] : sums.sizeBins_) sizeBins_[bin] += n;
  for (const auto& [bin, n] : sums.pageBins_) pageBins_[bin] += n;
  for (std::size_t f = 0; f < kFacetCount; ++f) {
    for (const auto& [value, n] : sums.distributions_[f]) distributions_[f][value] += n;
  }
  for (const auto& [rule, theirs] : sums.rules_) {
    RuleTotal& total = rules_[rule];
    for (std::size_t i = 0; i < 3; ++i) total.findings[i] += theirs.findings[i];
    total.files += theirs.files;
  }
}

std::string SizeBinLabel(int bin) {
  if (bin == 0) return "under 1 KiB";
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  // [2^(bin-1), 2^bin) KiB
  const int low = bin - 1;
  // Ten powers of two make one unit, and the last unit takes all the rest: power 50 shows as 1024
  // PiB.
  const auto unitOf = [](int power) { return std::min(power / 10, 4); };
  const auto show = [&](int power) {
    const int unit = unitOf(power);
    return fmt::format("{} {}", std::uint64_t{1} << (power - unit * 10), kUnits[unit]);
  };
  // Each end picks its own unit, so bin 10 runs from 512 KiB to 1 MiB.
  return show(low) + "\u2013" + show(low + 1);
}

std::string PageBinLabel(int bin) {
  if (bin == 0) return "0 pages";
  if (bin == 1) return "1 page";
  // Bin 4 gives 4 + 1 = 5 up to 8 pages. In bin 2 both ends are 2, so a single number is shown.
  const std::uint64_t low = (std::uint64_t{1} << (bin - 2)) + 1;
  const std::uint64_t high = std::uint64_t{1} << (bin - 1);
  return low == high ? fmt::format("{} pages", low) : fmt::format("{}\u2013{} pages", low, high);
}

}  // namespace morvane::tools
