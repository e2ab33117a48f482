// The 2024 line's CAN calls on the SocketCAN backend: its one bus.
#include <cstring>
#include <vector>

#include "BusTable.h"
#include "hal/CAN.h"

using orlix::socketcan::BusTable;
using orlix::socketcan::SessionFrame;
using orlix::socketcan::SocketCanBus;

namespace {

SocketCanBus& theBus() { return *BusTable::instance().bus(0); }

void report(int32_t result, int32_t* status) {
  if (result != 0 && status != nullptr) *status = result;
}

}  // namespace

extern "C" {

void HAL_CAN_SendMessage(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs, int32_t* status) {
  report(theBus().send(messageID, data, dataSize, 0, periodMs), status);
}

void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID,
                               uint32_t messageIDMask, uint32_t maxMessages, int32_t* status) {
  report(theBus().openSession(sessionHandle, messageID, messageIDMask, maxMessages), status);
}

void HAL_CAN_CloseStreamSession(uint32_t sessionHandle) { theBus().closeSession(sessionHandle); }

void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  uint32_t ignored = 0;
  uint32_t* read = messagesRead != nullptr ? messagesRead : &ignored;
  // Reused by each thread's reads, so a polling reader does not allocate.
  thread_local std::vector<SessionFrame> frames;
  if (messages != nullptr && frames.size() < messagesToRead) frames.resize(messagesToRead);
  const int32_t result = theBus().readSession(
      sessionHandle, messages != nullptr ? frames.data() : nullptr, messagesToRead, read);
  for (uint32_t i = 0; messages != nullptr && i < *read; ++i) {
    HAL_CANStreamMessage& message = messages[i];
    message = HAL_CANStreamMessage{};
    message.messageID = frames[i].messageID;
    message.timeStamp = static_cast<uint32_t>(frames[i].timeStamp);
    message.dataSize = frames[i].dataSize;
    std::memcpy(message.data, frames[i].data, message.dataSize);
  }
  report(result, status);
}

}  // extern "C"
