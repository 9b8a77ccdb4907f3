// RunBatch: the one many-file runner of dump, inspect and check. A command gives its inputs
// and a job that reads one file into a result; the runner walks the inputs (named files as
// given, TIFF files of directories by content), reads serially or with -j N workers through
// the ordered pool, writes each result in input order, says every input problem and every
// directory that gave nothing in one wording, draws the progress line, and stops at the first
// failed write.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/batch/input_walk.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// Takes the bytes made so far (and clears them), so a large file's result is written as it is
// made rather than held whole.
using Flush = std::function<void(Buffer&)>;

// What reading one file gave.
struct FileResult {
  Buffer bytes;     // for standard output
  Buffer messages;  // for standard error after the bytes, unless both go to one file
  // Said as "morvane: FILE: PROBLEM" after the bytes (a file that cannot be read: CannotRead).
  std::string problem;
  bool failed = false;  // makes the exit status 1
  // Set by the runner in serial runs only: the job may hand on bytes as it goes.
  Flush flush;
  // What the job hands to BatchOptions::collect with the result, so it arrives in input
  // order (kept from file to file as the other buffers are).
  Buffer record;
};

// Reads files on one thread, one after another; made once on each thread that reads.
class FileJob {
 public:
  FileJob() = default;
  FileJob(const FileJob&) = delete;
  FileJob& operator=(const FileJob&) = delete;
  virtual ~FileJob() = default;

  // Fills `result` (empty, but for buffers kept from the previous file) for the file.
  virtual void Read(const std::string& path, FileResult& result) = 0;
  // A walk entry: what it asks (UseOf), and Read when that is a file to read. A job that can
  // tell a directory's TIFF file more cheaply than by its first bytes overrides this.
  virtual EntryUse Take(const InputEntry& entry, FileResult& result, std::string* message);
};
using JobMaker = std::function<std::unique_ptr<FileJob>()>;

struct BatchOptions {
  std::vector<std::string> inputs;  // files and directories, in the order given
  bool recurse = false;
  unsigned jobs = 1;  // 0: one per core
  // The progress line; by default drawn for 20 files or more when standard error is a
  // terminal that standard output does not share.
  std::optional<bool> progress;
  // The ordered pool of -j: at least `window` slots, and `slotsPerWorker` per worker. A wide
  // window keeps workers from waiting behind one slow file; results are held for each slot.
  std::size_t window = 1024;
  std::size_t slotsPerWorker = 64;
  std::string_view separator;  // written between two files' results
  // Called on the writing thread for every file read, in input order, after its bytes are
  // written: what a command sums up over the run in the order of its inputs.
  std::function<void(FileResult&)> collect;
};

// True when any file failed, an input could not be read or a directory gave no TIFF file.
// Throws what the job throws, and FailOutput's failure when standard output fails.
bool RunBatch(const BatchOptions& options, const JobMaker& makeJob);

// Standard output and standard error are one file or terminal.
[[nodiscard]] bool OutputsShared();

}  // namespace morvane::tools
