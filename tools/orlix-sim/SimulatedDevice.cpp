#include "SimulatedDevice.h"

#include <fmt/format.h>

#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"

namespace orlix::sim {

namespace {

template <typename Device>
class OnBus : public SimulatedDevice {
 public:
  explicit OnBus(const DeviceConfig& config) : SimulatedDevice(config), device_(config.canId()) {}

  std::string image() const override { return device_.image(); }
  unsigned updates() const override { return static_cast<unsigned>(device_.completedUpdates()); }
  std::string activity() const override;

 private:
  Attached<Device> device_;
};

// An update in progress as both protocols show it: the image bytes held so far.
std::string receiving(size_t bytes) {
  return bytes == 0 ? std::string() : fmt::format("receiving, {} bytes held", bytes);
}

template <>
std::string OnBus<V1Device>::activity() const {
  return receiving(device_.bytesReceiving());
}

template <>
std::string OnBus<V2Device>::activity() const {
  const std::string progress = receiving(device_.bytesReceiving());
  if (!device_.inDfuMode()) return progress;
  return progress.empty() ? "in DFU mode" : "in DFU mode, " + progress;
}

}  // namespace

std::unique_ptr<SimulatedDevice> makeDevice(const DeviceConfig& config) {
  if (config.protocol == 1) return std::make_unique<OnBus<V1Device>>(config);
  return std::make_unique<OnBus<V2Device>>(config);
}

}  // namespace orlix::sim
