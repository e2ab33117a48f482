// The HAL of WPILib's 2027 line (its new controller): numbered buses, frames
// with flags and up to 64 bytes, receive times in microseconds, and positive
// warnings for a full transmit queue and for a stream session that overran.
#include <algorithm>
#include <cstring>

#include "HalLink.h"
#include "wpi/hal/CAN.h"
#include "wpi/hal/HAL.h"
#include "wpi/hal/Threads.h"

namespace orlix::driver::hal {

namespace {
// The first bus: the controller's can_s0, where the 2024 line has its one bus.
constexpr int32_t kFirstBus = 0;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;
constexpr uint8_t kClassicMaxSize = 8;
}  // namespace

const int32_t kSendQueueFull = HAL_WARN_CANSessionMux_TxQueueFull;

bool initialize() { return HAL_Initialize() != 0; }

void raiseReaderPriority() { HAL_SetCurrentThreadPriority(30); }

int32_t send(uint32_t messageID, const uint8_t* data, uint8_t dataSize) {
  // A classic frame: more than 8 bytes would go out as something the flags
  // do not announce, and a size without data has nothing to send.
  if (dataSize > kClassicMaxSize || (data == nullptr && dataSize != 0)) {
    return HAL_ERR_CANSessionMux_InvalidBuffer;
  }
  HAL_CANMessage message{};
  message.flags = 0;
  message.dataSize = dataSize;
  if (dataSize != 0) std::memcpy(message.data, data, dataSize);
  int32_t status = 0;
  HAL_CAN_SendMessage(kFirstBus, messageID, &message, HAL_CAN_SEND_PERIOD_NO_REPEAT, &status);
  return status;
}

// ENOBUFS (the interface's queue, usually a bus nobody acknowledges) and
// EAGAIN (the socket's buffer) both drain once frames get onto the bus.
bool sendMayBeRetried(int32_t status) {
  return status == HAL_WARN_CANSessionMux_TxQueueFull ||
         status == HAL_WARN_CANSessionMux_SocketBufferFull;
}

int32_t StreamSession::open(uint32_t messageID, uint32_t mask, uint32_t depth) {
  int32_t status = 0;
  const HAL_CANStreamHandle handle =
      HAL_CAN_OpenStreamSession(kFirstBus, messageID, mask, depth, &status);
  if (status == 0) handle_ = static_cast<uint32_t>(handle);
  return status;
}

void StreamSession::closeHandle(uint32_t handle) {
  HAL_CAN_CloseStreamSession(static_cast<HAL_CANStreamHandle>(handle));
}

StreamSession::Read StreamSession::read(ReceivedFrame* frames, uint32_t max) {
  HAL_CANStreamMessage messages[kMaxFramesPerRead];
  max = std::min(max, kMaxFramesPerRead);
  uint32_t count = 0;
  int32_t status = 0;
  HAL_CAN_ReadStreamSession(static_cast<HAL_CANStreamHandle>(handle_), messages, max, &count,
                            &status);
  // An overrun is a warning: the frames the session held are all here.
  const bool overrun = status == HAL_ERR_CANSessionMux_SessionOverrun;
  Read result{status == 0 || overrun, status, count, 0, overrun, 0};
  if (!result.ok) return result;
  const uint32_t taken = std::min(count, max);
  for (uint32_t i = 0; i < taken; ++i) {
    const HAL_CANStreamMessage& message = messages[i];
    const HAL_CANMessage& content = message.message.message;
    // Cut to 8 bytes, a longer FD frame would be handed on as a frame that
    // never was on the bus.
    if (content.dataSize > kClassicMaxSize) {
      ++result.skippedLong;
      continue;
    }
    ReceivedFrame& frame = frames[result.kept++];
    frame.messageID = message.messageId;
    frame.timeStampMs = message.message.timeStamp / kMicrosecondsPerMillisecond;
    frame.dataSize = content.dataSize;
    std::memcpy(frame.data, content.data, frame.dataSize);
    std::memset(frame.data + frame.dataSize, 0, sizeof frame.data - frame.dataSize);
  }
  return result;
}

}  // namespace orlix::driver::hal
