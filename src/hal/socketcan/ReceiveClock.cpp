#include "ReceiveClock.h"

#include <chrono>

namespace orlix::socketcan {

uint32_t monotonicReceiveMs(int64_t receivedRealtimeUs, int64_t nowRealtimeUs,
                            int64_t nowMonotonicUs) {
  int64_t ageUs = nowRealtimeUs - receivedRealtimeUs;
  if (ageUs < 0) ageUs = 0;
  return static_cast<uint32_t>((nowMonotonicUs - ageUs) / 1000);
}

uint32_t monotonicNowMs() {
  using namespace std::chrono;
  // The clock the simulated HAL stamps with too, so one program sees the same
  // time base on either backend.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace orlix::socketcan
