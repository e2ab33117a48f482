#pragma once
// The frames that simulated devices send on their own, at one steady rate:
// every device's status frame, and a frame of a device of another
// manufacturer (5), which the library's filter keeps out.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SimulatedDevice.h"

namespace orlix::sim {

// Device type 2, manufacturer 5, device number 1, API index 5.
constexpr uint32_t kForeignDeviceId = 0x02050141;

class BusTraffic {
 public:
  // Starts sending. devices must outlive this object.
  BusTraffic(const std::vector<std::unique_ptr<SimulatedDevice>>& devices, double rateHz);
  // Stops sending and waits for the thread.
  ~BusTraffic();
  BusTraffic(const BusTraffic&) = delete;
  BusTraffic& operator=(const BusTraffic&) = delete;

 private:
  struct Sender {
    const SimulatedDevice* device;
    unsigned updatesSeen;
    uint32_t imageCrc;  // of the image at updatesSeen; the image is checksummed once per update
    uint16_t sequence;
  };

  void run();
  void sendStatus(Sender& sender);
  void sendForeign();

  std::vector<Sender> senders_;
  uint32_t foreignSequence_ = 0;
  const std::chrono::steady_clock::duration period_;
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orlix::sim
