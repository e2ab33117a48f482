#include "RepeatSchedule.h"

namespace orlix::socketcan {

void RepeatSchedule::repeat(uint32_t messageID, const canfd_frame& frame,
                            std::chrono::milliseconds period, Clock::time_point now) {
  repeats_[messageID] = Repeat{frame, period, now + period};
}

void RepeatSchedule::stop(uint32_t messageID) { repeats_.erase(messageID); }

std::vector<canfd_frame> RepeatSchedule::takeDue(Clock::time_point now) {
  std::vector<canfd_frame> due;
  for (auto& [id, repeat] : repeats_) {
    if (repeat.due > now) continue;
    due.push_back(repeat.frame);
    repeat.due += repeat.period;
    if (repeat.due <= now) repeat.due = now + repeat.period;
  }
  return due;
}

RepeatSchedule::Clock::time_point RepeatSchedule::nextDue() const {
  auto next = Clock::time_point::max();
  for (const auto& [id, repeat] : repeats_) next = std::min(next, repeat.due);
  return next;
}

}  // namespace orlix::socketcan
