// Policies: what a bad one is told (with its line and column), and what a good one finds.
#include "structure/policy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "tests/support/tiff_builder.h"

namespace {

using morvane::structure::Finding;
using morvane::structure::Level;
using morvane::structure::ParsePolicy;
using morvane::structure::Policy;
using morvane::structure::PolicyError;
using morvane::testing::TiffBuilder;
namespace rules = morvane::structure::rules;

// Each text must fail to parse with a PolicyError whose message begins with its exact place and
// contains the given words. The place and the words are checked apart, so a right message with a
// wrong column still fails.
TEST(PolicyTest, ABadPolicyIsNamedWithItsLineAndColumn) {
  struct Case {
    const char* text;
    const char* where;  // NAME:LINE:COLUMN
    const char* what;
  };
  // Columns count from 1 and point at the value, even when the key is at fault: in mandatory =
  // [259] the key fills columns 1 to 9, and the reported 13 is the bracket. A bad element of a
  // list is blamed itself, so "NoSuchTag" is at 13, one past its bracket at 12.
  const Case cases[] = {
      {"[image\n", "p.toml:1:7", ""},  // toml++'s own words
      {"[images]\nrequired = []\n", "p.toml:1:1", "no section [images]"},
      {"[image]\nrequired = [\"NoSuchTag\"]\n", "p.toml:2:13", "no tag named 'NoSuchTag'"},
      {"[image]\nrequired = 259\n", "p.toml:2:12", "a list of tags"},
      {"[image]\nmandatory = [259]\n", "p.toml:2:13", "no key 'mandatory'"},
      {"[rules]\nno-rule = \"off\"\n", "p.toml:2:11", "no rule 'no-rule'"},
      {"[rules]\noverlap = \"fatal\"\n", "p.toml:2:11", "a level is"},
      {"[image.values]\nCompression = []\n", "p.toml:2:15", "an empty list"},
      {"[image.values]\nXResolution = {min = 300, max = 200}\n", "p.toml:2:15", "min is above"},
      {"[image.values]\nXResolution = {least = 300}\n", "p.toml:2:24", "not 'least'"},
      {"[file]\nmax-images = 0\n", "p.toml:2:14", "max-images"},
      // Bytes the TOML parser itself would run into undefined behaviour on (a fuzzing find).
      {"[image]\n# \xef\xbb\xbd\n", "p.toml:2:3", "U+FCE6 to U+FEFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      static_cast<void>(ParsePolicy(c.text, "p.toml"));
      // Reached when ParsePolicy returns instead of throwing. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const PolicyError& error) {
      const std::string message = error.what();
      // The colon and space close the column number: without them p.toml:2:1 would also match a
      // message at 2:13.
      EXPECT_TRUE(message.starts_with(std::string(c.where) + ": ")) << message;
      // An empty what is found at position 0, so the first row checks just the place and leaves
      // the parser's wording free.
      EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
  }
}

TEST(PolicyTest, TheExamplePolicyParses) {
  const Policy policy =
      morvane::structure::LoadPolicy(MORVANE_SOURCE_DIR "/examples/archive-policy.toml");
  ASSERT_TRUE(policy.kinds[0].has_value());
  // Vectors compare in order, so this also fixes that the tags keep the order of the list.
  EXPECT_EQ(policy.kinds[0]->required, (std::vector<std::uint16_t>{34675, 306}));
  EXPECT_TRUE(policy.kinds[0]->forbidPrivate);
  EXPECT_EQ(policy.levels.at("unreferenced"), Level::Off);
  EXPECT_EQ(policy.maxImages, 1u);
  // A file that cannot be opened gives the same exception type as a bad text, so a caller needs
  // one handler for both.
  EXPECT_THROW(static_cast<void>(morvane::structure::LoadPolicy("/no/such/policy.toml")),
               PolicyError);
}

// Runs the whole path from bytes to findings: read, lay out, lint. The options hold bare pointers
// to the local settings and to the caller's policy, so both must live until Lint returns.
std::vector<Finding> LintWith(const TiffBuilder& tiff, const Policy& policy) {
  const auto& bytes = tiff.bytes();
  const auto structure = morvane::structure::Read(std::span(bytes.data(), bytes.size()));
  morvane::structure::RuleSettings settings;
  settings.levels = policy.levels;
  morvane::structure::LintOptions options;
  options.settings = &settings;
  options.policy = &policy;
  return morvane::structure::Lint(structure, morvane::structure::LayoutOf(structure), options);
}

TEST(PolicyTest, RequiredForbiddenValuesImagesAndLevels) {
  const Policy policy = ParsePolicy(R"(
[rules]
tag-order = "off"
[file]
max-images = 1
[image]
required = ["ICCProfile", 305]
forbidden = ["private", "Artist"]
[image.values]
Compression = [1, 5]
BitsPerSample = [8, 16]
XResolution = {min = 300}
)",
                                    "p.toml");
  // Both pages break the tag rules in the same way, but page 0 has Compression 1 and XResolution
  // 300, which the policy allows, and page 1 has 8 and 72, which it does not. Tag 257 stands
  // before 256, out of order, and tag-order is off.
  TiffBuilder tiff;
  for (int page = 0; page < 2; ++page) {
    // The 40 bytes are the strips of an 8 by 5 image of one 8-bit sample: at 3 rows a strip, the
    // first takes 3 * 8 = 24 bytes and the second 2 * 8 = 16.
    const std::uint32_t strips = tiff.AddFiller(40);
    tiff.AddIfd({tiff.Long(257, {5}), tiff.Long(256, {8}), tiff.Short(258, {8}),
                 tiff.Short(259, {static_cast<std::uint16_t>(page == 0 ? 1 : 8)}),
                 tiff.Short(262, {1}), tiff.Long(273, {strips, strips + 24}), tiff.Short(277, {1}),
                 tiff.Long(278, {3}), tiff.Long(279, {24, 16}),
                 tiff.Rational(282, {{page == 0 ? 300u : 72u, 1}}), tiff.Rational(283, {{72, 1}}),
                 tiff.Short(296, {2}), tiff.Ascii(305, std::string("x\0", 2)),
                 tiff.Ascii(315, std::string("me\0", 3)), tiff.Short(40000, {1})});
  }
  std::string shown;
  for (const Finding& f : LintWith(tiff, policy)) {
    shown += fmt::format("{} [{}]\n", f.message, f.rule);
  }
  // One exact text checks order and silence together. Software (305) is present, BitsPerSample 8
  // is listed and 300 meets the minimum of 300, so none of them may show up.
  EXPECT_EQ(shown,
            "IFD 0: ICCProfile (34675) is missing; the policy requires it [policy-required]\n"
            "IFD 0: Artist (315): the policy forbids this tag [policy-forbidden]\n"
            "IFD 0: tag 40000: a private tag, which the policy forbids [policy-forbidden]\n"
            "IFD 1: ICCProfile (34675) is missing; the policy requires it [policy-required]\n"
            "IFD 1: more than 1 image in the file; the policy allows no more [policy-value]\n"
            "IFD 1: Compression (259): value 8 is not one the policy allows (1, 5) "
            "[policy-value]\n"
            "IFD 1: XResolution (282): value 72 is not one the policy allows (at least 300) "
            "[policy-value]\n"
            "IFD 1: Artist (315): the policy forbids this tag [policy-forbidden]\n"
            "IFD 1: tag 40000: a private tag, which the policy forbids [policy-forbidden]\n");
}

}  // namespace
