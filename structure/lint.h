// The structural findings `morvane check` reports: the reader's problems plus the rules a TIFF
// linter applies (overlaps, word alignment, tag order, required fields, strip and tile counts,
// data past the end of the file, unreferenced bytes). Reads no file byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "structure/layout.h"
#include "structure/model.h"
#include "structure/rules.h"

namespace morvane::structure {

// Rule names, stable for scripts (JSON "rule", and the text form's trailing [rule]).
namespace rules {
inline constexpr std::string_view kRead = "read";  // the reader's own problems
inline constexpr std::string_view kOverlap = "overlap";
inline constexpr std::string_view kAlignment = "alignment";
inline constexpr std::string_view kTagOrder = "tag-order";
inline constexpr std::string_view kDuplicateTag = "duplicate-tag";
inline constexpr std::string_view kRequiredField = "required-field";
inline constexpr std::string_view kGeometry = "geometry";  // strip or tile counts
inline constexpr std::string_view kPastEnd = "past-end";   // data byte counts past the end
inline constexpr std::string_view kUnreferenced = "unreferenced";
}  // namespace rules

struct Finding {
  std::string_view rule;
  Severity severity = Severity::Error;  // the rule's level under the settings used
  std::uint64_t offset = 0;             // where it lies in the file
  std::string message;
  std::optional<std::size_t> ifd;  // the directory's index in TiffStructure::ifds
  std::optional<std::uint16_t> tag;
};

struct Policy;

struct LintOptions {
  // Unreferenced runs of at least this many bytes are findings; shorter ones (padding) are not.
  std::uint64_t unreferencedThreshold = 1024;
  // Profile, a policy's levels, --select and --ignore; null: the tiff profile as it is.
  const RuleSettings* settings = nullptr;
  // A policy's requirements (structure/policy.h), checked as well; null: none.
  const Policy* policy = nullptr;
};

// Findings sorted by offset, then rule; those of rules the settings switch off left out.
[[nodiscard]] std::vector<Finding> Lint(const TiffStructure& tiff, const Layout& layout,
                                        const LintOptions& options = {});

}  // namespace morvane::structure
