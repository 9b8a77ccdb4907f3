// The files a check run is summed up in (--report, --csv, --summary-json): opened before any
// file is read, so a name that cannot be written fails first; filled as the files come (the
// CSV record by record, in input order); written and committed at the end. With -j the records
// are placed on a thread of their own, beside the one that writes the results in order.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/batch/handoff.h"
#include "tools/batch/output_file.h"
#include "tools/batch/run_batch.h"
#include "tools/structure/run_record.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

struct RunOutputNames {
  std::string report;
  std::string csv;
  std::string summaryJson;
};

class RunOutputs {
 public:
  // `info`: the run so far (started, command line, profile, --maps and its link). `ownThread`:
  // Collect hands the records to a thread that places them (for a parallel run, whose writing
  // thread sets the pace of every worker).
  RunOutputs(const RunOutputNames& names, RunInfo info, bool ownThread = false);

  // Any file to write: the workers make records only then.
  [[nodiscard]] bool active() const noexcept { return report_ || csv_ || summaryJson_; }

  // A record of its own for a worker's sums (any thread).
  [[nodiscard]] RunRecord& NewSums();
  // On the worker that read the file: its sums taken, the page's row and the CSV record made,
  // and what the in-order side needs of it put in `record` (FileResult::record).
  void Take(FileRecord& file, RunRecord& sums, Buffer& record) const;
  // On the writing thread, for each file in input order (BatchOptions::collect); throws the
  // placing thread's failure to write.
  void Collect(FileResult& result);
  // After the run: the sums merged, each file written and committed.
  void Finish();

 private:
  // The file's CSV record and the page's row, in input order, from what Take made.
  void Place(std::string_view record);

  RunRecord run_;
  std::optional<OutputFile> report_;
  std::optional<OutputFile> csv_;
  std::optional<OutputFile> summaryJson_;
  FileRecord placed_;  // the file being placed, refilled for each
  Buffer pageRow_;     // the page's row on its way
  bool firstRow_ = true;
  std::mutex sumsMutex_;
  std::vector<std::unique_ptr<RunRecord>> sums_;
  std::optional<Handoff<std::string>> placing_;  // last: stopped before what it writes into
};

}  // namespace morvane::tools
