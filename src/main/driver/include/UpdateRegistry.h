#pragma once
// The registry of update sessions: one session per device, under the key
// hash_addr(bus, id), made by the first accepted start and kept until the
// server object is destroyed.
//
// Threads: the network thread (the HTTP routes: find, findForStart), the bus
// reader (offer), and at the library's stop the stopping host thread
// (abortAll).
// Lock: registry_mutex guards sessions. It is held only to look a session up
// or add one, and by offer while it hands a frame to the session of its
// device; never while calling into a session otherwise, so the bus reader is
// not held up by an HTTP call into a session.
// Order: registry_mutex, then a session's lock, then that session's queue.
// Nobody takes registry_mutex while holding a session's lock, the client
// mutex or the action mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "OrlixCore.h"
#include "ServerSideOTA.h"

namespace orlix::driver {

// Registry key of an update session: bus in bits 32-39, CAN id in bits 0-31.
uint64_t hash_addr(uint8_t bus, uint32_t id);

class UpdateRegistry {
 public:
  // The session under key; none when there is none.
  std::shared_ptr<ota::OTAFlasher> find(uint64_t key);
  // The session to start an update of a device on: the one it has, or a new
  // one when the device may be updated (manufacturer 14, bus 0); none when it
  // has none and may not be.
  std::shared_ptr<ota::OTAFlasher> findForStart(uint8_t bus, uint32_t id);
  // Hands a received frame to the session of the device whose reply it is;
  // only that session can take it.
  void offer(const OrlixCore_CANMessage& frame);
  // Aborts every running update and waits for the threads of all updates.
  void abortAll();

 private:
  std::unordered_map<uint64_t, std::shared_ptr<ota::OTAFlasher>> sessions;
  std::mutex registry_mutex;
};

}  // namespace orlix::driver
