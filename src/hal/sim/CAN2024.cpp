// The 2024 line's CAN calls over the simulated bus.
#include <vector>

#include "HalEntry.h"
#include "SimBus.h"
#include "hal/CAN.h"

using orlix::sim::SessionFrame;
using orlix::halline::report;
using orlix::sim::SimBus;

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
  // Reused by each thread's reads, so a polling reader does not allocate.
  thread_local std::vector<SessionFrame> frames;
  if (messages != nullptr && frames.size() < messagesToRead) frames.resize(messagesToRead);
  const int32_t result = SimBus::instance().readSession(
      sessionHandle, messages != nullptr ? frames.data() : nullptr, messagesToRead, messagesRead);
  if (result == 0) {
    for (uint32_t i = 0; i < *messagesRead; ++i) {
      const SessionFrame& frame = frames[i];
      orlix::halline::fillStreamMessage(messages[i], frame.messageID, frame.timeStamp, 0,
                                        frame.data, frame.dataSize);
    }
  }
  report(result, status);
}

}  // extern "C"
