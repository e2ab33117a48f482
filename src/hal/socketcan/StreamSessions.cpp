#include "StreamSessions.h"

#include <algorithm>

namespace orlix::socketcan {

uint32_t StreamSessions::open(uint32_t messageID, uint32_t mask, uint32_t depth) {
  if (depth == 0 || depth > kMaxDepth || sessions_.size() >= kMaxSessions) return 0;
  // Handles go round past 2^32 - 1 without ever giving 0 or one still in use.
  while (nextHandle_ == 0 || sessions_.count(nextHandle_) != 0) ++nextHandle_;
  const uint32_t handle = nextHandle_++;
  sessions_.emplace(handle, Session{messageID, mask, depth, {}});
  return handle;
}

void StreamSessions::close(uint32_t handle) { sessions_.erase(handle); }

bool StreamSessions::isOpen(uint32_t handle) const { return sessions_.count(handle) != 0; }

size_t StreamSessions::deliver(const HAL_CANStreamMessage& message) {
  size_t dropped = 0;
  for (auto& [handle, session] : sessions_) {
    if (!passes(session.messageID, session.mask, message.messageID)) continue;
    if (session.frames.size() == session.depth) {
      session.frames.pop_front();
      ++dropped;
    }
    session.frames.push_back(message);
  }
  return dropped;
}

uint32_t StreamSessions::read(uint32_t handle, HAL_CANStreamMessage* messages, uint32_t maxRead) {
  auto found = sessions_.find(handle);
  if (found == sessions_.end()) return 0;
  auto& frames = found->second.frames;
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(maxRead, frames.size()));
  std::copy_n(frames.begin(), count, messages);
  frames.erase(frames.begin(), frames.begin() + count);
  return count;
}

}  // namespace orlix::socketcan
