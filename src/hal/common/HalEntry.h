#pragma once
// What the HAL entry points of every backend built here share, on the line
// the build is for: how a call reports its status, and a received frame in
// the line's stream message.
#include <cstdint>
#include <cstring>

#include "HalLine.h"

namespace orlix::halline {

// A call writes *status only when it has something to report (the caller set
// it to 0).
inline void report(int32_t result, int32_t* status) {
  if (result != 0 && status != nullptr) *status = result;
}

// One stream message of the line: messageID with the line's flags, timeStamp
// in the line's units (the 2024 line keeps 32 bits of milliseconds), the
// content's flags (the 2027 line's; the 2024 line has none) and dataSize
// bytes of data, at most kMaxDataSize.
inline void fillStreamMessage(HAL_CANStreamMessage& message, uint32_t messageID,
                              uint64_t timeStamp, int32_t flags, const uint8_t* data,
                              uint8_t dataSize) {
  message = HAL_CANStreamMessage{};
#if ORLIX_WPILIB_YEAR == 2027
  message.messageId = messageID;
  message.message.timeStamp = timeStamp;
  HAL_CANMessage& content = message.message.message;
  content.flags = flags;
  content.dataSize = dataSize;
  std::memcpy(content.data, data, dataSize);
#else
  static_cast<void>(flags);
  message.messageID = messageID;
  message.timeStamp = static_cast<uint32_t>(timeStamp);
  message.dataSize = dataSize;
  std::memcpy(message.data, data, dataSize);
#endif
}

}  // namespace orlix::halline
