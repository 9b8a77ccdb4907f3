// Arbitrary bytes through every check rule (each profile, every rule selected, with a policy
// that reaches each of its checks), held to the promises of a finding: a rule of the
// catalogue, a message, a place inside the file; and the same bytes as a policy file, which
// either parses or is refused with a PolicyError naming its place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/policy.h"
#include "structure/reader.h"
#include "structure/rules.h"

namespace {

namespace st = morvane::structure;

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_check: %s\n", what);
  std::abort();
}

const st::Policy& ThePolicy() {
  static const st::Policy policy = st::ParsePolicy(R"(
[rules]
unreferenced = "warning"
[file]
max-images = 1
[image]
required = ["ICCProfile", "DateTime"]
forbidden = ["private", "Artist"]
[image.values]
Compression = [1, 5]
BitsPerSample = [8, 16]
XResolution = {min = 300}
[exif]
forbidden = ["MakerNote"]
[gps]
required = ["GPSVersionID"]
)",
                                                   "fuzz.toml");
  return policy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  st::Budget budget;
  budget.maxDirectories = 64;
  budget.maxEntries = 4096;
  budget.maxValueBytes = 1 << 20;
  budget.maxProblems = 256;
  const st::TiffStructure file = st::Read(std::span<const std::uint8_t>(data, size), budget);
  const st::Layout layout = st::LayoutOf(file);
  for (const st::Profile profile : st::kProfiles) {
    st::RuleSettings settings;
    settings.profile = profile;
    if (profile == st::Profile::Tiff) {  // every rule, the baseline ones included
      for (const st::Rule& rule : st::Catalogue()) settings.select.emplace_back(rule.id);
    }
    st::LintOptions options;
    options.settings = &settings;
    options.policy = &ThePolicy();
    for (const st::Finding& finding : st::Lint(file, layout, options)) {
      Expect(st::FindRule(finding.rule) != nullptr, "a rule not in the catalogue");
      Expect(!finding.message.empty(), "an empty message");
      Expect(size == 0 || finding.offset < size, "a finding located outside the file");
      Expect(settings.LevelOf(finding.rule) != st::Level::Off, "a rule switched off reported");
    }
  }
  try {
    static_cast<void>(
        st::ParsePolicy(std::string_view(reinterpret_cast<const char*>(data), size), "input.toml"));
  } catch (const st::PolicyError& error) {
    Expect(std::string_view(error.what()).starts_with("input.toml:"), "a policy fault unplaced");
  }
  return 0;
}
