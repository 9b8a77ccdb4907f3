// inspect: each file's whole structure through structure/, in input order, by RunBatch. Serial,
// a report goes out as it is made (a file of many IFDs is never held whole); with -j N the
// workers' reports are held in the pool's slots until those before them are written.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "structure/byte_source.h"
#include "structure/reader.h"
#include "tools/batch/failure.h"
#include "tools/batch/run_batch.h"
#include "tools/structure/commands.h"
#include "tools/structure/read_failure.h"
#include "tools/structure/structure_report.h"
#include "tools/structure/structure_summary.h"

namespace morvane::tools {
namespace {

// One thread's reading: `scratch` is what the previous file's walk on this thread left, for
// this one to reuse.
// Standard input, whole (a structure is read by offsets, in any order).
std::vector<std::uint8_t> ReadStandardInput() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(stdin)) throw std::system_error(errno, std::generic_category(), "standard input");
  return bytes;
}

class InspectJob final : public FileJob {
 public:
  explicit InspectJob(const InspectOptions& options) : options_(options) {
    view_.ifds = options.ifds;
    for (const std::string& tag : options.tags) {
      if (const auto number = TagNumberOf(tag)) {
        view_.tagNumbers.push_back(*number);
      } else {
        std::string lower = tag;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        view_.tagNames.push_back(std::move(lower));
      }
    }
  }

  // The whole structure from a source, then the report: for standard input, a selection and
  // --hex (which reads the values' bytes again from the same source).
  void ReadWhole(const std::string& path, FileResult& report) {
    std::vector<std::uint8_t> input;
    std::unique_ptr<structure::ByteSource> source;
    structure::FileBlock block;
    if (path == "-") {
      input = ReadStandardInput();
      source = std::make_unique<structure::SpanSource>(input);
    } else {
      source = std::make_unique<structure::FileSource>(path, block);
    }
    const structure::TiffStructure file = structure::Read(*source);
    report.failed = !file.problems.empty();
    InspectView view = view_;
    if (options_.hex) {
      view.valueBytes = [&source](const structure::Entry& entry, std::size_t limit) {
        std::vector<std::uint8_t> bytes;
        const std::uint64_t size = source->size();
        if (!entry.valueBytes || entry.valueOffset >= size) return bytes;
        bytes.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>({limit, *entry.valueBytes, size - entry.valueOffset})));
        source->Read(entry.valueOffset, bytes.data(), bytes.size());
        return bytes;
      };
    }
    if (options_.summary) {
      AppendInspectSummary(report.bytes, path, file, options_.json);
    } else if (options_.json) {
      AppendInspectJsonBegin(report.bytes, path, file);
      bool first = true;
      for (std::size_t index = 0; index < file.ifds.size(); ++index) {
        if (!view.ShowsDirectory(file.ifds[index].path)) continue;
        AppendInspectJsonDirectory(report.bytes, file, index, report.flush, view, first);
        first = false;
      }
      AppendInspectJsonEnd(report.bytes, file, report.flush);
    } else {
      AppendInspectText(report.bytes, path, file, options_.full, report.flush, view);
    }
  }

  void Read(const std::string& path, FileResult& report) override {
    bool flushed = false;  // part of this file's JSON line is out already
    try {
      if (path == "-" || options_.hex || !options_.ifds.empty() || !options_.tags.empty()) {
        ReadWhole(path, report);
      } else if (options_.summary) {
        const structure::TiffStructure file = structure::ReadFile(path);
        report.failed = !file.problems.empty();
        AppendInspectSummary(report.bytes, path, file, options_.json);
      } else if (options_.json) {
        // JSON is written as the walk goes, one directory at a time, so no more than one
        // directory's entries are held.
        bool begun = false;
        Flush flushing;
        if (report.flush) {
          flushing = [&](Buffer& bytes) {
            report.flush(bytes);
            flushed = true;
          };
        }
        const structure::DirectoryVisitor visit = [&](const structure::TiffStructure& file,
                                                      std::size_t index) {
          if (!begun) {
            AppendInspectJsonBegin(report.bytes, path, file);
            begun = true;
          } else if (flushing && report.bytes.size() > kFlushBytes) {
            flushing(report.bytes);
          }
          AppendInspectJsonDirectory(report.bytes, file, index, flushing, {}, index == 0);
        };
        structure::TiffStructure file = structure::ReadFileStreaming(path, visit, {}, &scratch_);
        report.failed = !file.problems.empty();
        if (!begun) AppendInspectJsonBegin(report.bytes, path, file);
        AppendInspectJsonEnd(report.bytes, file, flushing);
        scratch_.Recycle(std::move(file));
      } else {
        // Text as the walk goes too: a directory's problems are listed under it, so what lies
        // below a main-chain directory is held until the walk is back on the main chain.
        Flush flushing;
        if (report.flush) {
          flushing = [&](Buffer& bytes) {
            report.flush(bytes);
            flushed = true;
          };
        }
        InspectTextStream text(report.bytes, path, options_.full, flushing);
        const structure::DirectoryVisitor visit = [&text](const structure::TiffStructure& file,
                                                          std::size_t index) {
          text.Directory(file, index);
        };
        structure::TiffStructure file = structure::ReadFileStreaming(path, visit, {}, &scratch_);
        report.failed = !file.problems.empty();
        if (!text.End(file) && !flushed) {
          // Rare ("more than N problems"): the whole listing puts that line after the header.
          report.bytes.clear();
          AppendInspectText(report.bytes, path, structure::ReadFile(path), options_.full,
                            report.flush);
        }
        scratch_.Recycle(std::move(file));
      }
    } catch (const std::system_error& error) {
      report.failed = true;
      report.problem = CannotRead(ReadFailure(error));
      if (flushed && !options_.json) {
        // The file failed mid-walk (it shrank while read) after part of its text went out.
        AppendInspectTextFailureEnd(report.bytes, error.what());
      } else if (flushed) {
        // The same after part of its JSON line went out: the directories read so far stay,
        // and the line is closed with the error in it, so it is still one JSON object.
        AppendInspectJsonFailureEnd(report.bytes, error.what());
      } else {
        report.bytes.clear();
        AppendInspectFailure(report.bytes, path, error.what(), options_.json);
      }
    }
  }

 private:
  const InspectOptions& options_;
  InspectView view_;
  structure::StreamingScratch scratch_;
};

}  // namespace

int RunInspect(const InspectOptions& options) {
  BatchOptions batch = options.batch;
  batch.progress = false;
  // Text reports are set apart by a blank line; JSON is one line per file.
  batch.separator = options.json ? "" : "\n";
  // A window as dump's: archive of 6,200 files at -j 15, 416 slots 68 ms, 1,024 slots 60 ms
  // (peak 41 MiB), 4,096 slots 57 ms (72 MiB: reports are held whole here).
  batch.window = 1024;
  batch.slotsPerWorker = 64;
  const bool failed = RunBatch(batch, [&options] { return std::make_unique<InspectJob>(options); });
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
