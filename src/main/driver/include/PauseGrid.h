#pragma once
// Pauses of a loop that polls or retries at a fixed period.
#include <chrono>
#include <thread>

namespace orlix::driver {

// Sleeps from one point of a fixed grid to the next. A wake-up that comes late
// (a timer's slack, a busy machine) shortens the next pause instead of
// delaying every later one; after a longer stall the grid starts again from
// now. The grid also keeps the period on average where a single short sleep
// cannot: in a Windows build with MinGW's thread library a sleep of under a
// millisecond returns at once and a longer one lasts whole milliseconds, so
// the loop there reaches the grid's points a few at a time, about once a
// millisecond.
class PauseGrid {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PauseGrid(Clock::duration period) : period_(period), next_(Clock::now()) {}

  void pause() {
    next_ += period_;
    const Clock::time_point now = Clock::now();
    if (next_ < now) next_ = now;
    std::this_thread::sleep_until(next_);
  }

 private:
  const Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace orlix::driver
