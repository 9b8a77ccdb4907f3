// check: the findings of structure/lint.h for many files, one line each (or JSON Lines), in
// input order whatever -j is, by RunBatch.
#include <fmt/format.h>

#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "tools/batch/failure.h"
#include "tools/batch/run_batch.h"
#include "tools/structure/commands.h"
#include "tools/structure/read_failure.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

void PutLine(Buffer& out, const CheckOptions& options, const std::string& file,
             const structure::TiffStructure& tiff, const structure::Finding& finding) {
  if (options.json) {
    out.append(std::string_view("{\"file\": "));
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"offset\": {}, \"rule\": \"{}\", \"message\": ", finding.offset,
                   finding.rule);
    AppendJsonName(out, finding.message);
    if (finding.ifd) {
      out.append(std::string_view(", \"ifd\": "));
      AppendJsonName(out, tiff.ifds[*finding.ifd].path);
    }
    if (finding.tag) fmt::format_to(std::back_inserter(out), ", \"tag\": {}", *finding.tag);
    out.append(std::string_view("}\n"));
    return;
  }
  AppendTerminalName(out, file);
  fmt::format_to(std::back_inserter(out), ":{}: ", finding.offset);
  AppendTerminalName(out, finding.message);
  fmt::format_to(std::back_inserter(out), " [{}]\n", finding.rule);
}

// Lints one file: its findings as lines, failed when there is any.
class LintJob final : public FileJob {
 public:
  explicit LintJob(const CheckOptions& options) : options_(options) {}

  void Read(const std::string& path, FileResult& result) override {
    std::vector<structure::Finding> findings;
    structure::TiffStructure tiff;
    try {
      tiff = structure::ReadFile(path);
      const structure::Layout layout = structure::LayoutOf(tiff);
      structure::LintOptions lint;
      lint.unreferencedThreshold = options_.unreferencedThreshold;
      findings = structure::Lint(tiff, layout, lint);
    } catch (const std::exception& error) {
      if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        result.problem = CannotRead(ReadFailure(*system));
      }
      structure::Finding failure;
      failure.rule = "unreadable";
      failure.message = error.what();
      findings.push_back(std::move(failure));
    }
    for (const structure::Finding& finding : findings) {
      PutLine(result.bytes, options_, path, tiff, finding);
    }
    result.failed = !findings.empty();
  }

 private:
  const CheckOptions& options_;
};

}  // namespace

int RunCheck(const CheckOptions& options) {
  BatchOptions batch = options.batch;
  batch.progress = false;
  // A wide window: linting costs from microseconds to milliseconds a file, and findings are
  // small (archive of 6,200 files at -j 15: 416 slots 119 ms, 4,096 slots 56 ms).
  batch.window = 4096;
  batch.slotsPerWorker = 256;
  const bool failed = RunBatch(batch, [&options] { return std::make_unique<LintJob>(options); });
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
