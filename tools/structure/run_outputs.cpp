// The run's files, fed by the workers and the writing thread.
#include "tools/structure/run_outputs.h"

#include <any>
#include <chrono>
#include <utility>

#include "tools/structure/report_page.h"
#include "tools/structure/run_csv.h"
#include "tools/structure/run_summary.h"

namespace morvane::tools {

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
    PutCsvHeader(rows_);
  }
  if (ownThread && active()) placing_.emplace([this](const FileRecord& file) { Place(file); });
}

RunRecord& RunOutputs::NewSums() {
  const std::lock_guard lock(sumsMutex_);
  sums_.push_back(std::make_unique<RunRecord>());
  return *sums_.back();
}

void RunOutputs::Take(FileRecord& file, RunRecord& sums) const {
  // The page's row is made here, beside the other workers' rows, not on the writing thread.
  if (report_) FillRowText(file.rowText, file, run_.info.mapsHref);
  sums.Sum(file);
  file.facets.clear();
}

void RunOutputs::Collect(FileResult& result) {
  auto* file = std::any_cast<FileRecord>(&result.record);
  if (file == nullptr) return;
  if (placing_) {
    placing_->Give(*file);
  } else {
    Place(*file);
  }
}

void RunOutputs::Place(const FileRecord& file) {
  if (csv_) {
    PutCsvRecord(rows_, file, run_.info.mapsDirectory);
    csv_->Write({rows_.data(), rows_.size()});
    rows_.clear();
  }
  if (report_) run_.List(file);
}

void RunOutputs::Finish() {
  if (placing_) placing_->Finish();
  for (const auto& part : sums_) run_.Merge(*part);
  run_.info.finished = std::chrono::system_clock::now();
  if (csv_) {
    csv_->Write({rows_.data(), rows_.size()});
    csv_->Commit();
  }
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
