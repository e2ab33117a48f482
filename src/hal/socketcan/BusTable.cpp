#include "BusTable.h"

#include <cstdio>

#include "BusInterfaces.h"
#include "hal/socketcan/RawCanSocket.h"

namespace orlix::socketcan {

BusTable::BusTable(int32_t busCount, MakeBus makeBus)
    : makeBus_(std::move(makeBus)), buses_(static_cast<size_t>(busCount)) {}

SocketCanBus* BusTable::bus(int32_t busId) {
  if (busId < 0 || static_cast<size_t>(busId) >= buses_.size()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& bus = buses_[static_cast<size_t>(busId)];
  if (!bus) bus = makeBus_(busId);
  return bus.get();
}

uint32_t BusTable::streamHandle(int32_t busId, uint32_t session) {
  if (halline::kBusCount == 1) return session;
  return session << kBusIdBits | static_cast<uint32_t>(busId);
}

SocketCanBus* BusTable::streamBus(uint32_t handle, uint32_t* session) {
  if (halline::kBusCount == 1) {
    *session = handle;
    return bus(0);
  }
  *session = handle >> kBusIdBits;
  if (*session == 0 || *session > kLastSessionHandle) return nullptr;
  return bus(static_cast<int32_t>(handle & ((1u << kBusIdBits) - 1)));
}

BusTable& BusTable::instance() {
  static BusTable table(halline::kBusCount, [](int32_t busId) {
    const BusNaming naming = busNaming(busId);
    return std::make_unique<SocketCanBus>(std::make_unique<RawCanSocket>(naming.variable),
                                          busInterface(naming), stderr, kLastSessionHandle);
  });
  return table;
}

}  // namespace orlix::socketcan
