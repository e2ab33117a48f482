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
  SimCAN_Inject(replyId(), data, size, SimCAN_GetTimeStamp());
}

int32_t SimDevice::onSend(void* context, uint32_t messageID, const uint8_t* data, uint8_t size,
                          int32_t /*periodMs*/) {
  auto* device = static_cast<SimDevice*>(context);
  if (messageID != device->commandId() && messageID != device->dataId()) return 0;
  std::lock_guard<std::mutex> lock(device->mutex_);
  return messageID == device->commandId() ? device->onCommand(data, size)
                                          : device->onData(data, size);
}

}  // namespace orlix::sim
