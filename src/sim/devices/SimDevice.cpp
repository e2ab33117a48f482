#include "simdevices/SimDevice.h"

#include "hal/simulation/SimCAN.h"

namespace orlix::sim {

void SimDevice::attach() {
  if (hook_ == 0) hook_ = SimCAN_AddSendHook(&SimDevice::onSend, this);
}

void SimDevice::detach() {
  if (hook_ != 0) SimCAN_RemoveSendHook(hook_);
  hook_ = 0;
}

void SimDevice::reply(const uint8_t* data, uint8_t size) {
  if (sink_) {
    sink_(replyId(), data, size);
  } else {
    SimCAN_Inject(replyId(), data, size, SimCAN_GetTimeStamp());
  }
}

int32_t SimDevice::take(uint32_t messageID, const uint8_t* data, uint8_t size) {
  if (messageID != commandId() && messageID != dataId()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return messageID == commandId() ? onCommand(data, size) : onData(data, size);
}

int32_t SimDevice::onSend(void* context, uint32_t messageID, const uint8_t* data, uint8_t size,
                          int32_t /*periodMs*/) {
  return static_cast<SimDevice*>(context)->take(messageID, data, size);
}

}  // namespace orlix::sim
