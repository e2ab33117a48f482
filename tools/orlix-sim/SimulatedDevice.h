#pragma once
// A simulated device of either update protocol, attached to the simulated bus
// for its lifetime, as the simulator sends its status and shows its progress.
#include <memory>
#include <string>

#include "Options.h"

namespace orlix::sim {

class SimulatedDevice {
 public:
  explicit SimulatedDevice(const DeviceConfig& config) : config_(config) {}
  virtual ~SimulatedDevice() = default;
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  const DeviceConfig& config() const { return config_; }

  // The image the device holds after its last completed update.
  virtual std::string image() const = 0;
  // Completed updates since the device was created.
  virtual unsigned updates() const = 0;
  // What the device is doing for an update in progress, as far as it shows
  // it; empty when it shows nothing.
  virtual std::string activity() const = 0;

 private:
  const DeviceConfig config_;
};

std::unique_ptr<SimulatedDevice> makeDevice(const DeviceConfig& config);

}  // namespace orlix::sim
