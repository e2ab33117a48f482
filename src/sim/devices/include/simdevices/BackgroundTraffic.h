#pragma once
// Frames that keep the paced bus busy for a given share of its time, as motor
// controllers on a robot's bus do. By default they come from another
// manufacturer's devices (5), whose ids lie below every id of manufacturer 14,
// so they win arbitration against the library's frames: the hardest case for
// the library.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orlix::sim {

class BackgroundTraffic {
 public:
  // Starts sending eight-byte frames at loadPercent (0-100) of what a bus of
  // bitsPerSecond carries, from ids firstId to firstId + 7. They are injected
  // in small batches every millisecond; the paced bus spreads them out.
  BackgroundTraffic(double loadPercent, uint32_t bitsPerSecond, uint32_t firstId = kFirstId);
  // Stops sending and waits for the thread.
  ~BackgroundTraffic();
  BackgroundTraffic(const BackgroundTraffic&) = delete;
  BackgroundTraffic& operator=(const BackgroundTraffic&) = delete;

  // Device type 2, manufacturer 5, devices 0 to 7.
  static constexpr uint32_t kFirstId = 0x02050000;

 private:
  void run();

  const double framesPerSecond_;
  const uint32_t firstId_;
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orlix::sim
