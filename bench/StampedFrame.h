#pragma once
// The frames the latency benchmarks put on the simulated bus. Each carries its
// sequence number in the HAL timestamp field and the moment it was sent (the
// monotonic clock in nanoseconds, the clock every process on the machine
// shares) in its eight data bytes. A frame mirror message of one is then:
//   bytes 0-3 sequence number, 4-7 CAN id, 8-15 send time; all little-endian.
#include <chrono>
#include <cstdint>

namespace orlix::bench {

// A device of manufacturer 14, the only frames the library reads.
constexpr uint32_t kStampedFrameId = 0x020E0401;
// Tells a frame taker that the frames of a run are over.
constexpr uint32_t kEndOfRunId = 0x020E0402;
constexpr size_t kStampedMirrorSize = 16;

inline uint64_t monotonicNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

inline void writeLe64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t readLe64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

inline uint32_t readLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace orlix::bench
