#pragma once
// The interface's error state, kept from the error frames the kernel reports
// (a frame with CAN_ERR_FLAG; the class in its id, details in its data).
#include <linux/can.h>

#include <cstdint>

#include "hal/socketcan/SocketCAN.h"

namespace orlix::socketcan {

class BusHealth {
 public:
  // Takes one error frame: counts it and moves the state as it tells.
  void take(const canfd_frame& errorFrame);

  SocketCAN_BusState state() const { return state_; }
  uint64_t errorFrames() const { return errorFrames_; }
  uint64_t busOffCount() const { return busOffCount_; }
  uint8_t txErrorCounter() const { return txErrors_; }
  uint8_t rxErrorCounter() const { return rxErrors_; }

 private:
  SocketCAN_BusState state_ = SocketCAN_ErrorActive;
  uint64_t errorFrames_ = 0;
  uint64_t busOffCount_ = 0;
  uint8_t txErrors_ = 0;
  uint8_t rxErrors_ = 0;
};

}  // namespace orlix::socketcan
