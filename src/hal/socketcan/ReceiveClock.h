#pragma once
// The kernel stamps each received frame with the real-time clock (SO_TIMESTAMP);
// the HAL's timestamps count the monotonic clock. A frame's age on the
// real-time clock is its age on the monotonic clock, so its monotonic
// receive time is the monotonic time now minus that age.
#include <cstdint>

namespace orlix::socketcan {

// All in microseconds. An age below zero (the real-time clock was set back
// since the frame arrived) counts as zero.
uint64_t monotonicReceiveUs(int64_t receivedRealtimeUs, int64_t nowRealtimeUs,
                            int64_t nowMonotonicUs);

// The monotonic time the HAL's timestamps count, in microseconds.
uint64_t monotonicNowUs();

// A receive time in the units of this build's HAL line: milliseconds cut to
// 32 bits on the 2024 line, microseconds on 2027.
uint64_t halTimeStamp(uint64_t monotonicUs);

}  // namespace orlix::socketcan
