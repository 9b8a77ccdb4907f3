// The ordered pool of a parallel batch (dump, inspect, check): the walk's entries in a fixed
// ring of slots, handled by the workers and written in walk order by the writer. Each slot's state
// word is the only thing the three sides share for it, and a side sleeps only on the one slot
// it waits for, so no lock is taken per file and nothing is allocated once the slots' buffers
// have grown.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::tools {

// Workers beside the walk and the writer, which take a thread each: at most as many as leave
// them a core, since a worker that is preempted while it holds the oldest file stalls every
// other (dump, 15 workers on 15 cores: 40 ms where 13 took 33).
inline std::size_t UsableWorkers() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  if (count >= 4) return static_cast<std::size_t>(count) - 2;
  return count >= 2 ? static_cast<std::size_t>(count) - 1 : 1;
}

// A slot's report buffer is kept from file to file, but not one grown by a large file: the
// ring's slots together keep no more than a few megabytes.
inline constexpr std::size_t kKeptReportSize = 64 * 1024;

// Slot `index % capacity` serves entries index, index + capacity, ... in turn; for the lap-th
// of them its state counts up from 3 * lap: free (the writer is done with the one before), then
// filled by the walker, then done by a worker. Only one side moves a slot from each state, so
// a side waits for an exact value. The ring's size bounds how far the walk and the workers run
// ahead of the writer.
template <typename Entry, typename Outcome>
class OrderedPool {
 public:
  explicit OrderedPool(std::size_t capacity)
      : capacity_(capacity < 1 ? 1 : capacity),
        run_(capacity_ / 8),
        slots_(std::make_unique<Slot[]>(capacity_)) {}
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // From the walker, the only caller: one more entry, once the writer has freed its slot.
  // False once the queue stopped.
  bool Add(Entry&& entry) {
    const std::uint64_t index = added_;
    Slot& slot = SlotOf(index);
    if (!Await(slot, StateOf(index, kFree), kNoIndex, false) && run_ > 0) {
      // Held by the writer: resumes once a run of slots is free, not each one.
      const std::uint64_t later = index + run_;
      static_cast<void>(Await(SlotOf(later), StateOf(later, kFree)));
    }
    if (!Await(slot, StateOf(index, kFree))) return false;
    slot.entry = std::move(entry);
    added_ = index + 1;
    Advance(slot);
    return true;
  }
  // From the walker: there are no more entries.
  void Finish() {
    total_.store(added_, std::memory_order_seq_cst);
    Mark(kWalked);
  }

  // One entry in the hands of a worker or of the writer, with the outcome that goes with it.
  struct Claim {
    std::uint64_t index = 0;
    Entry* entry = nullptr;
    Outcome* outcome = nullptr;
  };

  // From a worker: the entry to dump next, or false once there are none; the worker fills in
  // its outcome and hands it back by Complete.
  bool Take(Claim* claim) {
    const std::uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
    return Claimed(index, kFilled, claim);
  }
  void Complete(const Claim& claim) { Advance(SlotOf(claim.index)); }

  // From the writer, for entries 0, 1, ... in turn: waits for the entry to be dumped; false
  // once the walk ended before it or the queue stopped. Entry and outcome are the writer's
  // until Release.
  bool Await(std::uint64_t index, Claim* claim) {
    if (!Await(SlotOf(index), StateOf(index, kDone), index, false) && run_ > 0) {
      // Ahead of the workers: resumes once a run of entries is dumped, not each one.
      const std::uint64_t later = index + run_;
      static_cast<void>(Await(SlotOf(later), StateOf(later, kDone), later));
    }
    return Claimed(index, kDone, claim);
  }
  void Release(const Claim& claim) { Advance(SlotOf(claim.index)); }

  // Ends the work early: every side that waits, or will, gives up.
  void Stop() { Mark(kStopped); }
  void Fail(std::exception_ptr error) {
    {
      const std::lock_guard lock(errorMutex_);
      if (!error_) error_ = std::move(error);
    }
    Stop();
  }
  std::exception_ptr error() {
    const std::lock_guard lock(errorMutex_);
    return error_;
  }

 private:
  // The two top bits of a state are marks the whole queue gets at once; the count below them
  // would reach them only after some 2^30 / 3 laps of the ring.
  static constexpr std::uint32_t kStopped = 1u << 31;
  static constexpr std::uint32_t kWalked = 1u << 30;
  static constexpr std::uint32_t kCount = kWalked - 1;
  enum Phase : std::uint32_t { kFree = 0, kFilled = 1, kDone = 2 };
  static constexpr std::uint64_t kNoIndex = ~std::uint64_t{0};
  // Spins before sleeping: a short wait is over before a sleep and wake-up would be (longer
  // spins only added CPU time in measurements).
  static constexpr int kSpins = 50;

  struct Slot {
    std::atomic<std::uint32_t> state{0};
    std::atomic<std::uint32_t> sleepers{0};
    Entry entry;
    // Made by the first worker to fill the slot: a ring of a thousand slots then costs little
    // to set up, and each outcome's memory comes from the heap of a thread that uses it.
    std::unique_ptr<Outcome> outcome;
  };

  Slot& SlotOf(std::uint64_t index) { return slots_[index % capacity_]; }
  bool Claimed(std::uint64_t index, Phase phase, Claim* claim) {
    Slot& slot = SlotOf(index);
    if (!Await(slot, StateOf(index, phase), index)) return false;
    if (!slot.outcome) slot.outcome = std::make_unique<Outcome>();
    *claim = Claim{index, &slot.entry, slot.outcome.get()};
    return true;
  }
  std::uint32_t StateOf(std::uint64_t index, Phase phase) const {
    return static_cast<std::uint32_t>((3 * (index / capacity_) + phase) & kCount);
  }

  // Waits for the slot to reach `want`; false once stopped, or once the walk ended before
  // entry `index` (for the sides that wait for an entry that may never come), or, when it
  // may not `sleep`, after the spins.
  bool Await(Slot& slot, std::uint32_t want, std::uint64_t index = kNoIndex, bool sleep = true) {
    for (int round = 0;; ++round) {
      const std::uint32_t seen = slot.state.load(std::memory_order_acquire);
      if ((seen & kStopped) != 0) return false;
      if ((seen & kCount) == want) return true;
      if ((seen & kWalked) != 0 && index != kNoIndex &&
          index >= total_.load(std::memory_order_seq_cst)) {
        return false;
      }
      if (round < kSpins) {
        __builtin_ia32_pause();
        continue;
      }
      if (!sleep) return false;
      // Counted as asleep before the state is read again, so whoever moves it after that
      // read sees a sleeper and wakes it.
      slot.sleepers.fetch_add(1, std::memory_order_seq_cst);
      const std::uint32_t again = slot.state.load(std::memory_order_seq_cst);
      if (again == seen) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&slot.state), FUTEX_WAIT_PRIVATE,
                  seen, nullptr, nullptr, 0);
      }
      slot.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  // The slot's next state; the marks in the top bits are kept.
  void Advance(Slot& slot) {
    slot.state.fetch_add(1, std::memory_order_seq_cst);
    Wake(slot);
  }
  void Mark(std::uint32_t mark) {
    for (std::size_t i = 0; i < capacity_; ++i) {
      slots_[i].state.fetch_or(mark, std::memory_order_seq_cst);
      Wake(slots_[i]);
    }
  }
  static void Wake(Slot& slot) {
    if (slot.sleepers.load(std::memory_order_seq_cst) == 0) return;
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&slot.state), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }

  const std::size_t capacity_;
  // A walker or writer that has to sleep waits for this many more slots: woken for each one,
  // with two workers it slept and woke about once per file, which cost as much as the dumps.
  const std::size_t run_;
  std::unique_ptr<Slot[]> slots_;
  std::uint64_t added_ = 0;                         // the walker's own count
  std::atomic<std::uint64_t> total_{0};             // set by Finish
  alignas(64) std::atomic<std::uint64_t> next_{0};  // the next entry a worker takes
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

// One parallel pass: `walk(add)`, in a thread of its own, hands each entry to `add` (false once
// the pass has stopped); `workers` threads each run `work()`, which takes entries by
// queue.Take until it returns false; and here `write(entry, outcome)` is given them in walk
// order (false stops the pass). The first exception of any side stops the pass and is
// rethrown here once every thread has ended.
template <typename Entry, typename Outcome, typename Walk, typename Work, typename Write>
void RunPass(OrderedPool<Entry, Outcome>& queue, std::size_t workers, Walk&& walk, Work&& work,
             Write&& write) {
  std::thread walker([&] {
    try {
      walk([&queue](Entry&& entry) { return queue.Add(std::move(entry)); });
    } catch (...) {
      queue.Fail(std::current_exception());
    }
    queue.Finish();
  });
  std::vector<std::thread> threads;
  try {
    // A thread that cannot be made stops the pass like any other failure.
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      threads.emplace_back([&] {
        try {
          work();
        } catch (...) {
          queue.Fail(std::current_exception());
        }
      });
    }
  } catch (...) {
    queue.Fail(std::current_exception());
  }
  try {
    typename OrderedPool<Entry, Outcome>::Claim claim;
    for (std::uint64_t i = 0; queue.Await(i, &claim); ++i) {
      const bool going = write(*claim.entry, *claim.outcome);
      queue.Release(claim);
      if (!going) break;
    }
  } catch (...) {
    queue.Fail(std::current_exception());
  }
  queue.Stop();
  walker.join();
  for (std::thread& thread : threads) thread.join();
  if (const std::exception_ptr error = queue.error()) std::rethrow_exception(error);
}

}  // namespace morvane::tools
