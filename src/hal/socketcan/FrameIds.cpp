#include "hal/socketcan/FrameIds.h"

#include <cstring>

#include "hal/CAN.h"

namespace orlix::socketcan {

can_frame kernelFrame(uint32_t messageID, const uint8_t* data, uint8_t dataSize) {
  can_frame frame{};
  if ((messageID & HAL_CAN_IS_FRAME_11BIT) != 0) {
    frame.can_id = messageID & CAN_SFF_MASK;
  } else {
    frame.can_id = (messageID & CAN_EFF_MASK) | CAN_EFF_FLAG;
  }
  if ((messageID & HAL_CAN_IS_FRAME_REMOTE) != 0) frame.can_id |= CAN_RTR_FLAG;
  frame.len = dataSize;
  if (dataSize != 0) std::memcpy(frame.data, data, dataSize);
  return frame;
}

uint32_t halMessageId(canid_t kernelId) {
  uint32_t id = (kernelId & CAN_EFF_FLAG) != 0 ? (kernelId & CAN_EFF_MASK)
                                                : ((kernelId & CAN_SFF_MASK) | HAL_CAN_IS_FRAME_11BIT);
  if ((kernelId & CAN_RTR_FLAG) != 0) id |= HAL_CAN_IS_FRAME_REMOTE;
  return id;
}

}  // namespace orlix::socketcan
