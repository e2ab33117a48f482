#pragma once
// A frame the HAL refuses because its transmit queue is full is sent again a
// moment later rather than lost: the update sessions' frames and the bridge's
// client frames go through here.
#include <chrono>
#include <cstdint>

#include "HalLink.h"
#include "PauseGrid.h"

namespace orlix::driver {

// Tries in all, and the pause between them: about 10 ms, in which a moving
// 1 Mbit/s bus sends some 75 frames, so only a bus that sends nothing (off,
// or held by frames of higher priority) lets a frame run out of tries.
constexpr int kTransmitTries = 100;
constexpr auto kTransmitRetryDelay = std::chrono::microseconds(100);

// Calls trySend(), which makes one try and returns the HAL's status, until
// the status is anything but a full queue (hal::sendMayBeRetried), the tries
// run out, or stop() returns true (asked after each pause). The first try is
// always made. Returns the last try's status.
template <typename TrySend, typename Stop>
int32_t sendWhileQueueFull(TrySend trySend, Stop stop) {
  int32_t status = trySend();
  PauseGrid retries(kTransmitRetryDelay);
  for (int attempt = 1; attempt < kTransmitTries && hal::sendMayBeRetried(status); ++attempt) {
    retries.pause();
    if (stop()) break;
    status = trySend();
  }
  return status;
}

}  // namespace orlix::driver
