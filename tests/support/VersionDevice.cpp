#include "VersionDevice.h"

#include <algorithm>

namespace orlix::sim {

VersionDevice::VersionDevice(uint32_t canId, uint8_t version)
    : VersionDevice(canId, std::vector<Frame>{{0, version, 0, 0, 0, 0, 0, 0}}) {}

VersionDevice::VersionDevice(uint32_t canId, std::vector<Frame> replies)
    : SimDevice(canId), replies_(std::move(replies)) {}

unsigned VersionDevice::queries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return queries_;
}

int32_t VersionDevice::onCommand(const uint8_t* data, uint8_t size) {
  const bool versionQuery =
      size == 8 && std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
  if (!versionQuery) return 0;
  ++queries_;
  for (const Frame& frame : replies_) reply(frame.data(), static_cast<uint8_t>(frame.size()));
  return 0;
}

}  // namespace orlix::sim
