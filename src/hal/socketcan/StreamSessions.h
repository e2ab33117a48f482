#pragma once
// The HAL's stream sessions: each keeps the newest frames that pass its
// id/mask filter, up to its depth, and hands them out oldest first.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "hal/CAN.h"

namespace orlix::socketcan {

class StreamSessions {
 public:
  // More open sessions than a program has any use for; each open session costs
  // a copy of every frame it passes.
  static constexpr size_t kMaxSessions = 64;
  // The most frames one session keeps (20 bytes each).
  static constexpr uint32_t kMaxDepth = 65536;

  // Returns the new handle (never 0), or 0 when depth is 0 or above kMaxDepth
  // or kMaxSessions are open.
  uint32_t open(uint32_t messageID, uint32_t mask, uint32_t depth);
  void close(uint32_t handle);
  bool isOpen(uint32_t handle) const;
  size_t openCount() const { return sessions_.size(); }

  // Offers the frame to every session. Returns how many frames full sessions
  // dropped to make room (their oldest).
  size_t deliver(const HAL_CANStreamMessage& message);

  // Moves up to maxRead frames of the session, oldest first, into messages.
  // Returns the number moved; 0 for an unknown handle.
  uint32_t read(uint32_t handle, HAL_CANStreamMessage* messages, uint32_t maxRead);

 private:
  struct Session {
    uint32_t messageID;
    uint32_t mask;
    size_t depth;
    std::deque<HAL_CANStreamMessage> frames;
  };

  std::map<uint32_t, Session> sessions_;
  uint32_t nextHandle_ = 1;
};

// Whether a session with this id and mask passes a frame with frameId.
constexpr bool passes(uint32_t sessionId, uint32_t mask, uint32_t frameId) {
  return (frameId & mask) == (sessionId & mask);
}

}  // namespace orlix::socketcan
