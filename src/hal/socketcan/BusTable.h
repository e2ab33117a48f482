#pragma once
// The buses of a process: one SocketCanBus per HAL bus id, each made on its
// first use, so that a program that uses bus 0 opens no other interface.
//
// A HAL stream handle names its bus as well as the bus's session: the bus id
// in its low kBusIdBits bits, the session above them, within the positive
// int32_t the 2027 line's handle is. With one bus (the 2024 line) a handle is
// the bus's own.
//
// Threads: any; mutex_ guards the table while a bus is looked up or made.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "HalLine.h"
#include "SocketCanBus.h"

namespace orlix::socketcan {

class BusTable {
 public:
  using MakeBus = std::function<std::unique_ptr<SocketCanBus>(int32_t busId)>;

  static constexpr int kBusIdBits = 5;
  static_assert(halline::kBusCount <= (1 << kBusIdBits), "a bus id must fit its bits");
  // The largest session handle a bus gives, so that every stream handle fits.
  static constexpr uint32_t kLastSessionHandle =
      halline::kBusCount == 1 ? UINT32_MAX : uint32_t{INT32_MAX} >> kBusIdBits;

  // busCount buses, ids 0 to busCount - 1; makeBus makes one.
  BusTable(int32_t busCount, MakeBus makeBus);

  // The bus with this id, made now if it is its first use; nullptr for an id
  // the line does not have.
  SocketCanBus* bus(int32_t busId);

  // The HAL stream handle of a session that bus busId opened.
  static uint32_t streamHandle(int32_t busId, uint32_t session);
  // The bus of a HAL stream handle, and its session there; nullptr for a
  // handle no bus of the table can have given.
  SocketCanBus* streamBus(uint32_t handle, uint32_t* session);

  // The process's buses: raw sockets on the interfaces BusInterfaces.h names,
  // reporting on standard error.
  static BusTable& instance();

 private:
  const MakeBus makeBus_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SocketCanBus>> buses_;
};

}  // namespace orlix::socketcan
