#pragma once
// Little-endian fields of CAN frames and WebSocket messages: the one set of
// readers and writers the library, its tools, benchmarks and tests share.
#include <cstdint>

namespace orlix::wire {

inline uint16_t readLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t readLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t readLe64(const uint8_t* bytes) {
  return static_cast<uint64_t>(readLe32(bytes + 4)) << 32 | readLe32(bytes);
}

inline void writeLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void writeLe64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace orlix::wire
