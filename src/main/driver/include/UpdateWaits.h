#pragma once
// The lengths of the update procedures' reply waits and pauses. The build that
// fuzzes the procedures divides them by ORLIX_UPDATE_WAIT_DIVISOR, so that an
// update whose reply was cut short waits a fraction of the protocol's time and
// a minute runs thousands of updates; every other build, the shipped library
// included, keeps the protocol's lengths.
#include <algorithm>
#include <chrono>
#include <cstdint>

#ifndef ORLIX_UPDATE_WAIT_DIVISOR
#define ORLIX_UPDATE_WAIT_DIVISOR 1
#endif

namespace orlix::driver::ota {

constexpr int32_t kUpdateWaitDivisor = ORLIX_UPDATE_WAIT_DIVISOR;
static_assert(kUpdateWaitDivisor >= 1, "the update waits can only be shortened");

// A pause of the given length.
constexpr std::chrono::microseconds updatePause(std::chrono::microseconds length) {
  return length / kUpdateWaitDivisor;
}

// No reply wait is shortened below this: whether a reply came in time must
// still depend on the device, not on a thread's turn on a busy machine. Waits
// of this length or less keep their length.
constexpr int32_t kShortestShortenedWaitMs = 10;

// A reply wait of the given milliseconds.
constexpr int32_t updateWaitMs(int32_t milliseconds) {
  return std::min(milliseconds,
                  std::max(milliseconds / kUpdateWaitDivisor, kShortestShortenedWaitMs));
}

}  // namespace orlix::driver::ota
