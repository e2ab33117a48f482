#pragma once
// Test helper: puts frames on the simulated bus, as a device would.
#include <cstdint>
#include <vector>

#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::test {

// Frames of manufacturer 14, the only ones the library reads.
constexpr uint32_t kManufacturer14 = wire::kStreamFilterId;

// timeStampMs: the receive time in milliseconds, as the library hands it on
// whatever unit the HAL of the build's line stamps frames in.
inline void inject(uint32_t id, const std::vector<uint8_t>& data = {}, uint32_t timeStampMs = 0) {
  SimCAN_Inject(id, data.data(), static_cast<uint8_t>(data.size()),
                static_cast<SimCAN_Time>(uint64_t{timeStampMs} * SIMCAN_TIME_TICKS_PER_MS));
}

}  // namespace orlix::test
