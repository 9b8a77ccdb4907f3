// Results go to standard output through these, whatever the command: the first failed write's
// reason is kept, so a full disk is said once, in one wording, with its cause, however many
// writes came after it.
#pragma once

#include <string_view>

#include "tools/text/text_encoding.h"

namespace morvane::tools {

// Into a file or pipe, results are written 64 KiB at a time rather than a system call per
// file or line; a terminal keeps its line buffering. Once, before the first result.
void BufferStandardOutput();

// Writes `bytes` to standard output; false once any write to it failed.
bool PutResult(std::string_view bytes);
inline bool PutResult(const Buffer& bytes) { return PutResult({bytes.data(), bytes.size()}); }

// Writes out what standard output holds (before a line on standard error, or to let a reader
// see a result now); false once any write to it failed.
bool FlushResults();

// Whether a write to standard output failed (by us, or by stdio or iostreams on it).
[[nodiscard]] bool ResultsFailed();

// Flushes standard output; when anything written to it was lost, throws as FailOutput does.
void FinishResults();

}  // namespace morvane::tools
