#pragma once
// Test helper: reads a frame mirror message as a client receives it: the
// frame's timestamp, then its CAN id, both 32-bit little-endian, then its data.
#include <cstdint>
#include <vector>

namespace orlix::test {

struct MirroredFrame {
  uint32_t timestamp;
  uint32_t id;
  std::vector<uint8_t> data;
};

inline uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// A message of another size than 8 to 16 bytes becomes a frame with id 0,
// which no check accepts: not even the manufacturer check.
inline MirroredFrame decodeMirror(const std::vector<uint8_t>& message) {
  if (message.size() < 8 || message.size() > 16) return MirroredFrame{0, 0, {}};
  return MirroredFrame{le32(message.data()), le32(message.data() + 4),
                       std::vector<uint8_t>(message.begin() + 8, message.end())};
}

}  // namespace orlix::test
