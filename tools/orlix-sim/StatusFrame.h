#pragma once
// The status frame that every simulated device sends at a steady rate, from
// its CAN id with API index 5 (id | 0x140). Index 5 keeps it apart from the
// update protocols' replies (index 9). Eight data bytes:
//   0-3  CRC-32 of the image the device holds, little-endian
//   4    completed firmware updates, wrapping at 256
//   5-6  sequence number, little-endian, one more for every frame, wrapping
//   7    the firmware-update protocol the device speaks, 1 or 2
#include <array>
#include <cstdint>

#include "WireProtocol.h"

namespace orlix::sim {

constexpr uint32_t kStatusApiIndex = 5;

struct DeviceStatus {
  uint32_t imageCrc;
  uint8_t updates;
  uint16_t sequence;
  uint8_t protocol;
};

constexpr uint32_t statusId(uint32_t canId) { return wire::withApiIndex(canId, kStatusApiIndex); }
static_assert(statusId(0) == 0x140);

std::array<uint8_t, 8> encodeStatus(const DeviceStatus& status);
DeviceStatus decodeStatus(const std::array<uint8_t, 8>& data);

}  // namespace orlix::sim
