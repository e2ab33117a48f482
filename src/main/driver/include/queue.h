#pragma once
// Bounded first-in first-out queue with a push that never blocks.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace orlix::driver::misc {

// Records are inserted at the front and taken from the back. A push that finds
// more than `capacity` records queued drops the oldest, so the queue holds at
// most capacity + 1. An interrupt makes every pending and later take return -1
// until reset.
template <typename T>
class queue {
 public:
  explicit queue(size_t capacity) : capacity_(capacity) {}
  queue(const queue&) = delete;
  queue& operator=(const queue&) = delete;

  // Returns false when the oldest record had to be dropped.
  bool overpush(const T& record) {
    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (records_.size() > capacity_) {
        records_.pop_back();
        dropped = true;
      }
      records_.push_front(record);
    }
    ready_.notify_one();
    return !dropped;
  }

  // 0 taken; -1 interrupted.
  int32_t blockpop(T& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return isReady(); });
    if (interrupted_) return -1;
    takeOldest(out);
    return 0;
  }

  // Waits for the first record only, then takes up to n without waiting.
  // 0 with *taken records (possibly none when n is 0); -1 interrupted.
  int32_t blockpop_multiple(T* out, size_t n, size_t& taken) {
    taken = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return isReady(); });
    if (interrupted_) return -1;
    while (taken < n && !records_.empty()) takeOldest(out[taken++]);
    return 0;
  }

  // 0 taken; -1 interrupted; -2 time-out with the queue still empty.
  int32_t pop(T& out, int32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs > 0) ready_.wait_until(lock, deadline, [this] { return isReady(); });
    if (interrupted_) return -1;
    if (records_.empty()) return -2;
    takeOldest(out);
    return 0;
  }

  void interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    ready_.notify_all();
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
    records_.clear();
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  bool isReady() const { return interrupted_ || !records_.empty(); }
  void takeOldest(T& out) {
    out = records_.back();
    records_.pop_back();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> records_;
  bool interrupted_ = false;
  const size_t capacity_;
};

}  // namespace orlix::driver::misc
