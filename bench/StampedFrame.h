#pragma once
// The frames the latency benchmarks put on the simulated bus. Each carries its
// sequence number in the HAL timestamp field and the moment it was sent (the
// monotonic clock in nanoseconds, the clock every process on the machine
// shares) in its eight data bytes. A frame mirror message of one is then:
//   bytes 0-3 sequence number, 4-7 CAN id, 8-15 send time; all little-endian.
#include <chrono>
#include <cstdint>

#include "WireProtocol.h"

namespace orlix::bench {

using wire::readLe32;
using wire::readLe64;
using wire::writeLe64;

// A device of manufacturer 14, the only frames the library reads.
constexpr uint32_t kStampedFrameId = 0x020E0401;
// Tells a frame taker that the frames of a run are over.
constexpr uint32_t kEndOfRunId = 0x020E0402;
constexpr size_t kStampedMirrorSize = wire::kMirrorMaxSize;

inline uint64_t monotonicNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace orlix::bench
