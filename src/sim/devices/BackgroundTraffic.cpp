#include "simdevices/BackgroundTraffic.h"

#include <algorithm>

#include "hal/simulation/SimCAN.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace orlix::sim {

namespace {
constexpr auto kBatchPeriod = std::chrono::milliseconds(1);
constexpr uint8_t kFrameSize = 8;
constexpr uint32_t kDevices = 8;
}  // namespace

BackgroundTraffic::BackgroundTraffic(double loadPercent, uint32_t bitsPerSecond, uint32_t firstId)
    : framesPerSecond_(std::clamp(loadPercent, 0.0, 100.0) / 100.0 * bitsPerSecond /
                       SimCAN_FrameBits(kFrameSize)),
      firstId_(firstId) {
  if (framesPerSecond_ > 0) thread_ = std::thread([this] { run(); });
}

BackgroundTraffic::~BackgroundTraffic() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundTraffic::run() {
#ifdef __linux__
  pthread_setname_np(pthread_self(), "bus-load");
#endif
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  uint64_t sent = 0;
  auto next = start;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_.wait_until(lock, next, [this] { return stopping_; })) {
    // Frames are counted from the start, so late wake-ups do not lower the load.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto due = static_cast<uint64_t>(elapsed * framesPerSecond_);
    for (; sent < due; ++sent) {
      const uint8_t data[kFrameSize] = {static_cast<uint8_t>(sent),       static_cast<uint8_t>(sent >> 8),
                                        static_cast<uint8_t>(sent >> 16), static_cast<uint8_t>(sent >> 24),
                                        0, 0, 0, 0};
      SimCAN_Inject(firstId_ + static_cast<uint32_t>(sent % kDevices), data, kFrameSize,
                    SimCAN_GetTimeStamp());
    }
    next += kBatchPeriod;
  }
}

}  // namespace orlix::sim
