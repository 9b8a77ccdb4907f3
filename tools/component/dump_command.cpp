// dump: the files in input order through RunBatch, one object per thread that reads.
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "boundary/morvane_interface.h"
#include "tools/batch/failure.h"
#include "tools/batch/input_walk.h"
#include "tools/batch/run_batch.h"
#include "tools/component/commands.h"
#include "tools/component/component.h"
#include "tools/component/file_dump.h"
#include "tools/component/file_look.h"

namespace morvane::tools {
namespace {

// Whether a directory's file is first tried as TIFF, which saves the client's own open, read
// and close of it, or first looked at: tried until a file turns out not to be TIFF at all;
// then the next kLookFirst are looked at first, so a folder of other files costs little more
// than the looks. Either way the report is the same.
class Guess {
 public:
  [[nodiscard]] bool TryFirst() const noexcept { return lookFirst_ == 0; }
  void Looked() noexcept {
    if (lookFirst_ > 0) --lookFirst_;
  }
  void NotTiff() noexcept { lookFirst_ = kLookFirst; }

 private:
  static constexpr int kLookFirst = 16;
  int lookFirst_ = 0;
};

// Whether a file's name ends in .tif or .tiff, in any case. Only such files are tried as TIFF
// before being looked at: opening a file that is not TIFF walks whatever its bytes point to,
// which for a large file of other data (a video of gigabytes) can be thousands of reads. The
// name picks the order of the checks, never the report.
bool NamedAsTiff(std::string_view path) {
  const auto endsWith = [path](std::string_view suffix) {
    return path.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(),
                      path.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                        return a == std::tolower(static_cast<unsigned char>(b));
                      });
  };
  return endsWith(".tif") || endsWith(".tiff");
}

// One thread's dumps: its own initialised apartment and object, as the apartment rule wants
// (an object is used only on the thread that made it).
class DumpJob final : public FileJob {
 public:
  DumpJob(const DumpOptions& options, const Activation& activation)
      : object_(Create<_cMorvane>(activation, IID__cMorvane)), dumper_(object_.get(), options) {}

  void Read(const std::string& path, FileResult& result) override { dumper_.Dump(path, &result); }

  // A directory's file only when its first bytes say TIFF, so the test runs in the workers
  // rather than in the walk.
  EntryUse Take(const InputEntry& entry, FileResult& result, std::string* message) override {
    if (entry.kind != InputEntry::Kind::Candidate) return FileJob::Take(entry, result, message);
    if (!guess_.TryFirst()) {
      guess_.Looked();
    } else if (NamedAsTiff(entry.path) && dumper_.DumpIfTiff(entry.path, &result)) {
      return EntryUse::Read;
    }  // else BigTIFF, damaged or no TIFF at all: the look tells
    int error = 0;
    std::array<unsigned char, 4> head{};
    const Signature signature = SignatureOf(entry.path, &error, &head);
    if (signature == Signature::Unreadable) {
      *message = CannotRead(ReasonOf(error));
      return EntryUse::Problem;
    }
    if (signature == Signature::Other) {
      guess_.NotTiff();
      return EntryUse::Nothing;
    }
    // Those four bytes are all the client's own look at the file would read again.
    dumper_.Dump(entry.path, &result, LookAtHead(head));
    return EntryUse::Read;
  }

 private:
  const ThreadScope thread_;  // first made, last gone
  platform::ComPtr<_cMorvane> object_;
  FileDumper dumper_;
  Guess guess_;
};

}  // namespace

int RunDump(const DumpOptions& options, const Activation& activation) {
  const bool failed = RunBatch(options.batch, [&options, &activation] {
    return std::make_unique<DumpJob>(options, activation);
  });
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
