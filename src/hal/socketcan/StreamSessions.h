#pragma once
// The HAL's stream sessions: each keeps the frames that pass its id/mask
// filter, up to its depth, and hands them out oldest first. A full session
// drops what the line's HAL drops: its oldest frame on the 2024 line, the
// arriving one on 2027, where its next read reports the overrun.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "HalLine.h"

namespace orlix::socketcan {

// A received frame as a session holds it, in the terms of this build's HAL
// line; the line's entry points (CAN2024.cpp, CAN2027.cpp) copy it into the
// line's stream message.
struct SessionFrame {
  uint32_t messageID;  // with the line's 11-bit and remote flags
  uint64_t timeStamp;  // receive time in the line's units (ReceiveClock.h)
  int32_t flags;       // the line's content flags (CAN FD); 0 for a classic frame
  uint8_t dataSize;
  uint8_t data[halline::kMaxDataSize];
};

class StreamSessions {
 public:
  // More open sessions than a program has any use for; each open session costs
  // a copy of every frame it passes.
  static constexpr size_t kMaxSessions = 64;
  // The most frames one session keeps.
  static constexpr uint32_t kMaxDepth = 65536;

  // Handles are 1 to lastHandle, given out in turn.
  explicit StreamSessions(uint32_t lastHandle = UINT32_MAX) : lastHandle_(lastHandle) {}

  // Returns the new handle (never 0), or 0 when depth is 0 or above kMaxDepth
  // or kMaxSessions are open.
  uint32_t open(uint32_t messageID, uint32_t mask, uint32_t depth);
  void close(uint32_t handle);
  bool isOpen(uint32_t handle) const;
  size_t openCount() const { return sessions_.size(); }

  // Offers the frame to every session. Returns how many frames full sessions
  // dropped (their oldest on the 2024 line, this one on 2027).
  size_t deliver(const SessionFrame& frame);

  // Moves up to maxRead frames of the session, oldest first, into frames.
  // Returns the number moved; 0 for an unknown handle. overrun: whether the
  // session dropped arriving frames since the last read that said so (2027).
  uint32_t read(uint32_t handle, SessionFrame* frames, uint32_t maxRead, bool* overrun);

 private:
  struct Session {
    uint32_t messageID;
    uint32_t mask;
    size_t depth;
    std::deque<SessionFrame> frames;
    bool overrun = false;
  };

  std::map<uint32_t, Session> sessions_;
  uint32_t lastHandle_;
  uint32_t nextHandle_ = 1;
};

// Whether a session with this id and mask passes a frame with frameId.
constexpr bool passes(uint32_t sessionId, uint32_t mask, uint32_t frameId) {
  return (frameId & mask) == (sessionId & mask);
}

}  // namespace orlix::socketcan
