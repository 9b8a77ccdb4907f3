// The run's files, fed by the workers and the writing thread.
#include "tools/structure/run_outputs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tools/structure/report_page.h"
#include "tools/structure/run_csv.h"
#include "tools/structure/run_summary.h"

namespace morvane::tools {
namespace {

// A file's record as bytes (FileResult::record), made on the worker that read it: what the
// in-order side needs, and no more. The rule ids travel as views: they are the catalogue's and
// the policy's, which outlive the run.
struct RecordHead {
  std::uint64_t size = 0;
  std::size_t pages = 0;
  std::array<std::size_t, 3> counts{};
  std::uint32_t rules = 0;
  std::uint32_t path = 0;
  std::uint32_t message = 0;
  std::uint32_t rowText = 0;
  std::uint32_t rowMap = 0;
  std::uint32_t csv = 0;
  std::int8_t worst = -1;  // structure::Severity, -1: no finding
  Verdict verdict = Verdict::Valid;
};

std::uint32_t Length(std::size_t size) {
  // A path or a message beyond 4 GiB cannot come from a file system or a bounded message.
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
}

void Encode(Buffer& out, const FileRecord& file, std::string_view csv) {
  RecordHead head;
  head.size = file.size;
  head.pages = file.pages;
  head.counts = file.counts;
  head.rules = Length(file.rules.size());
  head.path = Length(file.path.size());
  head.message = Length(file.worstMessage.size());
  head.rowText = Length(file.rowText.size());
  head.rowMap = Length(file.rowMap.size());
  head.csv = Length(csv.size());
  head.worst = file.worstSeverity ? static_cast<std::int8_t>(*file.worstSeverity) : -1;
  head.verdict = file.verdict;
  const auto put = [&out](const void* bytes, std::size_t size) {
    out.append(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
  };
  put(&head, sizeof head);
  put(&file.worstRule, sizeof(std::string_view));
  for (std::size_t i = 0; i < head.rules; ++i) put(&file.rules[i].rule, sizeof(std::string_view));
  out.append(std::string_view(file.path).substr(0, head.path));
  out.append(std::string_view(file.worstMessage).substr(0, head.message));
  out.append(std::string_view(file.rowText).substr(0, head.rowText));
  out.append(std::string_view(file.rowMap).substr(0, head.rowMap));
  out.append(csv.substr(0, head.csv));
}

// Back into `file` (the fields RunRecord::List reads); the CSV record's bytes.
std::string_view Decode(std::string_view bytes, FileRecord& file) {
  RecordHead head;
  std::memcpy(&head, bytes.data(), sizeof head);
  std::size_t at = sizeof head;
  file.size = head.size;
  file.pages = head.pages;
  file.counts = head.counts;
  file.verdict = head.verdict;
  file.worstSeverity.reset();
  if (head.worst >= 0) file.worstSeverity = static_cast<structure::Severity>(head.worst);
  std::memcpy(&file.worstRule, bytes.data() + at, sizeof(std::string_view));
  at += sizeof(std::string_view);
  file.rules.resize(head.rules);
  for (FileRecord::RuleCount& hit : file.rules) {
    std::memcpy(&hit.rule, bytes.data() + at, sizeof(std::string_view));
    at += sizeof(std::string_view);
  }
  file.path.assign(bytes.substr(at, head.path));
  at += head.path;
  file.worstMessage.assign(bytes.substr(at, head.message));
  at += head.message;
  file.rowText.assign(bytes.substr(at, head.rowText));
  at += head.rowText;
  file.rowMap.assign(bytes.substr(at, head.rowMap));
  at += head.rowMap;
  return bytes.substr(at, head.csv);
}

}  // namespace

RunOutputs::RunOutputs(const RunOutputNames& names, RunInfo info, bool ownThread) {
  run_.info = std::move(info);
  if (!names.report.empty()) {
    report_.emplace(names.report);
    // The page's rows are written as they come, so none is held whatever the batch.
    Buffer head;
    WriteReportHead(head);
    report_->Write({head.data(), head.size()});
    run_.SetRowSink([this](const RunRecord::Row& row) {
      pageRow_.clear();
      AppendReportRow(pageRow_, row, firstRow_);
      firstRow_ = false;
      report_->Write({pageRow_.data(), pageRow_.size()});
    });
  }
  if (!names.summaryJson.empty()) summaryJson_.emplace(names.summaryJson);
  if (!names.csv.empty()) {
    csv_.emplace(names.csv);
    Buffer header;
    PutCsvHeader(header);
    csv_->Write({header.data(), header.size()});
  }
  if (ownThread && active()) {
    placing_.emplace([this](const std::string& record) { Place(record); });
  }
}

RunRecord& RunOutputs::NewSums() {
  const std::lock_guard lock(sumsMutex_);
  sums_.push_back(std::make_unique<RunRecord>());
  return *sums_.back();
}

void RunOutputs::Take(FileRecord& file, RunRecord& sums, Buffer& record) const {
  // The page's row and the CSV record are made here, beside the other workers' rows, not on
  // the writing thread.
  if (report_) FillRowText(file.rowText, file.rowMap, file, run_.info.mapsHref);
  sums.Sum(file);
  thread_local Buffer csv;
  csv.clear();
  if (csv_) PutCsvRecord(csv, file, run_.info.mapsDirectory);
  Encode(record, file, {csv.data(), csv.size()});
}

void RunOutputs::Collect(FileResult& result) {
  if (result.record.size() == 0) return;
  const std::string_view record(result.record.data(), result.record.size());
  if (placing_) {
    placing_->Give(record);
  } else {
    Place(record);
  }
}

void RunOutputs::Place(std::string_view record) {
  const std::string_view csv = Decode(record, placed_);
  if (csv_) csv_->Write(csv);
  if (report_) run_.List(placed_);
}

void RunOutputs::Finish() {
  if (placing_) placing_->Finish();
  for (const auto& part : sums_) run_.Merge(*part);
  run_.info.finished = std::chrono::system_clock::now();
  if (csv_) csv_->Commit();
  if (summaryJson_) {
    Buffer document;
    WriteSummaryJson(document, run_);
    summaryJson_->Write({document.data(), document.size()});
    summaryJson_->Commit();
  }
  if (report_) {
    Buffer tail;
    WriteReportTail(tail, run_);
    report_->Write({tail.data(), tail.size()});
    report_->Commit();
  }
}

}  // namespace morvane::tools
