#include "StatusFrame.h"

#include "WireProtocol.h"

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
  return DeviceStatus{wire::readLe32(data.data()), data[4], wire::readLe16(data.data() + 5), data[7]};
}

}  // namespace orlix::sim
