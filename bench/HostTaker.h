#pragma once
// The host side of a latency run: a thread that takes frames from the library
// with the batch wait, as a robot program that logs CAN traffic would, until
// the end-of-run frame arrives or the library stops.
#include <pthread.h>

#include <thread>

#include "DeliveryStats.h"
#include "OrlixCore.h"
#include "StampedFrame.h"

namespace orlix::bench {

class HostTaker {
 public:
  explicit HostTaker(uint64_t expected)
      : stats_(expected), thread_([this] { take(); }) {}
  ~HostTaker() { finish(); }

  // Waits for the end-of-run frame (inject it first) and returns what arrived.
  DeliveryStats& finish() {
    if (thread_.joinable()) thread_.join();
    return stats_;
  }

 private:
  void take() {
    // Named, so that the library's own CPU time can be told from the host's.
    pthread_setname_np(pthread_self(), "bench-host");
    OrlixCore_CANMessage records[128];
    for (;;) {
      size_t received = 0;
      if (OrlixCore_BatchWaitForCANMessages(records, 128, &received) != 0) return;
      const uint64_t now = monotonicNanoseconds();
      for (size_t i = 0; i < received; ++i) {
        if (records[i].messageID == kEndOfRunId) return;
        if (records[i].messageID != kStampedFrameId) continue;
        stats_.record(records[i].timestamp, readLe64(records[i].data), now);
      }
    }
  }

  DeliveryStats stats_;
  std::thread thread_;
};

}  // namespace orlix::bench
