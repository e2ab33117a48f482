#include "BusHealth.h"

#include <linux/can/error.h>

namespace orlix::socketcan {

namespace {

// The state a controller-problem byte (data[1]) reports, the worst it names;
// no state when it reports only overflows.
bool controllerState(uint8_t problem, SocketCAN_BusState& state) {
  if ((problem & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) != 0) {
    state = SocketCAN_ErrorPassive;
  } else if ((problem & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) != 0) {
    state = SocketCAN_ErrorWarning;
  } else if ((problem & CAN_ERR_CRTL_ACTIVE) != 0) {
    state = SocketCAN_ErrorActive;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void BusHealth::take(const canfd_frame& errorFrame) {
  ++errorFrames_;
  const canid_t errorClass = errorFrame.can_id & CAN_ERR_MASK;
  // The kernel's error frames always carry 8 data bytes; a shorter one (sent
  // by a program onto a virtual bus) has only its class to tell.
  const bool hasData = errorFrame.len == CAN_ERR_DLC;
  if ((errorClass & CAN_ERR_RESTARTED) != 0) state_ = SocketCAN_ErrorActive;
  if ((errorClass & CAN_ERR_CRTL) != 0 && hasData) {
    controllerState(errorFrame.data[1], state_);
  }
  if ((errorClass & CAN_ERR_BUSOFF) != 0) {
    state_ = SocketCAN_BusOff;
    ++busOffCount_;
  }
  if ((errorClass & CAN_ERR_CNT) != 0 && hasData) {
    txErrors_ = errorFrame.data[6];
    rxErrors_ = errorFrame.data[7];
  }
}

}  // namespace orlix::socketcan
