// The 2024 line's CAN calls on the SocketCAN backend: its one bus.
#include "BusTable.h"
#include "HalEntry.h"
#include "StreamRead.h"
#include "hal/CAN.h"

using orlix::halline::report;
using orlix::socketcan::BusTable;
using orlix::socketcan::SocketCanBus;

namespace {

SocketCanBus& theBus() { return *BusTable::instance().bus(0); }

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
  report(orlix::socketcan::readStream(theBus(), sessionHandle, messages, messagesToRead, read),
         status);
}

}  // extern "C"
