// Handoff: items given on one thread, taken in the same order on a thread of its own, so work
// that only has to keep the order (writing the rows of a run's report) leaves the writing
// thread of a batch, whose pace every worker follows. Items travel in batches of copies whose
// memory is kept from batch to batch: once the first batches are made, nothing is allocated
// or freed per item on either side (a string freed on another thread than the one that made
// it takes that thread's heap lock, which the workers contend for), the memory held stays
// bounded however many items pass, and the giving side takes a lock once per batch. An
// exception from the taking side ends it; the giving side gets it back from its next Give or
// from Finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::tools {

template <typename Item>
class Handoff {
 public:
  // `take` sees each item once, in order, on the thread this starts. At most `batches` batches
  // of `batchSize` items exist at a time (the one being filled among them).
  explicit Handoff(std::function<void(const Item&)> take, std::size_t batchSize = 256,
                   std::size_t batches = 4)
      : take_(std::move(take)),
        batchSize_(batchSize < 1 ? 1 : batchSize),
        batches_(batches < 2 ? 2 : batches),
        filling_(MakeBatch()) {
    made_ = 1;
    thread_ = std::thread([this] { Run(); });
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  // Unfinished (a failure on the way): the items still waiting are dropped untaken.
  ~Handoff() {
    {
      const std::lock_guard lock(mutex_);
      dropping_ = true;
      closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // A copy of `item` goes (assigned into the memory of an item given before).
  template <typename From>
  void Give(const From& item) {
    if (failed_.load(std::memory_order_relaxed)) Send(false);  // throws the failure
    filling_->items[filling_->count++] = item;
    if (filling_->count == batchSize_) Send(true);
  }

  // Every item given is taken; then the taking side's failure, if any, is thrown here.
  void Finish() {
    if (thread_.joinable()) {
      if (filling_ && filling_->count > 0) Send(false);
      {
        const std::lock_guard lock(mutex_);
        closed_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Batch {
    std::vector<Item> items;
    std::size_t count = 0;
  };
  std::unique_ptr<Batch> MakeBatch() const {
    auto batch = std::make_unique<Batch>();
    batch->items.resize(batchSize_);
    return batch;
  }

  // The full batch to the taking side; with `more`, an emptied (or new) one to fill next.
  void Send(bool more) {
    std::unique_lock lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    waiting_.push_back(std::move(filling_));
    changed_.notify_all();
    if (!more) return;
    changed_.wait(lock, [this] { return !spare_.empty() || made_ < batches_ || error_; });
    if (error_) std::rethrow_exception(error_);
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
      filling_->count = 0;
      return;
    }
    ++made_;
    lock.unlock();
    filling_ = MakeBatch();
  }

  void Run() {
    for (;;) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !waiting_.empty() || closed_; });
        if (waiting_.empty() || dropping_) return;
        batch = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
      }
      try {
        for (std::size_t i = 0; i < batch->count; ++i) take_(batch->items[i]);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
        changed_.notify_all();
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
      }
      changed_.notify_all();
    }
  }

  std::function<void(const Item&)> take_;
  const std::size_t batchSize_;
  const std::size_t batches_;
  std::unique_ptr<Batch> filling_;  // the giving side's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Batch>> waiting_;  // full batches, oldest first
  std::vector<std::unique_ptr<Batch>> spare_;    // taken batches, their items' memory kept
  std::size_t made_ = 0;
  bool closed_ = false;
  bool dropping_ = false;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};  // error_ is set: read without the lock
  std::thread thread_;
};

}  // namespace morvane::tools
