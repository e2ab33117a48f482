#pragma once
// A device that is on the bus but never answers: switched off, disconnected
// from the bus in all but name, or stuck in a boot loop.
#include <cstdint>

#include "simdevices/SimDevice.h"

namespace orlix::sim {

class SilentDevice : public SimDevice {
 public:
  using SimDevice::SimDevice;

 protected:
  int32_t onCommand(const uint8_t* /*data*/, uint8_t /*size*/) override { return 0; }
};

}  // namespace orlix::sim
