#include "hal/CAN.h"

#include "SocketCanBus.h"
#include "hal/socketcan/SocketCAN.h"

using orlix::socketcan::SocketCanBus;

namespace {
void report(int32_t result, int32_t* status) {
  if (result != 0 && status != nullptr) *status = result;
}
}  // namespace

extern "C" {

void HAL_CAN_SendMessage(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs, int32_t* status) {
  report(SocketCanBus::instance().send(messageID, data, dataSize, periodMs), status);
}

void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID,
                               uint32_t messageIDMask, uint32_t maxMessages, int32_t* status) {
  report(SocketCanBus::instance().openSession(sessionHandle, messageID, messageIDMask, maxMessages),
         status);
}

void HAL_CAN_CloseStreamSession(uint32_t sessionHandle) {
  SocketCanBus::instance().closeSession(sessionHandle);
}

void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  uint32_t ignored = 0;
  report(SocketCanBus::instance().readSession(sessionHandle, messages, messagesToRead,
                                              messagesRead != nullptr ? messagesRead : &ignored),
         status);
}

void SocketCAN_GetStatus(SocketCAN_Status* out, int32_t* status) {
  report(SocketCanBus::instance().status(out), status);
}

const char* SocketCAN_BusStateName(int32_t busState) {
  switch (busState) {
    case SocketCAN_ErrorActive: return "error-active";
    case SocketCAN_ErrorWarning: return "error-warning";
    case SocketCAN_ErrorPassive: return "error-passive";
    case SocketCAN_BusOff: return "bus-off";
    default: return "unknown";
  }
}

}  // extern "C"
