#include "hal/CAN.h"

#include "SimBus.h"

using orlix::sim::SimBus;

namespace {
void report(int32_t result, int32_t* status) {
  if (result != 0 && status != nullptr) *status = result;
}
}  // namespace

extern "C" {

void HAL_CAN_SendMessage(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs, int32_t* status) {
  report(SimBus::instance().send(messageID, data, dataSize, periodMs), status);
}

void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID,
                               uint32_t messageIDMask, uint32_t maxMessages, int32_t* status) {
  report(SimBus::instance().openSession(sessionHandle, messageID, messageIDMask, maxMessages),
         status);
}

void HAL_CAN_CloseStreamSession(uint32_t sessionHandle) {
  SimBus::instance().closeSession(sessionHandle);
}

void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  report(SimBus::instance().readSession(sessionHandle, messages, messagesToRead, messagesRead),
         status);
}

}  // extern "C"
