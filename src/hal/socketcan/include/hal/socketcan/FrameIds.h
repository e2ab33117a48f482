#pragma once
// HAL message ids and SocketCAN frames: the HAL marks 11-bit and remote frames
// with flags in the top bits of an id (which bit is which depends on the
// WPILib line), SocketCAN marks 29-bit and remote frames with its own. On the
// 2027 line a frame's content has flags too: CAN FD and bit rate switch.
#include <linux/can.h>

#include <cstdint>

namespace orlix::socketcan {

// The frame HAL_CAN_SendMessage puts on the wire. halFlags: the content's
// flags on the 2027 line (a CAN FD frame with HAL_CAN_FD_DATALENGTH, sent at
// the faster data rate with HAL_CAN_FD_BITRATESWITCH); 0 for a classic frame.
// dataSize must be 0 to 8 for a classic frame, up to 64 for an FD frame.
canfd_frame kernelFrame(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                        int32_t halFlags = 0);

// The HAL message id of a received data frame.
uint32_t halMessageId(canid_t kernelId);

// The HAL content flags of a received frame: 0 for a classic frame (and for
// every frame on the 2024 line, which has none).
int32_t halFrameFlags(const canfd_frame& frame);

}  // namespace orlix::socketcan
