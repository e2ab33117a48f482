#include "StreamRead.h"

#include <vector>

#include "HalEntry.h"

namespace orlix::socketcan {

int32_t readStream(SocketCanBus& bus, uint32_t session, HAL_CANStreamMessage* messages,
                   uint32_t messagesToRead, uint32_t* read) {
  // Reused by each thread's reads, so a polling reader does not allocate.
  thread_local std::vector<SessionFrame> frames;
  if (messages != nullptr && frames.size() < messagesToRead) frames.resize(messagesToRead);
  const int32_t result = bus.readSession(
      session, messages != nullptr ? frames.data() : nullptr, messagesToRead, read);
  for (uint32_t i = 0; messages != nullptr && i < *read; ++i) {
    const SessionFrame& frame = frames[i];
    halline::fillStreamMessage(messages[i], frame.messageID, frame.timeStamp, frame.flags,
                               frame.data, frame.dataSize);
  }
  return result;
}

}  // namespace orlix::socketcan
