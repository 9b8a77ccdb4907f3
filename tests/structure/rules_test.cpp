// The rule catalogue: the README's table is the catalogue's, and the settings pick levels as
// documented (profile, a policy's levels, --select, --ignore).
#include "structure/rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using morvane::structure::Level;
using morvane::structure::Profile;
using morvane::structure::RuleSettings;

// The table must occur in the README as one unbroken run of text, so a changed space or row order
// fails, while the text around it may change freely.
TEST(RuleCatalogueTest, TheReadmeTableIsTheCatalogue) {
  std::ifstream in(MORVANE_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "no README.md in " MORVANE_SOURCE_DIR;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string table = morvane::structure::RuleTable();
  EXPECT_NE(text.str().find(table), std::string::npos)
      << "README.md's rule table differs from the catalogue (structure/rules.cpp); it should "
         "read:\n"
      << table;
}

TEST(RuleCatalogueTest, EveryRuleIsInSomeProfileWithASource) {
  for (const auto& rule : morvane::structure::Catalogue()) {
    SCOPED_TRACE(std::string(rule.id));
    EXPECT_FALSE(rule.summary.empty());
    EXPECT_FALSE(rule.source.empty());
    bool somewhere = false;
    for (const Level level : rule.levels) somewhere = somewhere || level != Level::Off;
    EXPECT_TRUE(somewhere);
    // This compares addresses: FindRule has to return the catalogue's own entry, so a second rule
    // with the same id would fail here.
    EXPECT_EQ(morvane::structure::FindRule(rule.id), &rule);
  }
  EXPECT_EQ(morvane::structure::FindRule("no-such-rule"), nullptr);
}

// One settings object is changed step by step, so the order of the lines matters: each expectation
// rests on what the earlier ones left set.
TEST(RuleCatalogueTest, SettingsDecideTheLevel) {
  RuleSettings settings;
  EXPECT_EQ(settings.LevelOf("tag-order"), Level::Warning);
  EXPECT_EQ(settings.LevelOf("no-such-rule"), Level::Off);
  settings.profile = Profile::Baseline;
  EXPECT_EQ(settings.LevelOf("tag-order"), Level::Error);
  EXPECT_EQ(settings.LevelOf("geokeys"), Level::Off);  // not a baseline rule
  settings.levels["tag-order"] = Level::Info;          // a policy's change
  EXPECT_EQ(settings.LevelOf("tag-order"), Level::Info);
  // The policy's Info level is still set here, so this shows that ignoring a rule wins over a
  // level given to it.
  settings.ignore = {"tag-order"};
  EXPECT_EQ(settings.LevelOf("tag-order"), Level::Off);
  settings.ignore.clear();
  // The profile is still Baseline, where geokeys was Off above; naming it in the selection is what
  // turns it on.
  settings.select = {"geokeys"};  // selected outside its profile: at its own level
  EXPECT_EQ(settings.LevelOf("geokeys"), Level::Error);
  EXPECT_EQ(settings.LevelOf("overlap"), Level::Off);
}

}  // namespace
