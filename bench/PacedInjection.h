#pragma once
// Puts stamped frames on the simulated bus at a steady rate, as a busy bus
// would deliver them. The schedule is kept by the clock, not by the sleeps: a
// late wake-up injects every frame that has come due, each stamped with the
// moment it really went onto the bus.
#include <chrono>
#include <cstdint>
#include <thread>

#include "StampedFrame.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::bench {

inline void injectStampedFrame(uint32_t seq) {
  uint8_t data[8];
  writeLe64(data, monotonicNanoseconds());
  SimCAN_Inject(kStampedFrameId, data, sizeof data, seq);
}

inline void injectEndOfRun() { SimCAN_Inject(kEndOfRunId, nullptr, 0, 0); }

// Injects frames 0 to count-1 at framesPerSecond.
inline void injectPaced(double framesPerSecond, uint64_t count) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto dueAt = [&](uint64_t seq) {
    return start + std::chrono::duration_cast<clock::duration>(
                       std::chrono::duration<double>(static_cast<double>(seq) / framesPerSecond));
  };
  uint64_t seq = 0;
  while (seq < count) {
    const auto now = clock::now();
    while (seq < count && dueAt(seq) <= now) injectStampedFrame(static_cast<uint32_t>(seq++));
    if (seq < count) std::this_thread::sleep_until(dueAt(seq));
  }
}

}  // namespace orlix::bench
