#pragma once
// The robot program's side of the library: it starts the library, takes every
// frame the library receives on one thread, as a robot program's CAN thread
// does, counts them, and stops the library at the end.
#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "StatusFrame.h"

namespace orlix::sim {

class Host {
 public:
  struct Counts {
    uint64_t frames = 0;  // frames taken from the library
    // Status frames that never reached the host, told by gaps in their
    // sequence numbers: dropped by the host queue or the HAL's stream buffer.
    uint64_t lostStatusFrames = 0;
  };

  // Starts the library and the thread that takes frames; statusIds are the
  // ids whose status frames are checked for gaps. Throws std::runtime_error
  // when the library does not start.
  explicit Host(const std::vector<uint32_t>& statusIds);
  // Stops the library, which wakes the thread, and waits for the thread.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Counts counts() const;

 private:
  void run();
  void countLost(uint32_t id, uint16_t sequence);

  std::map<uint32_t, int32_t> lastSequence_;  // -1: none seen yet; touched by run() only
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> lost_{0};
  std::thread thread_;
};

}  // namespace orlix::sim
