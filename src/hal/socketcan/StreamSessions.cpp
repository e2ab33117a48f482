#include "StreamSessions.h"

#include <algorithm>

namespace orlix::socketcan {

uint32_t StreamSessions::open(uint32_t messageID, uint32_t mask, uint32_t depth) {
  if (depth == 0 || depth > kMaxDepth || sessions_.size() >= kMaxSessions) return 0;
  // Handles go round past lastHandle_ without ever giving 0 or one still in use.
  while (nextHandle_ == 0 || nextHandle_ > lastHandle_ || sessions_.count(nextHandle_) != 0) {
    nextHandle_ = nextHandle_ == 0 || nextHandle_ > lastHandle_ ? 1 : nextHandle_ + 1;
  }
  const uint32_t handle = nextHandle_++;
  sessions_.emplace(handle, Session{messageID, mask, depth, {}});
  return handle;
}

void StreamSessions::close(uint32_t handle) { sessions_.erase(handle); }

bool StreamSessions::isOpen(uint32_t handle) const { return sessions_.count(handle) != 0; }

size_t StreamSessions::deliver(const SessionFrame& frame) {
  size_t dropped = 0;
  for (auto& [handle, session] : sessions_) {
    if (!passes(session.messageID, session.mask, frame.messageID)) continue;
    if (session.frames.size() == session.depth) {
      ++dropped;
      if (halline::kFullSessionDropsNewest) {
        session.overrun = true;
        continue;
      }
      session.frames.pop_front();
    }
    session.frames.push_back(frame);
  }
  return dropped;
}

uint32_t StreamSessions::read(uint32_t handle, SessionFrame* frames, uint32_t maxRead,
                              bool* overrun) {
  *overrun = false;
  auto found = sessions_.find(handle);
  if (found == sessions_.end()) return 0;
  Session& session = found->second;
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(maxRead, session.frames.size()));
  std::copy_n(session.frames.begin(), count, frames);
  session.frames.erase(session.frames.begin(), session.frames.begin() + count);
  std::swap(*overrun, session.overrun);
  return count;
}

}  // namespace orlix::socketcan
