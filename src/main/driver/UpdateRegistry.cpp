// The registry of update sessions.
#include "UpdateRegistry.h"

#include <vector>

#include "WireProtocol.h"

namespace orlix::driver {

uint64_t hash_addr(uint8_t bus, uint32_t id) { return static_cast<uint64_t>(bus) << 32 | id; }

std::shared_ptr<ota::OTAFlasher> UpdateRegistry::find(uint64_t key) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = sessions.find(key);
  return it == sessions.end() ? nullptr : it->second;
}

std::shared_ptr<ota::OTAFlasher> UpdateRegistry::findForStart(uint8_t bus, uint32_t id) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = sessions.find(hash_addr(bus, id));
  if (it == sessions.end()) {
    if (wire::manufacturerOf(id) != wire::kManufacturer || bus != 0) return nullptr;
    it = sessions.emplace(hash_addr(bus, id), std::make_shared<ota::OTAFlasher>(bus, id)).first;
  }
  return it->second;
}

void UpdateRegistry::offer(const OrlixCore_CANMessage& frame) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  const auto it = sessions.find(hash_addr(frame.bus, frame.messageID & wire::kReplyDeviceMask));
  if (it != sessions.end()) it->second->handleMessage(frame);
}

void UpdateRegistry::abortAll() {
  std::vector<std::shared_ptr<ota::OTAFlasher>> all;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const auto& entry : sessions) all.push_back(entry.second);
  }
  for (const auto& session : all) session->abortIfRunning();
}

}  // namespace orlix::driver
