#include "BusTraffic.h"

#include "Crc32.h"
#include "StatusFrame.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::sim {

BusTraffic::BusTraffic(const std::vector<std::unique_ptr<SimulatedDevice>>& devices, double rateHz)
    : period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / rateHz))) {
  for (const auto& device : devices) {
    const unsigned updates = device->updates();
    senders_.push_back(Sender{device.get(), updates, crc32(device->image()), 0});
  }
  thread_ = std::thread([this] { run(); });
}

BusTraffic::~BusTraffic() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  thread_.join();
}

void BusTraffic::run() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_.wait_until(lock, next, [this] { return stopping_; })) {
    for (Sender& sender : senders_) sendStatus(sender);
    sendForeign();
    next += period_;
  }
}

void BusTraffic::sendStatus(Sender& sender) {
  const unsigned updates = sender.device->updates();
  if (updates != sender.updatesSeen) {
    sender.imageCrc = crc32(sender.device->image());
    sender.updatesSeen = updates;
  }
  const auto data =
      encodeStatus(DeviceStatus{sender.imageCrc, static_cast<uint8_t>(updates), sender.sequence++,
                                static_cast<uint8_t>(sender.device->config().protocol)});
  SimCAN_Inject(statusId(sender.device->config().canId()), data.data(), data.size(),
                SimCAN_GetTimeStamp());
}

void BusTraffic::sendForeign() {
  const uint32_t sequence = foreignSequence_++;
  const uint8_t data[4] = {static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                           static_cast<uint8_t>(sequence >> 16),
                           static_cast<uint8_t>(sequence >> 24)};
  SimCAN_Inject(kForeignDeviceId, data, sizeof data, SimCAN_GetTimeStamp());
}

}  // namespace orlix::sim
