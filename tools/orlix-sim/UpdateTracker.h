#pragma once
// Follows the firmware updates the library runs, from the lines it prints
// about them: which device an update is for, its bytes and rate while it runs,
// and its outcome with the reason of a failure, as one line naming the device.
//
// The library's lines do not name the device: an update's lines are its own
// from its begin line on. While several updates run at once their lines mix,
// so progress and reasons are told to a device only while one update runs;
// an end is then told to the one update the devices point at: a simulated
// device that completed an update succeeded, and only a device nobody
// simulates fails to answer.
// Not thread-safe: one caller at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlix::sim {

class UpdateTracker {
 public:
  using Clock = std::chrono::steady_clock;
  // The updates a simulated device has completed; nothing for a device
  // that is not simulated.
  using CompletedUpdates = std::function<std::optional<unsigned>(uint32_t canId)>;

  explicit UpdateTracker(CompletedUpdates completedUpdates = {});

  // What one library line is to the view.
  struct Reading {
    bool progress = false;  // a progress line, folded into the status line
    std::vector<std::string> outcomes;  // updates this line ended, one line each
  };

  // Reads one line (without its line end) printed at now.
  Reading read(const std::string& line, Clock::time_point now);

  // Ends among several updates that no device pointed at when their line
  // came: a device shows a completed update a moment after the library's
  // line. Tells each to its device once one points at it, or, after a few
  // seconds, without a device. Call it about once a second.
  std::vector<std::string> settle(Clock::time_point now);

  // The running updates for the status line: "update 0x020E0001 sending
  // 262144/524288 bytes, 48.1 KiB/s", the rate over the time since the last
  // call; empty when none runs.
  std::string statusText(Clock::time_point now);

 private:
  struct Update {
    Clock::time_point begun;
    uint64_t bytes = 0;
    uint64_t size = 0;
    std::string reason;  // the last failure line told to this update
    std::optional<unsigned> completedAtBegin;  // nothing: no simulated device
    uint64_t reportedBytes = 0;
    Clock::time_point reportedAt;
  };

  // The one running update, or nothing when none or several run.
  Update* soleUpdate();
  // The one running update that the devices show ended so, or none.
  std::map<uint32_t, Update>::iterator endedOne(bool succeeded);
  std::string end(uint32_t canId, const Update& update, bool succeeded, Clock::time_point now,
                  const std::string& reason) const;

  CompletedUpdates completedUpdates_;
  std::map<uint32_t, Update> running_;
  std::string lastReason_;  // the last failure line, told to an update or not
  struct PendingEnd {
    bool succeeded;
    std::string text;  // the end line
    std::string reason;
    Clock::time_point at;
  };
  std::vector<PendingEnd> pending_;
};

}  // namespace orlix::sim
