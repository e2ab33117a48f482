#include "ReceiveClock.h"

#include <chrono>

#include "HalLine.h"

namespace orlix::socketcan {

uint64_t monotonicReceiveUs(int64_t receivedRealtimeUs, int64_t nowRealtimeUs,
                            int64_t nowMonotonicUs) {
  int64_t ageUs = nowRealtimeUs - receivedRealtimeUs;
  if (ageUs < 0) ageUs = 0;
  return static_cast<uint64_t>(nowMonotonicUs - ageUs);
}

uint64_t monotonicNowUs() {
  using namespace std::chrono;
  // The clock the simulated HAL stamps with too, so one program sees the same
  // time base on either backend.
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t halTimeStamp(uint64_t monotonicUs) {
  constexpr uint64_t kMicrosecondsPerTick = 1000 / halline::kTimeTicksPerMs;
  const uint64_t ticks = monotonicUs / kMicrosecondsPerTick;
  // The 2024 line's stream messages hold 32 bits of milliseconds.
  return halline::kTimeTicksPerMs == 1 ? static_cast<uint32_t>(ticks) : ticks;
}

}  // namespace orlix::socketcan
