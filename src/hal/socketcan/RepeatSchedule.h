#pragma once
// The frames HAL_CAN_SendMessage was asked to repeat: one per message id, each
// with its period and the time it is next due.
#include <linux/can.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace orlix::socketcan {

class RepeatSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Repeats frame every period from now on (its first copy went out now),
  // in place of whatever repeated under messageID before.
  void repeat(uint32_t messageID, const canfd_frame& frame, std::chrono::milliseconds period,
              Clock::time_point now);
  void stop(uint32_t messageID);
  bool empty() const { return repeats_.empty(); }

  // The frames due at now, each once, moved on to their next time. A repeat
  // that fell more than a period behind (the sender was held up) skips the
  // copies it missed rather than sending them in a burst.
  std::vector<canfd_frame> takeDue(Clock::time_point now);
  // When the next frame is due; time_point::max() when none repeats.
  Clock::time_point nextDue() const;

 private:
  struct Repeat {
    canfd_frame frame;
    std::chrono::milliseconds period;
    Clock::time_point due;
  };
  std::map<uint32_t, Repeat> repeats_;
};

}  // namespace orlix::socketcan
