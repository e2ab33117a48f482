#include "hal/socketcan/FrameIds.h"

#include <cstring>

#include "HalLine.h"
#include "hal/socketcan/FrameLink.h"

namespace orlix::socketcan {

canfd_frame kernelFrame(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                        int32_t halFlags) {
  canfd_frame frame{};
  if ((messageID & HAL_CAN_IS_FRAME_11BIT) != 0) {
    frame.can_id = messageID & CAN_SFF_MASK;
  } else {
    frame.can_id = (messageID & CAN_EFF_MASK) | CAN_EFF_FLAG;
  }
  if ((messageID & HAL_CAN_IS_FRAME_REMOTE) != 0) frame.can_id |= CAN_RTR_FLAG;
  if ((halFlags & halline::kFdFrameFlag) != 0) {
    frame.flags = CANFD_FDF;
    if ((halFlags & halline::kBitRateSwitchFlag) != 0) frame.flags |= CANFD_BRS;
  }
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

int32_t halFrameFlags(const canfd_frame& frame) {
  if (!isFdFrame(frame)) return 0;
  int32_t flags = halline::kFdFrameFlag;
  if ((frame.flags & CANFD_BRS) != 0) flags |= halline::kBitRateSwitchFlag;
  return flags;
}

}  // namespace orlix::socketcan
