#pragma once
// HAL message ids and SocketCAN frames: the HAL marks 11-bit and remote frames
// with flags in the top bits of an id, SocketCAN marks 29-bit and remote frames
// with its own.
#include <linux/can.h>

#include <cstdint>

namespace orlix::socketcan {

// The frame HAL_CAN_SendMessage puts on the wire. dataSize must be 0 to 8.
can_frame kernelFrame(uint32_t messageID, const uint8_t* data, uint8_t dataSize);

// The HAL message id of a received data frame.
uint32_t halMessageId(canid_t kernelId);

}  // namespace orlix::socketcan
