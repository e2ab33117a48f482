#pragma once
// Test helper: puts frames on the simulated bus, as a device would.
#include <cstdint>
#include <vector>

#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::test {

// Frames of manufacturer 14, the only ones the library reads.
constexpr uint32_t kManufacturer14 = wire::kStreamFilterId;

inline void inject(uint32_t id, const std::vector<uint8_t>& data = {}, uint32_t timeStamp = 0) {
  SimCAN_Inject(id, data.data(), static_cast<uint8_t>(data.size()), timeStamp);
}

}  // namespace orlix::test
