#pragma once
// Test helper: reads a frame mirror message as a client receives it: the
// frame's timestamp, then its CAN id, both 32-bit little-endian, then its data.
#include <cstdint>
#include <vector>

#include "WireProtocol.h"

namespace orlix::test {

struct MirroredFrame {
  uint32_t timestamp;
  uint32_t id;
  std::vector<uint8_t> data;
};

// A message of another size than 8 to 16 bytes becomes a frame with id 0,
// which no check accepts: not even the manufacturer check.
inline MirroredFrame decodeMirror(const std::vector<uint8_t>& message) {
  if (message.size() < wire::kMirrorMinSize || message.size() > wire::kMirrorMaxSize) {
    return MirroredFrame{0, 0, {}};
  }
  return MirroredFrame{wire::readLe32(message.data() + wire::kMirrorTimestampOffset),
                       wire::readLe32(message.data() + wire::kMirrorIdOffset),
                       std::vector<uint8_t>(message.begin() + wire::kMirrorDataOffset, message.end())};
}

}  // namespace orlix::test
