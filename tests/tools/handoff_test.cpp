// The rows' hand-over to a thread of their own: every item taken once and in order across many
// batches, nothing taken after the taking side failed and its failure back on the giving side.
#include "tools/batch/handoff.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvane::tools {
namespace {

TEST(HandoffTest, EveryItemIsTakenOnceInOrderOnAnotherThread) {
  struct Case {
    std::size_t items;
    std::size_t batchSize;
    std::size_t batches;
  };
  for (const Case& c : {Case{0, 4, 2}, Case{3, 4, 2}, Case{4, 4, 2}, Case{10'000, 7, 2},
                        Case{10'000, 256, 4}, Case{500, 1, 1}}) {
    std::vector<std::string> taken;
    std::thread::id taker;
    Handoff<std::string> handoff(
        [&](const std::string& item) {
          taker = std::this_thread::get_id();
          taken.push_back(item);
        },
        c.batchSize, c.batches);
    for (std::size_t i = 0; i < c.items; ++i) handoff.Give(std::to_string(i));
    handoff.Finish();
    ASSERT_EQ(taken.size(), c.items) << c.items << " items, batches of " << c.batchSize;
    for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(taken[i], std::to_string(i));
    if (c.items > 0) {
      EXPECT_NE(taker, std::this_thread::get_id());
    }
  }
}

TEST(HandoffTest, TheTakingSidesFailureComesBackAndStopsTheTaking) {
  std::size_t taken = 0;
  Handoff<int> handoff(
      [&taken](const int& item) {
        if (item == 50) throw std::runtime_error("cannot write");
        ++taken;
      },
      8, 2);
  bool thrown = false;
  try {
    for (int i = 0; i < 100'000; ++i) handoff.Give(i);
    handoff.Finish();
  } catch (const std::runtime_error& error) {
    thrown = true;
    EXPECT_STREQ(error.what(), "cannot write");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(taken, 50u) << "nothing is taken after the failure";
}

}  // namespace
}  // namespace morvane::tools
