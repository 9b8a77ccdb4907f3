// The parallel dump's hand-over: every entry reaches the writer once, in order, with the
// outcome its worker made, through a ring far smaller than the work; stopping ends every side.
#include "tools/batch/ordered_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvane::tools {
namespace {

using Queue = OrderedPool<int, long>;

// The walker, `workers` workers that each return the entry times ten, and the threads'
// ends; the caller is the writer.
struct Sides {
  Sides(Queue& shared, int entries, int workers, int failAt = -1) : queue(shared) {
    walker = std::thread([&shared, entries] {
      for (int i = 0; i < entries; ++i) {
        if (!shared.Add(int{i})) break;
      }
      shared.Finish();
    });
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&shared, failAt] {
        Queue::Claim claim;
        while (shared.Take(&claim)) {
          if (*claim.entry == failAt) {
            shared.Fail(std::make_exception_ptr(std::runtime_error("worker failed")));
            return;
          }
          *claim.outcome = *claim.entry * 10L;
          shared.Complete(claim);
        }
      });
    }
  }
  ~Sides() {
    queue.Stop();
    walker.join();
    for (std::thread& thread : threads) thread.join();
  }
  Queue& queue;
  std::thread walker;
  std::vector<std::thread> threads;
};

TEST(OrderedPoolTest, EveryEntryReachesTheWriterOnceAndInOrder) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int entries;
    int workers;
  };
  const Case cases[] = {
      {"no entries", 4, 0, 3},    {"fewer entries than slots", 64, 5, 4},
      {"one slot", 1, 500, 3},    {"many laps of a small ring", 3, 20000, 6},
      {"one worker", 8, 3000, 1}, {"sleepers waiting for runs of slots", 64, 20000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue(c.capacity);
    const Sides sides(queue, c.entries, c.workers);
    std::vector<int> seen;
    Queue::Claim claim;
    for (std::uint64_t i = 0; queue.Await(i, &claim); ++i) {
      EXPECT_EQ(*claim.outcome, *claim.entry * 10L);
      seen.push_back(*claim.entry);
      queue.Release(claim);
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.entries));
    for (int i = 0; i < c.entries; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(queue.error(), nullptr);
  }
}

TEST(OrderedPoolTest, AWriterThatStopsEndsTheWalkAndTheWorkers) {
  Queue queue(4);
  {
    const Sides sides(queue, 1'000'000, 3);
    Queue::Claim claim;
    for (std::uint64_t i = 0; i < 10; ++i) {
      ASSERT_TRUE(queue.Await(i, &claim));
      queue.Release(claim);
    }
  }  // joins: nothing waits for slots the writer no longer frees
  Queue::Claim claim;
  EXPECT_FALSE(queue.Await(10, &claim));
}

TEST(OrderedPoolTest, AFailingWorkerStopsTheWriterWithItsError) {
  Queue queue(8);
  const Sides sides(queue, 1000, 4, /*failAt=*/300);
  Queue::Claim claim;
  std::uint64_t written = 0;
  while (queue.Await(written, &claim)) {
    queue.Release(claim);
    ++written;
  }
  EXPECT_LE(written, 300u);
  ASSERT_NE(queue.error(), nullptr);
  EXPECT_THROW(std::rethrow_exception(queue.error()), std::runtime_error);
}

}  // namespace
}  // namespace morvane::tools
