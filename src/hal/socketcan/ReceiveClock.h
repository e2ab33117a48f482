#pragma once
// The kernel stamps each received frame with the real-time clock (SO_TIMESTAMP);
// the HAL's timestamps are milliseconds of the monotonic clock. A frame's age
// on the real-time clock is its age on the monotonic clock, so its monotonic
// receive time is the monotonic time now minus that age.
#include <cstdint>

namespace orlix::socketcan {

// All three in microseconds. An age below zero (the real-time clock was set
// back since the frame arrived) counts as zero.
uint32_t monotonicReceiveMs(int64_t receivedRealtimeUs, int64_t nowRealtimeUs,
                            int64_t nowMonotonicUs);

// The monotonic time the HAL's timestamps count, in milliseconds cut to 32 bits.
uint32_t monotonicNowMs();

}  // namespace orlix::socketcan
