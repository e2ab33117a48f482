// The 2027 line's CAN calls on the SocketCAN backend: bus ids 0 to 24, each
// on its own interface (BusInterfaces.h); a stream handle names its bus.
#include "BusTable.h"
#include "HalEntry.h"
#include "StreamRead.h"
#include "wpi/hal/CAN.h"

using orlix::halline::report;
using orlix::socketcan::BusTable;
using orlix::socketcan::SocketCanBus;

extern "C" {

void HAL_CAN_SendMessage(int32_t busId, uint32_t messageId, const HAL_CANMessage* message,
                         int32_t periodMs, int32_t* status) {
  SocketCanBus* bus = BusTable::instance().bus(busId);
  if (bus == nullptr) return report(orlix::halline::kBusOutOfRange, status);
  if (message == nullptr) return report(orlix::halline::kInvalidBuffer, status);
  report(bus->send(messageId, message->data, message->dataSize, message->flags, periodMs), status);
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t busId, uint32_t messageId,
                                              uint32_t messageIDMask, uint32_t maxMessages,
                                              int32_t* status) {
  SocketCanBus* bus = BusTable::instance().bus(busId);
  if (bus == nullptr) {
    report(orlix::halline::kBusOutOfRange, status);
    return 0;
  }
  uint32_t session = 0;
  const int32_t result = bus->openSession(&session, messageId, messageIDMask, maxMessages);
  report(result, status);
  return result == 0 ? static_cast<HAL_CANStreamHandle>(BusTable::streamHandle(busId, session)) : 0;
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle sessionHandle) {
  uint32_t session = 0;
  if (SocketCanBus* bus =
          BusTable::instance().streamBus(static_cast<uint32_t>(sessionHandle), &session)) {
    bus->closeSession(session);
  }
}

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle sessionHandle, HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  uint32_t ignored = 0;
  uint32_t* read = messagesRead != nullptr ? messagesRead : &ignored;
  *read = 0;
  uint32_t session = 0;
  SocketCanBus* bus =
      BusTable::instance().streamBus(static_cast<uint32_t>(sessionHandle), &session);
  if (bus == nullptr) return report(orlix::halline::kInvalidHandle, status);
  report(orlix::socketcan::readStream(*bus, session, messages, messagesToRead, read), status);
}

}  // extern "C"
