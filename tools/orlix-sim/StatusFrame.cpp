#include "StatusFrame.h"

namespace orlix::sim {

std::array<uint8_t, 8> encodeStatus(const DeviceStatus& status) {
  return {static_cast<uint8_t>(status.imageCrc),
          static_cast<uint8_t>(status.imageCrc >> 8),
          static_cast<uint8_t>(status.imageCrc >> 16),
          static_cast<uint8_t>(status.imageCrc >> 24),
          status.updates,
          static_cast<uint8_t>(status.sequence),
          static_cast<uint8_t>(status.sequence >> 8),
          status.protocol};
}

DeviceStatus decodeStatus(const std::array<uint8_t, 8>& data) {
  return DeviceStatus{static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 |
                          static_cast<uint32_t>(data[3]) << 24,
                      data[4], static_cast<uint16_t>(data[5] | data[6] << 8), data[7]};
}

}  // namespace orlix::sim
