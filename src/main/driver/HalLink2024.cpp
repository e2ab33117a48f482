// The HAL of WPILib's 2024 line (also its 2025 and 2026 releases): one bus,
// 8-byte frames, millisecond times cut to 32 bits, -35007 for a full buffer.
#include <algorithm>
#include <cstring>

#include "HalLink.h"
#include "hal/CAN.h"
#include "hal/Errors.h"
#include "hal/HALBase.h"
#include "hal/Threads.h"

namespace orlix::driver::hal {

namespace {
// The library relies on this value from every HAL it runs on. The backends
// built here take it from their hal/Errors.h, the robot's HAL from its own
// (which names it HAL_CAN_BUFFER_OVERRUN); the checks below keep them the same.
constexpr int32_t kTransmitBufferFull = -35007;
#ifdef HAL_ERR_CAN_TX_FULL
static_assert(kTransmitBufferFull == HAL_ERR_CAN_TX_FULL, "the HAL's transmit-buffer-full status");
#endif
#ifdef HAL_CAN_BUFFER_OVERRUN
static_assert(kTransmitBufferFull == HAL_CAN_BUFFER_OVERRUN, "the robot HAL's transmit-buffer-full status");
#endif
}  // namespace

const int32_t kSendQueueFull = kTransmitBufferFull;

bool initialize() { return HAL_Initialize(500, 0) != 0; }

void raiseReaderPriority() {
  int32_t status = 0;
  HAL_SetCurrentThreadPriority(1, 30, &status);
}

int32_t send(uint32_t messageID, const uint8_t* data, uint8_t dataSize) {
  int32_t status = 0;
  HAL_CAN_SendMessage(messageID, data, dataSize, 0, &status);
  return status;
}

bool sendMayBeRetried(int32_t status) { return status == kTransmitBufferFull; }

int32_t StreamSession::open(uint32_t messageID, uint32_t mask, uint32_t depth) {
  int32_t status = 0;
  uint32_t handle = 0;
  HAL_CAN_OpenStreamSession(&handle, messageID, mask, depth, &status);
  if (status == 0) handle_ = handle;
  return status;
}

void StreamSession::closeHandle(uint32_t handle) { HAL_CAN_CloseStreamSession(handle); }

StreamSession::Read StreamSession::read(ReceivedFrame* frames, uint32_t max) {
  HAL_CANStreamMessage messages[kMaxFramesPerRead];
  max = std::min(max, kMaxFramesPerRead);
  uint32_t count = 0;
  int32_t status = 0;
  HAL_CAN_ReadStreamSession(handle_, messages, max, &count, &status);
  Read result{status == 0, status, count, 0, false, 0};
  if (!result.ok) return result;
  result.kept = std::min(count, max);
  for (uint32_t i = 0; i < result.kept; ++i) {
    const HAL_CANStreamMessage& message = messages[i];
    ReceivedFrame& frame = frames[i];
    frame.messageID = message.messageID;
    frame.timeStampMs = message.timeStamp;
    // Never more than 8 bytes, whatever the HAL reports.
    frame.dataSize = std::min<uint8_t>(message.dataSize, 8);
    std::memcpy(frame.data, message.data, frame.dataSize);
    std::memset(frame.data + frame.dataSize, 0, sizeof frame.data - frame.dataSize);
  }
  return result;
}

}  // namespace orlix::driver::hal
