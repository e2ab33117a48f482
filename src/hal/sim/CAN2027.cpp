// The 2027 line's CAN calls over the simulated bus: bus 0 is the simulated
// bus; the controller's other bus ids (1 to 24) have nothing on them.
#include <vector>

#include "HalEntry.h"
#include "SimBus.h"
#include "wpi/hal/CAN.h"

using orlix::halline::report;
using orlix::sim::SessionFrame;
using orlix::sim::SimBus;

namespace {

constexpr int32_t kSimulatedBus = 0;

// 0 for the simulated bus, else the status of a call on busId.
int32_t busStatus(int32_t busId) {
  if (busId < 0 || busId >= orlix::halline::kBusCount) return orlix::halline::kBusOutOfRange;
  return busId == kSimulatedBus ? 0 : orlix::halline::kNotOnline;
}

}  // namespace

extern "C" {

void HAL_CAN_SendMessage(int32_t busId, uint32_t messageId, const HAL_CANMessage* message,
                         int32_t periodMs, int32_t* status) {
  if (const int32_t bus = busStatus(busId); bus != 0) return report(bus, status);
  if (message == nullptr) return report(orlix::halline::kInvalidBuffer, status);
  // The simulated devices speak classic CAN: an FD frame is not theirs to take.
  if (message->flags != 0) return report(orlix::halline::kInvalidBuffer, status);
  report(SimBus::instance().send(messageId, message->data, message->dataSize, periodMs), status);
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t busId, uint32_t messageId,
                                              uint32_t messageIDMask, uint32_t maxMessages,
                                              int32_t* status) {
  if (const int32_t bus = busStatus(busId); bus != 0) {
    report(bus, status);
    return 0;
  }
  uint32_t handle = 0;
  const int32_t result =
      SimBus::instance().openSession(&handle, messageId, messageIDMask, maxMessages);
  report(result, status);
  return result == 0 ? static_cast<HAL_CANStreamHandle>(handle) : 0;
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle sessionHandle) {
  SimBus::instance().closeSession(static_cast<uint32_t>(sessionHandle));
}

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle sessionHandle, HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  // Reused by each thread's reads, so a polling reader does not allocate.
  thread_local std::vector<SessionFrame> frames;
  if (messages != nullptr && frames.size() < messagesToRead) frames.resize(messagesToRead);
  const int32_t result =
      SimBus::instance().readSession(static_cast<uint32_t>(sessionHandle),
                                     messages != nullptr ? frames.data() : nullptr,
                                     messagesToRead, messagesRead);
  if (result == 0 || result == orlix::halline::kSessionOverrun) {
    for (uint32_t i = 0; i < *messagesRead; ++i) {
      const SessionFrame& frame = frames[i];
      orlix::halline::fillStreamMessage(messages[i], frame.messageID, frame.timeStamp,
                                        frame.dataSize > 8 ? HAL_CAN_FD_DATALENGTH : 0,
                                        frame.data, frame.dataSize);
    }
  }
  report(result, status);
}

}  // extern "C"
